// The LFO rule, the one the engine plays and the screen's modulation marks show.
#pragma once

#include "Controls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vk
{

// An LFO's value at a beat position, -1 to 1: shape in kLfoShapes order, rate an index into kLfoRates.
inline double lfoValue (int shape, int rate, double atBeat)
{
    const double period = kLfoRates[std::clamp (rate, 0, kNumLfoRates - 1)].beats;
    // The nudge keeps a beat that falls on a cycle's start in that cycle despite the division's rounding.
    const double phase = atBeat / period + 0.000000001;
    const double cycle = std::floor (phase);
    const double phi = phase - cycle;
    switch (shape)
    {
        case lfoTri:
            return phi < 0.25 ? 4.0 * phi : (phi < 0.75 ? 2.0 - 4.0 * phi : 4.0 * phi - 4.0);
        case lfoRise:
            return 2.0 * phi - 1.0;
        case lfoFall:
            return 1.0 - 2.0 * phi;
        case lfoSquare:
            return phi < 0.5 ? 1.0 : -1.0;
        case lfoRandom:
        {
            // One value per cycle, hashed from the cycle's number.
            const uint32_t n = (uint32_t) (int64_t) cycle;
            uint32_t h = 0x7f4a7c15u + n * 0x9e3779b9u;
            h ^= h >> 16;
            h *= 0x7feb352du;
            h ^= h >> 15;
            h *= 0x846ca68bu;
            return (double) ((h >> 8) ^ (h >> 24)) * (1.0 / 8388608.0) - 1.0;
        }
        default: // lfoSine
            return std::sin (2.0 * std::numbers::pi * phi);
    }
}

// A control's value m moved by one LFO of value w and depth, by the control's rule in kControls.
inline float lfoMove (int control, float m, double w, double depth)
{
    const ControlRow& row = kControls[control];
    const double x = m, dw = depth * w;
    double r = x;
    switch (row.lfoRule)
    {
        case LfoRule::add:
            r = x + row.lfoAmount * dw;
            break;
        case LfoRule::octaves:
            r = x * std::exp2 (row.lfoAmount * dw);
            break;
        case LfoRule::scale:
            r = x * (1.0 + dw);
            break;
        case LfoRule::oneSided:
            r = x + depth * (w + 1.0) / 2.0;
            break;
    }
    return (float) std::clamp (r, (double) row.lfoMin, (double) row.lfoMax);
}

} // namespace vk
