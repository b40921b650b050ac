// How fast the engine renders, as realtime factors (audio seconds per CPU second, one core, 48 kHz) and
// nanoseconds per voice-sample.
#include "BinaryData.h"
#include "Engine.h"
#include "Groove.h"
#include "Kit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// Both the rate the engine is prepared with and the divisor that turns rendered frames into
// seconds of audio, so the two cannot drift apart.
constexpr double kRate = 48000.0;
// One benchmark iteration renders one block, 256 / 48000 = 5.33 ms of audio; a time per iteration
// below that is faster than real time.
constexpr int kBlock = 256;

// Both channels share one allocation, the left in the first kBlock floats and the right in the
// rest. The pointers are taken from data when the object is built, so data must stay declared
// first and must not be resized; a copy would still point into the original's buffer.
struct Output
{
    std::vector<float> data = std::vector<float> (2 * kBlock, 0.0f);
    float* channels[2] = { data.data(), data.data() + kBlock };
};

// Renders one block, splitting it at the hits that fall inside; returns the voice-samples rendered.
template <class Hits>
double renderBlock (vk::Engine& e, Output& out, int64_t blockStart, Hits&& hitsIn)
{
    double voiceSamples = 0;
    // Frames of this block rendered so far.
    int at = 0;
    auto span = [&] (int to)
    {
        // Several hits at one offset render nothing between them, so they start on the same frame.
        // Offsets must come in ascending order, since an earlier one cannot be gone back to.
        if (to <= at)
            return;
        // Counted before rendering, so a voice that ends inside the span still counts for all of
        // it.
        voiceSamples += (double) e.activeVoices() * (to - at);
        float* ch[2] = { out.channels[0] + at, out.channels[1] + at };
        e.render (ch, 1, to - at);
        at = to;
    };
    // The callback gives its hits through the function it receives, each one first rendering up to
    // its offset. A hit at 100 gives the spans 0 to 100 and 100 to 256, with the new voice only in
    // the second.
    hitsIn (blockStart,
            [&] (int offset, int note, float velocity)
            {
                span (offset);
                e.noteOn (note, velocity);
            });
    // The rest of the block after the last hit, or the whole block when there was none.
    span (kBlock);
    benchmark::DoNotOptimize (out.data.data());
    return voiceSamples;
}

