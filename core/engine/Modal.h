// Modal resonators: a sum of exponentially decaying sines sum_i g_i e^(x ln(0.001) / T_i) sin(2 pi phi_i),
// normalised by the sum of the gains. Over a steady run each mode is a complex phasor started from its
// exact phase and level and turned by a fixed complex factor, eight samples a step.
// The helpers and types; the loops of each instruction set are in Modal.inc.
#pragma once

#include "Common.h"

#include <cmath>

namespace vk
{

namespace
{

// One mode of a steady modal layer over a run of samples: its exact phase and per-sample increment, and its
// level's exponent at the first sample and per sample.
struct ModeRun
{
    int mode;
    double phase, inc;
    float exponent0, exponentStep, gain;
};

// One stretch of a steady modal chunk, samples k0 to k1, with its audible modes. The stretches of a call follow
// each other: each mode's phase and level at a stretch's start are those the stretch before it reached.
struct ModeStretch
{
    int k0, k1, count;
    ModeRun runs[kMaxModes];
};

// The plain form of addModes (below): out[k] += gain e^(exponent0 + k exponentStep) sin(2 pi (phase + k inc)).
inline void addModesScalar (float* out, int n, const ModeRun* runs, int count)
{
    for (int r = 0; r < count; ++r)
        for (int k = 0; k < n; ++k)
        {
            const ModeRun& run = runs[r];
            const double level = std::exp ((double) run.exponent0 + k * (double) run.exponentStep);
            out[k] += (float) (run.gain * level * std::sin (2.0 * M_PI * (run.phase + k * run.inc)));
        }
}

inline void addModesScalar (float* out, const ModeStretch* stretches, int stretchCount)
{
    for (int s = 0; s < stretchCount; ++s)
    {
        const ModeStretch& st = stretches[s];
        addModesScalar (out + st.k0, st.k1 - st.k0, st.runs, st.count);
    }
}

// Whether a stretch plays the same modes as the one before it, so that their phasors carry on.
inline bool sameModes (const ModeStretch& a, const ModeStretch& b)
{
    if (a.count != b.count)
        return false;
    for (int r = 0; r < a.count; ++r)
        if (a.runs[r].mode != b.runs[r].mode || a.runs[r].gain != b.runs[r].gain
            || a.runs[r].exponentStep != b.runs[r].exponentStep)
            return false;
    return true;
}

} // namespace

} // namespace vk
