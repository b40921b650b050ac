// The screen's controls in the hand: the wheel, Ctrl+click, double clicks as the toolkit sends them, the
// keys, undo and redo of controls and kits, each checked against the parameters and the gestures a host
// sees; and the small things: lit pads, the scrolling status line, SHARE's folder, the keys after a dialog.
#include "HostLog.h"
#include "Parameters.h"
#include "PluginTestSupport.h"
#include "Screen.h"

#include <gtest/gtest.h>

#include "../WindowManagerAtoms.h"

#include <cstdlib>

#if __has_include("Package.h")
    #include "Package.h"
    #define VORTAKI_TEST_PACKAGES 1
#else
    #define VORTAKI_TEST_PACKAGES 0
#endif

namespace juce
{
// JUCE's own event dispatch on Linux, as its plug-in wrappers call it (the tests' JUCE has no modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

using vktest::HostLog;

struct GestureTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (processor.loadKit (vktest::synthKit ("Gestures", {}, 4)));
        processor.prepareToPlay (48000.0, 512);
        screen = std::make_unique<Screen> (processor);
        screen->stopTimer();
        screen->timerCallback(); // the first frame reads the kit
        processor.juce::AudioProcessor::addListener (&host);
    }
    void TearDown() override { processor.juce::AudioProcessor::removeListener (&host); }

    juce::RangedAudioParameter* param (const juce::String& id) { return processor.parameters.getParameter (id); }
    float value (const juce::String& id) { return param (id)->getValue(); }
    float plain (const juce::String& id) { return param (id)->convertFrom0to1 (value (id)); }
    void setPlain (const juce::String& id, float v)
    {
        param (id)->setValueNotifyingHost (param (id)->convertTo0to1 (v));
    }
    // One gesture of the parameter as a host sees it: begin, values, end.
    juce::StringArray gesture (const juce::String& id)
    {
        const juce::String index (param (id)->getParameterIndex());
        return { "begin " + index, "value " + index, "end " + index };
    }
    static juce::Point<int> at (int x, int y) { return { x * 3 + 1, y * 3 + 1 }; }
    // The wheel turned by `notches` notches over a point.
    void roll (juce::Point<int> where, float notches, bool finer)
    {
        screen->wheelAt (where, notches * Screen::kWheelNotch, finer);
    }
    juce::KeyPress key (int code, juce::ModifierKeys mods = {}, juce::juce_wchar text = 0)
    {
        return juce::KeyPress (code, mods, text);
    }
    static constexpr int kCtrl = juce::ModifierKeys::ctrlModifier, kShift = juce::ModifierKeys::shiftModifier;

    std::vector<int> padsHeard()
    {
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        float before[8];
        for (int p = 0; p < 8; ++p)
            before[p] = processor.hitLevels[p].load();
        processor.processBlock (buffer, midi);
        std::vector<int> heard;
        for (int p = 0; p < 8; ++p)
            if (processor.hitLevels[p].load() > before[p] + 0.02f)
                heard.push_back (p);
        return heard;
    }

    vktest::TestFolders folders;
    VortakiProcessor processor{ false };
    std::unique_ptr<Screen> screen;
    HostLog host;
    const juce::String tune = vk::controlId (0, vk::controlTune), decay = vk::controlId (0, vk::controlDecay),
                       drive = vk::controlId (0, vk::controlDrive), depth = vk::lfoId (0, 0, 3);
};

