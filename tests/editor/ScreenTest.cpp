// The screen as a musician meets it: what clicks, drags, keys, menus and drops do, how hits are seen, the
// drawn scene against a reference picture, and the look's palette and dither.
#include "Screen.h"
#include "../engine/EngineProbe.h"
#include "HostLog.h"
#include "Layout.h"
#include "Look.h"
#include "Parameters.h"
#include "PluginTestSupport.h"
#include "ScreenScale.h"
#include "UserSettings.h"
#include "VortakiEditor.h"

#include <gtest/gtest.h>

#include <string>

#if __has_include("Package.h")
    #include "Package.h"
    #define VORTAKI_TEST_PACKAGES 1
#else
    #define VORTAKI_TEST_PACKAGES 0
#endif

#include <cstring>
#include <functional>
#include <random>
#include <sys/stat.h>

namespace
{

// A kit whose first pad glides and has two layers; the others are single plain layers.
std::string testKit (const std::string& name, int pads, const std::string& description = "")
{
    std::string text = "{ \"vortaki\": 1, \"name\": \"" + name + "\"";
    if (!description.empty())
        text += ", \"description\": \"" + description + "\"";
    text += ", \"pads\": [";
    for (int p = 0; p < pads; ++p)
    {
        text += std::string (p > 0 ? ", " : "") + "{ \"name\": \"Pad number " + std::to_string (p + 1)
                + "\", \"note\": " + std::to_string (36 + p) + ", \"layers\": [ ";
        if (p == 0)
            text +=
                "{ \"source\": { \"type\": \"sine\" }, \"pitch\": { \"start\": 180, \"end\": 50, \"time\": 0.1 },"
                " \"amp\": { \"decay\": 0.3 } }, { \"source\": { \"type\": \"noise\" }, \"amp\": { \"decay\": 0.05 } }";
        else
            text += "{ \"source\": { \"type\": \"square\" }, \"pitch\": { \"start\": " + std::to_string (200 + 40 * p)
                    + " }, \"amp\": { \"decay\": 0.2 } }";
        text += " ] }";
    }
    return text + "] }";
}

// The change gestures the host would see, per parameter index.
struct GestureLog : vktest::HostLog
{
    GestureLog()
        : HostLog (false)
    {
    }
};

struct ScreenTest : ::testing::Test
{
    void SetUp() override { load (testKit ("Screen Test", 5, "a kit for the screen")); }

    void load (const std::string& text)
    {
        ASSERT_TRUE (processor.loadKit (text));
        processor.prepareToPlay (48000.0, 512);
        screen = std::make_unique<Screen> (processor);
        screen->stopTimer();
        screen->timerCallback(); // the first frame reads the kit
    }

    // Runs one block so that queued hits reach the engine; returns the pads that sounded.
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

    float value (const juce::String& id) { return processor.parameters.getParameter (id)->getValue(); }
    int indexOf (const juce::String& id) { return processor.parameters.getParameter (id)->getParameterIndex(); }

    // The centre of a canvas pixel, in screen pixels.
    static juce::Point<int> at (int x, int y) { return { x * 3 + 1, y * 3 + 1 }; }

    vktest::TestFolders folders;
    VortakiProcessor processor{ false };
    std::unique_ptr<Screen> screen;
};

TEST_F (ScreenTest, HitsAreRisesOfMoreThanTwoHundredthsAndDoNotRetrigger)
{
    struct Case
    {
        float from, to;
        bool hit;
    };
    const Case cases[] = { { 0.0f, 0.02f, false }, { 0.0f, 0.0201f, true }, { 0.5f, 0.51f, false },
                           { 0.5f, 0.9f, true },   { 0.9f, 0.9f, false },   { 0.9f, 0.3f, false } };
    for (const auto& c : cases)
    {
        processor.hitLevels[3].store (c.from);
        screen->timerCallback();
        screen->padFlash[3] = 0.0f;
        screen->lastHitPad = 0;
        processor.hitLevels[3].store (c.to);
        screen->timerCallback();
        EXPECT_EQ (screen->lastHitPad == 3, c.hit) << c.from << " -> " << c.to;
        EXPECT_EQ (screen->padFlash[3] > 0.5f, c.hit) << c.from << " -> " << c.to;
        // A level that stays where it is is no new hit.
        screen->lastHitPad = 0;
        screen->timerCallback();
        EXPECT_EQ (screen->lastHitPad, 0);
    }
    // A hit lifts its effect group (pads 3 and 4 share one) to the pad's level.
    processor.hitLevels[4].store (0.0f);
    screen->timerCallback();
    screen->levels[2] = 0.0f;
    processor.hitLevels[4].store (0.8f);
    screen->timerCallback();
    EXPECT_FLOAT_EQ (screen->levels[2], 0.8f);
}

TEST_F (ScreenTest, ClipLightsTheWarningAndFades)
{
    processor.outputPeak.store (0.995f);
    screen->timerCallback();
    EXPECT_FLOAT_EQ (screen->clipLevel, 1.0f);
    EXPECT_FLOAT_EQ (processor.outputPeak.load(), 0.0f);
    screen->timerCallback();
    EXPECT_NEAR (screen->clipLevel, 0.9091564f, 1e-6f);
    processor.outputPeak.store (0.99f); // not above the limit
    screen->timerCallback();
    EXPECT_LT (screen->clipLevel, 0.9f);
}

TEST_F (ScreenTest, ClicksLandOnPadsWithTheVelocityOfTheirHeight)
{
    // Screen pixel (26, 290) is canvas pixel (8, 96), the top-left corner of pad 1's area.
    screen->pressAt ({ 26, 290 });
    EXPECT_EQ (padsHeard(), std::vector<int> ({ 0 }));
    EXPECT_EQ (screen->selectedPad, 0);

    struct Case
    {
        int pad, y;
        float velocity;
    };
    // High on a pad is loud, low is soft, within 0.3 to 1.
    const Case cases[] = { { 0, 95, 1.0f },
                           { 0, 107, 1.0f - 0.7f * (107 + 37 - 144) / 38.0f },
                           { 0, 143, 1.0f - 0.7f * 36 / 38.0f },
                           { 3, 155, 0.3f },
                           { 7, 120, 1.0f - 0.7f * 5 / 30.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (Screen::padVelocity (c.pad, c.y), c.velocity) << c.pad << " at " << c.y;

    for (int j = 1; j < 5; ++j)
    {
        screen->pressAt (at (36 * j + 20, 140));
        EXPECT_EQ (padsHeard(), std::vector<int> ({ j }));
        EXPECT_EQ (screen->selectedPad, j);
        EXPECT_EQ (screen->lastHitPad, j);
    }
    // Edges of pad 2's area, and the gaps beside it.
    EXPECT_EQ (Screen::padAt (44, 155), 1);
    EXPECT_EQ (Screen::padAt (75, 101), 1);
    EXPECT_EQ (Screen::padAt (75, 100), -1);
    EXPECT_EQ (Screen::padAt (43, 140), -1);
    EXPECT_EQ (Screen::padAt (76, 140), -1);
    EXPECT_EQ (Screen::padAt (44, 156), -1);
}

TEST_F (ScreenTest, PadsBeyondTheKitAndTheirControlsDoNothing)
{
    for (int j = 5; j < 8; ++j)
    {
        screen->pressAt (at (36 * j + 20, 140));
        EXPECT_FALSE (screen->pressKey ('1' + j));
    }
    EXPECT_TRUE (padsHeard().empty());
    EXPECT_EQ (screen->selectedPad, 0);

    EXPECT_TRUE (screen->pressKey ('5'));
    EXPECT_EQ (padsHeard(), std::vector<int> ({ 4 }));
    EXPECT_EQ (screen->selectedPad, 4);
    EXPECT_FALSE (screen->pressKey ('9'));
    EXPECT_FALSE (screen->pressKey ('a'));

    // With a pad selected that the kit does not have, the LFO row and output button are dead.
    screen->selectedPad = 6;
    screen->pressAt (at (200, 265));
    EXPECT_EQ (screen->dragTarget, -1);
    screen->pressAt (at (200, 277));
    EXPECT_EQ (screen->dragTarget, -1);
}

TEST_F (ScreenTest, ControlCellsAndLfoFieldsMapToTheirControls)
{
    struct Case
    {
        int x, y, control;
    };
    const Case cells[] = { { 6, 196, 0 },    { 99, 207, 0 }, { 100, 200, -1 }, { 104, 200, 1 },  { 295, 200, 2 },
                           { 296, 200, -1 }, { 6, 208, -1 }, { 6, 211, 3 },    { 150, 222, 4 },  { 202, 226, 8 },
                           { 104, 237, 7 },  { 50, 241, 9 }, { 50, 252, 9 },   { 150, 245, -1 }, { 50, 253, -1 } };
    for (const auto& c : cells)
        EXPECT_EQ (Screen::controlAt (c.x, c.y), c.control) << c.x << "," << c.y;

    EXPECT_EQ (Screen::lfoRowAt (259), -1);
    EXPECT_EQ (Screen::lfoRowAt (260), 0);
    EXPECT_EQ (Screen::lfoRowAt (271), -1);
    EXPECT_EQ (Screen::lfoRowAt (282), 1);
    // The target's field takes in the row's "LFO 1" label; the gaps between fields go to their neighbours.
    const int fields[][2] = { { 5, -1 },  { 6, 0 },   { 33, 0 },  { 81, 0 },  { 83, 0 },  { 84, 1 },  { 86, 1 },
                              { 131, 1 }, { 132, 2 }, { 181, 2 }, { 184, 3 }, { 186, 3 }, { 289, 3 }, { 290, -1 } };
    for (const auto& f : fields)
        EXPECT_EQ (Screen::lfoFieldAt (f[0]), f[1]) << f[0];
}

TEST_F (ScreenTest, DragsMoveByTheirSpanFinerWithShiftInOneGesture)
{
    GestureLog log;
    processor.juce::AudioProcessor::addListener (&log);
    const auto tune = vk::controlId (0, vk::controlTune);

    struct Case
    {
        juce::Point<int> at;
        juce::String id;
        int dx;
        bool fine;
        float change;
    };
    const Case cases[] = {
        { at (20, 200), tune, 78, false, 0.5f },   // from the middle: clamped at 1
        { at (20, 200), tune, -39, false, -0.5f }, // half a span
        { at (20, 200), tune, 78, true, 0.2f },    // Shift: a fifth
        { at (60, 245), vk::controlId (0, vk::controlAlien), 39, false, 0.5f },
        { at (200, 268), vk::lfoId (0, 0, 3), -75, false, -0.5f }, // LFO depth: 150 pixels
        { at (200, 280), vk::lfoId (0, 1, 3), 15, true, 0.02f },
        { at (200, 247), "alien", 120, false, 0.5f }, // the kit's ALIEN: 240 pixels
    };
    for (const auto& c : cases)
    {
        auto* p = processor.parameters.getParameter (c.id);
        p->setValueNotifyingHost (p->getDefaultValue());
        const float start = p->getValue();
        log.events.clear();
        screen->pressAt (c.at);
        screen->dragBy (c.dx / 2, c.fine);
        screen->dragBy (c.dx, c.fine);
        screen->release();
        EXPECT_NEAR (p->getValue(), juce::jlimit (0.0f, 1.0f, start + c.change), 1e-5f) << c.id;
        const juce::StringArray gesture{ "begin " + juce::String (indexOf (c.id)),
                                         "end " + juce::String (indexOf (c.id)) };
        EXPECT_EQ (log.events, gesture) << c.id;
        EXPECT_EQ (screen->dragTarget, -1);
    }

    // Dragging 78 pixels from the bottom of the range covers it all.
    auto* p = processor.parameters.getParameter (tune);
    p->setValueNotifyingHost (0.0f);
    screen->pressAt (at (20, 200));
    screen->dragBy (78, false);
    EXPECT_FLOAT_EQ (p->getValue(), 1.0f);
    screen->release();

    // A drag outside any control sends nothing.
    log.events.clear();
    screen->pressAt (at (150, 175));
    screen->dragBy (40, false);
    screen->release();
    EXPECT_TRUE (log.events.isEmpty());
    processor.juce::AudioProcessor::removeListener (&log);
}

TEST_F (ScreenTest, DoubleClicksResetUnderAGestureAndMissingFeaturesExplainThemselves)
{
    GestureLog log;
    processor.juce::AudioProcessor::addListener (&log);
    const auto decay = vk::controlId (1, vk::controlDecay);
    screen->selectedPad = 1;
    processor.parameters.getParameter (decay)->setValueNotifyingHost (0.9f);
    processor.parameters.getParameter ("alien")->setValueNotifyingHost (0.7f);
    processor.parameters.getParameter (vk::lfoId (1, 1, 3))->setValueNotifyingHost (0.1f);
    screen->doubleClickAt (at (150, 200));
    screen->doubleClickAt (at (200, 247));
    screen->doubleClickAt (at (200, 277));
    EXPECT_FLOAT_EQ (value (decay), 0.5f);
    EXPECT_FLOAT_EQ (value ("alien"), 0.0f);
    EXPECT_FLOAT_EQ (value (vk::lfoId (1, 1, 3)), 0.75f);
    EXPECT_EQ (log.events.size(), 6);

    // The rate field ignores double clicks.
    processor.parameters.getParameter (vk::lfoId (1, 0, 1))->setValueNotifyingHost (0.0f);
    log.events.clear();
    screen->doubleClickAt (at (100, 268));
    EXPECT_TRUE (log.events.isEmpty());

    // Pad 2 neither glides nor has two layers: SWEEP and BODY say why and do not move.
    screen->pressAt (at (220, 200));
    EXPECT_EQ (screen->status, "SWEEP: THIS PAD'S PITCH DOESN'T DROP, SO THERE'S NOTHING TO SWEEP");
    EXPECT_FALSE (screen->statusIsError);
    EXPECT_EQ (screen->dragTarget, -1);
    screen->pressAt (at (120, 215));
    EXPECT_EQ (screen->status, "BODY: THIS PAD IS ONE LAYER, SO THERE'S NOTHING TO BALANCE");
    EXPECT_EQ (screen->dragTarget, -1);
    screen->doubleClickAt (at (220, 200));
    EXPECT_TRUE (log.events.isEmpty());

    // Pad 1 has both.
    screen->selectedPad = 0;
    screen->pressAt (at (220, 200));
    EXPECT_EQ (screen->dragTarget, vk::controlSweep);
    screen->release();
    processor.juce::AudioProcessor::removeListener (&log);
}

TEST_F (ScreenTest, MenusListTheChoicesTickTheCurrentAndApplyUnderAGesture)
{
    auto items = [] (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;
        int ticked = 0;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            texts.add (it.getItem().text);
            EXPECT_EQ (it.getItem().itemID, texts.size());
            if (it.getItem().isTicked)
                ticked = it.getItem().itemID;
        }
        return std::make_pair (texts, ticked);
    };

    const auto [targets, targetTick] = items (screen->lfoMenu (0, 0));
    EXPECT_EQ (targets, juce::StringArray ({ "OFF", "TUNE", "DECAY", "SWEEP", "TONE", "BODY", "DRIVE", "CRUSH", "PAN",
                                             "LEVEL", "ALIEN" }));
    EXPECT_EQ (targetTick, 1);
    const auto [rates, rateTick] = items (screen->lfoMenu (1, 1));
    EXPECT_EQ (rates.size(), 12);
    EXPECT_EQ (rates[9], "1 BAR");
    EXPECT_EQ (rateTick, 10);
    const auto [shapes, shapeTick] = items (screen->lfoMenu (0, 2));
    EXPECT_EQ (shapes, juce::StringArray ({ "SINE", "TRI", "RISE", "FALL", "SQUARE", "RANDOM" }));

    // Only the main output is laid out here: the others are marked off.
    auto layout = processor.getBusesLayout();
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) =
            i == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    const auto [outs, outTick] = items (screen->outputMenu());
    ASSERT_EQ (outs.size(), 9);
    EXPECT_EQ (outs[0], "MAIN");
    EXPECT_EQ (outs[1], "OUT 2 (OFF IN THE HOST)");
    EXPECT_EQ (outs[2], "OUT 3");
    EXPECT_EQ (outs[8], "OUT 9 (OFF IN THE HOST)");
    EXPECT_EQ (outTick, 1);

    GestureLog log;
    processor.juce::AudioProcessor::addListener (&log);
    const auto out = vk::outputId (0);
    screen->applyChoice (out, 3);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (out))->getIndex(), 2);
    EXPECT_EQ (log.events.size(), 2);
    screen->applyChoice (out, 0); // dismissed
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (out))->getIndex(), 2);
    EXPECT_EQ (log.events.size(), 2);
    processor.juce::AudioProcessor::removeListener (&log);
}

