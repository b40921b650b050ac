// One frame of the editor's screen with a busy world: poll, hits, world step and drawing, the scene, the look
// and the composition at each scale, 2x (600 x 598), 3x (900 x 897) and 4x (1200 x 1196) (no repaint: the
// screen is not on a display). Every pad is hit every few frames, so the beam is on and particles are alive.
// Also each stage alone, the screen's look when every row changes (as when a kit with another palette comes),
// and the plain per-pixel composition beside the fast one. The argument of a case is its scale.
#include "BinaryData.h"
#include "Look.h"
#include "Screen.h"
#include "VortakiProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{

struct Bench
{
    Bench()
    {
        ::setenv ("VORTAKI_LIBRARY", library.getFile().getFullPathName().toRawUTF8(), 1);
        ::setenv ("VORTAKI_FACTORY", library.getFile().getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("VORTAKI_KIT_FILE");
        ::unsetenv ("VORTAKI_SNAPSHOT");
        ::unsetenv ("VORTAKI_CAPTURE");
        processor = std::make_unique<VortakiProcessor> (false);
        processor->loadKit (std::string (BinaryData::hullbreach_json, (size_t) BinaryData::hullbreach_jsonSize));
        screen = std::make_unique<Screen> (*processor);
        screen->stopTimer();
        for (int f = 0; f < 90; ++f)
            frame();
    }

    // What the audio thread would publish: a pad hit every other frame, all eight in turn, then decaying.
    void hits()
    {
        for (int p = 0; p < 8; ++p)
            processor->hitLevels[p].store (processor->hitLevels[p].load() * 0.8f);
        if (count % 2 == 0)
            processor->hitLevels[(count / 2) % 8].store (0.9f);
        ++count;
    }

    void frame()
    {
        hits();
        screen->timerCallback();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile library;
    std::unique_ptr<VortakiProcessor> processor;
    std::unique_ptr<Screen> screen;
    int count = 0;
};

Bench& bench()
{
    static Bench b;
    return b;
}

void BM_ScreenFrame (benchmark::State& state)
{
    auto& b = bench();
    b.screen->setScale ((int) state.range (0));
    for (int f = 0; f < 10; ++f) // the persistence at this scale settles
        b.frame();
    for (auto _ : state)
        b.frame();
    int alive = 0;
    for (const auto& p : b.screen->world.particles)
        alive += p.alive ? 1 : 0;
    state.counters["particles"] = alive;
}
BENCHMARK (BM_ScreenFrame)->DenseRange (2, 4)->Unit (benchmark::kMicrosecond);

void BM_WorldStepAndDraw (benchmark::State& state)
{
    auto& b = bench();
    for (auto _ : state)
    {
        b.screen->world.step (0.0);
        b.screen->world.draw();
    }
}
BENCHMARK (BM_WorldStepAndDraw)->Unit (benchmark::kMicrosecond);

void BM_DrawScene (benchmark::State& state)
{
    auto& b = bench();
    for (auto _ : state)
        b.screen->drawScene();
}
BENCHMARK (BM_DrawScene)->Unit (benchmark::kMicrosecond);

// The scene with every band drawn again: the event line and the selected pad change every call.
void BM_DrawSceneEveryBandChanged (benchmark::State& state)
{
    auto& s = *bench().screen;
    const juce::String lines[2] = { "SHUTTLE KARVEL-17 ON FINAL, PAD 2", "CREW TWO FIRES ON A MINER" };
    const int selected = s.selectedPad;
    int n = 0;
    for (auto _ : state)
    {
        s.world.eventLine = lines[n & 1];
        s.world.sinceEvent = 1.0f;
        s.selectedPad = n & 1;
        s.drawScene();
        ++n;
    }
    s.selectedPad = selected;
}
BENCHMARK (BM_DrawSceneEveryBandChanged)->Unit (benchmark::kMicrosecond);

struct Composition
{
    Composition (Screen& s, int scale)
        : screen (s)
        , width (vk::look::screenWidth (scale))
    {
        frame.gain = 1.05f;
        frame.noiseAmp = 12;
        frame.noiseStart = 12345;
        frame.scale = scale;
        for (int y = 0; y < 96; ++y)
            frame.worldShift[y] = (y % 7) - 3;
        out.resize ((size_t) width * (size_t) vk::look::screenHeight (scale));
        screenRgb.resize (out.size() * 3);
    }
    Screen& screen;
    int width;
    vk::look::Frame frame;
    std::vector<uint32_t> out;
    std::vector<uint8_t> screenRgb; // the last frame at this scale
};

void BM_Compose (benchmark::State& state)
{
    Composition c (bench().screen.operator*(), (int) state.range (0));
    for (auto _ : state)
        vk::look::compose (c.frame, c.screen.canvasRgb.data(), c.screen.canvasAccum.data(), c.screen.canvasMask.data(),
                           c.screen.worldRgb.data(), c.screen.worldAccum.data(), c.screenRgb.data(), c.out.data(),
                           c.width);
}
BENCHMARK (BM_Compose)->DenseRange (2, 4)->Unit (benchmark::kMicrosecond);

// The palette step and the glow blur of the canvas and the world.
void BM_PaletteAndGlow (benchmark::State& state)
{
    auto& s = *bench().screen;
    const uint32_t* colours = World::kPalettes[s.palette & 3].colours;
    std::vector<float> canvasGlow (s.canvasAccum.size()), worldGlow (s.worldAccum.size()),
        scratch (s.canvasAccum.size());
    uint8_t canvasRows[Screen::kCanvasHeight], worldRows[Screen::kWorldHeight];
    const juce::Image::BitmapData data (s.canvas, juce::Image::BitmapData::readOnly);
    for (auto _ : state)
    {
        vk::look::convert (reinterpret_cast<const uint32_t*> (data.data), data.lineStride / 4, Screen::kCanvasHeight,
                           true, Screen::kWorldHeight, colours, s.canvasRgb.data(), canvasGlow.data(),
                           s.canvasMask.data(), canvasRows);
        vk::look::blur (canvasGlow.data(), s.canvasAccum.data(), Screen::kCanvasHeight, scratch.data(), canvasRows);
        vk::look::convert (s.world.pixels.data(), World::kWidth, Screen::kWorldHeight, false, 0, colours,
                           s.worldRgb.data(), worldGlow.data(), nullptr, worldRows);
        vk::look::blur (worldGlow.data(), s.worldAccum.data(), Screen::kWorldHeight, scratch.data(), worldRows);
    }
}
BENCHMARK (BM_PaletteAndGlow)->Unit (benchmark::kMicrosecond);

// The screen's look with nothing kept from the frame before: the palette changes every frame.
void BM_LookEveryRowChanged (benchmark::State& state)
{
    auto& s = *bench().screen;
    Composition c (s, (int) state.range (0));
    vk::look::PostProcessor look;
    const juce::Image::BitmapData data (s.canvas, juce::Image::BitmapData::readOnly);
    int n = 0;
    for (auto _ : state)
        look.render (c.frame, reinterpret_cast<const uint32_t*> (data.data), data.lineStride / 4, s.world.pixels.data(),
                     World::kPalettes[(n++) & 1].colours, s.canvasRgb.data(), s.canvasMask.data(), s.worldRgb.data(),
                     c.screenRgb.data(), c.out.data(), c.width);
}
BENCHMARK (BM_LookEveryRowChanged)->DenseRange (2, 4)->Unit (benchmark::kMicrosecond);

void BM_ComposePlain (benchmark::State& state)
{
    Composition c (bench().screen.operator*(), (int) state.range (0));
    for (auto _ : state)
        vk::look::composePlain (c.frame, c.screen.canvasRgb.data(), c.screen.canvasAccum.data(),
                                c.screen.canvasMask.data(), c.screen.worldRgb.data(), c.screen.worldAccum.data(),
                                c.screenRgb.data(), c.out.data(), c.width);
}
BENCHMARK (BM_ComposePlain)->DenseRange (2, 4)->Unit (benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