TEST_F (GestureTest, TheWheelStepsTheControlUnderItInFineUnitsAsOneGesturePerRoll)
{
    struct Case
    {
        const char* what;
        juce::Point<int> where;
        juce::String id;
        float from, notches;
        bool finer;
        float to; // plain
    };
    // A notch is a hundredth of the travel, a fifth of that with Shift, and never less than one step of
    // the parameter's own (0.01); a roll stops at the end of the range.
    const Case cases[] = {
        { "tune up", at (20, 200), vk::controlId (0, vk::controlTune), 0.0f, 3.0f, false, 1.44f },
        { "tune down, finer", at (20, 200), vk::controlId (0, vk::controlTune), 0.0f, -5.0f, true, -0.48f },
        { "drive past its top", at (220, 215), vk::controlId (0, vk::controlDrive), 0.9f, 20.0f, false, 1.0f },
        { "drive finer than its step", at (220, 215), vk::controlId (0, vk::controlDrive), 0.5f, 1.0f, true, 0.51f },
        { "an LFO's depth", at (200, 268), vk::lfoId (0, 0, 3), 0.5f, -2.0f, false, 0.46f },
        { "the kit's alien", at (200, 247), "alien", 0.0f, 4.0f, false, 0.04f },
    };
    for (const auto& c : cases)
    {
        setPlain (c.id, c.from);
        host.events.clear();
        // The roll comes in three events, as a wheel sends it notch by notch.
        for (int i = 0; i < 3; ++i)
            roll (c.where, c.notches / 3.0f, c.finer);
        EXPECT_NEAR (plain (c.id), c.to, 1e-4f) << c.what;
        EXPECT_EQ (screen->gestureParameter(), param (c.id)) << c.what << ": the roll goes on";
        screen->lastWheelMs -= Screen::kWheelPauseMs + 1.0; // a pause ends it
        screen->timerCallback();
        EXPECT_EQ (screen->gestureParameter(), nullptr) << c.what;
        EXPECT_EQ (host.events, gesture (c.id)) << c.what;
    }

    // Over a menu's field the roll steps its choices, one a notch, within them, as one gesture.
    struct Choice
    {
        juce::Point<int> where;
        juce::String id;
        int from;
        float notches;
        int to;
    };
    const Choice choices[] = { { at (100, 268), vk::lfoId (0, 0, 1), 4, 2.0f, 6 },
                               { at (10, 280), vk::lfoId (0, 1, 0), 0, 1.5f, 1 },
                               { at (150, 268), vk::lfoId (0, 0, 2), 1, -3.0f, 0 },
                               { at (20, 160), vk::outputId (0), 8, 1.0f, 8 } };
    for (const auto& c : choices)
    {
        auto* p = dynamic_cast<juce::AudioParameterChoice*> (param (c.id));
        *p = c.from;
        host.events.clear();
        roll (c.where, c.notches / 2.0f, true);
        roll (c.where, c.notches / 2.0f, true);
        screen->endGesture();
        EXPECT_EQ (p->getIndex(), c.to) << c.id;
        const juce::String index (p->getParameterIndex());
        EXPECT_EQ (host.events[0], "begin " + index) << c.id;
        EXPECT_EQ (host.events[host.events.size() - 1], "end " + index) << c.id;
    }

    // Rolling onto another control ends the first roll there; the wheel over nothing moves nothing.
    host.events.clear();
    roll (at (20, 200), 1.0f, false);
    roll (at (120, 200), 1.0f, false);
    roll (at (150, 175), 1.0f, false);
    juce::StringArray both = gesture (tune);
    both.addArray (gesture (decay));
    EXPECT_EQ (host.events, both);
    EXPECT_EQ (screen->gestureParameter(), nullptr);
}

TEST_F (GestureTest, TheToolkitsWheelEventsCountInNotches)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto wheel = [&] (float deltaY, bool reversed, juce::ModifierKeys mods)
    {
        setPlain (tune, 0.0f);
        const auto pos = at (20, 200).toFloat();
        const juce::MouseEvent e (source, pos, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, screen.get(), screen.get(),
                                  juce::Time::getCurrentTime(), pos, juce::Time::getCurrentTime(), 0, false);
        juce::MouseWheelDetails details{};
        details.deltaY = deltaY;
        details.isReversed = reversed;
        screen->mouseWheelMove (e, details);
        screen->endGesture();
        return plain (tune);
    };
    const float notch = 50.0f / 256.0f; // one notch of a wheel, as JUCE's X11 peer gives it
    EXPECT_NEAR (wheel (notch, false, {}), 0.48f, 1e-4f);
    EXPECT_NEAR (wheel (-2.0f * notch, false, {}), -0.96f, 1e-4f);
    EXPECT_NEAR (wheel (notch, true, {}), -0.48f, 1e-4f);
    EXPECT_NEAR (wheel (notch, false, juce::ModifierKeys (kShift)), 0.1f, 1e-4f);
}

