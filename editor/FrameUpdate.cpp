// The screen's heartbeat: poll the processor, turn pad hits into world events, step and draw the world,
// draw the readouts, give both the look and scale them into the shown picture, then write any captures.
#include "Look.h"
#include "Screen.h"

#include <cmath>

namespace
{

// How fast each pad effect's pulse fades, in PadEffect order; the pads' flash and the clip warning.
constexpr float kLevelDecay[World::kNumPadEffects] = { World::kDecay220ms, World::kDecay160ms, World::kDecay70ms,
                                                       World::kDecay250ms, World::kDecay200ms, World::kDecay450ms };
constexpr float kFlashDecay = World::kDecay120ms;
constexpr float kClipDecay = World::kDecay350ms;

float level (const float* levels, World::PadEffect e) { return levels[(int) e]; }

// The demonstration that a capture records: frames 30 to 349, one step every fifth frame.
constexpr uint32_t kDemoFirst = 30;
constexpr uint32_t kDemoEnd = 350;

void writePng (const juce::Image& image, const juce::File& file)
{
    juce::FileOutputStream out (file);
    if (!out.openedOk())
        return;
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// The colours of an opaque ARGB image into an RGB one of the same size.
void copyColours (const juce::Image& from, juce::Image& to)
{
    const juce::Image::BitmapData in (from, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (to, juce::Image::BitmapData::writeOnly);
    static_assert (sizeof (juce::PixelRGB) == 3);
    for (int y = 0; y < in.height; ++y)
        vk::look::wordsToBgr (reinterpret_cast<const uint32_t*> (in.getLinePointer (y)), out.getLinePointer (y),
                              in.width);
}

} // namespace

void Screen::pollKit()
{
    kit = processor.kitInfo();
    kitStatus = processor.kitStatus();
    // A kit chosen by the host or a program change says so on the status line, as PREV and NEXT do.
    if (processor.kitNoticeCount() != noticesSeen)
    {
        bool error = false;
        const auto text = processor.kitNotice (error, noticesSeen);
        setStatus (text, error);
    }
    if (browser.isOpen())
        browser.markCurrent (playingIndex (browser.entries()));
    palette = kit.name.hashCode() & 3;
    if (kit.name != worldKitName)
    {
        worldKitName = kit.name;
        world.reset (World::seedFor (kit.name));
    }
}

void Screen::padEvent (int pad, float level) { world.padHit (pad, level); }

void Screen::detectHits()
{
    for (int p = 0; p < vk::kMaxPads; ++p)
    {
        const float v = processor.hitLevels[p].load (std::memory_order_relaxed);
        if (v > lastPadLevel[p] + 0.02f)
        {
            float& level = levels[(int) World::kPadEffect[p]];
            level = std::max (level, v);
            padFlash[p] = 1.0f;
            padEvent (p, v);
            hitNoise = World::mix ((uint32_t) p * 77u + hitNoise + frameCount);
            lastHitPad = p;
        }
        lastPadLevel[p] = v;
        padFlash[p] *= kFlashDecay;
    }
}

void Screen::timerCallback()
{
    if (wheeling && juce::Time::getMillisecondCounterHiRes() - lastWheelMs > kWheelPauseMs)
        endGesture();
    if (frameCount % 15 == 0)
        pollKit();
    pollLearning();
    ++frameCount;

    for (int i = 0; i < World::kNumPadEffects; ++i)
        levels[i] *= kLevelDecay[i];
    clipLevel *= kClipDecay;

    detectHits();

    if (processor.outputPeak.exchange (0.0f) > 0.99f)
        clipLevel = 1.0f;

    world.step (processor.beatPosition.load (std::memory_order_relaxed));
    world.draw();
    drawScene();
    look();
    repaint();

    if (captureFolder != juce::File())
        playDemo();
    writeCaptures();
}

void Screen::look()
{
    // How hard the picture pulses and shakes this frame: the kick brightens it, hats and snares roughen the
    // grain, the last pads tear the world's rows sideways, a clip does all of it in a flicker.
    const float t = (float) ((juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001);
    float flash = 0.0f;
    for (float f : padFlash)
        flash = std::max (flash, f);
    vk::look::Frame frame;
    frame.scale = scale;
    using E = World::PadEffect;
    frame.gain = 1.0f + 0.10f * level (levels, E::kick) * (0.8f + 0.2f * std::sin (37.0f * t)) + 0.04f * flash
                 + 0.06f * clipLevel * std::sin (23.0f * t);
    frame.noiseAmp =
        (int) (8.0f + 14.0f * level (levels, E::hat) + 10.0f * level (levels, E::snare) + 24.0f * clipLevel + 0.5f);
    frame.noiseStart = hitNoise + frameCount * 7919u;
    const float tear = 3.0f * level (levels, E::blast) + 2.0f * level (levels, E::beam)
                       + 2.0f * level (levels, E::arrival) + 2.0f * clipLevel * std::abs (std::sin (23.0f * t));
    for (int y = 0; y < kWorldHeight; ++y)
    {
        if (tear < 0.35f)
        {
            frame.worldShift[y] = 0;
            continue;
        }
        const uint32_t h = World::mix (hitNoise ^ ((uint32_t) (y >> 2) * 0x9e3779b9u) ^ (frameCount * 0x85ebca6bu));
        const float u = (float) (h >> 8) * (1.0f / 16777216.0f);
        frame.worldShift[y] = (int) std::lround (tear * (2.0f * u - 1.0f));
    }

    const juce::Image::BitmapData in (canvas, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (screenImage, juce::Image::BitmapData::writeOnly);
    postProcessor->render (frame, reinterpret_cast<const uint32_t*> (in.data), in.lineStride / 4, world.pixels.data(),
                           World::kPalettes[palette & 3].colours, canvasRgb.data(), canvasMask.data(), worldRgb.data(),
                           screenRgb.data(), reinterpret_cast<uint32_t*> (out.data), out.lineStride / 4);
    copyColours (screenImage, shownImage);
}

void Screen::playDemo()
{
    if (frameCount < kDemoFirst || frameCount > kDemoEnd)
        return;
    auto* alien = param ("alien");
    if (frameCount == kDemoEnd)
    {
        if (alien != nullptr)
            alien->setValueNotifyingHost (0.0f);
        return;
    }
    const uint32_t n = frameCount - kDemoFirst;
    const int pads = padCount();
    auto play = [&] (int pad, float velocity)
    {
        if (pad < pads)
            processor.triggerPad (pad, velocity);
    };
    if (n % 5 == 0)
    {
        const uint32_t s = (n / 5) % 16, bar = n / 80;
        const bool late = frameCount >= 270;
        if (s == 0 || s == 10 || (s == 6 && late))
            play (0, 1.0f);
        if (s == 7 || (s == 15 && bar % 2 == 1))
            play (1, 0.6f);
        if (s == 4 || s == 12)
            play (2, 0.95f);
        if (s % 2 == 0)
            play (3, s % 4 == 0 ? 0.7f : 0.45f);
        if (s == 14 && frameCount >= 110 && frameCount < 190)
            play (4, 0.9f);
        if (s == 0 && frameCount < 270)
            play (5 + (int) bar, 0.85f);
        if (late && s >= 13)
            play ((int) s - 8, 0.8f);
    }
    if (frameCount >= 190 && alien != nullptr)
        alien->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, (float) (frameCount - 190) / 80.0f));
}

void Screen::writeCaptures()
{
    if (captureFolder != juce::File() && frameCount >= kDemoFirst && frameCount < kDemoEnd)
    {
        const auto file =
            captureFolder.getChildFile ("frame-" + juce::String (frameCount - kDemoFirst).paddedLeft ('0', 5) + ".png");
        // A frame takes longer to compress than to draw: a few writers share the work, and when they fall
        // behind by more than a few frames this one is written here, which holds the demonstration back.
        if (captureWriters != nullptr && captureWriters->getNumJobs() < 8)
        {
            auto copy = screenImage.createCopy();
            captureWriters->addJob ([copy, file] { writePng (copy, file); });
        }
        else
            writePng (screenImage, file);
    }
    if (snapshotFile != juce::File() && frameCount % 60 == 0)
    {
        const auto stem = snapshotFile.getFileNameWithoutExtension();
        const auto dir = snapshotFile.getParentDirectory();
        writePng (screenImage, dir.getChildFile (stem + "-" + juce::String (frameCount / 60) + ".png"));
        writePng (canvas, dir.getChildFile (stem + "-scene.png"));
    }
}
