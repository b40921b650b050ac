// Rendering, and the one dispatch between the instruction sets: Engine::render runs each active voice through
// the stages of core/engine/ (engine/Stages.h has their helpers and types, engine/Stages.inc their loops), in chunks of
// up to 128 samples; an LFO-modulated voice takes new controls every 32 samples within them. Every decision that
// changes what happens next (an envelope's segment, an envelope giving up and with it the noise draws, the crush clock,
// a voice's end) is taken exactly as the formulas state it, in double precision; the continuous parts (phases,
// envelopes, filters, the alien effect) use closed forms and the float approximations of DspMath.h in loops the
// compiler can vectorise.
#include "CpuFeatures.h"
#include "DspMath.h"
#include "Engine.h"
#include "engine/TestSeams.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>

// The render stages are built twice, for baseline x86-64 and for AVX2 machines, and the
// set render uses is picked once at load time from what the processor reports. The AVX2 build fuses multiplies and
// adds, so the two differ in the last bits of the sound; every decision that changes what happens next (a voice's end,
// an envelope giving up and with it the noise draws, the crush clock) is taken in exact arithmetic or with margins far
// above that rounding, so both make the same decisions. -DVK_BASELINE_ONLY builds the baseline set alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VK_BASELINE_ONLY)
    #define VK_AVX2_PATH 1
#else
    #define VK_AVX2_PATH 0
#endif

// The helpers and types of every stage, outside any target options: built for the baseline set, and
// inlined into the loops of either.
#include "engine/Stages.h"

namespace vk
{

PadControls Engine::modulatedAt (int pad, int step, double atBeat)
{
    if (pad < 0 || pad >= kMaxPads)
        return modulated (pad, atBeat);
    ModulatedEntry& e = modulatedCache[pad][step % kModulatedSlots];
    if (e.call != renderCalls || e.beat != atBeat)
        e = { renderCalls, atBeat, modulated (pad, atBeat) };
    return e.controls;
}

} // namespace vk

// The render stages, once for any x86-64 (or other) machine and once for AVX2 machines with fused
// multiply-add; render picks one set for the process at load time.
#define VK_ISA 0
#define VK_ISA_NS isaBaseline
#include "engine/Stages.inc"
#undef VK_ISA
#undef VK_ISA_NS

#if VK_AVX2_PATH
    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx2,fma,bmi,bmi2"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx2,fma,bmi,bmi2")
    #endif
    #define VK_ISA 1
    #define VK_ISA_NS isaAvx2
    #include "engine/Stages.inc"
    #undef VK_ISA
    #undef VK_ISA_NS
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif
#endif

namespace vk
{

namespace
{

// Decided once, before main, so that no render call waits on a first-use guard.
const bool kAvx2 = VK_AVX2_PATH && cpuHasAvx2();
// The instruction set render uses on an AVX2 machine: baseline when the AVX2 path is not built.
constexpr int kAvx2Isa = VK_AVX2_PATH ? 1 : 0;

} // namespace

void Engine::render (float* const* channels, int busCount, int numSamples) VK_NONBLOCKING
{
    // Without late hits the block is one span, as it always was.
    if (lateCount == 0)
    {
        renderSpan (channels, busCount, numSamples);
        return;
    }

    // Otherwise it is cut at each late hit's sample, the spans written at their place in the channels.
    int done = 0;
    const auto span = [&] (int length)
    {
        float* shifted[2 * kMaxBuses]{};
        const int buses = std::clamp (busCount, 0, kMaxBuses);
        for (int c = 0; channels != nullptr && c < 2 * buses; ++c)
            shifted[c] = channels[c] != nullptr ? channels[c] + done : nullptr;
        renderSpan (channels != nullptr ? shifted : nullptr, buses, length);
        done += length;
    };
    while (lateCount > 0 && done < numSamples)
    {
        // The earliest hit due; of two due at one sample, the one played first.
        int first = 0;
        for (int i = 1; i < lateCount; ++i)
            if (lateHits[i].due < lateHits[first].due)
                first = i;
        const int64_t wait = std::max<int64_t> (lateHits[first].due - clock, 0);
        if (wait >= numSamples - done)
            break;
        if (wait > 0)
            span ((int) wait);
        const LateHit hit = lateHits[first];
        for (int i = first + 1; i < lateCount; ++i)
            lateHits[i - 1] = lateHits[i];
        --lateCount;
        startHit (hit.note, hit.velocity);
    }
    if (done < numSamples)
        span (numSamples - done);
}

void Engine::renderSpan (float* const* channels, int busCount, int numSamples) VK_NONBLOCKING
{
    const ScopedFlushToZero noDenormals (denormalsFlushed);
    ++renderCalls; // the inputs may have changed since the last call: earlier modulated() results are stale
    // Two divisions in a chain, worked out again only when the tempo or the rate moves.
    if (!(tempo == beatsPerSampleOf[0] && sampleRate == beatsPerSampleOf[1]))
    {
        beatsPerSampleOf[0] = tempo;
        beatsPerSampleOf[1] = sampleRate;
        beatsPerSampleOf[2] = tempo / 60.0 / sampleRate;
    }
    const double beatsPerSample = beatsPerSampleOf[2];

    if (numSamples > 0 && activeMask != 0)
    {
        auto usable = [&] (int bus)
        {
            return channels != nullptr && bus >= 0 && bus < busCount && channels[2 * bus] != nullptr
                   && channels[2 * bus + 1] != nullptr;
        };
        // Each bus's channels, or bus 0's where it has none (a voice sent there plays on bus 0), looked up
        // once per call rather than once per voice.
        const int buses = std::clamp (busCount, 0, kMaxBuses);
        float* busLeft[kMaxBuses];
        float* busRight[kMaxBuses];
        for (int b = 0; b < buses; ++b)
        {
            const int to = usable (b) ? b : 0;
            busLeft[b] = usable (to) ? channels[2 * to] : nullptr;
            busRight[b] = usable (to) ? channels[2 * to + 1] : nullptr;
        }
        for (uint32_t live = activeMask; live != 0; live &= live - 1)
        {
            Voice& v = voices[std::countr_zero (live)];
            int b = (v.pad >= 0 && v.pad < kMaxPads) ? outputs[v.pad] : 0;
            float* left = nullptr;
            float* right = nullptr;
            if (b >= 0 && b < buses)
            {
                left = busLeft[b];
                right = busRight[b];
            }
            else
            {
                if (!usable (b))
                    b = 0;
                left = usable (b) ? channels[2 * b] : nullptr;
                right = usable (b) ? channels[2 * b + 1] : nullptr;
            }
            if (kAvx2)
                renderVoice<kAvx2Isa> (v, left, right, numSamples, beatsPerSample);
            else
                renderVoice<0> (v, left, right, numSamples, beatsPerSample);
            if (!v.active)
                activeMask &= ~(1u << (&v - voices));
        }
    }

    beat += numSamples * beatsPerSample;
    clock += numSamples;
    if (numSamples != meterSamples)
    {
        const double seconds = numSamples / sampleRate;
        for (int k = 0; k < kMaxPads; ++k)
            meterDecay[k] = (float) std::exp (-3.4538777 * seconds / padTails[k]);
        meterSamples = numSamples;
    }
    for (int k = 0; k < kMaxPads; ++k)
        if (padLevels[k] != 0.0f) // a silent meter stays silent
            padLevels[k] *= meterDecay[k];
}

} // namespace vk

#include "engine/TestSeams.inc"
