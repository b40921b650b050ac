// The alien effect: an envelope follower, the allpass Hilbert pair (two chains of four second-order allpass
// sections, in their four-back form), a single-sideband frequency shift, two feedback comb lines with
// linear interpolation, the dry and wet mix, ring modulation and a soft limit.
// The helpers and types; the loops of each instruction set are in Alien.inc.
#pragma once

#include "Common.h"
#include "DspMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vk
{

namespace
{

// The allpass coefficients of the Hilbert pair's I and Q chains, each section y[n] = a (x[n] + y[n-2]) - x[n-2].
constexpr float kHilbertI[4] = { 0.4794009f, 0.8762185f, 0.97659755f, 0.9974992f };
constexpr float kHilbertQ[4] = { 0.1617585f, 0.7330289f, 0.94534963f, 0.99059916f };

// The soft limit's level L = 1.12 env + 0.000001 from the envelope follower; its knee is 0.8 L.
VK_MATH float limitOf (float env) { return 1.12f * env + 0.000001f; }

// The alien effect's per-sample rotations over a chunk, shared by both channels.
struct AlienPhasors
{
    float cosShift[kChunk], sinShift[kChunk];
    float ringGain[kChunk]; // set only over stretches whose ring is on
};

// The dry and wet gains of the alien mix.
struct AlienMix
{
    float dry, wet;
};

// The plain form of phasorRuns (below) for one run: cos and sin of 2 pi (phase + i inc) for i < m.
inline void phasorScalar (double phase, double inc, int m, float* cosOut, float* sinOut)
{
    for (int i = 0; i < m; ++i)
    {
        const double angle = 2.0 * M_PI * (phase + i * inc);
        if (cosOut != nullptr)
            cosOut[i] = (float) std::cos (angle);
        sinOut[i] = (float) std::sin (angle);
    }
}

// cos and sin of 2 pi (phase[r] + i inc[r]) for i < m (up to the next multiple of 8), for each run r:
// the exact rotation one step before every eighth sample times the rotation by 1..8 steps. Only the
// rotations by 1..4 steps and the group starts go through the series, all runs' angles side by side;
// 5..8 steps are products of those. No rounding builds up from one sample to the next. cosOut[r] may be
// null.
inline void phasorRuns (int runs, const double* phase, const double* inc, int m, float* const* cosOut,
                        float* const* sinOut)
{
    if constexpr (kScalarForms)
    {
        for (int r = 0; r < runs; ++r)
            phasorScalar (phase[r], inc[r], m, cosOut[r], sinOut[r]);
        return;
    }
    // Phases reduced to [-0.5, 0.5] in double by rounding to the nearest whole number with the
    // 1.5 * 2^52 shift (plain adds).
    constexpr double kRound = 6755399441055744.0;
    auto reduced = [] (double x) { return (float) (x - ((x + kRound) - kRound)); };
    // Two runs over a whole chunk, or a shift and a ring run for each span of a chunk.
    constexpr int kMaxAngles =
        std::max (2 * (4 + kChunk / 8), 2 * (kChunk / Engine::kControlInterval) * (4 + Engine::kControlInterval / 8));
    const int groups = (m + 7) / 8;
    alignas (32) float turns[kMaxAngles], s[kMaxAngles], c[kMaxAngles];
    for (int r = 0; r < runs; ++r)
        for (int k = 0; k < 4; ++k)
            turns[4 * r + k] = reduced ((double) (k + 1) * inc[r]);
    for (int r = 0; r < runs; ++r)
        for (int j = 0; j < groups; ++j)
            turns[4 * runs + groups * r + j] = reduced (phase[r] + (double) (8 * j - 1) * inc[r]);
    const int used = runs * (4 + groups), count = (used + 7) & ~7;
    for (int i = used; i < count; ++i)
        turns[i] = 0.0f;
    for (int i = 0; i < count; ++i)
        s[i] = dsp::sinCycles (turns[i]);
    for (int i = 0; i < count; ++i)
        c[i] = dsp::cosCycles (turns[i]);

    for (int r = 0; r < runs; ++r)
    {
        Float4 c1, s1;
        std::memcpy (&c1, c + 4 * r, sizeof c1);
        std::memcpy (&s1, s + 4 * r, sizeof s1);
        const Float4 c5 = c1[3] * c1 - s1[3] * s1, s5 = s1[3] * c1 + c1[3] * s1;
        const float* gc = c + 4 * runs + groups * r;
        const float* gs = s + 4 * runs + groups * r;
        for (int j = 0; j < groups; ++j)
        {
            if (cosOut[r] != nullptr)
            {
                const Float4 lo = gc[j] * c1 - gs[j] * s1, hi = gc[j] * c5 - gs[j] * s5;
                std::memcpy (cosOut[r] + 8 * j, &lo, sizeof lo);
                std::memcpy (cosOut[r] + 8 * j + 4, &hi, sizeof hi);
            }
            const Float4 lo = gs[j] * c1 + gc[j] * s1, hi = gs[j] * c5 + gc[j] * s5;
            std::memcpy (sinOut[r] + 8 * j, &lo, sizeof lo);
            std::memcpy (sinOut[r] + 8 * j + 4, &hi, sizeof hi);
        }
    }
}

// The plain form of combLine (below): each sample reads the line `delay` samples behind its write, linearly
// interpolated, and writes a = read g + s.
inline void combLineScalar (float* line, float delay, float g, const float* s, float* out, int write, int m)
{
    constexpr int kMask = Engine::kAlienLine - 1;
    // write - delay lies `frac` past index write - back.
    const int whole = (int) delay;
    const float part = delay - (float) whole;
    const int back = part > 0.0f ? whole + 1 : whole;
    const float frac = part > 0.0f ? 1.0f - part : 0.0f;
    for (int n = 0; n < m; ++n)
    {
        const int w = (write + n) & kMask;
        const int r = (w - back) & kMask;
        const float a = (line[r] * (1.0f - frac) + line[(r + 1) & kMask] * frac) * g + s[n];
        line[w] = a;
        out[n] = a;
    }
}

// One comb line over a chunk: out[n] = line(write + n - delay) g + s[n], stored at write + n. The two taps of
// a read lie `back` and `back` - 1 samples behind its write, so a run of up to `back` - 1 samples reads
// nothing the run itself writes, and its taps (consecutive, the delay being fixed) are read in one pass
// that vectorises. The fraction comes from the delay alone, the same for every sample.
inline void combLine (float* line, float delay, float g, const float* s, float* out, int write, int m)
{
    if constexpr (kScalarForms)
        return combLineScalar (line, delay, g, s, out, write, m);
    constexpr int kMask = Engine::kAlienLine - 1;
    const int whole = (int) delay; // at least 2
    const float part = delay - (float) whole;
    // write - delay = (write - back) + frac
    const int back = part > 0.0f ? whole + 1 : whole;
    const float frac = part > 0.0f ? 1.0f - part : 0.0f;
    const float rest = 1.0f - frac;
    const int run = back - 1;
    for (int n = 0; n < m;)
    {
        const int w = (write + n) & kMask;
        const int r = (write + n - back) & kMask;
        const int len = std::min ({ m - n, run, Engine::kAlienLine - w, kMask - r });
        if (len <= 0)
        {
            // The second tap wraps round to the start of the line.
            const float a = (line[kMask] * rest + line[0] * frac) * g + s[n];
            line[w] = a;
            out[n++] = a;
            continue;
        }
        const float* tap = line + r;
        float* to = line + w;
        // The run reads nothing it writes, which the compiler cannot see for itself.
#if defined(__GNUC__) && !defined(__clang__)
    #pragma GCC ivdep
#endif
        for (int k = 0; k < len; ++k)
        {
            const float y = (tap[k] * rest + tap[k + 1] * frac) * g + s[n + k];
            out[n + k] = y;
            to[k] = y;
        }
        n += len;
    }
}

// Lane picks for the alien allpass cascade, whose vectors hold four samples of the I chain, then four of
// the Q chain; a pick takes lanes 0-7 from the older vector and 8-15 from the newer one. Macros rather than
// functions, as a function passing eight lanes by value would change the calling convention between the
// baseline and the AVX2 builds.
// Samples n-2 ... n+1 from the old and new fours:
#define VK_BACK2(old, x) __builtin_shufflevector (old, x, 2, 3, 8, 9, 6, 7, 12, 13)
// the history moved on by one sample:
#define VK_SHIFT_IN(old, x) __builtin_shufflevector (old, x, 1, 2, 3, 8, 5, 6, 7, 12)
// sample n-2 of each chain, across its lanes.
#define VK_AT2(h) __builtin_shufflevector (h, h, 2, 2, 2, 2, 6, 6, 6, 6)

} // namespace

} // namespace vk
