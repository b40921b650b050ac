// Windows of the plug-in's own JUCE on a real display (the cases run on a virtual one through
// tests/plugin/hosted-editor.sh, and are skipped without a display).
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "../WindowManagerAtoms.h"
#include "Parameters.h"
#include "PluginTestSupport.h"
#include "Screen.h"

#include <cstdlib>

namespace juce
{
// JUCE's own event dispatch on Linux, as its plug-in wrappers call it (the tests' JUCE has no modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

// An opaque component that sees the window's image before it paints: through its look and feel, which makes
// the graphics context on that image.
struct Probe : juce::Component, juce::LookAndFeel_V4
{
    Probe()
    {
        setOpaque (true);
        setLookAndFeel (this);
        setSize (64, 48);
    }
    ~Probe() override { setLookAndFeel (nullptr); }

    std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& image,
                                                                          juce::Point<int> origin,
                                                                          const juce::RectangleList<int>& clip) override
    {
        window = image;
        return LookAndFeel_V4::createGraphicsContext (image, origin, clip);
    }

    void paint (juce::Graphics& g) override
    {
        if (paints++ > 0 && window.isValid())
            under = window.getPixelAt (5, 5);
        g.fillAll (juce::Colours::red);
    }

    juce::Image window;
    int paints = 0;
    juce::Colour under;
};

// JUCE's X11 peer cleared every area it repainted when it renders into images with alpha, also under an
// opaque component, which paints all of it anyway: a second pass over the whole editor on every frame. The
// window's image now keeps the last frame under an opaque component until it paints over it.
TEST (Window, AnOpaqueComponentIsPaintedOverItsLastFrameWithoutAClear)
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no display";
    vktest::WindowManagerAtoms atoms;
    ASSERT_TRUE (atoms.made());
    Probe probe;
    probe.addToDesktop (0);
    probe.setVisible (true);
    auto* peer = probe.getPeer();
    ASSERT_NE (peer, nullptr);
    for (int round = 0; round < 500 && probe.paints < 2; ++round)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        if (probe.paints > 0)
            probe.repaint();
        peer->performAnyPendingRepaintsNow();
        juce::Thread::sleep (10);
    }
    ASSERT_GE (probe.paints, 2) << "the window was not painted twice";
    ASSERT_TRUE (probe.window.isValid());
    if (!probe.window.hasAlphaChannel())
        GTEST_SKIP() << "the display renders without alpha, where nothing was ever cleared";
    EXPECT_EQ (probe.under.getARGB(), juce::Colours::red.getARGB());
}

// A right press on a control opens its menu and starts no drag (it used to start one, as a left press does);
// the left press still drags.
TEST (Window, ARightPressOpensTheControlsMenuAndStartsNoDrag)
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no display";
    vktest::WindowManagerAtoms atoms;
    ASSERT_TRUE (atoms.made());
    vktest::TestFolders folders;
    VortakiProcessor processor (false);
    ASSERT_TRUE (processor.loadKit (vktest::synthKit ("Kit")));
    Screen screen (processor);
    screen.stopTimer();
    screen.timerCallback();
    screen.addToDesktop (0);
    screen.setVisible (true);

    const auto* tune = processor.parameters.getParameter (vk::controlId (0, vk::controlTune));
    const juce::Point<float> cell (20.0f * 3, 200.0f * 3); // TUNE's cell, in screen pixels
    const auto event = [&] (juce::ModifierKeys::Flags button, juce::Point<float> at)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (button),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &screen, &screen, now,
                                 cell, now, 1, at != cell);
    };
    const float before = tune->getValue();
    for (const auto button : { juce::ModifierKeys::rightButtonModifier, juce::ModifierKeys::leftButtonModifier })
    {
        screen.mouseDown (event (button, cell));
        const bool right = button == juce::ModifierKeys::rightButtonModifier;
        EXPECT_EQ (screen.dragTarget, right ? -1 : (int) vk::controlTune);
        screen.mouseDrag (event (button, cell + juce::Point<float> (30.0f, 0.0f)));
        screen.mouseUp (event (button, cell + juce::Point<float> (30.0f, 0.0f)));
        if (right)
        {
            EXPECT_EQ (tune->getValue(), before);
            EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "no menu opened";
        }
        else
            EXPECT_GT (tune->getValue(), before + 0.3f);
    }
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

} // namespace
