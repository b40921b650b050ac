// Rendering: Engine::render runs each active voice through the stages of core/engine/ (engine/Stages.h lists
// them), in chunks of up to 128 samples; an LFO-modulated voice takes new controls every 32 samples within
// them. Every decision that changes what happens next (an envelope's segment, an envelope giving up and
// with it the noise draws, the crush clock, a voice's end) is taken exactly as the formulas state it, in
// double precision; the continuous parts (phases, envelopes, filters, the alien effect) use closed forms and
// the float approximations of DspMath.h in loops the compiler can vectorise.
#include "CpuFeatures.h"
#include "DspMath.h"
#include "Engine.h"
#include "engine/StageForms.h"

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

// The helpers and types of every stage.
#include "engine/Stages.h"

namespace vk
{

PadControls Engine::movedAt (int pad, int step, double atBeat)
{
    if (pad < 0 || pad >= kMaxPads)
        return moved (pad, atBeat);
    MovedEntry& e = movedCache[pad][step % kMovedSlots];
    if (e.call != renderCalls || e.beat != atBeat)
        e = { renderCalls, atBeat, moved (pad, atBeat) };
    return e.controls;
}

} // namespace vk

// The render stages, once for any x86-64 (or other) machine and once for AVX2 machines with fused
// multiply-add; render picks one set for the process at load time.
#define VK_ISA 0
#define VK_ISA_NS isaBaseline
#include "engine/Stages.h"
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
    #include "engine/Stages.h"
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
    ++renderCalls; // the inputs may have changed since the last call: earlier moved() results are stale
    const double beatsPerSample = tempo / 60.0 / sampleRate;

    if (numSamples > 0)
    {
        for (uint32_t live = activeMask; live != 0; live &= live - 1)
        {
            Voice& v = voices[std::countr_zero (live)];
            int b = (v.pad >= 0 && v.pad < kMaxPads) ? outputs[v.pad] : 0;
            auto usable = [&] (int bus)
            {
                return channels != nullptr && bus >= 0 && bus < busCount && channels[2 * bus] != nullptr
                       && channels[2 * bus + 1] != nullptr;
            };
            if (!usable (b))
                b = 0;
            float* left = usable (b) ? channels[2 * b] : nullptr;
            float* right = usable (b) ? channels[2 * b + 1] : nullptr;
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

float Engine::filterAndDrive (Voice& v, int j, float in, double x, int channel)
{
    return kAvx2 ? filterAndDriveAt<kAvx2Isa> (v, j, in, x, channel) : filterAndDriveAt<0> (v, j, in, x, channel);
}

float Engine::layerSample (Voice& v, int j, double age, float* right)
{
    return kAvx2 ? layerSampleAt<kAvx2Isa> (v, j, age, right) : layerSampleAt<0> (v, j, age, right);
}

} // namespace vk

namespace vk
{

namespace
{

// The filter's set-up and runs in the instruction set render uses here.
bool prepareFilterAt (const Layer& l, double sr, float* buf, const double* xs, int count, float s1, float s2,
                      FilterRun& r)
{
#if VK_AVX2_PATH
    if (kAvx2)
        return isaAvx2::prepareFilter (l, sr, buf, xs, count, s1, s2, r);
#endif
    return isaBaseline::prepareFilter (l, sr, buf, xs, count, s1, s2, r);
}

void runFiltersAt (FilterRun& a, FilterRun* b)
{
#if VK_AVX2_PATH
    if (kAvx2)
        return isaAvx2::runFilters (a, b);
#endif
    isaBaseline::runFilters (a, b);
}

} // namespace

} // namespace vk

namespace vk::stageForms
{

void noise (Form form, uint32_t& rng, float* out, int n)
{
    if (form == Form::scalar)
        drawNoiseScalar (rng, out, n);
#if VK_AVX2_PATH
    else if (kAvx2)
        isaAvx2::drawNoise (rng, out, n);
#endif
    else
        isaBaseline::drawNoise (rng, out, n);
}

int ages (Form form, double& age, double dt, double length, int count, double* out, bool& ends)
{
    if (form == Form::vector)
        return fillAges (age, dt, length, count, out, ends);
    for (int i = 0; i < count; ++i)
    {
        out[i] = age;
        age += dt;
        if (age > length)
        {
            ends = true;
            return i + 1;
        }
    }
    return count;
}

int agesCounted (double& age, double dt, double length, int count, bool& ends)
{
    return fillAges<false> (age, dt, length, count, nullptr, ends);
}

void pink (Form form, float* b, const float* white, int n, float* out)
{
    if (form == Form::scalar)
        pinkScalar (b, white, n, out);
#if VK_AVX2_PATH
    else if (kAvx2)
        isaAvx2::pinkNoiseAlone (b, white, n, out);
#endif
    else
        isaBaseline::pinkNoiseAlone (b, white, n, out);
}

void modes (Form form, float* out, const int* first, int stretches, const double* phase, const double* inc,
            const float* exponent0, const float* exponentStep, const float* gain, int count)
{
    // Each mode's exact phase and exponent at every stretch's start, as a modal layer works them out.
    ModeStretch runs[kChunk / Engine::kControlInterval];
    double at[kMaxModes];
    std::copy_n (phase, count, at);
    for (int s = 0; s < stretches; ++s)
    {
        ModeStretch& st = runs[s];
        st.k0 = first[s];
        st.k1 = first[s + 1];
        st.count = 0;
        for (int r = 0; r < count; ++r)
        {
            const double i = inc[s * kMaxModes + r];
            if (i >= 0.0)
                st.runs[st.count++] = {
                    r, at[r], i, exponent0[r] + (float) st.k0 * exponentStep[r], exponentStep[r], gain[r]
                };
            const double p = at[r] + (double) (st.k1 - st.k0) * i;
            at[r] = p - std::floor (p);
        }
    }
    if (form == Form::scalar)
        addModesScalar (out, runs, stretches);
#if VK_AVX2_PATH
    else if (kAvx2)
        isaAvx2::addModes (out, runs, stretches);
#endif
    else
        isaBaseline::addModes (out, runs, stretches);
}

void modes (Form form, float* out, int n, const double* phase, const double* inc, const float* exponent0,
            const float* exponentStep, const float* gain, int count)
{
    const int first[] = { 0, n };
    modes (form, out, first, 1, phase, inc, exponent0, exponentStep, gain, count);
}

void phasor (Form form, double phase, double inc, int m, float* cosOut, float* sinOut)
{
    if (form == Form::scalar)
        phasorScalar (phase, inc, m, cosOut, sinOut);
    else
        phasorRuns (1, &phase, &inc, m, &cosOut, &sinOut);
}

void comb (Form form, float* line, float delay, float g, const float* s, float* out, int write, int m)
{
    if (form == Form::scalar)
        combLineScalar (line, delay, g, s, out, write, m);
    else
        combLine (line, delay, g, s, out, write, m);
}

void sweepGains (Form form, const Layer& l, double sampleRate, const double* xs, int count, float* g)
{
    const CutoffSweep sweep = CutoffSweep::of (l);
    const bool knots = form == Form::vector;
#if VK_AVX2_PATH
    if (kAvx2)
        return isaAvx2::sweepGains (sweep, (double) l.q, sampleRate, xs, count, knots, g);
#endif
    isaBaseline::sweepGains (sweep, (double) l.q, sampleRate, xs, count, knots, g);
}

double sweptCutoff (const Layer& l, double x)
{
    const CutoffSweep sweep = CutoffSweep::of (l);
    return sweep.cutoff (sweep.phase (x));
}

void sweepDerivatives (const Layer& l, double x, double& slope, double& curve)
{
    const CutoffSweep sweep = CutoffSweep::of (l);
    const double fc = sweep.cutoff (sweep.phase (x));
    slope = sweep.slope (fc);
    curve = sweep.curve (fc);
}

void filterPair (Form form, const Layer& a, const Layer& b, double sampleRate, const double* xs, float* buf, int n,
                 float* s)
{
    FilterRun runs[2];
    const Layer* layers[2] = { &a, &b };
    bool ready[2];
    for (int q = 0; q < 2; ++q)
        ready[q] = prepareFilterAt (*layers[q], sampleRate, buf + q * n, xs, n, s[2 * q], s[2 * q + 1], runs[q]);
    if (form == Form::vector && ready[0] && ready[1])
        runFiltersAt (runs[0], &runs[1]);
    else
        for (int q = 0; q < 2; ++q)
            if (ready[q])
                runFiltersAt (runs[q], nullptr);
    for (int q = 0; q < 2; ++q)
        if (ready[q])
        {
            s[2 * q] = runs[q].s1;
            s[2 * q + 1] = runs[q].s2;
        }
}

void sampleCopy (Form form, const float* left, const float* right, const float* h, int n, float gainLeft,
                 float gainRight, float* outLeft, float* outRight)
{
    if (form == Form::scalar)
        addSampleCopyScalar (left, right, h, n, gainLeft, gainRight, outLeft, outRight);
#if VK_AVX2_PATH
    else if (kAvx2)
        isaAvx2::addSampleCopy (left, right, h, n, gainLeft, gainRight, outLeft, outRight);
#endif
    else
        isaBaseline::addSampleCopy (left, right, h, n, gainLeft, gainRight, outLeft, outRight);
}

void sampleHermite (Form form, const float* left, const float* right, const int* at, const float* frac, const float* h,
                    int n, float gainLeft, float gainRight, float* outLeft, float* outRight)
{
    if (form == Form::scalar)
        addHermiteRunScalar (left, right, at, frac, h, n, gainLeft, gainRight, outLeft, outRight);
#if VK_AVX2_PATH
    else if (kAvx2)
        isaAvx2::addHermiteRun (left, right, at, frac, h, n, gainLeft, gainRight, outLeft, outRight);
#endif
    else
        isaBaseline::addHermiteRun (left, right, at, frac, h, n, gainLeft, gainRight, outLeft, outRight);
}

bool fusesMultiplyAdd() { return VK_AVX2_PATH && kAvx2; }

void copySamplesAtUnitStep (bool copy) { copyAtUnitStep.store (copy, std::memory_order_relaxed); }

} // namespace vk::stageForms