// The title line's menu: this instance's short id, as `vortaki load --instance` takes it, and the song's
// program change option.
TEST_F (ScreenTest, TheTitleMenuShowsTheInstanceIdAndTurnsProgramChangesOnAndOff)
{
    const auto shortId = processor.getInstanceId().substring (0, 8);
    ASSERT_EQ (shortId.length(), 8);
    juce::StringArray texts;
    juce::Array<bool> ticks;
    const auto menu = screen->titleMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        texts.add (it.getItem().text);
        ticks.add (it.getItem().isTicked);
    }
    ASSERT_EQ (texts.size(), 7); // the separator before the scales counts as an item
    EXPECT_EQ (texts[0], "INSTANCE " + shortId.toUpperCase() + " (COPY ID)");
    EXPECT_EQ (texts[1], "PROGRAM CHANGES LOAD KITS");
    EXPECT_EQ (texts[2], "MASTER");
    EXPECT_EQ (ticks, juce::Array<bool> ({ false, true, false, false, false, true, false }));

    screen->applyTitleChoice (2);
    EXPECT_FALSE (processor.followsProgramChanges());
    EXPECT_EQ (screen->status, "PROGRAM CHANGES IGNORED");
    screen->applyTitleChoice (2);
    EXPECT_TRUE (processor.followsProgramChanges());
    screen->applyTitleChoice (0); // dismissed
    EXPECT_TRUE (processor.followsProgramChanges());
}

// The right-click menu of a control: what it opens on, its reset and typed value (each one host gesture), and
// MIDI learn with its bindings listed and removed.
TEST_F (ScreenTest, AControlsMenuResetsTakesATypedValueAndLearnsAController)
{
    screen->selectedPad = 1;
    const auto tune = vk::controlId (1, vk::controlTune);
    const struct
    {
        juce::Point<int> canvas;
        juce::String id;
    } places[] = {
        { { 20, 200 }, tune },     { { 150, 200 }, vk::controlId (1, vk::controlDecay) },
        { { 200, 247 }, "alien" }, { { 200, 277 }, vk::lfoId (1, 1, 3) },
        { { 100, 268 }, "" }, // an LFO's rate has its own menu
        { { 20, 120 }, "" },  // a pad
        { { 150, 5 }, "" },   // the title line
    };
    for (const auto& place : places)
        EXPECT_EQ (screen->learnableAt (place.canvas.x, place.canvas.y), place.id) << place.canvas.toString();

    // Its items (with the ids to answer them), separators left out.
    juce::StringArray texts;
    juce::Array<int> ids;
    const auto listMenu = [&]
    {
        texts.clear();
        ids.clear();
        const auto menu = screen->controlMenu (tune);
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (!it.getItem().isSeparator)
            {
                texts.add (it.getItem().text);
                ids.add (it.getItem().itemID);
            }
    };
    listMenu();
    EXPECT_EQ (texts.joinIntoString ("|"), "RESET TO 0.00|TYPE A VALUE|MIDI LEARN|MIDI LEARN, ANY CHANNEL");

    GestureLog log;
    processor.juce::AudioProcessor::addListener (&log);
    const auto gesture = [&] (const juce::String& id)
    {
        juce::StringArray events;
        events.add ("begin " + juce::String (indexOf (id)));
        events.add ("end " + juce::String (indexOf (id)));
        return events;
    };
    processor.parameters.getParameter (tune)->setValueNotifyingHost (0.9f);
    screen->applyControlChoice (tune, 1);
    EXPECT_FLOAT_EQ (value (tune), 0.5f);
    EXPECT_EQ (log.events, gesture (tune));

    // Typed values in the control's own unit, forgiving of units, spaces and commas, and clamped.
    const struct
    {
        juce::String id, typed;
        float expected; // in the control's unit
    } typed[] = {
        { tune, "-3.5", -3.5f },
        { tune, " +7 st", 7.0f },
        { tune, "30", 24.0f },
        { tune, "-100ST", -24.0f },
        { vk::controlId (1, vk::controlDecay), "x1.25", 1.25f },
        { vk::controlId (1, vk::controlDecay), "2,5X", 2.5f },
        { vk::controlId (1, vk::controlDrive), "40%", 0.4f },
        { vk::lfoId (1, 0, 3), "40", 0.4f }, // shown as a percentage
        { vk::lfoId (1, 0, 3), "-75 %", -0.75f },
        { "alien", ".5", 0.5f },
        { tune,
          juce::String::fromUTF8 ("\xe2\x88\x92"
                                  "2"),
          -2.0f }, // a typographer's minus
        { vk::controlId (1, vk::controlLevel),
          juce::String::fromUTF8 ("\xc3\x97"
                                  "0.5"),
          0.5f }, // a times sign
    };
    for (const auto& t : typed)
    {
        log.events.clear();
        EXPECT_TRUE (screen->applyTyped (t.id, t.typed)) << t.typed;
        auto* p = processor.parameters.getParameter (t.id);
        EXPECT_NEAR (p->convertFrom0to1 (p->getValue()), t.expected, 0.006f) << t.typed;
        EXPECT_EQ (log.events, gesture (t.id)) << t.typed;
    }
    log.events.clear();
    const float before = value (tune);
    for (const char* text : { "", "abc", "1.2.3", "--3", "3-", "%" })
    {
        EXPECT_FALSE (screen->applyTyped (tune, text)) << text;
        EXPECT_TRUE (screen->statusIsError);
    }
    EXPECT_EQ (screen->status, "NOT A VALUE: %");
    EXPECT_EQ (value (tune), before);
    EXPECT_TRUE (log.events.isEmpty());
    processor.juce::AudioProcessor::removeListener (&log);

    // A typed value and a menu's reset are undo steps, as a drag is.
    EXPECT_TRUE (screen->applyTyped (tune, "5"));
    screen->applyControlChoice (tune, 1);
    EXPECT_FLOAT_EQ (value (tune), 0.5f);
    EXPECT_TRUE (screen->undo());
    EXPECT_NEAR (processor.parameters.getParameter (tune)->convertFrom0to1 (value (tune)), 5.0f, 0.006f);
    EXPECT_TRUE (screen->undo());
    EXPECT_EQ (value (tune), before);

    // MIDI learn: the status line asks for a controller, and says which one it learned.
    screen->applyControlChoice (tune, 3);
    EXPECT_EQ (processor.midiLearn().learningParameter(), tune);
    EXPECT_EQ (screen->status, "MIDI LEARN: MOVE A CONTROLLER FOR PAD 2 TUNE");
    listMenu();
    EXPECT_TRUE (texts.contains ("CANCEL MIDI LEARN"));
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 74, 127), 0);
    juce::AudioBuffer<float> buffer (2, 64);
    processor.processBlock (buffer, midi);
    processor.midiLearn().applyControllers (juce::Time::getMillisecondCounterHiRes());
    screen->timerCallback();
    EXPECT_EQ (screen->status, "PAD 2 TUNE: CC 74 ON CHANNEL 2");
    EXPECT_FLOAT_EQ (value (tune), 1.0f);

    // The binding is listed with its remove entry, which removes it.
    ASSERT_TRUE (processor.midiLearn().add ({ 0, 75, tune }));
    listMenu();
    ASSERT_EQ (texts.size(), 6);
    EXPECT_EQ (texts[4], "REMOVE CC 74 ON CHANNEL 2");
    EXPECT_EQ (texts[5], "REMOVE CC 75 ON ANY CHANNEL");
    screen->applyControlChoice (tune, ids[4]);
    EXPECT_EQ (processor.midiLearn().bindingsOf (tune), (std::vector<vk::MidiLearn::Binding>{ { 0, 75, tune } }));
    screen->applyControlChoice (tune, 0); // dismissed
    EXPECT_EQ (processor.midiLearn().bindingsOf (tune).size(), 1u);
}