TEST_F (GestureTest, CtrlClickResetsAsADoubleClickDoesInOneGesture)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    struct Case
    {
        juce::Point<int> where;
        juce::String id;
        float moved;
    };
    const Case cases[] = { { at (20, 200), tune, 0.9f },
                           { at (200, 247), "alien", 0.6f },
                           { at (200, 280), vk::lfoId (0, 1, 3), 0.1f } };
    for (const auto& c : cases)
    {
        param (c.id)->setValueNotifyingHost (c.moved);
        host.events.clear();
        const auto pos = c.where.toFloat();
        const juce::MouseEvent e (source, pos, juce::ModifierKeys (kCtrl | juce::ModifierKeys::leftButtonModifier),
                                  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, screen.get(), screen.get(),
                                  juce::Time::getCurrentTime(), pos, juce::Time::getCurrentTime(), 1, false);
        screen->mouseDown (e);
        EXPECT_FLOAT_EQ (value (c.id), param (c.id)->getDefaultValue()) << c.id;
        EXPECT_EQ (host.events, gesture (c.id)) << c.id;
        // No drag follows the reset.
        screen->dragBy (40, false);
        screen->release();
        EXPECT_FLOAT_EQ (value (c.id), param (c.id)->getDefaultValue()) << c.id;
        EXPECT_EQ (host.events, gesture (c.id)) << c.id;
    }
    // A pad still plays under Ctrl.
    screen->pressAt (at (36 * 2 + 20, 140), true);
    EXPECT_EQ (padsHeard(), std::vector<int> ({ 2 }));
}

// JUCE sends a double click as a press, a release, a second press, the double click and a release: the host
// sees the two presses' gestures apart, the reset inside the second, and the history one step.
TEST_F (GestureTest, ADoubleClickAsTheToolkitSendsItIsOneGestureThatResets)
{
    setPlain (tune, 5.0f);
    host.events.clear();
    const juce::String index (param (tune)->getParameterIndex());
    screen->pressAt (at (20, 200));
    screen->release();
    screen->pressAt (at (20, 200));
    screen->doubleClickAt (at (20, 200));
    screen->dragBy (2, false); // a jitter before the release moves from the default
    screen->release();
    EXPECT_NEAR (plain (tune), 48.0f * 2.0f / 78.0f, 0.01f);
    EXPECT_EQ (host.events, juce::StringArray ("begin " + index, "end " + index, "begin " + index, "value " + index,
                                               "end " + index));
    EXPECT_TRUE (screen->keyPressed (key ('z', juce::ModifierKeys (kCtrl))));
    EXPECT_FLOAT_EQ (plain (tune), 5.0f);
    EXPECT_FALSE (processor.undoManager.canUndo());
}

