// Noise: the engine's xorshift32 generator, drawn eight steps at a time through a jump table (the
// generator is linear over the bits, so a jump is a lookup per byte), and Paul Kellet's economy pink
// filter, each one-pole section run four samples ahead.
// Part of the render stages: engine/Stages.h includes it once without VK_ISA for its helpers and types, then
// once per instruction set for its loops.

#if !defined(VK_ISA)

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

#else

namespace vk::VK_ISA_NS
{

namespace
{

// n successive draws 2 u - 1 of the generator, exactly as one call of nextRandom after another makes them.
// Each group of eight states runs from the group's start while the jump table already gives the next
// group's start, so the groups' chains overlap.
void drawNoise (uint32_t& rng, float* out, int n)
{
    if constexpr (kScalarForms)
        return drawNoiseScalar (rng, out, n);
    uint32_t states[kMaxDraws];
    uint32_t x = rng;
    auto jump = [] (uint32_t s)
    {
        return kJump8.table[0][s & 255u] ^ kJump8.table[1][(s >> 8) & 255u] ^ kJump8.table[2][(s >> 16) & 255u]
               ^ kJump8.table[3][s >> 24];
    };
    int k = 0;
    // Eight groups of eight at once, one group to a lane: the starts come from the jump table, the eight
    // chains step side by side, and an 8 x 8 transposition puts each group's draws in order.
    typedef uint32_t Lanes __attribute__ ((vector_size (32)));
    for (; k + 64 <= n; k += 64)
    {
        alignas (32) uint32_t start[8];
        start[0] = x;
        for (int g = 1; g < 8; ++g)
            start[g] = jump (start[g - 1]);
        x = jump (start[7]);
        Lanes y, r[8];
        std::memcpy (&y, start, sizeof y);
        for (int i = 0; i < 8; ++i)
        {
            y ^= y << 13;
            y ^= y >> 17;
            y ^= y << 5;
            r[i] = y; // r[i][g]: draw 8 g + i
        }
        Lanes group[8];
        transpose8 (r, group);
        std::memcpy (states + k, group, sizeof group);
    }
    // Four groups of eight at once: their starts come from the jump table, then their chains run side by side.
    for (; k + 32 <= n; k += 32)
    {
        uint32_t y[4];
        y[0] = x;
        for (int g = 1; g < 4; ++g)
            y[g] = jump (y[g - 1]);
        x = jump (y[3]);
        for (int i = 0; i < 8; ++i)
            for (int g = 0; g < 4; ++g)
            {
                y[g] = xorshift32 (y[g]);
                states[k + 8 * g + i] = y[g];
            }
    }
    for (; k + 8 <= n; k += 8)
    {
        uint32_t y = x;
        for (int i = 0; i < 8; ++i)
        {
            y = xorshift32 (y);
            states[k + i] = y;
        }
        x = jump (x);
    }
    for (; k < n; ++k)
    {
        x = xorshift32 (x);
        states[k] = x;
    }
    rng = x;
    for (int i = 0; i < n; ++i)
        out[i] = 2.0f * uniformOf (states[i]) - 1.0f;
}

// The pink filter four samples per step: each one-pole section run ahead in closed form, so that its state
// waits on itself once per four samples; the samples past the last four go through the plain form.
VK_MATH void pinkNoise (float* b, const float* noise, int n, float* out)
{
    int k = 0;
    if (!kScalarForms)
    {
        float b0 = b[0], b1 = b[1], b2 = b[2];
        for (; k + 4 <= n; k += 4)
        {
            Float4 wv;
            std::memcpy (&wv, noise + k, sizeof wv);
            const Float4 y0 = kPink[0].step (b0, wv);
            const Float4 y1 = kPink[1].step (b1, wv);
            const Float4 y2 = kPink[2].step (b2, wv);
            b0 = y0[3], b1 = y1[3], b2 = y2[3];
            const Float4 o = (y0 + y1 + y2 + kPinkDirect * wv) * 0.25f;
            std::memcpy (out + k, &o, sizeof o);
        }
        b[0] = b0;
        b[1] = b1;
        b[2] = b2;
    }
    pinkScalar (b, noise + k, n - k, out + k);
}

// pinkNoise called from outside the render, where it cannot be inlined.
[[maybe_unused]] void pinkNoiseAlone (float* b, const float* noise, int n, float* out) { pinkNoise (b, noise, n, out); }

// White noise from the chunk's draws as it is, or pink through the economy filter.
VK_MATH void noiseSource (const Layer& l, Engine::LayerState& st, const float* noise, int n, float* out)
{
    if (l.noiseColor == noisePink)
        pinkNoise (st.pink, noise, n, out);
    else
        std::copy_n (noise, n, out);
}
} // namespace

} // namespace vk::VK_ISA_NS

#endif