// The library divides a rate counter by the measured CPU time: 96000 frames are 2 s of audio, and
// rendering them in 0.01 s reads as 200. The inverted counter gives seconds per voice-sample
// instead, and the last one is a plain mean of sounding voices per frame.
void report (benchmark::State& state, int64_t samples, double voiceSamples)
{
    state.counters["realtime"] = benchmark::Counter ((double) samples / kRate, benchmark::Counter::kIsRate);
    state.counters["voice-sample"] =
        benchmark::Counter (voiceSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = voiceSamples / (double) std::max<int64_t> (1, samples);
}

// 24 voices of four heavy layers each, drive, crush and full alien on every pad, an LFO on TUNE.
vk::Kit worstKit()
{
    vk::Kit k;
    k.id = "worst-case";
    k.padCount = 8;
    for (int p = 0; p < 8; ++p)
    {
        vk::Pad& pad = k.pads[p];
        // Notes 36 to 43, the same ones the benchmark loop reaches with 36 + v % 8.
        pad.note = 36 + p;
        pad.vary = 0.3f;
        pad.layerCount = 4;
        vk::Layer& noise = pad.layers[0];
        noise.source = vk::sourceNoise;
        noise.filterType = vk::filterBandPass;
        noise.cutoff = 800.0f;
        noise.filterStart = 9000.0f;
        noise.filterTime = 10.0f;
        noise.q = 2.0f;
        noise.decay = 20.0f;
        vk::Layer& fm = pad.layers[1];
        fm.source = vk::sourceFm;
        fm.pitchStart = 600.0f + 40.0f * p;
        fm.pitchEnd = 150.0f;
        fm.pitchTime = 8.0f;
        fm.fmRatio = 1.41f;
        fm.fmIndex = 5.0f;
        fm.fmIndexDecay = 10.0f;
        fm.decay = 20.0f;
        vk::Layer& modal = pad.layers[2];
        modal.source = vk::sourceModal;
        modal.pitchStart = modal.pitchEnd = 180.0f + 20.0f * p;
        modal.modeCount = 5;
        const vk::Mode modes[] = {
            { 1.0f, 15, 1 }, { 2.76f, 12, 0.7f }, { 5.4f, 10, 0.5f }, { 8.93f, 8, 0.35f }, { 13.34f, 6, 0.25f }
        };
        // The table's five entries must agree with modeCount above.
        std::copy (std::begin (modes), std::end (modes), modal.modes);
        modal.decay = 20.0f;
        vk::Layer& saw = pad.layers[3];
        saw.source = vk::sourceSaw;
        saw.pitchStart = 110.0f + 10.0f * p;
        saw.pitchEnd = 55.0f;
        saw.pitchTime = 8.0f;
        saw.filterType = vk::filterLowPass;
        saw.cutoff = 300.0f;
        saw.filterStart = 6000.0f;
        saw.filterTime = 10.0f;
        saw.q = 3.0f;
        saw.decay = 20.0f;
    }
    return k;
}

void BM_WorstCase (benchmark::State& state)
{
    // The engine is handed a pointer to this kit, so it is declared first and outlives the engine.
    const vk::Kit k = worstKit();
    auto e = std::make_unique<vk::Engine>();
    e->prepare (kRate);
    for (int p = 0; p < 8; ++p)
    {
        e->setControl (p, vk::controlDrive, 0.5f);
        e->setControl (p, vk::controlCrush, 0.3f);
        e->setControl (p, vk::controlAlien, 1.0f);
        e->setLfo (p, 0, { 1 + vk::controlTune, 2, 0, 0.3f });
    }
    e->setKit (&k);
    Output out;
    int64_t samples = 0;
    double voiceSamples = 0;
    for (auto _ : state)
    {
        // samples moves on only after the block is rendered, so inside the callback it is still
        // the block's start.
        voiceSamples += renderBlock (*e, out, samples,
                                     [&] (int64_t, auto hit)
                                     {
                                         // Keep the pool full: a fresh hit for every free voice, and a new round of all
                                         // 24 every 2 seconds.
                                         if (samples % 96000 < kBlock || e->activeVoices() < vk::Engine::kVoices)
                                             for (int v = 0; v < vk::Engine::kVoices; ++v)
                                                 hit (0, 36 + v % 8, 0.9f);
                                     });
        samples += kBlock;
    }
    report (state, samples, voiceSamples);
}
BENCHMARK (BM_WorstCase)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// The built-in kit playing a groove over all eight pads on a 16th-note grid at 120 BPM; with everyPad, every
// pad on every 16th instead (a wall of about 21 voices, a stress figure beside the groove's).
void builtInGroove (benchmark::State& state, bool everyPad)
{
    auto parsed = vk::parseKit (std::string (BinaryData::hullbreach_json, (size_t) BinaryData::hullbreach_jsonSize));
    const vk::Kit k = std::move (parsed.kit);
    auto e = std::make_unique<vk::Engine>();
    e->prepare (kRate);
    e->setKit (&k);
    // 48000 * 60 / 120 / 4 = 6000 frames.
    const int64_t sixteenth = (int64_t) (kRate * 60.0 / 120.0 / 4.0);
    Output out;
    int64_t samples = 0;
    double voiceSamples = 0;
    for (auto _ : state)
    {
        voiceSamples += renderBlock (*e, out, samples,
                                     [&] (int64_t start, auto hit)
                                     {
                                         // The first grid point at or after the block's start, by
                                         // rounding up: a block starting at 5888 gives 6000, which
                                         // is offset 112, while one starting exactly on the grid
                                         // keeps its own start.
                                         const int64_t next = ((start + sixteenth - 1) / sixteenth) * sixteenth;
                                         // A step is 6000 frames and a block 256, so a block holds
                                         // one grid point at most and no loop over steps is
                                         // needed.
                                         if (next >= start + kBlock)
                                             return;
                                         // Counted from the start of the run, not of the bar; the
                                         // groove takes its own remainder. With everyPad the step
                                         // also varies the velocity, between 0.5 and 0.9375.
                                         const int64_t step = next / sixteenth;
                                         for (int p = 0; p < 8; ++p)
                                             if (everyPad)
                                                 hit ((int) (next - start), groove::kNotes[p],
                                                      0.5f + 0.5f * (float) ((step * 5 + p) % 8) / 8.0f);
                                             else if (groove::hits (p, step))
                                                 hit ((int) (next - start), groove::kNotes[p],
                                                      (float) groove::velocity (step) / 127.0f);
                                     });
        samples += kBlock;
    }
    report (state, samples, voiceSamples);
}

void BM_BuiltInGroove (benchmark::State& state) { builtInGroove (state, false); }
BENCHMARK (BM_BuiltInGroove)->Unit (benchmark::kMillisecond)->MinTime (2.0);

void BM_BuiltInEveryPadEvery16th (benchmark::State& state) { builtInGroove (state, true); }
BENCHMARK (BM_BuiltInEveryPadEvery16th)->Unit (benchmark::kMillisecond)->MinTime (2.0);

// 24 voices of 16-bit stereo samples recorded at 44.1 kHz, played by a 48 kHz engine.
// 24 voices of stereo three-second files; at a file rate other than the engine's every frame is
// interpolated, at its own rate each is copied.
void sampleVoices (benchmark::State& state, float fileRate)
{
    vk::Kit k;
    k.id = "samples";
    k.padCount = 8;
    for (int p = 0; p < 8; ++p)
    {
        auto s = std::make_shared<vk::Sample>();
        s->rate = fileRate;
        // The cast applies to the rate before the multiplication: 44100 * 3 = 132300 frames.
        const int frames = (int) fileRate * 3;
        s->left.resize (frames);
        s->right.resize (frames);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / (double) fileRate;
            // Quantised to 16 bits, as a decoded 16-bit file is.
            s->left[(size_t) i] =
                std::round (32767.0 * 0.5 * std::sin (2 * M_PI * (100 + 30 * p) * t) * std::exp (-t)) / 32768.0f;
            // The right channel has its own pitch, 150 Hz against 100 Hz on the first pad; only at
            // p = 5 do both come to 250 Hz.
            s->right[(size_t) i] =
                std::round (32767.0 * 0.5 * std::sin (2 * M_PI * (150 + 20 * p) * t) * std::exp (-t)) / 32768.0f;
        }
        vk::SampleSlot slot;
        slot.file = "hit.wav";
        // The slot shares ownership, which keeps the audio alive after this pass of the loop ends.
        slot.sample = s;
        vk::Pad& pad = k.pads[p];
        pad.note = 36 + p;
        pad.layerCount = 1;
        vk::Layer& l = pad.layers[0];
        l.source = vk::sourceSample;
        // Read before the push_back below, so it is the index of the slot about to be added: pad p
        // plays slot p. Pushing first would point each pad one slot too far.
        l.firstSlot = (int) k.samples.size();
        l.slotCount = 1;
        l.hasAmp = false;
        k.samples.push_back (slot);
    }
    auto e = std::make_unique<vk::Engine>();
    e->prepare (kRate);
    e->setKit (&k);
    Output out;
    int64_t samples = 0;
    double voiceSamples = 0;
    for (auto _ : state)
    {
        voiceSamples += renderBlock (*e, out, samples,
                                     [&] (int64_t, auto hit)
                                     {
                                         // 96000 is 375 whole blocks, so the first condition holds
                                         // for exactly one block in every 375. Otherwise, as soon
                                         // as one voice is free, the full round goes out, cycling
                                         // through the eight pads.
                                         if (samples % 96000 < kBlock || e->activeVoices() < vk::Engine::kVoices)
                                             for (int v = 0; v < vk::Engine::kVoices; ++v)
                                                 hit (0, 36 + v % 8, 0.9f);
                                     });
        samples += kBlock;
    }
    report (state, samples, voiceSamples);
}
void BM_SampleVoices (benchmark::State& state) { sampleVoices (state, 44100.0f); }
BENCHMARK (BM_SampleVoices)->Unit (benchmark::kMillisecond)->MinTime (2.0);

void BM_SampleVoicesOwnRate (benchmark::State& state) { sampleVoices (state, 48000.0f); }
BENCHMARK (BM_SampleVoicesOwnRate)->Unit (benchmark::kMillisecond)->MinTime (2.0);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