TEST_F (GestureTest, UndoAndRedoTakeBackEachGestureAsTheHostSeesIt)
{
    // A drag, a roll of the wheel, a menu's choice and a reset: four steps.
    screen->pressAt (at (20, 200));
    screen->dragBy (10, false);
    screen->dragBy (20, false);
    screen->release();
    const float dragged = value (tune);
    roll (at (120, 200), 1.0f, false);
    roll (at (120, 200), 1.0f, false);
    screen->endGesture();
    const float rolled = value (decay);
    screen->applyChoice (vk::lfoId (0, 0, 0), 3);
    setPlain (drive, 0.7f); // the host's own change is no step of the screen's
    screen->doubleClickAt (at (220, 215));
    ASSERT_FLOAT_EQ (plain (drive), 0.0f);

    struct Step
    {
        juce::KeyPress key;
        const char* status;
        float tuneValue, decayValue;
        int lfoTarget;
        float drivePlain;
    };
    const float tune0 = 0.5f, decay0 = param (decay)->getDefaultValue();
    const Step steps[] = {
        { key ('z', kCtrl), "UNDO PAD 1 DRIVE", dragged, rolled, 2, 0.7f },
        { key ('Z', kCtrl), "UNDO PAD 1 LFO 1 TARGET", dragged, rolled, 0, 0.7f },
        { key ('z', kCtrl), "UNDO PAD 1 DECAY", dragged, decay0, 0, 0.7f },
        { key ('z', kCtrl), "UNDO PAD 1 TUNE", tune0, decay0, 0, 0.7f },
        { key ('z', kCtrl), "NOTHING TO UNDO", tune0, decay0, 0, 0.7f },
        { key ('z', kCtrl | kShift), "REDO PAD 1 TUNE", dragged, decay0, 0, 0.7f },
        { key ('y', kCtrl), "REDO PAD 1 DECAY", dragged, rolled, 0, 0.7f },
        { key ('Z', kCtrl | kShift), "REDO PAD 1 LFO 1 TARGET", dragged, rolled, 2, 0.7f },
        { key ('Y', kCtrl), "REDO PAD 1 DRIVE", dragged, rolled, 2, 0.0f },
        { key ('y', kCtrl), "NOTHING TO REDO", dragged, rolled, 2, 0.0f },
    };
    auto* target = dynamic_cast<juce::AudioParameterChoice*> (param (vk::lfoId (0, 0, 0)));
    for (const auto& step : steps)
    {
        host.events.clear();
        EXPECT_TRUE (screen->keyPressed (step.key)) << step.status;
        EXPECT_EQ (screen->status, juce::String (step.status));
        EXPECT_FLOAT_EQ (value (tune), step.tuneValue) << step.status;
        EXPECT_FLOAT_EQ (value (decay), step.decayValue) << step.status;
        EXPECT_EQ (target->getIndex(), step.lfoTarget) << step.status;
        EXPECT_NEAR (plain (drive), step.drivePlain, 1e-5f) << step.status;
        // Each undo and redo is a gesture of its own to the host.
        if (!juce::String (step.status).startsWith ("NOTHING"))
            EXPECT_EQ (host.events.size(), 3) << step.status;
        else
            EXPECT_TRUE (host.events.isEmpty()) << step.status;
    }
    // Keys the screen does not know with Ctrl are left to the host.
    EXPECT_FALSE (screen->keyPressed (key ('s', kCtrl)));
}

TEST_F (GestureTest, TheHistoryKeepsAtLeastAHundredSteps)
{
    for (int i = 1; i <= 150; ++i)
    {
        screen->pressAt (at (20, 200));
        screen->dragBy (i % 2 == 0 ? 5 : -5, false);
        screen->release();
    }
    int undone = 0;
    while (screen->undo())
        ++undone;
    EXPECT_GE (undone, 100);
    EXPECT_EQ (undone, 150); // steps this small are all kept
    EXPECT_FLOAT_EQ (value (tune), 0.5f);
}

