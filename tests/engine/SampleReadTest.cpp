// A sample read one frame per output sample is copied; interpolated at its whole positions it gives the same
// frames, so rendering a kit both ways must give the same sound, and other ratios keep interpolating.
#include "Engine.h"
#include "EngineProbe.h"
#include "TestKits.h"
#include "engine/TestSeams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace testkits;

namespace
{

constexpr int kLength = 20000;

struct Case
{
    std::string name;
    std::function<Kit()> makeKit;
    std::vector<std::pair<int, float>> hits; // sample offset, velocity
    float tune = 0.0f;
    float decay = 1.0f;
    float pan = 0.0f;
    double rate = 48000.0;
};

// Renders the case in uneven blocks into one stereo bus, and the read position of every voice at the end.
std::vector<float> renderCase (const Case& c, bool copy, std::vector<double>* readPositions = nullptr)
{
    vk::testSeams::stageForms::copySamplesAtUnitStep (copy);
    const Kit k = c.makeKit();
    auto e = std::make_unique<vk::Engine>();
    e->prepare (c.rate);
    e->setKit (&k);
    e->setControl (0, vk::controlTune, c.tune);
    e->setControl (0, vk::controlDecay, c.decay);
    e->setControl (0, vk::controlPan, c.pan);
    std::vector<float> out (2 * kLength, 0.0f);
    const int blocks[] = { 64, 17, 128, 5, 300, 1, 96 };
    size_t next = 0;
    for (int pos = 0, b = 0; pos < kLength; ++b)
    {
        int end = std::min (kLength, pos + blocks[b % 7]);
        if (next < c.hits.size() && c.hits[next].first < end)
            end = std::max (pos, c.hits[next].first);
        float* channels[2] = { out.data() + pos, out.data() + kLength + pos };
        e->render (channels, 1, end - pos);
        pos = end;
        while (next < c.hits.size() && c.hits[next].first == pos)
            e->noteOn (36, c.hits[next++].second);
    }
    if (readPositions != nullptr)
        for (const auto& v : vk::probe (*e).voices)
            readPositions->push_back (v.state[0].readPos);
    vk::testSeams::stageForms::copySamplesAtUnitStep (true);
    return out;
}

Kit samplePad (bool stereo, float seconds, std::function<void (Layer&)> edit = {},
               std::function<void (Pad&)> editPad = {})
{
    Kit k = kit ({});
    Layer l = sampleLayer (k, { { makeSample (48000, seconds, stereo), 1.0f } }, false);
    if (edit)
        edit (l);
    Pad p = pad (36, { l });
    if (editPad)
        editPad (p);
    k.pads[k.padCount++] = p;
    return k;
}

std::vector<Case> cases()
{
    const std::vector<std::pair<int, float>> hits{ { 3, 0.9f }, { 4100, 0.5f }, { 4101, 0.7f }, { 9000, 1.0f } };
    std::vector<Case> t;
    t.push_back ({ "mono, straight to the bus", [] { return samplePad (false, 0.3f); }, hits });
    t.push_back ({ "stereo, panned, straight to the bus", [] { return samplePad (true, 0.3f); }, hits, 0, 1, 0.6f });
    // Shorter than a chunk, and ending in the middle of one.
    t.push_back ({ "mono, 77 frames long", [] { return samplePad (false, 77 / 48000.0f); }, hits });
    t.push_back ({ "stereo, delayed, own envelope",
                   []
                   {
                       return samplePad (true, 0.25f,
                                         [] (Layer& l)
                                         {
                                             l.delay = 0.0031f, l.hasAmp = true, l.attack = 0.002f, l.hold = 0.01f;
                                             l.decay = 0.05f, l.repeats = 3, l.interval = 0.021f;
                                         });
                   },
                   hits });
    t.push_back ({ "mono, fading with DECAY below 1", [] { return samplePad (false, 0.3f); }, hits, 0, 0.4f });
    t.push_back ({ "stereo, choked by its next hit",
                   [] { return samplePad (true, 0.3f, {}, [] (Pad& p) { p.choke = 1; }); }, hits });
    t.push_back ({ "mono through a filter and drive",
                   []
                   {
                       return samplePad (false, 0.3f,
                                         [] (Layer& l)
                                         {
                                             l.filterType = vk::filterLowPass, l.cutoff = 900, l.filterStart = 6000;
                                             l.filterTime = 0.03f, l.drive = 0.3f;
                                         });
                   },
                   hits });
    t.push_back ({ "stereo beside a sine layer",
                   []
                   {
                       Kit k = samplePad (true, 0.3f, [] (Layer& l) { l.delay = 0.002f; });
                       k.pads[0].layers[k.pads[0].layerCount++] = pitched (vk::sourceSine, 300, 80, 0.04f, 0.1f);
                       return k;
                   },
                   hits });
    return t;
}

TEST (SampleRead, CopyAtItsOwnRateSoundsLikeTheInterpolation)
{
    for (const Case& c : cases())
    {
        std::vector<double> copiedAt, interpolatedAt;
        const auto copied = renderCase (c, true, &copiedAt);
        const auto interpolated = renderCase (c, false, &interpolatedAt);
        float loudest = 0.0f;
        for (float s : copied)
            loudest = std::max (loudest, std::abs (s));
        EXPECT_GT (loudest, 0.05f) << c.name << ": the case must sound";
        // At a whole position the Hermite weights are exactly 1, 0, 0, 0, so both give the same bits; with
        // fused multiply-adds the compiler may fuse the gain into the sum differently on the two ways.
        int differ = 0;
        float worst = 0.0f;
        for (size_t i = 0; i < copied.size(); ++i)
        {
            differ += copied[i] != interpolated[i];
            worst = std::max (worst, std::abs (copied[i] - interpolated[i]));
        }
        if (vk::testSeams::stageForms::fusesMultiplyAdd())
            EXPECT_LT (worst, 1e-6f * loudest) << c.name;
        else
            EXPECT_EQ (differ, 0) << c.name;
        EXPECT_EQ (copiedAt, interpolatedAt) << c.name;
    }
}

TEST (SampleRead, OwnRatePlaysTheFramesThemselves)
{
    // A full-velocity hit of a mono file at the engine's rate, centred: each output sample is one frame
    // times the centre pan's gain.
    const Kit k = samplePad (false, 0.05f, {}, [] (Pad& p) { p.level = 1.0f; });
    const auto& frames = k.samples[0].sample->left;
    auto e = std::make_unique<vk::Engine>();
    e->setKit (&k);
    e->noteOn (36, 1.0f);
    const auto& voice = vk::probe (*e).voices[0];
    const float gain = voice.panL * voice.amp;
    const int n = (int) frames.size() + 50;
    std::vector<float> l ((size_t) n), r ((size_t) n);
    float* channels[2] = { l.data(), r.data() };
    e->render (channels, 1, n);
    for (int i = 0; i < n; ++i)
    {
        const float expected = i < (int) frames.size() ? gain * frames[(size_t) i] : 0.0f;
        ASSERT_EQ (l[(size_t) i], expected) << "sample " << i;
        ASSERT_EQ (r[(size_t) i], expected) << "sample " << i;
    }
}

TEST (SampleRead, OtherRatiosStillInterpolate)
{
    // Tuned, or a file at another rate than the engine's: the read falls between frames, and the copy
    // switch changes nothing.
    const std::vector<std::pair<int, float>> hits{ { 3, 0.9f }, { 9000, 1.0f } };
    const std::vector<Case> t{
        { "tuned up a semitone", [] { return samplePad (true, 0.3f); }, hits, 1.0f },
        { "engine at 44.1 kHz", [] { return samplePad (false, 0.3f); }, hits, 0, 1, 0, 44100.0 },
    };
    for (const Case& c : t)
    {
        std::vector<double> at;
        EXPECT_EQ (renderCase (c, true, &at), renderCase (c, false)) << c.name;
        bool between = false;
        for (double p : at)
            between |= p != std::floor (p);
        EXPECT_TRUE (between) << c.name << ": read positions fall between frames";
    }
}

} // namespace
