// The voice effects after the layer sum, stretch by stretch of the voice's controls: smoothed amplitude,
// pan and tone coefficients, the crush clock, the alien effect, the tone filters (state-variable, with
// Butterworth damping), tanh drive and crush quantisation.
// The helpers and types; the loops of each instruction set are in VoiceEffects.inc.
#pragma once

#include "Alien.h"
#include "Common.h"

#include <algorithm>
#include <cmath>

namespace vk
{

namespace
{

// A stretch [start, end) of a chunk over which the voice's effect parameters hold: the whole chunk, or one
// span of an LFO-modulated voice.
struct EffectStretch
{
    int start, end;
    float drive, crushHold, crushStep;
    ToneMode toneMode;
    float toneG;
    float shift, delayA, delayB, feedback, ring, ringFreq;
    AlienMix mix;

    static EffectStretch of (const Engine::Voice& v, int start, int end)
    {
        const float g = v.alienFeedback, w = v.alienW;
        const AlienMix mix{ 1.0f - 0.35f * w, std::sqrt (std::max (0.0f, 1.0f - g * g)) * 0.5f * 1.4f * w };
        return { start,        end,           v.drive,       v.crushHold,     v.crushStep, v.toneMode,      v.toneG,
                 v.alienShift, v.alienDelayA, v.alienDelayB, v.alienFeedback, v.alienRing, v.alienRingFreq, mix };
    }
};

// The stretches joined into runs of consecutive ones whose key is the same: a stage whose parameter stays
// put across an LFO-modulated voice's spans goes over each run in one loop. Each run takes its first
// stretch's parameters and reaches to its last stretch's end; returns the number of runs.
template <class Key>
inline int runsOf (const EffectStretch* stretches, int count, Key key, EffectStretch* runs)
{
    int n = 0;
    for (int s = 0; s < count; ++n)
    {
        int e = s + 1;
        while (e < count && key (stretches[e]) == key (stretches[s]))
            ++e;
        runs[n] = stretches[s];
        runs[n].end = stretches[e - 1].end;
        s = e;
    }
    return n;
}

// The tone filters' state-variable form with damping sqrt 2: h of a coefficient g, and one step.
inline float toneH (float g) { return 1.0f / (1.0f + g * (g + kSqrt2f)); }
inline void toneStep (float g, float h, float& s1, float& s2, float in, float& band, float& low)
{
    band = h * (s1 + g * (in - s2));
    low = s2 + g * band;
    s1 = 2.0f * band - s1;
    s2 = 2.0f * low - s2;
}

} // namespace

} // namespace vk