TEST_F (GestureTest, UndoingAKitChangeBringsTheKitAndItsControlValuesBack)
{
    const auto sampled = folders.library.getChildFile ("Sampled");
    vktest::writeSampleKit (sampled, "Sampled", "sampled-1");
    setPlain (tune, 3.0f);
    screen->openKit (sampled);
    ASSERT_EQ (processor.kitInfo().name, "Sampled");
    setPlain (tune, -7.0f); // the host moves it afterwards
    screen->pressAt (at (120, 200));
    screen->dragBy (20, false);
    screen->release();
    const float movedDecay = value (decay);

    struct Step
    {
        bool undo;
        const char* status;
        const char* kit;
        float tunePlain;
        bool decayMoved;
    };
    const Step steps[] = {
        { true, "UNDO PAD 1 DECAY", "Sampled", -7.0f, false }, { true, "UNDO KIT SAMPLED", "Gestures", 3.0f, false },
        { false, "REDO KIT SAMPLED", "Sampled", 3.0f, false }, { false, "REDO PAD 1 DECAY", "Sampled", 3.0f, true },
        { true, "UNDO PAD 1 DECAY", "Sampled", 3.0f, false },  { true, "UNDO KIT SAMPLED", "Gestures", 3.0f, false },
    };
    for (const auto& step : steps)
    {
        EXPECT_TRUE (step.undo ? screen->undo() : screen->redo()) << step.status;
        EXPECT_EQ (screen->status, juce::String (step.status));
        EXPECT_EQ (processor.kitInfo().name, juce::String (step.kit)) << step.status;
        EXPECT_EQ (screen->kit.name, juce::String (step.kit)) << step.status << ": the screen shows it at once";
        EXPECT_NEAR (plain (tune), step.tunePlain, 1e-4f) << step.status;
        EXPECT_EQ (value (decay) == movedDecay, step.decayMoved) << step.status;
    }

    // PREV and NEXT are kit changes too; a kit whose folder has gone ends the history with the reason.
    ASSERT_GE (vk::listKits().size(), 2); // the built-in kit and Sampled, as PREV and NEXT find them
    screen->stepKit (+1);
    const auto stepped = processor.kitInfo().name;
    EXPECT_TRUE (screen->undo());
    EXPECT_EQ (processor.kitInfo().name, "Gestures");
    ASSERT_TRUE (screen->redo());
    EXPECT_EQ (processor.kitInfo().name, stepped);
    screen->openKit (sampled);
    ASSERT_TRUE (screen->undo());
    ASSERT_TRUE (sampled.deleteRecursively());
    EXPECT_TRUE (screen->redo());
    EXPECT_EQ (screen->status, "CANNOT REDO KIT SAMPLED");
    EXPECT_TRUE (screen->statusIsError);
    EXPECT_EQ (processor.kitInfo().name, stepped);
    EXPECT_FALSE (processor.undoManager.canUndo() || processor.undoManager.canRedo());
}