// The master level, which has no control on the screen, has its control menu in the title line's.
TEST_F (ScreenTest, TheTitleMenuHoldsTheMastersMenu)
{
    const auto menu = screen->titleMenu();
    const juce::PopupMenu* master = nullptr;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "MASTER")
            master = it.getItem().subMenu.get();
    ASSERT_NE (master, nullptr);
    juce::StringArray texts;
    juce::Array<int> ids;
    for (juce::PopupMenu::MenuItemIterator it (*master); it.next();)
    {
        texts.add (it.getItem().text);
        ids.add (it.getItem().itemID);
    }
    EXPECT_EQ (texts.joinIntoString ("|"), "RESET TO -6.0|TYPE A VALUE|MIDI LEARN|MIDI LEARN, ANY CHANNEL");

    processor.parameters.getParameter ("master")->setValueNotifyingHost (1.0f);
    screen->applyTitleChoice (ids[0]);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("master")->load(), -6.0f);
    screen->applyTitleChoice (ids[3]);
    EXPECT_EQ (processor.midiLearn().learningParameter(), "master");
    EXPECT_EQ (screen->status, "MIDI LEARN: MOVE A CONTROLLER FOR MASTER");
    EXPECT_TRUE (screen->applyTyped ("master", "-3.5 dB"));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("master")->load(), -3.5f);
}

// A pad's menu: note learn, the note shown, and the reset to the kit's note.
TEST_F (ScreenTest, APadsMenuLearnsANoteShowsItAndGivesTheKitsNoteBack)
{
    const auto items = [this] (int pad)
    {
        juce::StringArray texts;
        const auto menu = screen->padMenu (pad);
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (it.getItem().text + (it.getItem().isEnabled ? "" : " (OFF)"));
        return texts;
    };
    EXPECT_EQ (items (1), juce::StringArray ({ "NOTE LEARN", "PLAYS THE KIT'S NOTE 37 (OFF)" }));
    EXPECT_TRUE (items (5).isEmpty()); // no such pad in this kit

    // The bottom line, as drawn with the status line gone.
    screen->selectedPad = 1;
    screen->clock = [] { return juce::String ("12:34"); };
    const auto bottomLine = [this]
    {
        screen->statusUntil = 0.0;
        screen->drawScene();
        juce::Array<juce::uint32> pixels;
        for (int y = Screen::kCanvasHeight - 12; y < Screen::kCanvasHeight; ++y)
            for (int x = 0; x < Screen::kCanvasWidth; ++x)
                pixels.add (screen->canvas.getPixelAt (x, y).getARGB());
        return pixels;
    };
    const auto plain = bottomLine();

    screen->applyPadChoice (1, 1);
    EXPECT_EQ (screen->status, "NOTE LEARN: PLAY A NOTE FOR PAD NUMBER 2");
    EXPECT_EQ (items (1)[0], "CANCEL NOTE LEARN");
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    EXPECT_EQ (padsHeard(), std::vector<int>{});
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
    processor.processBlock (buffer, midi);
    screen->timerCallback();
    EXPECT_EQ (screen->status, "PAD NUMBER 2 PLAYS NOTE 60");
    EXPECT_EQ (items (1), juce::StringArray ({ "NOTE LEARN", "RESET NOTE 60 TO THE KIT'S 37" }));

    // The bottom line says so once the status line has gone.
    EXPECT_NE (bottomLine(), plain);

    screen->applyPadChoice (1, 2);
    EXPECT_EQ (processor.midiLearn().padNote (1), -1);
    EXPECT_EQ (screen->status, "PAD NUMBER 2 PLAYS THE KIT'S NOTE 37");
    EXPECT_EQ (bottomLine(), plain);
}

// The title menu's scales: the screen is drawn at the one chosen, its size that picture's, and the choice is
// kept for the next editor; where it cannot be kept, the status line says why.
TEST_F (ScreenTest, TheTitleMenuChoosesTheScaleAndKeepsIt)
{
    setenv ("XDG_CONFIG_HOME", folders.root.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    juce::StringArray texts;
    const auto menu = screen->titleMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.add (it.getItem().text + (it.getItem().isTicked ? " *" : ""));
    EXPECT_EQ (texts.joinIntoString ("|"),
               texts.joinIntoString ("|").upToFirstOccurrenceOf ("|SCREEN", false, false)
                   + "|SCREEN 2X (600 X 598)|SCREEN 3X (900 X 897) *|SCREEN 4X (1200 X 1196)");

    EXPECT_EQ (vk::scale::saved(), 0);
    screen->applyTitleChoice (Screen::kScaleItem + 2);
    EXPECT_EQ (screen->getScale(), 2);
    EXPECT_EQ (screen->getBounds(), juce::Rectangle<int> (0, 0, 600, 598));
    EXPECT_EQ (screen->status, "SCREEN 2X");
    EXPECT_FALSE (screen->statusIsError);
    EXPECT_EQ (vk::scale::saved(), 2);
    EXPECT_EQ (vk::settings::file(), folders.root.getChildFile ("config/Vortaki/settings.json"));
    screen->timerCallback();
    EXPECT_EQ (screen->screenImage.getWidth(), 600);

    // A file where the settings' folder would be: nothing can be written there.
    folders.root.getChildFile ("config").deleteRecursively();
    ASSERT_TRUE (folders.root.getChildFile ("config").replaceWithText ("not a folder"));
    screen->applyTitleChoice (Screen::kScaleItem + 4);
    EXPECT_EQ (screen->getScale(), 4);
    EXPECT_TRUE (screen->statusIsError);
    EXPECT_TRUE (screen->status.startsWith ("SCREEN 4X, NOT KEPT: CANNOT WRITE ")) << screen->status;
    unsetenv ("XDG_CONFIG_HOME");
}

// Every gesture is read in canvas pixels: at each scale a click lands on the pad under it, a drag of 26 canvas
// pixels covers a control's range (a fifth of it with Shift) and a double-click resets.
TEST_F (ScreenTest, ClicksAndDragsWorkInCanvasPixelsAtEveryScale)
{
    const auto tune = vk::controlId (0, vk::controlTune);
    for (const int scale : { 2, 3, 4 })
    {
        screen->setScale (scale);
        auto at = [scale] (int x, int y) { return juce::Point<int> (x * scale + scale / 2, y * scale + scale / 2); };
        const int j = scale - 1; // another pad each time, not one still sounding
        const auto pad = vk::layout::padFace (j);
        screen->pressAt (at (pad.x + 2, pad.bottom() - 1));
        screen->release();
        EXPECT_EQ (padsHeard(), std::vector<int> ({ j })) << scale;
        EXPECT_EQ (screen->selectedPad, j) << scale;
        screen->selectedPad = 0;

        auto* p = processor.parameters.getParameter (tune);
        p->setValueNotifyingHost (0.0f);
        screen->pressAt (at (Screen::controlX (vk::controlTune) + 1, Screen::controlY (vk::controlTune) - 2));
        screen->dragBy (13 * scale, false);
        EXPECT_FLOAT_EQ (value (tune), 0.5f) << scale;
        screen->dragBy (26 * scale, false);
        EXPECT_FLOAT_EQ (value (tune), 1.0f) << scale;
        screen->dragBy (26 * scale, true);
        EXPECT_FLOAT_EQ (value (tune), 0.2f) << scale;
        screen->release();
        screen->doubleClickAt (at (Screen::controlX (vk::controlTune) + 1, Screen::controlY (vk::controlTune) - 2));
        EXPECT_FLOAT_EQ (value (tune), p->getDefaultValue()) << scale;

        const auto alien = vk::layout::kKitAlien;
        screen->pressAt (at (alien.x + 1, alien.y + 1));
        screen->dragBy (40 * scale, false);
        EXPECT_FLOAT_EQ (value ("alien"), 0.5f) << scale;
        screen->release();
        screen->doubleClickAt (at (alien.x + 1, alien.y + 1));
    }
}

// The editor is the screen's size: a host's resize snaps to the nearest scale once the host's call has
// returned, and a scale chosen on the screen resizes the editor at once.
TEST_F (ScreenTest, TheEditorSnapsAHostsSizeToTheNearestScale)
{
    setenv ("XDG_CONFIG_HOME", folders.root.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    VortakiEditor editor (processor);
    editor.screen.stopTimer();
    const int opened = editor.screen.getScale();
    EXPECT_EQ (editor.getWidth(), 300 * opened);
    EXPECT_EQ (editor.getHeight(), 299 * opened);
    EXPECT_TRUE (editor.isResizable());

    const struct
    {
        int width, height, scale;
    } requests[] = { { 1100, 1096, 4 }, { 650, 640, 2 }, { 910, 900, 3 }, { 1200, 1196, 4 } };
    for (const auto& r : requests)
    {
        editor.setSize (r.width, r.height);
        EXPECT_EQ (editor.screen.getScale(), r.scale) << r.width;
        EXPECT_EQ (editor.screen.getBounds(), juce::Rectangle<int> (0, 0, 300 * r.scale, 299 * r.scale)) << r.width;
        editor.handleUpdateNowIfNeeded(); // as the message loop would, once the host's call has returned
        EXPECT_EQ (editor.getWidth(), 300 * r.scale) << r.width;
        EXPECT_EQ (editor.getHeight(), 299 * r.scale) << r.width;
    }

    editor.screen.applyTitleChoice (Screen::kScaleItem + 2);
    EXPECT_EQ (editor.getWidth(), 600);
    EXPECT_EQ (editor.getHeight(), 598);
    unsetenv ("XDG_CONFIG_HOME");
}

// The scale a window opens at on a display, and the one a host's size snaps to.
TEST (ScreenScale, TheLargestThatFitsOpensAndAHostsSizeSnapsToTheNearest)
{
    const struct
    {
        int width, height, fits;
    } displays[] = { { 1366, 768, 2 },  { 1280, 800, 2 }, { 1920, 1080, 3 }, { 1280, 1024, 3 }, { 2560, 1440, 4 },
                     { 3840, 2160, 4 }, { 800, 600, 2 },  { 900, 897, 2 },   { 916, 937, 3 },   { 915, 937, 2 } };
    for (const auto& d : displays)
        EXPECT_EQ (vk::scale::fitting ({ 0, 0, d.width, d.height }), d.fits) << d.width << " x " << d.height;
    EXPECT_EQ (vk::scale::fitting ({}), 3); // no display known

    const struct
    {
        int width, height, nearest;
    } sizes[] = { { 600, 598, 2 }, { 900, 897, 3 },   { 1200, 1196, 4 }, { 1040, 1037, 3 }, { 1060, 1057, 4 },
                  { 10, 10, 2 },   { 5000, 5000, 4 }, { 740, 600, 2 },   { 760, 760, 3 } };
    for (const auto& z : sizes)
        EXPECT_EQ (vk::scale::nearest (z.width, z.height), z.nearest) << z.width << " x " << z.height;
}

// The settings file is outside input: only a regular file of a few kilobytes holding an object is read, and
// only a whole number of the scales' range is a scale. Writing keeps the other settings.
TEST (ScreenScale, OnlyAWholeScaleInASmallRegularFileIsTaken)
{
    vktest::TestFolders folders;
    setenv ("XDG_CONFIG_HOME", folders.root.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    const auto file = vk::settings::file();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const struct
    {
        std::string text;
        int scale;
    } cases[] = { { "{ \"scale\": 2 }", 2 },
                  { "{ \"scale\": 4, \"other\": [1, 2] }", 4 },
                  { "{ \"scale\": 3.5 }", 0 },
                  { "{ \"scale\": \"3\" }", 0 },
                  { "{ \"scale\": 5 }", 0 },
                  { "{ \"scale\": 1 }", 0 },
                  { "{ \"scale\": -3 }", 0 },
                  { "{ \"scale\": 1e300 }", 0 },
                  { "[ 2 ]", 0 },
                  { "2", 0 },
                  { "{ \"scale\": 2", 0 },
                  { "", 0 },
                  { "{ \"a\": " + std::string (100, '[') + std::string (100, ']') + ", \"scale\": 2 }", 0 },
                  { "{ \"scale\": 2, \"pad\": \"" + std::string (17000, 'x') + "\" }", 0 } };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithText (juce::String::fromUTF8 (c.text.c_str())));
        EXPECT_EQ (vk::scale::saved(), c.scale) << c.text.substr (0, 60);
    }
    // Not a regular file: a folder, a fifo that no one writes (which must not block the read).
    file.deleteFile();
    EXPECT_EQ (vk::scale::saved(), 0);
    ASSERT_TRUE (file.createDirectory());
    EXPECT_EQ (vk::scale::saved(), 0);
    EXPECT_FALSE (vk::scale::save (3));
    file.deleteRecursively();
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (vk::scale::saved(), 0);
    file.deleteFile();

    ASSERT_TRUE (file.replaceWithText ("{ \"other\": \"kept\" }"));
    EXPECT_TRUE (vk::scale::save (4));
    EXPECT_EQ (vk::scale::saved(), 4);
    EXPECT_EQ (vk::settings::read().getProperty ("other", {}).toString(), "kept");
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 1); // no leftovers
    // The scale kept opens the next editor where it fits the display; with no display known that is up to 3x.
    EXPECT_EQ (vk::scale::opening(), 3);
    EXPECT_TRUE (vk::scale::save (2));
    EXPECT_EQ (vk::scale::opening(), 2);
    unsetenv ("XDG_CONFIG_HOME");
}

