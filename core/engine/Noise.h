// Noise: the engine's xorshift32 generator, drawn eight steps at a time through a jump table (the
// generator is linear over the bits, so a jump is a lookup per byte), and Paul Kellet's economy pink
// filter, each one-pole section run four samples ahead.
// The helpers and types; the loops of each instruction set are in Noise.inc.
#pragma once

#include "Common.h"

namespace vk
{

namespace
{

// Eight generator steps at once. The generator is linear over bits, so eight steps of a state are the
// exclusive or of eight steps of each of its bytes, looked up in four tables.
struct XorshiftJump
{
    uint32_t table[4][256];
};

constexpr XorshiftJump makeJump()
{
    XorshiftJump j{};
    for (int b = 0; b < 4; ++b)
        for (uint32_t v = 0; v < 256; ++v)
        {
            uint32_t x = v << (8 * b);
            for (int i = 0; i < 8; ++i)
                x = xorshift32 (x);
            j.table[b][v] = x;
        }
    return j;
}

constexpr XorshiftJump kJump8 = makeJump();

constexpr int kMaxDraws = Engine::kMaxChunk * kMaxLayers;

// One pole y = a y + c w of the pink-noise filter, four samples at a time: y[0..3] from the state before
// and the four inputs.
struct PinkPole
{
    Float4 powers;  // a, a^2, a^3, a^4
    Float4 taps[4]; // the weight of input j in each of the four outputs

    constexpr PinkPole (float a, float c)
        : powers{ a, a * a, a * a * a, a * a * a * a }
        , taps{ { c, a * c, a * a * c, a * a * a * c },
                { 0.0f, c, a * c, a * a * c },
                { 0.0f, 0.0f, c, a * c },
                { 0.0f, 0.0f, 0.0f, c } }
    {
    }

    Float4 step (float state, Float4 w) const
    {
        return powers * state + ((taps[0] * w[0] + taps[1] * w[1]) + (taps[2] * w[2] + taps[3] * w[3]));
    }
};

// The plain form of drawNoise (below): one generator step per draw, 2 u - 1.
inline void drawNoiseScalar (uint32_t& rng, float* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        rng = xorshift32 (rng);
        out[i] = 2.0f * uniformOf (rng) - 1.0f;
    }
}

// Paul Kellet's economy pink filter: three one-pole sections b = a b + c w on white noise w, and the
// output (b0 + b1 + b2 + direct w) / 4.
constexpr float kPinkA[3] = { 0.99765f, 0.96300f, 0.57000f }, kPinkC[3] = { 0.0990460f, 0.2965164f, 1.0526913f };
constexpr float kPinkDirect = 0.1848f;
const PinkPole kPink[3] = { { kPinkA[0], kPinkC[0] }, { kPinkA[1], kPinkC[1] }, { kPinkA[2], kPinkC[2] } };

// The plain form of the pink filter, sample by sample, on the three states b.
VK_MATH void pinkScalar (float* b, const float* noise, int n, float* out)
{
    float b0 = b[0], b1 = b[1], b2 = b[2];
    for (int k = 0; k < n; ++k)
    {
        const float wn = noise[k];
        b0 = kPinkA[0] * b0 + kPinkC[0] * wn;
        b1 = kPinkA[1] * b1 + kPinkC[1] * wn;
        b2 = kPinkA[2] * b2 + kPinkC[2] * wn;
        out[k] = (b0 + b1 + b2 + kPinkDirect * wn) * 0.25f;
    }
    b[0] = b0;
    b[1] = b1;
    b[2] = b2;
}

} // namespace

} // namespace vk