TEST_F (GestureTest, TabMovesTheFocusArrowsChangeItAndEnterPlaysThePad)
{
    // Four pads, the output, the controls this pad has (no SWEEP, no BODY), KIT ALIEN and eight LFO fields.
    const auto order = screen->focusOrder();
    ASSERT_EQ (order.size(), 4u + 1u + 8u + 1u + 8u);
    EXPECT_EQ (screen->focus.kind, Screen::focusNone);

    const juce::KeyPress tab (juce::KeyPress::tabKey), backTab (juce::KeyPress::tabKey, kShift, 0);
    const juce::KeyPress right (juce::KeyPress::rightKey), left (juce::KeyPress::leftKey), up (juce::KeyPress::upKey),
        down (juce::KeyPress::downKey), enter (juce::KeyPress::returnKey);
    EXPECT_TRUE (screen->keyPressed (tab));
    EXPECT_EQ (screen->focus, (Screen::Focus{ Screen::focusPad, 0 }));
    EXPECT_TRUE (screen->keyPressed (right)); // a pad's arrows go to its neighbours
    EXPECT_TRUE (screen->keyPressed (right));
    EXPECT_EQ (screen->focus, (Screen::Focus{ Screen::focusPad, 2 }));
    EXPECT_EQ (screen->selectedPad, 2);
    EXPECT_TRUE (screen->keyPressed (enter));
    EXPECT_EQ (padsHeard(), std::vector<int> ({ 2 }));
    EXPECT_TRUE (screen->keyPressed (left));
    EXPECT_TRUE (screen->keyPressed (left));
    EXPECT_TRUE (screen->keyPressed (left)); // and stop at the first
    EXPECT_EQ (screen->selectedPad, 0);
    EXPECT_TRUE (screen->keyPressed (backTab)); // back past the first item to the last
    EXPECT_EQ (screen->focus, (Screen::Focus{ Screen::focusLfo, 7 }));
    EXPECT_TRUE (screen->keyPressed (tab));
    EXPECT_EQ (screen->focus, (Screen::Focus{ Screen::focusPad, 0 }));

    for (int i = 0; i < 4 + 1; ++i) // past the pads (which each select theirs) and the output to pad 4's TUNE
        screen->keyPressed (tab);
    EXPECT_EQ (screen->focus, (Screen::Focus{ Screen::focusControl, vk::controlTune }));
    ASSERT_EQ (screen->selectedPad, 3);
    const auto tune4 = vk::controlId (3, vk::controlTune), decay4 = vk::controlId (3, vk::controlDecay);
    host.events.clear();
    screen->keyPressed (up);
    screen->keyPressed (right);
    screen->keyPressed (juce::KeyPress (juce::KeyPress::downKey, kShift, 0));
    EXPECT_NEAR (plain (tune4), 0.96f - 0.1f, 1e-4f);
    screen->keyPressed (tab); // the keys' gesture ends when the focus moves
    EXPECT_EQ (host.events, gesture (tune4));
    EXPECT_EQ (screen->focus, (Screen::Focus{ Screen::focusControl, vk::controlDecay }));
    screen->keyPressed (down);
    screen->endGesture();
    EXPECT_LT (value (decay4), param (decay4)->getDefaultValue());

    // A choice steps one at a time, each a gesture, within its choices.
    while (!(screen->focus == Screen::Focus{ Screen::focusLfo, 1 }))
        ASSERT_TRUE (screen->keyPressed (tab));
    auto* rate = dynamic_cast<juce::AudioParameterChoice*> (param (vk::lfoId (3, 0, 1)));
    const int rate0 = rate->getIndex();
    host.events.clear();
    screen->keyPressed (right);
    screen->keyPressed (right);
    EXPECT_EQ (rate->getIndex(), rate0 + 2);
    EXPECT_EQ (host.events.size(), 6);
    screen->focus = { Screen::focusLfo, 0 };
    screen->keyPressed (down);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (param (vk::lfoId (3, 0, 0)))->getIndex(), 0);

    // Escape and a click take the focus away; the keys 1 to 8 play as ever.
    EXPECT_TRUE (screen->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (screen->focus.kind, Screen::focusNone);
    EXPECT_FALSE (screen->keyPressed (enter));
    screen->keyPressed (tab);
    screen->pressAt (at (150, 175));
    EXPECT_EQ (screen->focus.kind, Screen::focusNone);
    EXPECT_TRUE (screen->keyPressed (juce::KeyPress ('4', {}, '4')));
    EXPECT_EQ (padsHeard(), std::vector<int> ({ 3 }));
}

TEST_F (GestureTest, TheFocusIsMarkedOnlyWhileThereIsOne)
{
    screen->clock = [] { return juce::String ("10:00"); };
    auto drawn = [this]
    {
        screen->drawScene();
        return screen->canvas.createCopy();
    };
    auto differing = [] (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    };
    const auto plainScene = drawn();
    juce::Image marked[3];
    const Screen::Focus where[3] = { { Screen::focusPad, 0 },
                                     { Screen::focusControl, vk::controlDecay },
                                     { Screen::focusLfo, 1 } };
    for (int i = 0; i < 3; ++i)
    {
        screen->focus = where[i];
        marked[i] = drawn();
        EXPECT_GT (differing (marked[i], plainScene), 0) << i;
    }
    EXPECT_GT (differing (marked[1], marked[2]), 0);
    screen->focus = {};
    EXPECT_EQ (differing (drawn(), plainScene), 0);
}