// A kit the host chose as a program says so on the status line, as PREV and NEXT do.
TEST_F (ScreenTest, AKitChosenAsAProgramShowsOnTheStatusLine)
{
    screen->status = {};
    processor.setCurrentProgram (0); // the built-in kit, the only entry of this library
    ASSERT_TRUE (vktest::eventually ([this] { return processor.kitNoticeCount() > 0; }));
    for (int i = 0; i < 15; ++i)
        screen->timerCallback();
    EXPECT_EQ (screen->status, "LOADED HULL BREACH. 8/8 PADS");
    EXPECT_FALSE (screen->statusIsError);
    EXPECT_EQ (processor.kitInfo().name, "Hull Breach");
}

TEST_F (ScreenTest, KitSteppingWrapsAndNamesTheKit)
{
    const auto a = vktest::writeKit (folders.library.getChildFile ("a"), testKit ("Alpha", 2));
    const auto b = vktest::writeKit (folders.library.getChildFile ("b"), testKit ("Beta", 3));
    juce::ignoreUnused (a, b);
    const auto listing = vk::listKits();
    ASSERT_GE (listing.size(), 3);
    const int count = listing.size();

    ASSERT_EQ (listing[0].name, "Hull Breach");
    ASSERT_EQ (listing[count - 1].name, "Beta");

    // The loaded kit is not in the listing: PREV starts at the first entry.
    screen->stepKit (-1);
    EXPECT_EQ (screen->status, "LOADED HULL BREACH. 8/8 PADS");
    EXPECT_EQ (processor.kitInfo().name, listing[0].name);

    screen->stepKit (-1); // from the first back to the last
    EXPECT_EQ (screen->status, "LOADED BETA. 3/8 PADS");
    EXPECT_EQ (processor.kitInfo().name, listing[count - 1].name);
    screen->stepKit (+1); // and past the last to the first
    EXPECT_EQ (screen->status, "LOADED HULL BREACH. 8/8 PADS");
    EXPECT_FALSE (screen->statusIsError);

    // A broken kit in the listing is rejected and says so.
    folders.library.getChildFile ("c").createDirectory();
    folders.library.getChildFile ("c/kit.json").replaceWithText ("{ \"vortaki\": 1, \"name\": \"Broken\" }");
    const auto again = vk::listKits();
    int broken = -1;
    for (int i = 0; i < again.size(); ++i)
        if (again[i].name == "Broken")
            broken = i;
    if (broken >= 0)
    {
        for (int i = 0;
             i <= again.size() && processor.kitInfo().name != again[(broken + again.size() - 1) % again.size()].name;
             ++i)
            screen->stepKit (+1);
        screen->stepKit (+1);
        EXPECT_EQ (screen->status, "REJECTED BROKEN");
        EXPECT_TRUE (screen->statusIsError);
    }
}

// The playing kit is found in the listing by what it is, not by its name: a kit of your own named as the
// built-in one, and two folders whose names differ only in case, are each stepped onto and past.
TEST_F (ScreenTest, KitSteppingFindsThePlayingKitByWhatIdentifiesIt)
{
    const auto lower = folders.library.getChildFile ("Drums");
    const auto upper = folders.library.getChildFile ("DRUMS");
    vktest::writeSampleKit (lower, "A Drums", "drums-a");
    vktest::writeSampleKit (upper, "B Drums", "drums-b");
    const auto own = folders.library.getChildFile ("Own Hull");
    vktest::writeKit (own, testKit ("Hull Breach", 2));
    const auto listing = vk::listKits();
    ASSERT_EQ (listing.size(), 4);
    ASSERT_EQ (listing[0].builtIn, 0);
    ASSERT_EQ (listing[3].folder, own);

    const auto playing = [this]
    {
        juce::File folder;
        std::string text;
        processor.kitSource (folder, text);
        return folder != juce::File() ? folder.getFileName()
                                      : juce::String (text == testKit ("Hull Breach", 2) ? "own" : "built-in");
    };
    screen->stepKit (-1); // from a kit outside the listing to its first entry
    ASSERT_EQ (playing(), "built-in");
    const struct
    {
        int delta;
        const char* status;
        const char* kit;
    } steps[] = { { +1, "LOADED A DRUMS. 1/8 PADS", "Drums" },   { +1, "LOADED B DRUMS. 1/8 PADS", "DRUMS" },
                  { +1, "LOADED HULL BREACH. 2/8 PADS", "own" }, { +1, "LOADED HULL BREACH. 8/8 PADS", "built-in" },
                  { -1, "LOADED HULL BREACH. 2/8 PADS", "own" }, { -1, "LOADED B DRUMS. 1/8 PADS", "DRUMS" },
                  { -1, "LOADED A DRUMS. 1/8 PADS", "Drums" },   { -1, "LOADED HULL BREACH. 8/8 PADS", "built-in" } };
    for (const auto& step : steps)
    {
        screen->stepKit (step.delta);
        EXPECT_EQ (screen->status, juce::String (step.status)) << step.kit;
        EXPECT_EQ (playing(), juce::String (step.kit)) << step.status;
    }
}

TEST_F (ScreenTest, DropsOpenOneKitFolderOrKitFile)
{
    const auto folder = folders.root.getChildFile ("dropped");
    vktest::writeKit (folder, testKit ("Dropped", 3));
    const auto stray = folders.root.getChildFile ("notes.txt");
    stray.replaceWithText ("not a kit");

    EXPECT_TRUE (screen->isInterestedInFileDrag ({ folder.getFullPathName() }));
    EXPECT_TRUE (screen->isInterestedInFileDrag ({ folder.getChildFile ("kit.json").getFullPathName() }));
    EXPECT_TRUE (screen->isInterestedInFileDrag ({ folders.root.getChildFile ("x.vortaki").getFullPathName() }));
    EXPECT_FALSE (screen->isInterestedInFileDrag ({ stray.getFullPathName() }));
    EXPECT_FALSE (screen->isInterestedInFileDrag ({ folders.root.getFullPathName() }));
    const juce::StringArray two{ folder.getFullPathName(), folder.getChildFile ("kit.json").getFullPathName() };
    EXPECT_FALSE (screen->isInterestedInFileDrag (two));
    screen->filesDropped (two, 0, 0);
    EXPECT_EQ (processor.kitInfo().name, "Screen Test");

    screen->filesDropped ({ folder.getFullPathName() }, 10, 10);
    EXPECT_EQ (processor.kitInfo().name, "Dropped");
    EXPECT_EQ (screen->status, "LOADED DROPPED. 3/8 PADS");
    EXPECT_FALSE (screen->statusIsError);

    screen->openKit (stray);
    EXPECT_EQ (screen->status, "NOT A KIT: NOTES.TXT");
    EXPECT_TRUE (screen->statusIsError);
    EXPECT_EQ (processor.kitInfo().name, "Dropped");
}

