// The engine's random generator, xorshift32, and its uniform draw: one place for the note-on draws, the
// noise layers and the per-kit alien characters.
#pragma once

#include <cstdint>

namespace vk
{

// One step of xorshift32: x ^= x << 13; x ^= x >> 17; x ^= x << 5.
constexpr uint32_t xorshift32 (uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A uniform number in [0, 1) from a state: its top 24 bits times 2^-24.
constexpr float uniformOf (uint32_t state) { return (float) (state >> 8) * (1.0f / 16777216.0f); }

} // namespace vk