TEST_F (GestureTest, APadLightsWithItsMeterAndItsLampStays)
{
    screen->clock = [] { return juce::String ("10:00"); };
    // A pixel of each pad's body away from its lamp and name.
    auto body = [this] (int pad) { return screen->canvas.getPixelAt (36 * pad + 12, 143).getARGB(); };
    auto brightness = [this] (int pad) { return screen->canvas.getPixelAt (36 * pad + 12, 143).getBrightness(); };
    const auto dark = body (1);
    EXPECT_EQ (dark, 0xff0a0a0au);
    processor.triggerPad (1, 1.0f);
    processor.triggerPad (2, 0.4f);
    padsHeard();
    screen->timerCallback();
    const float loud = brightness (1), soft = brightness (2);
    EXPECT_GT (soft, juce::Colour (dark).getBrightness());
    EXPECT_GT (loud, soft * 1.5f) << "in proportion to the velocity";
    EXPECT_EQ (body (3), dark);
    const int h = Screen::kPadHeight[1];
    EXPECT_EQ (screen->canvas.getPixelAt (36 + 23, 148 - h + 1).getARGB(), Screen::kMint) << "the lamp";

    // It fades as the meter does, and goes dark with it.
    for (int f = 0; f < 3; ++f)
    {
        padsHeard();
        screen->timerCallback();
    }
    EXPECT_LT (brightness (1), loud);
    EXPECT_GT (brightness (1), juce::Colour (dark).getBrightness());
    for (int f = 0; f < 400 && processor.hitLevels[1].load() > 0.02f; ++f)
        padsHeard();
    screen->timerCallback();
    EXPECT_EQ (body (1), dark);
}

TEST_F (GestureTest, AStatusLineTooLongForItsRowScrollsToItsEnd)
{
    struct Case
    {
        double ms;
        int overflow, scroll;
    };
    const Case cases[] = { { 0.0, 0, 0 },      { 5000.0, 0, 0 },   { 0.0, 80, 0 },     { 1499.0, 80, 0 },
                           { 2000.0, 80, 20 }, { 3499.0, 80, 79 }, { 3600.0, 80, 80 }, { 4999.0, 80, 80 },
                           { 5000.0, 80, 0 },  { 7000.0, 80, 20 }, { -5.0, 80, 0 } };
    for (const auto& c : cases)
        EXPECT_EQ (Screen::statusScroll (c.ms, c.overflow), c.scroll) << c.ms << " ms, " << c.overflow;

    // The line as drawn: at first from its start, at the end with its last word inside the row.
    screen->clock = [] { return juce::String ("10:00"); };
    const juce::String reason ("CANNOT SAVE: DRUMS/HIT.WAV: A PACKAGE CARRIES ONLY KIT.JSON, SAMPLES/ AND SOURCE/");
    screen->setStatus (reason, true);
    auto row = [] (const juce::Image& image, int dx)
    {
        std::vector<juce::uint32> pixels;
        for (int y = 284; y < 299; ++y)
            for (int x = 8; x < 8 + Screen::kBottomRoom; ++x)
                pixels.push_back (image.getPixelAt (x + dx, y).getARGB());
        return pixels;
    };
    // The same text drawn on a wide canvas of its own, for what each scroll should show.
    juce::Image wide (juce::Image::ARGB, 1200, Screen::kCanvasHeight, true);
    {
        juce::Graphics g (wide);
        g.fillAll (juce::Colours::black);
        g.setFont (screen->font);
        g.setColour (juce::Colour (Screen::kHeat));
        g.drawSingleLineText ("10:00 " + reason, 8, 293);
    }
    screen->drawScene();
    EXPECT_EQ (row (screen->canvas, 0), row (wide, 0));
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (screen->font, "10:00 " + reason, 0.0f, 0.0f);
    const int overflow = (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getRight()) - Screen::kBottomRoom;
    ASSERT_GT (overflow, 100);
    // It stays until its end has been read.
    EXPECT_GE (screen->statusUntil, screen->scrolledSince + 3000.0 + 1000.0 * overflow / Screen::kScrollSpeed);
    screen->scrolledSince -= 1500.0 + 1000.0 * overflow / Screen::kScrollSpeed;
    screen->drawScene();
    EXPECT_EQ (row (screen->canvas, 0), row (wide, overflow));
}