#if VORTAKI_TEST_PACKAGES
TEST_F (ScreenTest, APackageDropsIntoTheLibraryAndABuiltInKitSharesWithoutLeftovers)
{
    const auto folder = folders.root.getChildFile ("source");
    vktest::writeKit (folder, testKit ("Packed", 2));
    const auto package = folders.root.getChildFile ("packed.vortaki");
    juce::String message;
    ASSERT_TRUE (vk::exportKit (folder, package, message)) << message;

    screen->filesDropped ({ package.getFullPathName() }, 0, 0);
    EXPECT_EQ (screen->status, "ADDED PACKED TO YOUR KITS. 2/8 PADS");
    EXPECT_EQ (processor.kitInfo().name, "Packed");

    const auto garbage = folders.root.getChildFile ("garbage.vortaki");
    garbage.replaceWithText ("not a zip");
    screen->openKit (garbage);
    EXPECT_TRUE (screen->status.startsWith ("CANNOT OPEN: "));
    EXPECT_TRUE (screen->statusIsError);

    // The kit kept as text is shared through a temporary folder that goes again.
    ASSERT_TRUE (processor.loadKit (testKit ("Text Kit", 2)));
    // A temporary folder of this test's own, so that other tests running at once cannot change the count.
    const auto temp = folders.root.getChildFile ("tmp");
    ASSERT_TRUE (temp.createDirectory());
    const char* const oldTmp = getenv ("TMPDIR");
    const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
    setenv ("TMPDIR", temp.getFullPathName().toRawUTF8(), 1);
    screen->shareTo (folders.root.getChildFile ("shared.zip"));
    if (oldTmp != nullptr)
        setenv ("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv ("TMPDIR");
    EXPECT_EQ (screen->status, "SAVED SHARED.VORTAKI");
    EXPECT_TRUE (folders.root.getChildFile ("shared.vortaki").existsAsFile());
    EXPECT_EQ (temp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    screen->filesDropped ({ folders.root.getChildFile ("shared.vortaki").getFullPathName() }, 0, 0);
    EXPECT_EQ (screen->status, "ADDED TEXT KIT TO YOUR KITS. 2/8 PADS");
    EXPECT_EQ (processor.kitInfo().name, "Text Kit");
}

// SHARE says SAVED only of a package that imports as the kit that plays: a sample that is a link inside the
// kit travels as its file, and one outside samples/ and source/ is refused with the reason.
TEST_F (ScreenTest, ShareSavesOnlyAPackageThatImports)
{
    const auto kit = folders.root.getChildFile ("Linked");
    vktest::writeSampleKit (kit, "Linked", "linked-1");
    kit.getChildFile ("source").createDirectory();
    ASSERT_TRUE (kit.getChildFile ("samples/hit.wav").moveFileTo (kit.getChildFile ("source/hit.wav")));
    ASSERT_TRUE (juce::File::createSymbolicLink (kit.getChildFile ("samples/hit.wav"), "../source/hit.wav", true));
    ASSERT_TRUE (processor.loadKitFolder (kit));
    const auto linked = folders.root.getChildFile ("linked.vortaki");
    screen->shareTo (linked);
    EXPECT_EQ (screen->status, "SAVED LINKED.VORTAKI");
    ASSERT_TRUE (processor.loadKit (testKit ("Other", 2)));
    screen->filesDropped ({ linked.getFullPathName() }, 0, 0);
    EXPECT_EQ (screen->status, "ADDED LINKED TO YOUR KITS. 1/8 PADS");
    EXPECT_EQ (processor.kitInfo().name, "Linked");

    kit.getChildFile ("drums").createDirectory();
    ASSERT_TRUE (kit.getChildFile ("source/hit.wav").moveFileTo (kit.getChildFile ("drums/hit.wav")));
    kit.getChildFile ("samples/hit.wav").deleteFile();
    const auto text = kit.getChildFile ("kit.json").loadFileAsString().replace ("samples/hit.wav", "drums/hit.wav");
    ASSERT_TRUE (kit.getChildFile ("kit.json").replaceWithText (text));
    ASSERT_TRUE (processor.loadKitFolder (kit));
    const auto outside = folders.root.getChildFile ("outside.vortaki");
    screen->shareTo (outside);
    EXPECT_EQ (screen->status, "CANNOT SAVE: DRUMS/HIT.WAV: A PACKAGE CARRIES ONLY KIT.JSON, SAMPLES/ AND SOURCE/");
    EXPECT_TRUE (screen->statusIsError);
    EXPECT_FALSE (outside.exists());
}

// Hydrogen and SFZ kits drop and open as packages do: into the library, then played.
TEST_F (ScreenTest, AHydrogenKitDropsIntoTheLibrary)
{
    const juce::File tr808 ("/usr/share/hydrogen/data/drumkits/TR808EmulationKit");
    if (!tr808.isDirectory())
        GTEST_SKIP() << "Debian's hydrogen package is not installed";
    for (const auto& dropped : { tr808, tr808.getChildFile ("drumkit.xml") })
    {
        EXPECT_TRUE (screen->isInterestedInFileDrag ({ dropped.getFullPathName() }));
        screen->filesDropped ({ dropped.getFullPathName() }, 0, 0);
        EXPECT_EQ (screen->status, "ADDED TR808EMULATIONKIT TO YOUR KITS. 8/8 PADS");
        EXPECT_EQ (processor.kitInfo().name, "TR808EmulationKit");
    }
    EXPECT_TRUE (screen->isInterestedInFileDrag ({ folders.root.getChildFile ("x.h2drumkit").getFullPathName() }));
    EXPECT_TRUE (screen->isInterestedInFileDrag ({ folders.root.getChildFile ("x.sfz").getFullPathName() }));
    const auto garbage = folders.root.getChildFile ("garbage.sfz");
    garbage.replaceWithText ("<region> sample=none.wav");
    screen->openKit (garbage);
    EXPECT_TRUE (screen->status.startsWith ("CANNOT OPEN: ")) << screen->status;
}
#endif

// The kit browser, driven as a musician does: opened from the kit's name, the playing kit marked and in
// view, scrolled by the wheel and the keys, narrowed by typing, a kit picked by Enter and by a click.
struct KitBrowserTest : ScreenTest
{
    // Two factory kits rated 7 and 2, and twenty kits of your own, "Kit 01" to "Kit 20", of two pads each;
    // "Kit 12" plays. The listing: the factory kits by rating, then yours by name.
    void SetUp() override
    {
        auto rated = [] (const std::string& name, int level)
        {
            auto text = testKit (name, 3);
            text.insert (1, "\"vort_level\": " + std::to_string (level) + ", ");
            return text;
        };
        vktest::writeKit (folders.factory.getChildFile ("far"), rated ("Far Kit", 7));
        vktest::writeKit (folders.factory.getChildFile ("plain"), rated ("Plain Kit", 2));
        for (int i = 1; i <= 20; ++i)
        {
            const auto name = juce::String ("Kit ") + juce::String (i).paddedLeft ('0', 2);
            vktest::writeKit (folders.library.getChildFile (name), testKit (name.toStdString(), 2));
        }
        listing = vk::listKits();
        ASSERT_EQ (listing.size(), 22);
        ASSERT_TRUE (processor.loadKitFolder (folders.library.getChildFile ("Kit 12")));
        processor.prepareToPlay (48000.0, 512);
        screen = std::make_unique<Screen> (processor);
        screen->stopTimer();
        screen->timerCallback();
    }

    void key (int code, juce::juce_wchar character = 0)
    {
        EXPECT_TRUE (screen->keyPressed (juce::KeyPress (code, {}, character)));
    }
    void type (const char* text)
    {
        for (auto* c = text; *c != 0; ++c)
            key (*c, (juce::juce_wchar) *c);
    }
    juce::String underCursor() const
    {
        const auto* entry = screen->browser.entryUnderCursor();
        return entry != nullptr ? entry->name : juce::String();
    }
    // The screen pixel at the middle of the browser's row for shown position `position`.
    juce::Point<int> rowAt (int position) const
    {
        const int row = position - screen->browser.firstShown();
        return at (100, KitBrowser::kFirstBaseline - 4 + row * KitBrowser::kRowHeight);
    }
    void openFromTheTitle()
    {
        screen->pressAt (at (screen->kitNameArea().getCentreX(), screen->kitNameArea().getCentreY()));
        ASSERT_TRUE (screen->browser.isOpen());
    }

    juce::Array<vk::LibraryKit> listing;
};

TEST_F (KitBrowserTest, OpensFromTheKitNameWithEveryKitItsMarksAndThePlayingKitInView)
{
    // The kit's name, after "VORTAKI · " on the title line; the rest of the line keeps its menu.
    const auto name = screen->kitNameArea();
    const auto& title = vk::layout::kTitleLine;
    EXPECT_TRUE (juce::Rectangle<int> (title.x, title.y, title.w, title.h).contains (name));
    EXPECT_GT (name.getX(), 50);
    EXPECT_LT (name.getRight(), 120);
    openFromTheTitle();

    auto& browser = screen->browser;
    ASSERT_EQ (browser.shownCount(), 22);
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ (browser.entryAt (i)->name, listing[i].name) << i;
    const struct
    {
        int position;
        const char* name;
        const char* origin;
        int level;
    } marks[] = { { 0, "Plain Kit", "FACTORY", 2 }, { 1, "Far Kit", "FACTORY", 7 }, { 2, "Kit 01", "USER", 99 } };
    for (const auto& m : marks)
    {
        EXPECT_EQ (browser.entryAt (m.position)->name, m.name);
        EXPECT_EQ (KitBrowser::originOf (*browser.entryAt (m.position)), m.origin) << m.name;
        EXPECT_EQ (browser.entryAt (m.position)->level, m.level) << m.name;
    }

    // The playing kit is the current one, under the cursor and in view.
    EXPECT_EQ (browser.currentIndex(), 13);
    EXPECT_EQ (underCursor(), "Kit 12");
    EXPECT_GE (13, browser.firstShown());
    EXPECT_LT (13, browser.firstShown() + KitBrowser::kRows);

    // Drawn: the playing kit's row alone carries the mint mark at its left, and the strangeness rating is
    // as many mint pips of ten as the kit's rating.
    screen->drawScene();
    const auto mint = juce::Colour (Screen::kMint);
    auto marked = [this] (int position)
    {
        // The mark's glyph is smoothed at its edges: a pixel of it is green above grey.
        const int y0 =
            KitBrowser::kFirstBaseline - 9 + (position - screen->browser.firstShown()) * KitBrowser::kRowHeight;
        for (int y = y0; y < y0 + KitBrowser::kRowHeight; ++y)
            for (int x = 4; x < 13; ++x)
                if (const auto c = screen->canvas.getPixelAt (x, y); c.getGreen() > c.getRed() + 30)
                    return true;
        return false;
    };
    for (int position = browser.firstShown(); position < browser.firstShown() + KitBrowser::kRows; ++position)
        EXPECT_EQ (marked (position), position == 13) << position;

    // A kit loaded meanwhile (by the host, a program change) is marked as the one playing within a poll.
    ASSERT_TRUE (processor.loadKitFolder (folders.library.getChildFile ("Kit 14")));
    for (int f = 0; f < 15; ++f)
        screen->timerCallback();
    EXPECT_EQ (browser.currentIndex(), 15);
    EXPECT_EQ (underCursor(), "Kit 12"); // the cursor stays where the musician put it
    browser.cursorTo (0);                // the factory kits in view
    screen->drawScene();
    for (const auto& m : marks)
        if (m.level <= 10)
        {
            const int y = KitBrowser::kFirstBaseline + (m.position - browser.firstShown()) * KitBrowser::kRowHeight - 4;
            for (int k = 0; k < 10; ++k)
                EXPECT_EQ (screen->canvas.getPixelAt (255 + 4 * k, y) == mint, k < m.level) << m.name << " pip " << k;
        }
}

TEST_F (KitBrowserTest, ScrollsByTheWheelAndTheKeysAndTypingNarrowsItByName)
{
    openFromTheTitle();
    auto& browser = screen->browser;
    const int last = browser.shownCount() - KitBrowser::kRows; // the view's last first row

    // The wheel moves the view alone, about three rows a notch, and never past either end.
    browser.cursorTo (0);
    screen->wheelAt (rowAt (0), -0.2f);
    EXPECT_EQ (browser.firstShown(), 3);
    EXPECT_EQ (browser.cursorPosition(), 0);
    screen->wheelAt (rowAt (0), -5.0f);
    EXPECT_EQ (browser.firstShown(), last);
    screen->wheelAt (rowAt (0), +5.0f);
    EXPECT_EQ (browser.firstShown(), 0);

    // The keys move the cursor, and the view follows it.
    const struct
    {
        int code;
        int cursor, first;
    } keys[] = { { juce::KeyPress::downKey, 1, 0 },
                 { juce::KeyPress::pageDownKey, 1 + KitBrowser::kRows, 2 },
                 { juce::KeyPress::endKey, 21, last },
                 { juce::KeyPress::downKey, 21, last },
                 { juce::KeyPress::pageUpKey, 21 - KitBrowser::kRows, 21 - KitBrowser::kRows },
                 { juce::KeyPress::homeKey, 0, 0 },
                 { juce::KeyPress::upKey, 0, 0 } };
    for (const auto& k : keys)
    {
        key (k.code);
        EXPECT_EQ (browser.cursorPosition(), k.cursor) << k.code;
        EXPECT_EQ (browser.firstShown(), k.first) << k.code;
    }

    // Typing narrows by name, case aside; the digits type rather than play pads, and backspace widens again.
    type ("kit 1");
    EXPECT_EQ (browser.filter(), "kit 1");
    ASSERT_EQ (browser.shownCount(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (browser.entryAt (i)->name, "Kit 1" + juce::String (i));
    EXPECT_TRUE (padsHeard().empty());
    type ("5");
    ASSERT_EQ (browser.shownCount(), 1);
    EXPECT_EQ (underCursor(), "Kit 15");
    type ("x");
    EXPECT_EQ (browser.shownCount(), 0);
    key (juce::KeyPress::returnKey); // nothing to load
    EXPECT_TRUE (browser.isOpen());
    key (juce::KeyPress::backspaceKey);
    key (juce::KeyPress::backspaceKey);
    EXPECT_EQ (browser.shownCount(), 10);
    EXPECT_EQ (underCursor(), "Kit 15"); // the cursor kept its kit
    type ("ar");
    EXPECT_EQ (browser.shownCount(), 0);
    for (int i = 0; i < 7; ++i)
        key (juce::KeyPress::backspaceKey);
    type ("AR");
    ASSERT_EQ (browser.shownCount(), 1);
    EXPECT_EQ (underCursor(), "Far Kit");
    EXPECT_EQ (processor.kitInfo().name, "Kit 12"); // nothing was loaded
}

TEST_F (KitBrowserTest, EnterOrAClickLoadsTheKitAsNextDoesAndAClickOutsideCloses)
{
    openFromTheTitle();
    type ("kit 0");
    key (juce::KeyPress::downKey);
    key (juce::KeyPress::downKey);
    key (juce::KeyPress::returnKey);
    EXPECT_FALSE (screen->browser.isOpen());
    EXPECT_EQ (processor.kitInfo().name, "Kit 03");
    EXPECT_EQ (screen->status, "LOADED KIT 03. 2/8 PADS");
    EXPECT_FALSE (screen->statusIsError);

    // A click on a row loads its kit; the one playing now is the current kit of the next opening.
    screen->timerCallback();
    openFromTheTitle();
    EXPECT_EQ (screen->browser.currentIndex(), 4);
    screen->pressAt (rowAt (1)); // "Far Kit"
    EXPECT_FALSE (screen->browser.isOpen());
    EXPECT_EQ (processor.kitInfo().name, "Far Kit");
    EXPECT_EQ (screen->status, "LOADED FAR KIT. 3/8 PADS");

    // A click outside the list, on the title line, and Escape close it; the click reaches nothing below.
    openFromTheTitle();
    screen->pressAt (at (150, 6));
    EXPECT_FALSE (screen->browser.isOpen());
    openFromTheTitle();
    key (juce::KeyPress::escapeKey);
    EXPECT_FALSE (screen->browser.isOpen());
    EXPECT_EQ (processor.kitInfo().name, "Far Kit");

    // A click in the list but on no entry (its filter line) does nothing.
    openFromTheTitle();
    screen->pressAt (at (24, 38));
    EXPECT_TRUE (screen->browser.isOpen());
    EXPECT_EQ (processor.kitInfo().name, "Far Kit");

    // A kit that no longer loads says which.
    folders.library.getChildFile ("Kit 20/kit.json").replaceWithText ("{ \"vortaki\": 1, \"name\": \"Kit 20\" }");
    screen->closeBrowser();
    openFromTheTitle();
    key (juce::KeyPress::endKey);
    key (juce::KeyPress::returnKey);
    EXPECT_EQ (screen->status, "REJECTED KIT 20");
    EXPECT_TRUE (screen->statusIsError);
    EXPECT_EQ (processor.kitInfo().name, "Far Kit");
}

// A double-click on an entry loads its kit once: its second click, landing where the list was, neither
// drags nor resets the control below. One on the kit's name leaves the browser open.
TEST_F (KitBrowserTest, ADoubleClickOnAnEntryOrOnTheNameReachesNothingBelow)
{
    openFromTheTitle();
    auto& browser = screen->browser;
    browser.cursorTo (0);
    const auto spot = at (20, 200); // row 12 of the list, over the TUNE control
    ASSERT_EQ (Screen::controlAt (20, 200), vk::controlTune);
    const int position = browser.positionAt (200);
    ASSERT_GE (position, 0);
    const auto name = browser.entryAt (position)->name;

    GestureLog log;
    processor.juce::AudioProcessor::addListener (&log);
    auto mouse = [this] (juce::Point<int> where, int clicks)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), where.toFloat(), {}, 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, screen.get(), screen.get(), now, where.toFloat(), now, clicks,
                                 false);
    };
    auto doubleClick = [this, &mouse] (juce::Point<int> where)
    {
        screen->mouseDown (mouse (where, 1));
        screen->mouseUp (mouse (where, 1));
        screen->mouseDown (mouse (where, 2));
        screen->mouseDoubleClick (mouse (where, 2));
        screen->mouseUp (mouse (where, 2));
    };
    doubleClick (spot);
    EXPECT_FALSE (browser.isOpen());
    EXPECT_EQ (processor.kitInfo().name, name);
    EXPECT_EQ (screen->dragTarget, -1);
    EXPECT_TRUE (log.events.isEmpty()) << log.events.joinIntoString (", ");
    processor.juce::AudioProcessor::removeListener (&log);

    // A double-click on the kit's name opens the browser and leaves it open.
    screen->timerCallback();
    doubleClick (at (screen->kitNameArea().getCentreX(), screen->kitNameArea().getCentreY()));
    EXPECT_TRUE (browser.isOpen());
    screen->closeBrowser();

    // The next click is a click again.
    screen->mouseDown (mouse (spot, 1));
    EXPECT_EQ (screen->dragTarget, vk::controlTune);
    screen->mouseUp (mouse (spot, 1));
}

// Closed again, the browser leaves the screen's picture as it was, to the pixel.
TEST_F (KitBrowserTest, LeavesThePictureAsItWasWhenItCloses)
{
    screen->clock = [] { return juce::String ("12:34"); };
    screen->drawScene();
    const auto before = screen->canvas.createCopy();
    auto differing = [this, &before]
    {
        int n = 0;
        for (int y = 0; y < Screen::kCanvasHeight; ++y)
            for (int x = 0; x < Screen::kCanvasWidth; ++x)
                n += screen->canvas.getPixelAt (x, y) != before.getPixelAt (x, y);
        return n;
    };
    openFromTheTitle();
    screen->drawScene();
    EXPECT_GT (differing(), 1000);
    key (juce::KeyPress::escapeKey);
    screen->drawScene();
    EXPECT_EQ (differing(), 0);
}

// OPEN's dialog takes a kit folder as it takes a kit.json or a package, and starts where the last OPEN was.
TEST_F (ScreenTest, OpenTakesAKitFolderAndStartsWhereTheLastOpenWas)
{
    const auto shelf = folders.root.getChildFile ("shelf");
    const auto folder = shelf.getChildFile ("Drift");
    vktest::writeKit (folder, testKit ("Drift Synth", 4));

    // The dialog's Open button is enabled on a kit folder it stands in.
    juce::WildcardFileFilter filter (Screen::openPatterns(), "*", {});
    juce::FileBrowserComponent dialog (Screen::openFlags(), folder, &filter, nullptr);
    dialog.setRoot (folder);
    EXPECT_TRUE (dialog.currentFileIsValid());
    EXPECT_EQ (dialog.getSelectedFile (0), folder);

    EXPECT_EQ (Screen::openStart(), vk::libraryFolder());
    screen->openChosen (folder);
    EXPECT_EQ (processor.kitInfo().name, "Drift Synth");
    EXPECT_EQ (screen->status, "LOADED DRIFT SYNTH. 4/8 PADS");
    EXPECT_EQ (Screen::openStart(), shelf);

    screen->openChosen (folder.getChildFile ("kit.json"));
    EXPECT_EQ (screen->status, "LOADED DRIFT SYNTH. 4/8 PADS");
    EXPECT_EQ (Screen::openStart(), folder);
    screen->openChosen ({}); // dismissed
    EXPECT_EQ (Screen::openStart(), folder);
    // The next run starts there too; a folder that has gone since gives the library again.
    Screen::lastOpenFolder = juce::File();
    EXPECT_EQ (Screen::openStart(), folder);
    Screen::lastOpenFolder = juce::File();
    ASSERT_TRUE (vk::settings::write (Screen::kOpenFolderSetting, shelf.getChildFile ("gone").getFullPathName()));
    EXPECT_EQ (Screen::openStart(), vk::libraryFolder());
    screen->openChosen (folder);

#if VORTAKI_TEST_PACKAGES
    const auto package = folders.root.getChildFile ("parcels/drift.vortaki");
    package.getParentDirectory().createDirectory();
    juce::String message;
    ASSERT_TRUE (vk::exportKit (folder, package, message)) << message;
    ASSERT_TRUE (processor.loadKit (testKit ("Other", 2)));
    screen->openChosen (package);
    EXPECT_EQ (screen->status, "ADDED DRIFT SYNTH TO YOUR KITS. 4/8 PADS");
    EXPECT_EQ (processor.kitInfo().name, "Drift Synth");
    EXPECT_EQ (Screen::openStart(), package.getParentDirectory());
#endif
}

// A click on the description shows the kit's credits in its place, and a second one the description again;
// a kit that names none says so.
TEST_F (ScreenTest, TheDescriptionGivesWayToTheCreditsOnAClick)
{
    const auto described = [this]
    {
        screen->drawScene();
        std::vector<juce::uint32> rows;
        for (int y = 176; y < 196; ++y)
            for (int x = 0; x < Screen::kCanvasWidth; ++x)
                rows.push_back (screen->canvas.getPixelAt (x, y).getARGB());
        return rows;
    };
    screen->pressAt (at (100, 182));
    EXPECT_EQ (screen->status, "THIS KIT NAMES NO AUTHOR, LICENCE OR LINK");

    auto text = testKit ("Credited", 2, "a kit with credits");
    text.insert (1, "\"author\": \"A. Maker\", \"license\": \"CC0-1.0\", ");
    load (text);
    EXPECT_EQ (screen->kit.credits, "BY A. Maker, CC0-1.0");
    const auto description = described();
    screen->pressAt (at (100, 182));
    const auto credits = described();
    EXPECT_NE (credits, description);
    screen->pressAt (at (100, 190));
    EXPECT_EQ (described(), description);
}

TEST_F (ScreenTest, StatusLinesAreUpperCaseForFiveSeconds)
{
    screen->setStatus ("Kit 3/12", true);
    EXPECT_EQ (screen->status, "KIT 3/12");
    EXPECT_TRUE (screen->statusIsError);
    EXPECT_NEAR (screen->statusUntil, juce::Time::getMillisecondCounterHiRes() + 5000.0, 100.0);
}

// The window gets the rendered frame as it is, every pixel of it, at every scale: the screen is opaque, its
// size the picture's, and what it paints (an image without alpha, copied) is the frame's colours byte for byte.
TEST_F (ScreenTest, TheWindowShowsTheRenderedFrameAsItIs)
{
    EXPECT_TRUE (screen->isOpaque());
    for (const int scale : { 2, 4, 3 })
    {
        screen->setScale (scale);
        ASSERT_EQ (screen->getWidth(), 300 * scale);
        ASSERT_EQ (screen->getHeight(), 299 * scale);
        processor.triggerPad (0, 1.0f);
        padsHeard();
        for (int f = 0; f < 3; ++f)
            screen->timerCallback();
        ASSERT_EQ (screen->screenImage.getWidth(), 300 * scale);
        ASSERT_EQ (screen->screenImage.getHeight(), 299 * scale);
        juce::Image window (juce::Image::ARGB, screen->getWidth(), screen->getHeight(), true);
        {
            juce::Graphics g (window);
            screen->paintEntireComponent (g, false);
        }
        const juce::Image::BitmapData shown (window, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData rendered (screen->screenImage, juce::Image::BitmapData::readOnly);
        int differing = 0;
        for (int y = 0; y < window.getHeight(); ++y)
            differing +=
                std::memcmp (shown.getLinePointer (y), rendered.getLinePointer (y), (size_t) window.getWidth() * 4)
                != 0;
        EXPECT_EQ (differing, 0) << scale << "x, rows";
    }
}

TEST_F (ScreenTest, SnapshotsAreWrittenEverySixtiethFrameAndNothingWithoutThem)
{
    EXPECT_EQ (screen->snapshotFile, juce::File());
    EXPECT_EQ (screen->captureFolder, juce::File());

    const auto target = folders.root.getChildFile ("shots/snap.png");
    target.getParentDirectory().createDirectory();
    setenv ("VORTAKI_SNAPSHOT", target.getFullPathName().toRawUTF8(), 1);
    Screen snapping (processor);
    unsetenv ("VORTAKI_SNAPSHOT");
    snapping.stopTimer();
    for (int f = 0; f < 120; ++f)
        snapping.timerCallback();
    const auto dir = target.getParentDirectory();
    for (const char* name : { "snap-1.png", "snap-2.png", "snap-scene.png" })
        EXPECT_TRUE (dir.getChildFile (name).existsAsFile()) << name;
    EXPECT_FALSE (dir.getChildFile ("snap-3.png").existsAsFile());
    const auto picture = juce::ImageFileFormat::loadFrom (dir.getChildFile ("snap-2.png"));
    EXPECT_EQ (picture.getWidth(), 900);
    EXPECT_EQ (picture.getHeight(), 897);
    const auto scene = juce::ImageFileFormat::loadFrom (dir.getChildFile ("snap-scene.png"));
    EXPECT_EQ (scene.getWidth(), 300);
    EXPECT_EQ (scene.getHeight(), 299);
}

//==============================================================================
juce::Image roundTrip (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return juce::ImageFileFormat::loadFrom (out.getData(), out.getDataSize());
}

// The scene of the reference pictures: a long description, a pad with controls moved, both LFOs on, a pad
// lit, the event line showing.
void drawReferenceScene (ScreenTest& t)
{
    auto& processor = t.processor;
    auto& screen = t.screen;
    t.load (testKit ("Reference Kit", 5,
                     "a long description that has to wrap over onto the second line of the panel "
                     "and then runs out of room for the last few words"));
    auto set = [&processor] (const juce::String& id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    screen->selectedPad = 0;
    // A first drawing from another state: the lower panel it leaves must give way to the state below.
    set (vk::controlId (0, vk::controlTune), -3.0f);
    screen->drawScene();
    set (vk::controlId (0, vk::controlTune), 7.0f);
    set (vk::controlId (0, vk::controlDecay), 2.0f);
    set (vk::controlId (0, vk::controlPan), -0.5f);
    set (vk::lfoId (0, 0, 0), 1.0f); // LFO 1 on TUNE
    set (vk::lfoId (0, 0, 2), 1.0f); // triangle
    set (vk::lfoId (0, 1, 0), 6.0f); // LFO 2 on DRIVE
    set (vk::lfoId (0, 1, 3), -0.4f);
    set (vk::outputId (0), 3.0f);
    set ("alien", 0.3f);
    screen->padFlash[2] = 1.0f;
    screen->lastPadLevel[2] = 0.8f; // pad 3 was just hit, and lights
    screen->clock = [] { return juce::String ("12:34"); };
    screen->world.eventLine = "SHUTTLE KARVEL-17 ON FINAL, PAD 2";
    screen->world.sinceEvent = 1.0f;
    screen->drawScene();
    screen->drawScene(); // and drawing again from the same state changes nothing
}

TEST_F (ScreenTest, TheSceneMatchesItsReferencePicture)
{
    drawReferenceScene (*this);
    const auto reference = juce::File (VORTAKI_EDITOR_TEST_DATA).getChildFile ("scene.png");
    const auto drawn = roundTrip (screen->canvas);
    if (std::getenv ("VORTAKI_WRITE_REFERENCE") != nullptr)
    {
        reference.deleteFile();
        juce::FileOutputStream out (reference);
        juce::PNGImageFormat().writeImageToStream (screen->canvas, out);
    }
    const auto expected = juce::ImageFileFormat::loadFrom (reference);
    ASSERT_TRUE (expected.isValid()) << reference.getFullPathName();
    ASSERT_EQ (expected.getWidth(), 300);
    ASSERT_EQ (expected.getHeight(), 299);
    int differing = 0;
    juce::Point<int> first;
    for (int y = 0; y < 299; ++y)
        for (int x = 0; x < 300; ++x)
            if (drawn.getPixelAt (x, y).getARGB() != expected.getPixelAt (x, y).getARGB())
                if (differing++ == 0)
                    first = { x, y };
    EXPECT_EQ (differing, 0) << "first at " << first.x << "," << first.y;
}

// The picture the window shows of the reference scene, the look's steps in it: the palette's dither, the glow,
// the fringe, the vignette, the world behind the canvas with torn rows, and a second frame over the first's
// persistence.
TEST_F (ScreenTest, TheScreenMatchesItsReferencePictureAtEachScale)
{
    drawReferenceScene (*this);
    World world;
    world.reset (World::seedFor ("Reference Kit"));
    for (int f = 0; f < 45; ++f)
    {
        if (f % 9 == 0)
            world.padHit (f / 9, 1.0f);
        world.step (0.1 * f);
    }
    world.draw();
    const juce::Image::BitmapData canvas (screen->canvas, juce::Image::BitmapData::readOnly);
    const uint32_t* palette = World::kPalettes[1].colours;

    for (const int scale : { 2, 3, 4 })
    {
        const int w = 300 * scale, h = 299 * scale;
        vk::look::PostProcessor look;
        vk::look::Frame frame;
        frame.scale = scale;
        std::vector<uint8_t> canvasRgb (300 * 299 * 3), mask (300 * 299), worldRgb (300 * 96 * 3);
        std::vector<uint8_t> screenRgb ((size_t) w * h * 3);
        juce::Image picture (juce::Image::ARGB, w, h, false);
        for (int f = 0; f < 2; ++f)
        {
            frame.gain = f == 0 ? 1.0f : 1.08f;
            frame.noiseAmp = 0; // grain would make the pictures incompressible: the plain form holds it
            for (int y = 0; y < 96; ++y)
                frame.worldShift[y] = f == 1 && y >= 40 && y < 60 ? (y / 4) % 5 - 2 : 0;
            const juce::Image::BitmapData out (picture, juce::Image::BitmapData::writeOnly);
            look.render (frame, reinterpret_cast<const uint32_t*> (canvas.data), canvas.lineStride / 4,
                         world.pixels.data(), palette, canvasRgb.data(), mask.data(), worldRgb.data(), screenRgb.data(),
                         reinterpret_cast<uint32_t*> (out.data), out.lineStride / 4);
        }

        const auto reference =
            juce::File (VORTAKI_EDITOR_TEST_DATA).getChildFile ("screen-" + juce::String (scale) + "x.png");
        if (std::getenv ("VORTAKI_WRITE_REFERENCE") != nullptr)
        {
            reference.deleteFile();
            juce::FileOutputStream file (reference);
            juce::PNGImageFormat().writeImageToStream (picture, file);
        }
        const auto expected = juce::ImageFileFormat::loadFrom (reference);
        ASSERT_TRUE (expected.isValid()) << reference.getFullPathName();
        ASSERT_EQ (expected.getWidth(), w);
        ASSERT_EQ (expected.getHeight(), h);
        int differing = 0;
        juce::Point<int> first;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (picture.getPixelAt (x, y).getARGB() != expected.getPixelAt (x, y).getARGB())
                    if (differing++ == 0)
                        first = { x, y };
        EXPECT_EQ (differing, 0) << scale << "x, first at " << first.x << "," << first.y;
    }
}

TEST_F (ScreenTest, TheModulationMarksSitWhereTheEngineMovesTheControls)
{
    // At beat 5.3 every shape at its rate below is away from 0, so each mark has moved off its control.
    struct Lfo
    {
        int shape, rate;
        float depth;
    };
    struct Case
    {
        int control;
        Lfo first, second; // second.rate < 0: LFO 2 off
    };
    const Case cases[] = {
        { vk::controlTune, { vk::lfoSine, 4, 0.8f }, { 0, -1, 0 } },
        { vk::controlDecay, { vk::lfoTri, 2, -0.6f }, { 0, -1, 0 } },
        { vk::controlSweep, { vk::lfoRise, 1, 0.5f }, { 0, -1, 0 } },
        { vk::controlTone, { vk::lfoFall, 7, 0.9f }, { 0, -1, 0 } },
        { vk::controlBody, { vk::lfoSquare, 9, -0.7f }, { 0, -1, 0 } },
        { vk::controlDrive, { vk::lfoRandom, 10, 0.6f }, { 0, -1, 0 } },
        { vk::controlCrush, { vk::lfoSine, 5, 0.5f }, { 0, -1, 0 } },
        { vk::controlPan, { vk::lfoTri, 11, 1.0f }, { 0, -1, 0 } },
        { vk::controlLevel, { vk::lfoRandom, 3, -0.4f }, { 0, -1, 0 } },
        { vk::controlAlien, { vk::lfoRise, 8, 0.7f }, { 0, -1, 0 } },
        { vk::controlTune, { vk::lfoRandom, 6, 0.9f }, { vk::lfoSquare, 9, -0.3f } }, // both on one control
    };
    constexpr double kBeat = 5.3;
    auto set = [this] (const juce::String& id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    auto raw = [this] (const juce::String& id) { return processor.parameters.getRawParameterValue (id)->load(); };
    screen->selectedPad = 0;
    processor.beatPosition = kBeat;
    for (const auto& c : cases)
    {
        const Lfo lfos[2] = { c.first, c.second };
        vk::Engine engine;
        for (int n = 0; n < 2; ++n)
        {
            const bool on = lfos[n].rate >= 0;
            set (vk::lfoId (0, n, 0), on ? (float) (1 + c.control) : 0.0f);
            set (vk::lfoId (0, n, 1), on ? (float) lfos[n].rate : 0.0f);
            set (vk::lfoId (0, n, 2), (float) lfos[n].shape);
            set (vk::lfoId (0, n, 3), lfos[n].depth);
            // What the processor hands the engine.
            vk::LfoSettings lfo;
            lfo.target = juce::roundToInt (raw (vk::lfoId (0, n, 0)));
            lfo.rate = juce::roundToInt (raw (vk::lfoId (0, n, 1)));
            lfo.shape = juce::roundToInt (raw (vk::lfoId (0, n, 2)));
            lfo.depth = raw (vk::lfoId (0, n, 3));
            engine.setLfo (0, n, lfo);
        }
        vk::PadControls controls;
        for (int control = 0; control < vk::kNumControls; ++control)
            controls[control] = raw (vk::controlId (0, control));
        engine.setPadControls (0, controls);
        const float plain = engine.padControls (0)[c.control];
        const float moved = vk::probe (engine).modulated (0, kBeat)[c.control];
        ASSERT_NE (moved, plain) << vk::kControls[c.control].name;

        screen->drawScene();
        const auto& row = vk::kControls[c.control];
        auto* p = processor.parameters.getParameter (vk::controlId (0, c.control));
        const float at = p->convertTo0to1 (juce::jlimit (row.min, row.max, moved));
        const int x0 = Screen::controlX (c.control), y = Screen::controlY (c.control) - 5;
        const int expected = x0 + 33 + (int) std::floor (25.0f * at + 0.5f);
        int drawn = -1;
        for (int x = x0 + 30; x < x0 + 64 && drawn < 0; ++x)
            if (screen->canvas.getPixelAt (x, y).getARGB() == Screen::kMint)
                drawn = x;
        EXPECT_EQ (drawn, expected) << row.name << " moved to " << moved;
    }
}

TEST_F (ScreenTest, ASceneDrawnOverTheLastOneIsTheSceneDrawnAfresh)
{
    // The bands kept from the frame before must give way where what they show changed, and only there.
    struct Case
    {
        const char* what;
        std::function<void (Screen&)> change;
    };
    const Case cases[] = {
        { "an event line",
          [] (Screen& s)
          {
              s.world.eventLine = "CREW TWO FIRES";
              s.world.sinceEvent = 0.5f;
          } },
        { "a lamp lit", [] (Screen& s) { s.padFlash[1] = 1.0f; } },
        { "a clip", [] (Screen& s) { s.clipLevel = 1.0f; } },
        { "the clip gone", [] (Screen& s) { s.clipLevel = 0.0f; } },
        { "another pad selected", [] (Screen& s) { s.selectedPad = 3; } },
        { "the lamp out", [] (Screen& s) { s.padFlash[1] = 0.1f; } },
        { "the line old", [] (Screen& s) { s.world.sinceEvent = 6.0f; } },
    };
    auto clock = [] { return juce::String ("09:15"); };
    screen->clock = clock;
    screen->drawScene();
    for (const auto& c : cases)
    {
        c.change (*screen);
        screen->drawScene();
        Screen fresh (processor);
        fresh.stopTimer();
        fresh.clock = clock;
        fresh.kit = screen->kit;
        fresh.selectedPad = screen->selectedPad;
        fresh.clipLevel = screen->clipLevel;
        std::copy (std::begin (screen->padFlash), std::end (screen->padFlash), fresh.padFlash);
        fresh.world.eventLine = screen->world.eventLine;
        fresh.world.sinceEvent = screen->world.sinceEvent;
        fresh.drawScene();
        int differing = 0;
        for (int y = 0; y < 299; ++y)
            for (int x = 0; x < 300; ++x)
                differing += screen->canvas.getPixelAt (x, y) != fresh.canvas.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << c.what;
    }
}

TEST_F (ScreenTest, SceneReadoutsFollowTheState)
{
    // A kit of three: no lamp or name on the empty pads, and nothing of a pad that is not there.
    load (testKit ("Three", 3));
    screen->selectedPad = 4;
    screen->clock = [] { return juce::String ("00:00"); };
    screen->drawScene();
    const auto emptyPad = screen->canvas.getPixelAt (36 * 4 + 23, 148 - Screen::kPadHeight[4] + 1);
    EXPECT_EQ (emptyPad.getARGB(), 0xff242424u);
    const auto lamp = screen->canvas.getPixelAt (36 * 1 + 23, 148 - Screen::kPadHeight[1] + 1);
    EXPECT_EQ (lamp.getARGB(), 0xff8c8c8cu);
    for (int x = 6; x < 296; ++x)
        for (int y = 196; y < 283; ++y)
        {
            if (x >= 104 && y >= 241 && y <= 252) // the kit ALIEN stays
                continue;
            ASSERT_EQ (screen->canvas.getPixelAt (x, y).getARGB(), 0xff000000u) << x << "," << y;
        }

    // A control at its default shows a one-pixel grey bar at its tick.
    screen->selectedPad = 1;
    screen->drawScene();
    const int x0 = 6, y0 = 204, tick = x0 + 34 + 13; // TUNE's default is the middle
    EXPECT_EQ (screen->canvas.getPixelAt (tick, y0 - 4).getARGB(), 0xff999999u);
    EXPECT_EQ (screen->canvas.getPixelAt (tick + 1, y0 - 4).getARGB(), 0xff000000u);
    EXPECT_EQ (screen->canvas.getPixelAt (tick - 1, y0 - 4).getARGB(), 0xff000000u);
}

//==============================================================================
TEST (Look, GreysTakeThePaletteThroughTheOrderedDither)
{
    struct Case
    {
        uint8_t green;
        int x, y, index;
    };
    // 128 is level 2.51: above the threshold of cell 0 (1/32), below that of cell 1 (8.5/16).
    const Case cases[] = { { 128, 0, 0, 3 }, { 128, 1, 0, 2 }, { 128, 4, 4, 3 }, { 0, 3, 3, 0 },
                           { 255, 2, 1, 5 }, { 51, 0, 0, 1 },  { 60, 0, 0, 2 },  { 60, 1, 1, 1 } };
    for (const auto& c : cases)
        EXPECT_EQ (vk::look::greyIndex (c.green, c.x, c.y), c.index) << (int) c.green << " at " << c.x << "," << c.y;

    EXPECT_FALSE (vk::look::isColour (100, 100, 100));
    EXPECT_FALSE (vk::look::isColour (130, 100, 100)); // a spread of 0.118
    EXPECT_TRUE (vk::look::isColour (131, 100, 100));  // 0.122
    EXPECT_TRUE (vk::look::isColour (0xbf, 0xf5, 0xd0));

    // Through convert: a grey canvas pixel becomes a palette colour, a mint one keeps its colour and glows,
    // a faint one in the world rows lets the world through.
    const uint32_t* palette = World::kPalettes[2].colours;
    std::vector<uint32_t> argb (300 * 4, 0xff808080u);
    argb[1] = 0xffbff5d0u;
    argb[300 + 5] = 0x20202020u;
    std::vector<uint8_t> rgb (300 * 4 * 3), mask (300 * 4);
    std::vector<float> glow (300 * 4 * 3, 7.0f);
    uint8_t rows[4];
    vk::look::convert (argb.data(), 300, 4, true, 2, palette, rgb.data(), glow.data(), mask.data(), rows);
    EXPECT_EQ (rgb[0] << 16 | rgb[1] << 8 | rgb[2], (int) palette[3]);
    EXPECT_EQ (rgb[6] << 16 | rgb[7] << 8 | rgb[8], (int) palette[3]); // x 2: cell 2 threshold 2.5/16
    EXPECT_EQ (rgb[3 * 3] << 16 | rgb[3 * 3 + 1] << 8 | rgb[3 * 3 + 2], (int) palette[2]);
    EXPECT_EQ (rgb[3] << 16 | rgb[4] << 8 | rgb[5], 0xbff5d0);
    EXPECT_FLOAT_EQ (glow[4], 0xf5 / 255.0f);
    EXPECT_FLOAT_EQ (glow[0], 0.0f);
    EXPECT_EQ (mask[300 + 5], 0);
    EXPECT_EQ (mask[300 + 4], 1);
    EXPECT_EQ (rows[0], 1);
    EXPECT_EQ (rows[1], 0);
}

TEST (Look, ConvertGivesEachPixelItsOwnAnswerThroughRunsAndMasks)
{
    // Runs of repeated words (which convert reuses its answers for) mixed with fresh ones, premultiplied.
    std::mt19937 random (11);
    const int height = 40, maskRows = 20;
    std::vector<uint32_t> argb (300 * height);
    uint32_t word = 0;
    for (auto& w : argb)
    {
        if (random() % 5 == 0)
        {
            const uint32_t a = random() % 3 == 0 ? 255u : (uint32_t) (random() % 256);
            const uint32_t grey = random() % 2 == 0;
            const uint32_t r = (uint32_t) (random() % (a + 1)), g = grey ? r : (uint32_t) (random() % (a + 1)),
                           b = grey ? r : (uint32_t) (random() % (a + 1));
            word = a << 24 | r << 16 | g << 8 | b;
        }
        w = word;
    }
    const uint32_t* palette = World::kPalettes[0].colours;
    std::vector<uint8_t> rgb (300 * height * 3, 0), mask (300 * height);
    std::vector<float> glow (300 * height * 3);
    uint8_t rows[height];
    vk::look::convert (argb.data(), 300, height, true, maskRows, palette, rgb.data(), glow.data(), mask.data(), rows);
    for (int y = 0; y < height; ++y)
    {
        bool anyGlow = false;
        for (int x = 0; x < 300; ++x)
        {
            const int i = y * 300 + x;
            const uint32_t w = argb[(size_t) i];
            const juce::PixelARGB c ((juce::uint8) (w >> 24), (juce::uint8) (w >> 16), (juce::uint8) (w >> 8),
                                     (juce::uint8) w);
            auto plain = c;
            plain.unpremultiply();
            const bool shown = y >= maskRows || c.getAlpha() >= 40;
            ASSERT_EQ (mask[(size_t) i], shown ? 1 : 0) << x << "," << y;
            if (!shown)
                continue;
            const bool colour = vk::look::isColour (plain.getRed(), plain.getGreen(), plain.getBlue());
            const uint32_t expected = colour
                                          ? (uint32_t) (plain.getRed() << 16 | plain.getGreen() << 8 | plain.getBlue())
                                          : palette[vk::look::greyIndex (plain.getGreen(), x, y)];
            const uint32_t got =
                (uint32_t) (rgb[(size_t) i * 3] << 16 | rgb[(size_t) i * 3 + 1] << 8 | rgb[(size_t) i * 3 + 2]);
            ASSERT_EQ (got, expected) << x << "," << y;
            ASSERT_FLOAT_EQ (glow[(size_t) i * 3 + 1], colour ? plain.getGreen() / 255.0f : 0.0f) << x << "," << y;
            anyGlow = anyGlow || colour;
        }
        EXPECT_EQ (rows[y], anyGlow ? 1 : 0) << y;
    }
}

TEST (Look, TheFastCompositionGivesThePlainOnesBytes)
{
    std::mt19937 random (7);
    auto bytes = [&] (size_t n)
    {
        std::vector<uint8_t> v (n);
        for (auto& b : v)
            b = (uint8_t) random();
        return v;
    };
    auto glows = [&] (size_t n)
    {
        std::vector<float> v (n);
        for (auto& f : v)
            f = (random() % 4 == 0) ? (float) (random() % 1000) / 999.0f : 0.0f;
        return v;
    };
    const auto canvasRgb = bytes (300 * 299 * 3), worldRgb = bytes (300 * 96 * 3);
    const auto canvasAccum = glows (300 * 299 * 3), worldAccum = glows (300 * 96 * 3);
    auto mask = bytes (300 * 299);
    for (auto& m : mask)
        m &= 1;
    vk::look::Frame frame;
    frame.gain = 1.13f;
    frame.noiseAmp = 23;
    frame.noiseStart = 65000; // the grain wraps inside the first rows
    for (int y = 0; y < 96; ++y)
        frame.worldShift[y] = (int) (random() % 9) - 4;

    for (const int scale : { 2, 3, 4 })
    {
        frame.scale = scale;
        const size_t w = 300u * (size_t) scale, h = 299u * (size_t) scale;
        auto fastPrev = bytes (w * h * 3);
        auto plainPrev = fastPrev;
        std::vector<uint32_t> fastOut (w * h), plainOut (w * h);
        for (int round = 0; round < 2; ++round) // the second round runs on the first's persistence
        {
            vk::look::compose (frame, canvasRgb.data(), canvasAccum.data(), mask.data(), worldRgb.data(),
                               worldAccum.data(), fastPrev.data(), fastOut.data(), (int) w);
            vk::look::composePlain (frame, canvasRgb.data(), canvasAccum.data(), mask.data(), worldRgb.data(),
                                    worldAccum.data(), plainPrev.data(), plainOut.data(), (int) w);
            ASSERT_EQ (fastPrev, plainPrev) << scale << "x";
            ASSERT_EQ (fastOut, plainOut) << scale << "x";
        }
    }
}

void checkScreenLookAgainstTheReferenceChain (int scale)
{
    // Canvas words as drawing leaves them (premultiplied, runs, faint pixels over the world, saturated ones
    // that glow) and a world of greys and colours; between frames a few canvas rows change, then the palette.
    std::mt19937 random (5);
    auto word = [&] (bool opaque)
    {
        const uint32_t a = opaque || random() % 3 == 0 ? 255u : (uint32_t) (random() % 256);
        const bool grey = random() % 3 != 0;
        const uint32_t r = (uint32_t) (random() % (a + 1)), g = grey ? r : (uint32_t) (random() % (a + 1)),
                       b = grey ? r : (uint32_t) (random() % (a + 1));
        return a << 24 | r << 16 | g << 8 | b;
    };
    std::vector<uint32_t> canvas (300 * 299), world (300 * 96);
    auto fillRows = [&] (std::vector<uint32_t>& image, int from, int to, bool opaque)
    {
        uint32_t w = 0;
        for (int i = from * 300; i < to * 300; ++i)
        {
            if (random() % 4 == 0)
                w = random() % 5 == 0 ? 0u : word (opaque);
            image[(size_t) i] = opaque ? (w & 0xffffffu) : w;
        }
    };
    fillRows (canvas, 0, 299, false);
    fillRows (world, 0, 96, true);

    vk::look::PostProcessor look;
    vk::look::Frame frame;
    frame.scale = scale;
    const int w = 300 * scale, h = 299 * scale;
    std::vector<uint8_t> canvasRgb (300 * 299 * 3), mask (300 * 299), worldRgb (300 * 96 * 3);
    std::vector<uint8_t> plainCanvasRgb = canvasRgb, plainMask = mask, plainWorldRgb = worldRgb;
    std::vector<uint8_t> screenRgb ((size_t) (w * h * 3)), plainScreenRgb ((size_t) (w * h * 3));
    std::vector<uint32_t> out ((size_t) (w * h)), plainOut ((size_t) (w * h));
    std::vector<float> glow (300 * 299 * 3), accum (300 * 299 * 3), worldGlow (300 * 96 * 3), worldAccum (300 * 96 * 3),
        scratch (300 * 299 * 3);
    uint8_t rows[299], worldRows[96];
    for (int f = 0; f < 6; ++f)
    {
        if (f == 1 || f == 3)
        {
            fillRows (canvas, 94, 97, false); // across the edge of the world rows
            fillRows (canvas, 200, 201, false);
            fillRows (canvas, 298, 299, false);
            if (f == 1)
                fillRows (world, 0, 96, true);
        }
        if (f >= 3) // single pixels here and there, at the ends of rows too
            for (int k = 0; k < 60; ++k)
            {
                const int x = k % 4 == 0 ? 0 : (k % 4 == 1 ? 299 : (int) (random() % 300));
                canvas[(size_t) (random() % 299) * 300 + (size_t) x] = word (false);
                world[(size_t) (random() % 96) * 300 + (size_t) x] = word (true) & 0xffffffu;
            }
        const uint32_t* palette = World::kPalettes[f == 2 ? 3 : 1].colours;
        frame.gain = 1.0f + 0.05f * (float) f;
        frame.noiseAmp = 8 + 5 * f;
        frame.noiseStart = 1000u * (uint32_t) f + 64000u;
        for (int y = 0; y < 96; ++y)
            frame.worldShift[y] = f == 0 ? 0 : (int) (random() % 7) - 3;

        look.render (frame, canvas.data(), 300, world.data(), palette, canvasRgb.data(), mask.data(), worldRgb.data(),
                     screenRgb.data(), out.data(), w);

        vk::look::convert (canvas.data(), 300, 299, true, 96, palette, plainCanvasRgb.data(), glow.data(),
                           plainMask.data(), rows);
        vk::look::blur (glow.data(), accum.data(), 299, scratch.data(), rows);
        vk::look::convert (world.data(), 300, 96, false, 0, palette, plainWorldRgb.data(), worldGlow.data(), nullptr,
                           worldRows);
        vk::look::blur (worldGlow.data(), worldAccum.data(), 96, scratch.data(), worldRows);
        vk::look::composePlain (frame, plainCanvasRgb.data(), accum.data(), plainMask.data(), plainWorldRgb.data(),
                                worldAccum.data(), plainScreenRgb.data(), plainOut.data(), w);

        ASSERT_EQ (mask, plainMask) << "frame " << f;
        ASSERT_EQ (worldRgb, plainWorldRgb) << "frame " << f;
        for (size_t i = 0; i < mask.size(); ++i) // where the world shows through, the canvas colour is unused
        {
            if (mask[i] == 0)
                continue;
            ASSERT_EQ (std::memcmp (&canvasRgb[i * 3], &plainCanvasRgb[i * 3], 3), 0) << "frame " << f;
        }
        ASSERT_EQ (screenRgb, plainScreenRgb) << scale << "x, frame " << f;
        ASSERT_EQ (out, plainOut) << scale << "x, frame " << f;
    }
}

TEST (Look, TheScreensLookGivesTheReferenceChainsBytesFrameAfterFrame)
{
    // At every scale with the wide loops where the machine has them, then with the baseline ones.
    for (const int scale : { 2, 3, 4 })
    {
        checkScreenLookAgainstTheReferenceChain (scale);
        const bool wide = vk::look::useWideLoops (false);
        checkScreenLookAgainstTheReferenceChain (scale);
        vk::look::useWideLoops (wide);
    }
}

TEST (Look, BlurIsAFiveByFiveBoxWithClampedEdges)
{
    std::vector<float> in (300 * 10 * 3, 0.0f), out (300 * 10 * 3, -1.0f), scratch (300 * 10 * 3);
    uint8_t rows[10] = {};
    in[(5 * 300 + 100) * 3 + 1] = 1.0f; // one green pixel
    in[(0 * 300 + 0) * 3 + 0] = 1.0f;   // one red pixel in the corner
    rows[5] = rows[0] = 1;
    vk::look::blur (in.data(), out.data(), 10, scratch.data(), rows);
    auto at = [&] (int x, int y, int c) { return out[(y * 300 + x) * 3 + c]; };
    EXPECT_NEAR (at (100, 5, 1), 1.0f / 25.0f, 1e-6f);
    EXPECT_NEAR (at (98, 7, 1), 1.0f / 25.0f, 1e-6f);
    EXPECT_FLOAT_EQ (at (97, 5, 1), 0.0f);
    EXPECT_FLOAT_EQ (at (100, 8, 1), 0.0f);
    // The corner counts three times along each clamped edge.
    EXPECT_NEAR (at (0, 0, 0), 9.0f / 25.0f, 1e-6f);
    EXPECT_NEAR (at (2, 2, 0), 1.0f / 25.0f, 1e-6f);
    EXPECT_FLOAT_EQ (at (50, 2, 0), 0.0f);
}

} // namespace
