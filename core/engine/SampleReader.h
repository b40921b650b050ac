// The sample reader: a read position in source frames stepped by the pitch ratio, and 4-point, 3rd-order
// Hermite interpolation of one or two channels; a file read one frame per output sample is copied, since
// the interpolation at a whole position gives the frame itself. A lone plain sample layer plays straight
// into the bus.
// The helpers and types; the loops of each instruction set are in SampleReader.inc.
#pragma once

#include "Common.h"

#include <algorithm>
#include <atomic>

namespace vk
{

namespace
{

// Whether a whole chunk read from `pos` stays far from both ends of the file, so that no read needs a
// bounds check. Samples stream from memory, so the next chunk's lines are asked for meanwhile.
inline bool readsInside (const Sample& s, double pos, double step)
{
    const auto frames = (int64_t) s.left.size();
    const auto framesRight = (int64_t) s.right.size();
    const bool inside =
        pos >= 1.0 && pos + step * kChunk + 3.0 < (double) (s.isStereo() ? std::min (frames, framesRight) : frames);
    if (inside)
    {
        const auto ahead = (int64_t) (pos + step * kChunk);
        for (int64_t off = 0; off < kChunk + 16 && ahead + off < frames; off += 16)
        {
            __builtin_prefetch (s.left.data() + ahead + off);
            if (ahead + off < framesRight)
                __builtin_prefetch (s.right.data() + ahead + off);
        }
    }
    return inside;
}

inline float sampleAt (const float* data, int64_t frames, int64_t i) { return (i < 0 || i >= frames) ? 0.0f : data[i]; }

// The 4-point Hermite interpolation y0 + f (c1 + f (c2 + f c3)) regrouped as weights of the four points:
// they depend on the fraction alone, so both channels share them and no sum waits on a long chain. T is a
// float, or four lanes of fractions.
template <class T>
struct HermiteWeightsOf
{
    T m1, p0, p1, p2;
    explicit HermiteWeightsOf (T f)
    {
        const T f2 = f * f;
        m1 = f * (-0.5f + f * (1.0f - 0.5f * f));
        p0 = 1.0f + f2 * (-2.5f + 1.5f * f);
        p1 = f * (0.5f + f * (2.0f - 1.5f * f));
        p2 = f2 * (-0.5f + 0.5f * f);
    }
};

using HermiteWeights = HermiteWeightsOf<float>;

// Interpolates at y[1] + f from y[0..3].
inline float hermite4 (const float* y, const HermiteWeights& w)
{
    return (y[0] * w.m1 + y[1] * w.p0) + (y[2] * w.p1 + y[3] * w.p2);
}

inline float hermite (const float* data, int64_t frames, int64_t i, float f)
{
    float ym1, y0, y1, y2;
    if (i >= 1 && i + 2 < frames)
    {
        ym1 = data[i - 1];
        y0 = data[i];
        y1 = data[i + 1];
        y2 = data[i + 2];
    }
    else
    {
        ym1 = sampleAt (data, frames, i - 1);
        y0 = sampleAt (data, frames, i);
        y1 = sampleAt (data, frames, i + 1);
        y2 = sampleAt (data, frames, i + 2);
    }
    const float c1 = (y1 - ym1) * 0.5f;
    const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - y2 * 0.5f;
    const float c3 = 1.5f * (y0 - y1) + (y2 - ym1) * 0.5f;
    return y0 + f * (c1 + f * (c2 + f * c3));
}

// Whether reads of one whole frame per output sample are copied (below): cleared only by a test, which
// renders both ways. Written by the test between renders, read by the render.
std::atomic<bool> copyAtUnitStep{ true };

// Whether a read steps one whole frame per output sample (the pitch ratio exactly 1 and the file at the
// engine's rate) from a whole position: then the Hermite weights are 1 for y[i] and 0 for the others, and a
// copy gives the same values.
inline bool unitStep (double pos, double step)
{
    return step == 1.0 && pos == (double) (int64_t) pos && copyAtUnitStep.load (std::memory_order_relaxed);
}

// A file's rate over the engine's, (double) rate / sampleRate: exactly 1 for a file at the engine's rate,
// without the division, which would otherwise sit in the chain of every chunk's first decision.
inline double fileRateRatio (const Sample& s, double sampleRate)
{
    return (double) s.rate == sampleRate ? 1.0 : (double) s.rate / sampleRate;
}

// Whether the next chunk of a voice whose hit allows a plain copy (copyFixed) is one, which needs neither the
// voice's ages nor its choke gains: one whole frame per output sample, a voice never choked (its gain exactly
// 1, so leaving out the products by it changes no bit). What the hit fixed is not asked again; what a choke,
// the file's end or the read position moves is.
inline bool plainSampleCopy (const Engine::Voice& v, double sampleRate)
{
    if (v.state[0].ended || v.choked || v.chokeGain != 1.0f)
        return false;
    const double step = (double) v.rateTarget * fileRateRatio (*v.layerSamples[0], sampleRate);
    return unitStep (v.state[0].readPos, step);
}

// The plain form of addSampleCopy (below): out += gain (h frame), frame by frame (h null: gains of 1); a
// one-channel file (right null) gives its left frames to both outputs.
inline void addSampleCopyScalar (const float* left, const float* right, const float* h, int n, float gainLeft,
                                 float gainRight, float* outLeft, float* outRight)
{
    const float* r = right != nullptr ? right : left;
    if (h == nullptr)
        for (int i = 0; i < n; ++i)
        {
            outLeft[i] += gainLeft * left[i];
            outRight[i] += gainRight * r[i];
        }
    else
        for (int i = 0; i < n; ++i)
        {
            outLeft[i] += gainLeft * (h[i] * left[i]);
            outRight[i] += gainRight * (h[i] * r[i]);
        }
}

// The plain form of addHermiteRun (below): frame at[i] + frac[i] of each channel interpolated from the four
// frames around it, then out += gain (h value). Every read is inside the data.
inline void addHermiteRunScalar (const float* left, const float* right, const int* at, const float* frac,
                                 const float* h, int n, float gainLeft, float gainRight, float* outLeft,
                                 float* outRight)
{
    for (int i = 0; i < n; ++i)
    {
        const HermiteWeights hw (frac[i]);
        const float vl = hermite4 (left + at[i] - 1, hw);
        const float vr = right != nullptr ? hermite4 (right + at[i] - 1, hw) : vl;
        outLeft[i] += gainLeft * (h[i] * vl);
        outRight[i] += gainRight * (h[i] * vr);
    }
}

} // namespace

} // namespace vk