TEST_F (GestureTest, ShareProposesTheDesktopTheHomeOrTheLastFolderUsed)
{
    Screen::lastShareFolder = juce::File();
    EXPECT_EQ (screen->shareFolder(), folders.home) << "no desktop folder";
    const auto desktop = folders.home.getChildFile ("Desktop");
    ASSERT_TRUE (desktop.createDirectory());
    EXPECT_EQ (screen->shareFolder(), desktop);
#if VORTAKI_TEST_PACKAGES
    const auto shared = folders.root.getChildFile ("shared");
    ASSERT_TRUE (shared.createDirectory());
    screen->shareTo (shared.getChildFile ("kit.vortaki"));
    ASSERT_EQ (screen->status, "SAVED KIT.VORTAKI");
    EXPECT_EQ (screen->shareFolder(), shared);
    ASSERT_TRUE (shared.deleteRecursively()); // a folder gone since is passed over
    EXPECT_EQ (screen->shareFolder(), desktop);
#endif
    Screen::lastShareFolder = juce::File();
}

// On a display (the case runs on a virtual one through tests/plugin/hosted-editor.sh): the file chooser and
// a menu take the keys while they are open, and give them back to the screen when they close.
TEST (ScreenWindow, TheKeysComeBackToTheScreenWhenADialogCloses)
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no display";
    vktest::WindowManagerAtoms atoms;
    ASSERT_TRUE (atoms.made());
    vktest::TestFolders folders;
    VortakiProcessor processor{ false };
    ASSERT_TRUE (processor.loadKit (vktest::synthKit ("Window", {}, 4)));
    Screen screen (processor);
    screen.stopTimer();
    screen.addToDesktop (0);
    screen.setVisible (true);
    auto settle = [] (const std::function<bool()>& until)
    {
        for (int round = 0; round < 1000; ++round) // up to ten seconds on a busy machine
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            if (until())
                return true;
            juce::Thread::sleep (10);
        }
        return false;
    };
    ASSERT_TRUE (settle ([&] { return screen.isShowing(); }));
    screen.grabKeyboardFocus();
    ASSERT_TRUE (settle ([&] { return screen.hasKeyboardFocus (true); })) << "the screen never had the keys";

    struct Case
    {
        const char* what;
        std::function<void()> open, close;
    };
    auto* modal = juce::ModalComponentManager::getInstance();
    const Case cases[] = {
        { "OPEN's file chooser", [&] { screen.chooseKit(); }, [&] { modal->cancelAllModalComponents(); } },
        { "SHARE's file chooser", [&] { screen.shareKit(); }, [&] { modal->cancelAllModalComponents(); } },
        { "an LFO's menu", [&] { screen.chooseLfo (0, 1); }, [] { juce::PopupMenu::dismissAllActiveMenus(); } },
    };
    for (const auto& c : cases)
    {
        c.open();
        // Its window shows (beside the screen's), and takes the keys if it will.
        ASSERT_TRUE (settle ([] { return juce::Desktop::getInstance().getNumComponents() > 1; })) << c.what;
        settle ([&, rounds = 0]() mutable { return !screen.hasKeyboardFocus (true) || ++rounds > 20; });
        c.close();
        EXPECT_TRUE (settle ([&] { return screen.hasKeyboardFocus (true); })) << c.what;
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << c.what;
    }
    screen.removeFromDesktop();
}

} // namespace
