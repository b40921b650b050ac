// Crush, a sample-and-hold bit crusher: the CRUSH control's hold length and quantiser step, the clock that
// ticks every hold samples, where that clock runs, and the rounding to the step.
#pragma once

#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace vk::crush
{

// CRUSH k in [0, 1]: a hold of 15 k^2 + 1 samples and a step of 2 * 2^-(16 - 12 k), off (0) at 0.001 or less.
inline float holdOf (float k) { return 15.0f * k * k + 1.0f; }
inline float stepOf (float k) { return k > 0.001f ? (float) (2.0 * std::exp2 (-(16.0 - 12.0 * (double) k))) : 0.0f; }

// One sample of the clock: heldFrom[i] = 1 + the index of the latest tick so far in the chunk, or 0.
VK_MATH void clock (float& counter, float hold, int& from, int* heldFrom, int i)
{
    counter += 1.0f;
    const bool tick = counter >= hold;
    counter -= tick ? hold : 0.0f;
    from = tick ? i + 1 : from;
    heldFrom[i] = from;
}

// Where a chunk's clock runs. It ticks only over crushing stretches, each with its own hold. When the alien
// effect is on and every stretch crushes with one hold, the effect's first channel runs it beside its own
// recursions (a chain that would otherwise run alone); otherwise runAlone does, before the effect.
struct ClockPlace
{
    bool any;     // some stretch crushes
    bool inAlien; // the alien effect runs the clock
};

template <typename Stretch>
VK_MATH ClockPlace placeClock (const Stretch* stretches, int count, bool alienOn)
{
    bool any = false, alike = true;
    for (int s = 0; s < count; ++s)
    {
        const Stretch& st = stretches[s];
        any |= st.crushStep > 0.0f;
        alike &= st.crushStep > 0.0f && st.crushHold == stretches[0].crushHold;
    }
    return { any, alienOn && alike };
}

// The clock on its own over the crushing stretches of a chunk, from counter (which it leaves for the next).
template <typename Stretch>
VK_MATH void runAlone (float& counter, const Stretch* stretches, int count, int* heldFrom)
{
    int from = 0;
    for (int s = 0; s < count; ++s)
        if (const Stretch& st = stretches[s]; st.crushStep > 0.0f)
            for (int i = st.start; i < st.end; ++i)
                clock (counter, st.crushHold, from, heldFrom, i);
}

// A sample rounded to the nearest multiple of step, halves towards zero.
VK_MATH float quantise (float x, float step)
{
    const float r = x / step;
    const float sign = r > 0.0f ? 1.0f : (r < 0.0f ? -1.0f : 0.0f);
    const float q = r + 0.49999997f * sign;
    return std::trunc (q) * step;
}

} // namespace vk::crush
