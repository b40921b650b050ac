// The layer filter and drive: the topology-preserving (trapezoidal) state-variable filter with its low-,
// high- and band-pass outputs; the cutoff sweep, with tan exact per sample or drawn straight between knots
// where the chord error is bounded; two layers' filters side by side; and the tanh drive.
// The helpers and types; the loops of each instruction set are in Filter.inc.
#pragma once

#include "Common.h"
#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace vk
{

namespace
{

// The filter with its updates written as increments of the states, which keeps the loop-carried chain
// short: band = h s1 + gh v, low = s2 + gh s1 + g^2 h v with v = in - s2. The state update as a 2 x 2 matrix
// on (s1, s2) plus the input's share: each new state waits on the old ones through one multiply and one
// add, with the other state's term and the input's summed beside them.
struct FilterCoefficients
{
    float h, a2, a3, e2, e3, f11, f22;

    static FilterCoefficients of (float g, float h, float k)
    {
        FilterCoefficients c;
        c.h = h;
        c.a2 = g * h;
        c.a3 = g * c.a2;
        c.e2 = 2.0f * c.a2;
        c.e3 = 2.0f * c.a3;
        c.f11 = 1.0f - 2.0f * g * (g + k) * h; // 2 h - 1, without the cancellation
        c.f22 = 1.0f - c.e3;
        return c;
    }
};

// One layer's filter over a run of samples of one channel, its coefficients worked out ahead: fixed, or a
// set per sample while the cutoff sweeps.
struct FilterRun
{
    float* buf;
    int count;
    int type;
    float k;
    float s1, s2;
    bool varying;
    FilterCoefficients fixed;
    float g[kChunk]; // tan(pi fc / sampleRate) of each sample while the cutoff sweeps
    float fixedG;    // the fixed cutoff's g, for the pair's low output
};

// The coefficients of g and the damping k.
VK_MATH FilterCoefficients coefficientsOf (float g, float k)
{
    return FilterCoefficients::of (g, 1.0f / (1.0f + g * (g + k)), k);
}

// One sample through the filter: the states move on and the response's output comes back.
inline float filterStep (const FilterCoefficients& c, float in, float& s1, float& s2, int type, float k)
{
    const float v = in - s2;
    const float band = c.h * s1 + c.a2 * v;
    const float low = s2 + (c.a2 * s1 + c.a3 * v);
    const float n1 = c.f11 * s1 + (c.e2 * in - c.e2 * s2);
    const float n2 = c.f22 * s2 + (c.e2 * s1 + c.e3 * in);
    s1 = n1;
    s2 = n2;
    return type == filterLowPass ? low : (type == filterHighPass ? in - k * band - low : k * band);
}

// Calls f with the run's coefficients as a function of the sample index: fixed ones stay in registers.
template <class F>
inline void withCoefficients (const FilterRun& r, F&& f)
{
    if (r.varying)
        f ([&r] (int i) { return coefficientsOf (r.g[i], r.k); });
    else
    {
        const FilterCoefficients c = r.fixed;
        f ([c] (int) { return c; });
    }
}

// e^u for the sweep: the loops' float approximation, or the library's in double.
VK_MATH float sweepExp (float a) { return dsp::exp (a); }
inline double sweepExp (double a) { return std::exp (a); }

// The cutoff's sweep before its limits, fc = cutoff + (filterStart - cutoff) e^u at the sweep's phase
// u = -3 x / filterTime: the one place its shape is written, in float for the loops and in double for a
// fixed cutoff, with its derivatives beside it for the knots' error bound (a test holds them to the
// formula's own, so a new shape has to bring its own).
struct CutoffSweep
{
    double cut, span, rate; // rate: the phase per second of layer time, 0 without a sweep

    static CutoffSweep of (const Layer& l)
    {
        const double cut = l.cutoff;
        return { cut, (double) l.filterStart - cut, l.filterTime > 0.0f ? -3.0 / (double) l.filterTime : 0.0 };
    }
    VK_MATH double phase (double x) const { return x * rate; }
    template <class T>
    VK_MATH T cutoff (T u) const
    {
        return T (cut) + T (span) * sweepExp (u);
    }
    // |dfc/dx| and |d^2 fc/dx^2| where the sweep has reached fc.
    double slope (double fc) const { return std::abs (rate) * std::abs (fc - cut); }
    double curve (double fc) const { return std::abs (rate) * slope (fc); }
    // Whether the sweep still moves the cutoff by more than float rounding at phase u.
    bool moving (double u) const
    {
        return rate != 0.0 && span != 0.0
               && std::abs (span) * sweepExp ((float) std::max (kExponentFloor, u)) > 1e-7 * cut;
    }
};

template <class At>
inline void filterSamples (FilterRun& r, int from, At at)
{
    float s1 = r.s1, s2 = r.s2;
    for (int i = from; i < r.count; ++i)
        r.buf[i] = filterStep (at (i), r.buf[i], s1, s2, r.type, r.k);
    r.s1 = s1;
    r.s2 = s2;
}

} // namespace

} // namespace vk
