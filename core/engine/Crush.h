// Crush, a sample-and-hold bit crusher: the CRUSH control's hold length and quantiser step, the clock that
// ticks every hold samples, and the rounding to the step. The render decides where the clock runs (beside the
// alien effect's recursions when it can); everything it computes is here.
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

// A sample rounded to the nearest multiple of step, halves towards zero.
VK_MATH float quantise (float x, float step)
{
    const float r = x / step;
    const float sign = r > 0.0f ? 1.0f : (r < 0.0f ? -1.0f : 0.0f);
    const float q = r + 0.49999997f * sign;
    return std::trunc (q) * step;
}

} // namespace vk::crush
