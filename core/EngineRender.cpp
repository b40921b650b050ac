// Rendering: voices run in chunks of up to 128 samples; an LFO-modulated voice takes new controls every 32
// samples within them. Every decision that changes what happens next (an envelope's segment, an envelope giving up and
// with it the noise draws, the crush clock, a voice's end) is taken exactly as the formulas state it, in
// double precision; the continuous parts (phases, envelopes, filters, the alien effect) use closed forms and
// the float approximations of DspMath.h in loops the compiler can vectorise.
#include "DspMath.h"
#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE__) || defined(__x86_64__)
    #include <xmmintrin.h>
#endif

// The render stages (EngineStages.inc) are built twice, for baseline x86-64 and for AVX2 machines, and the
// set render uses is picked once at load time from what the processor reports. The AVX2 build fuses multiplies and
// adds, so the two differ in the last bits of the sound; every decision that changes what happens next (a voice's end,
// an envelope giving up and with it the noise draws, the crush clock) is taken in exact arithmetic or with margins far
// above that rounding, so both make the same decisions. -DVK_BASELINE_ONLY builds the baseline set alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(VK_BASELINE_ONLY)
    #define VK_AVX2_PATH 1
#else
    #define VK_AVX2_PATH 0
#endif

namespace vk
{

namespace
{

constexpr int kChunk = Engine::kMaxChunk;

typedef float Float4 __attribute__ ((vector_size (16)));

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
constexpr double kLn001 = -6.9077554;
constexpr double kLnDead = -11.512925464970229; // ln(0.00001), where an envelope gives up
constexpr float kSqrt2f = 1.41421356237309504880f;

constexpr float kHilbertI[4] = { 0.4794009f, 0.8762185f, 0.97659755f, 0.9974992f };
constexpr float kHilbertQ[4] = { 0.1617585f, 0.7330289f, 0.94534963f, 0.99059916f };

// Whether e^arg < 0.00001, decided as the plain expression would: the exponential is evaluated only when
// the exponent sits right on the edge.
inline bool envelopeDead (double arg)
{
    if (arg < kLnDead - 1e-9)
        return true;
    if (arg > kLnDead + 1e-9)
        return false;
    return std::exp (arg) < 0.00001;
}

// Whether two positive doubles share their exponent (a zero never does).
inline bool sameBinade (double a, double b)
{
    uint64_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return a > 0.0 && (x >> 52) == (y >> 52);
}

// x - floor(x) without a library call.
inline double wrapPhase (double x)
{
    double t = (double) (int64_t) x;
    t = t > x ? t - 1.0 : t;
    return x - t;
}

inline float polyBlep (float p, float dp, float inv)
{
    const float t1 = p * inv;
    const float a = 2.0f * t1 - t1 * t1 - 1.0f;
    const float t2 = (p - 1.0f) * inv;
    const float b = t2 * t2 + 2.0f * t2 + 1.0f;
    return p < dp ? a : (p > 1.0f - dp ? b : 0.0f);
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

// Envelope time within the current repeat.
inline double envelopeTime (const Layer& l, double x)
{
    if (l.repeats < 2)
        return x;
    const double n = std::min ((double) (l.repeats - 1), std::floor (x / (double) l.interval));
    return x - n * (double) l.interval;
}

inline bool onLastRepeat (const Layer& l, double x)
{
    return l.repeats < 2 || std::floor (x / (double) l.interval) >= (double) (l.repeats - 1);
}

// The envelope H of a sample layer: the layer's own attack, hold and decay, the DECAY fade of a sample
// without one, or none.
struct SampleEnvelope
{
    const Layer& layer;
    int kind; // 0 none, 1 the DECAY fade, 2 the layer's own
    double attack, attackHold, attackDiv, decayRate, fadeRate;

    SampleEnvelope (const Layer& l, float decayScale, float rateAtStart, const Sample& s)
        : layer (l)
        , kind (l.hasAmp ? 2 : (decayScale < 1.0f ? 1 : 0))
        , attack (l.attack)
        , attackHold ((double) l.attack + (double) l.hold)
        , attackDiv (std::max ((double) l.attack, 0.000001))
        , decayRate (kLn001 / ((double) l.decay * (double) decayScale))
        , fadeRate (kLn001 / ((double) decayScale * (double) s.left.size() / (double) s.rate / (double) rateAtStart))
    {
    }

    // H at n layer times; the rising and the decaying arm go into arrays of their own, so the loops vectorise.
    void fill (const double* xs, int n, float* h) const
    {
        float linear[Engine::kMaxChunk], exponent[Engine::kMaxChunk];
        if (kind == 0)
        {
            std::fill_n (h, n, 1.0f);
            return;
        }
        if (kind == 1)
            for (int i = 0; i < n; ++i)
            {
                linear[i] = 0.0f;
                exponent[i] = (float) std::max (-200.0, xs[i] * fadeRate);
            }
        else
            for (int i = 0; i < n; ++i)
            {
                const double t = envelopeTime (layer, xs[i]);
                linear[i] = 0.0f;
                exponent[i] = -200.0f;
                if (t < attack)
                    linear[i] = (float) (t / attackDiv);
                else if (t < attackHold)
                    linear[i] = 1.0f;
                else
                    exponent[i] = (float) std::max (-200.0, (t - attackHold) * decayRate);
            }
        for (int i = 0; i < n; ++i)
            h[i] = linear[i] + dsp::exp (exponent[i]);
    }
};

constexpr uint32_t xorshiftStep (uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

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
                x = xorshiftStep (x);
            j.table[b][v] = x;
        }
    return j;
}

constexpr XorshiftJump kJump8 = makeJump();

// e^(step k) for k < kChunk, kept with the step it was worked out for: a decay fixed for the hit needs it once.
inline void decayPowers (double step, double& keptStep, float* powers)
{
    if (keptStep == step)
        return;
    keptStep = step;
    const double factor = std::exp (step);
    double power = 1.0;
    for (int k = 0; k < kChunk; ++k)
    {
        powers[k] = (float) power;
        power *= factor;
    }
}

constexpr int kMaxDraws = Engine::kMaxChunk * kMaxLayers;

} // namespace

// Scratch of one layer over one chunk; left uninitialised, every reader stays within `count` or the chunk.
struct Engine::LayerWork
{
    int count = 0;             // live samples of this chunk, compacted
    bool live[kChunk];         // by sample index
    uint8_t idx[kChunk];       // sample index of each live sample
    double xs[kChunk];         // layer time of each live sample
    float envLinear[kChunk];   // envelope during attack and hold, else 0
    float envExponent[kChunk]; // exponent of the decaying envelope, else far below zero
    bool envDecaying = false;  // every sample decays within one repeat: envStart times the layer's envPower
    float envStart = 0.0f;
    float noise[kChunk];
    float out[2][kChunk];

    bool contiguous() const { return count > 0 && idx[count - 1] - idx[0] == count - 1; }
};

// What setControls gives a voice: the values an LFO-modulated voice takes afresh every 32 samples.
struct ControlValues
{
    float rateTarget, ampTarget, panLTarget, panRTarget, drive, crushHold, crushStep;
    int toneMode;
    float toneG, toneLowGTarget, toneHighGTarget;
    float alienW, alienShift, alienFeedback, alienDelayA, alienDelayB, alienRing, alienRingFreq;
    float panInput, crushInput, toneInput; // what setControls worked the pan, crush and tone values out from

    static ControlValues of (const Engine::Voice& v)
    {
        return { v.rateTarget, v.ampTarget,     v.panLTarget,  v.panRTarget,     v.drive,           v.crushHold,
                 v.crushStep,  v.toneMode,      v.toneG,       v.toneLowGTarget, v.toneHighGTarget, v.alienW,
                 v.alienShift, v.alienFeedback, v.alienDelayA, v.alienDelayB,    v.alienRing,       v.alienRingFreq,
                 v.panInput,   v.crushInput,    v.toneInput };
    }
    void applyTo (Engine::Voice& v) const
    {
        v.rateTarget = rateTarget;
        v.ampTarget = ampTarget;
        v.panLTarget = panLTarget;
        v.panRTarget = panRTarget;
        v.drive = drive;
        v.crushHold = crushHold;
        v.crushStep = crushStep;
        v.toneMode = toneMode;
        v.toneG = toneG;
        v.toneLowGTarget = toneLowGTarget;
        v.toneHighGTarget = toneHighGTarget;
        v.alienW = alienW;
        v.alienShift = alienShift;
        v.alienFeedback = alienFeedback;
        v.alienDelayA = alienDelayA;
        v.alienDelayB = alienDelayB;
        v.alienRing = alienRing;
        v.alienRingFreq = alienRingFreq;
        v.panInput = panInput;
        v.crushInput = crushInput;
        v.toneInput = toneInput;
    }
};

// The stretches of a chunk over which a voice keeps its controls: one for a voice without LFOs, one per 32
// samples for an LFO-modulated voice, whose layers still run the whole chunk in one go.
struct Engine::Spans
{
    static constexpr int kMax = kChunk / kControlInterval;
    int count = 1;
    int start[kMax + 1]{}; // sample index where each span starts; start[count] is the chunk's length
    double rate[kMax]{};   // pitch ratio of each span
    ControlValues values[kMax];

    int of (int i) const { return count == 1 ? 0 : std::min (i / kControlInterval, count - 1); }

    // For each span, the first of n ascending sample indices that falls in it; first[count] = n.
    void split (const uint8_t* idx, int n, int* first) const
    {
        int k = 0;
        for (int s = 1; s < count; ++s)
        {
            if (n > 0 && idx[n - 1] - idx[0] == n - 1)
                k = std::clamp (start[s] - idx[0], 0, n); // unbroken: no search needed
            else
                while (k < n && idx[k] < start[s])
                    ++k;
            first[s] = k;
        }
        first[0] = 0;
        first[count] = n;
    }
};

struct Engine::Block
{
    double ages[kChunk];
    float choke[kChunk];
    float sum[2][kChunk];
    float amp[kChunk], panL[kChunk], panR[kChunk], lowG[kChunk], highG[kChunk];
};

namespace
{

// Denormals off for the length of a render: decaying filters and feedback lines would otherwise crawl
// through the subnormal range at a hundred times the cost. The caller's setting comes back afterwards.
struct FlushToZero
{
#if defined(__SSE__) || defined(__x86_64__)
    unsigned int saved = _mm_getcsr();
    FlushToZero() { _mm_setcsr (saved | 0x8040u); } // flush-to-zero and denormals-are-zero
    ~FlushToZero() { _mm_setcsr (saved); }
#endif
};

} // namespace

PadControls Engine::movedAt (int pad, int step, double atBeat)
{
    if (pad < 0 || pad >= kMaxPads)
        return moved (pad, atBeat);
    MovedEntry& e = movedCache[pad][step % kMovedSlots];
    if (e.call != renderCalls || e.beat != atBeat)
        e = { renderCalls, atBeat, moved (pad, atBeat) };
    return e.controls;
}

namespace
{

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

// Paul Kellet's economy pink filter.
const PinkPole kPink[3] = { { 0.99765f, 0.0990460f }, { 0.96300f, 0.2965164f }, { 0.57000f, 1.0526913f } };

} // namespace

namespace
{

typedef float Float8 __attribute__ ((vector_size (32)));
constexpr int kRotationLanes = 8;

} // namespace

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
    float h[kChunk], a2[kChunk], a3[kChunk], e2[kChunk], e3[kChunk], f11[kChunk], f22[kChunk];
};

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
        f ([&r] (int i)
           { return FilterCoefficients{ r.h[i], r.a2[i], r.a3[i], r.e2[i], r.e3[i], r.f11[i], r.f22[i] }; });
    else
    {
        const FilterCoefficients c = r.fixed;
        f ([c] (int) { return c; });
    }
}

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

namespace
{

// The alien effect's per-sample rotations over a chunk, shared by both channels.
struct AlienPhasors
{
    float cosShift[kChunk], sinShift[kChunk];
    float ringGain[kChunk]; // set only over stretches whose ring is on
};

// The dry and wet gains of the alien mix.
struct AlienMix
{
    float dry, wet;
};

// A stretch [start, end) of a chunk over which the voice's effect parameters hold: the whole chunk, or one
// span of an LFO-modulated voice.
struct EffectStretch
{
    int start, end;
    float drive, crushHold, crushStep;
    int toneMode;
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

// cos and sin of 2 pi (phase[r] + i inc[r]) for i < m (up to the next multiple of 8), for each run r:
// the exact rotation one step before every eighth sample times the rotation by 1..8 steps. Only the
// rotations by 1..4 steps and the group starts go through the series, all runs' angles side by side;
// 5..8 steps are products of those. No rounding builds up from one sample to the next. cosOut[r] may be
// null.
inline void phasorRuns (int runs, const double* phase, const double* inc, int m, float* const* cosOut,
                        float* const* sinOut)
{
    // Phases reduced to [-0.5, 0.5] in double by rounding to the nearest whole number with the
    // 1.5 * 2^52 shift (plain adds).
    constexpr double kRound = 6755399441055744.0;
    auto reduced = [] (double x) { return (float) (x - ((x + kRound) - kRound)); };
    // Two runs over a whole chunk, or a shift and a ring run for each span of a chunk.
    constexpr int kMaxAngles =
        std::max (2 * (4 + kChunk / 8), 2 * (kChunk / Engine::kControlInterval) * (4 + Engine::kControlInterval / 8));
    const int groups = (m + 7) / 8;
    alignas (32) float turns[kMaxAngles], s[kMaxAngles], c[kMaxAngles];
    for (int r = 0; r < runs; ++r)
        for (int k = 0; k < 4; ++k)
            turns[4 * r + k] = reduced ((double) (k + 1) * inc[r]);
    for (int r = 0; r < runs; ++r)
        for (int j = 0; j < groups; ++j)
            turns[4 * runs + groups * r + j] = reduced (phase[r] + (double) (8 * j - 1) * inc[r]);
    const int used = runs * (4 + groups), count = (used + 7) & ~7;
    for (int i = used; i < count; ++i)
        turns[i] = 0.0f;
    for (int i = 0; i < count; ++i)
        s[i] = dsp::sinCycles (turns[i]);
    for (int i = 0; i < count; ++i)
        c[i] = dsp::cosCycles (turns[i]);

    for (int r = 0; r < runs; ++r)
    {
        Float4 c1, s1;
        std::memcpy (&c1, c + 4 * r, sizeof c1);
        std::memcpy (&s1, s + 4 * r, sizeof s1);
        const Float4 c5 = c1[3] * c1 - s1[3] * s1, s5 = s1[3] * c1 + c1[3] * s1;
        const float* gc = c + 4 * runs + groups * r;
        const float* gs = s + 4 * runs + groups * r;
        for (int j = 0; j < groups; ++j)
        {
            if (cosOut[r] != nullptr)
            {
                const Float4 lo = gc[j] * c1 - gs[j] * s1, hi = gc[j] * c5 - gs[j] * s5;
                std::memcpy (cosOut[r] + 8 * j, &lo, sizeof lo);
                std::memcpy (cosOut[r] + 8 * j + 4, &hi, sizeof hi);
            }
            const Float4 lo = gs[j] * c1 + gc[j] * s1, hi = gs[j] * c5 + gc[j] * s5;
            std::memcpy (sinOut[r] + 8 * j, &lo, sizeof lo);
            std::memcpy (sinOut[r] + 8 * j + 4, &hi, sizeof hi);
        }
    }
}

// One comb line over a chunk: out[n] = line(write + n - delay) g + s[n], stored at write + n. The two taps of
// a read lie `back` and `back` - 1 samples behind its write, so a run of up to `back` - 1 samples reads
// nothing the run itself writes, and its taps (consecutive, the delay being fixed) are read in one pass
// that vectorises. The fraction comes from the delay alone, the same for every sample.
inline void combLine (float* line, float delay, float g, const float* s, float* out, int write, int m)
{
    constexpr int kMask = Engine::kAlienLine - 1;
    const int whole = (int) delay; // at least 2
    const float part = delay - (float) whole;
    // write - delay = (write - back) + frac
    const int back = part > 0.0f ? whole + 1 : whole;
    const float frac = part > 0.0f ? 1.0f - part : 0.0f;
    const float rest = 1.0f - frac;
    const int run = back - 1;
    for (int n = 0; n < m;)
    {
        const int w = (write + n) & kMask;
        const int r = (write + n - back) & kMask;
        const int len = std::min ({ m - n, run, Engine::kAlienLine - w, kMask - r });
        if (len <= 0)
        {
            // The second tap wraps round to the start of the line.
            const float a = (line[kMask] * rest + line[0] * frac) * g + s[n];
            line[w] = a;
            out[n++] = a;
            continue;
        }
        const float* tap = line + r;
        float* to = line + w;
        // The run reads nothing it writes, which the compiler cannot see for itself.
#if defined(__GNUC__) && !defined(__clang__)
    #pragma GCC ivdep
#endif
        for (int k = 0; k < len; ++k)
        {
            const float y = (tap[k] * rest + tap[k + 1] * frac) * g + s[n + k];
            out[n + k] = y;
            to[k] = y;
        }
        n += len;
    }
}

// Lane picks for the alien allpass cascade, whose vectors hold four samples of the I chain, then four of
// the Q chain; a pick takes lanes 0-7 from the older vector and 8-15 from the newer one. Macros rather than
// functions, as a function passing eight lanes by value would change the calling convention between the
// baseline and the AVX2 builds.
// Samples n-2 ... n+1 from the old and new fours:
#define VK_BACK2(old, x) __builtin_shufflevector (old, x, 2, 3, 8, 9, 6, 7, 12, 13)
// the history moved on by one sample:
#define VK_SHIFT_IN(old, x) __builtin_shufflevector (old, x, 1, 2, 3, 8, 5, 6, 7, 12)
// sample n-2 of each chain, across its lanes.
#define VK_AT2(h) __builtin_shufflevector (h, h, 2, 2, 2, 2, 6, 6, 6, 6)

// One sample of the crush clock: heldFrom[i] = 1 + the index of the latest tick so far in the chunk, or 0.
inline void crushClock (float& counter, float hold, int& from, int* heldFrom, int i)
{
    counter += 1.0f;
    const bool tick = counter >= hold;
    counter -= tick ? hold : 0.0f;
    from = tick ? i + 1 : from;
    heldFrom[i] = from;
}

} // namespace

namespace
{

// One step of the tone filters' state-variable form, damping sqrt 2.
inline void toneStep (float g, float& s1, float& s2, float in, float& band, float& low)
{
    const float h = 1.0f / (1.0f + g * (g + kSqrt2f));
    band = h * (s1 + g * (in - s2));
    low = s2 + g * band;
    s1 = 2.0f * band - s1;
    s2 = 2.0f * low - s2;
}

} // namespace

} // namespace vk

// The render stages, once for any x86-64 (or other) machine and once for AVX2 machines with fused
// multiply-add; render picks one set for the process at load time.
#define VK_ISA 0
#define VK_ISA_NS isaBaseline
#include "EngineStages.inc"
#undef VK_ISA
#undef VK_ISA_NS

#if VK_AVX2_PATH
    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx2,fma,bmi,bmi2"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx2,fma,bmi,bmi2")
    #endif
    #define VK_ISA 1
    #define VK_ISA_NS isaAvx2
    #include "EngineStages.inc"
    #undef VK_ISA
    #undef VK_ISA_NS
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif
#endif

namespace vk
{

namespace
{

bool hasAvx2()
{
#if VK_AVX2_PATH
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("bmi")
           && __builtin_cpu_supports ("bmi2");
#else
    return false;
#endif
}

// Decided once, before main, so that no render call waits on a first-use guard.
const bool kAvx2 = hasAvx2();
// The instruction set render uses on an AVX2 machine: baseline when the AVX2 path is not built.
constexpr int kAvx2Isa = VK_AVX2_PATH ? 1 : 0;

} // namespace

void Engine::render (float* const* channels, int busCount, int numSamples)
{
    const FlushToZero noDenormals;
    ++renderCalls; // the inputs may have changed since the last call: earlier moved() results are stale
    chokeFade = (float) std::exp (-1.0 / (0.005 * sampleRate));
    smoothing = (float) (1.0 - std::exp (-1.0 / (0.001 * sampleRate)));
    // What is left of a smoothed value's distance to its target after 1, 2, ... samples.
    double left = 1.0;
    for (int k = 0; k < kControlInterval; ++k)
        smoothingLeft[k] = (float) (left *= 1.0 - (double) smoothing);
    const double beatsPerSample = tempo / 60.0 / sampleRate;

    if (numSamples > 0)
    {
        for (auto& v : voices)
        {
            if (!v.active)
                continue;
            int b = (v.pad >= 0 && v.pad < kMaxPads) ? outputs[v.pad] : 0;
            auto usable = [&] (int bus)
            {
                return channels != nullptr && bus >= 0 && bus < busCount && channels[2 * bus] != nullptr
                       && channels[2 * bus + 1] != nullptr;
            };
            if (!usable (b))
                b = 0;
            float* left = usable (b) ? channels[2 * b] : nullptr;
            float* right = usable (b) ? channels[2 * b + 1] : nullptr;
            if (kAvx2)
                renderVoice<kAvx2Isa> (v, left, right, numSamples, beatsPerSample);
            else
                renderVoice<0> (v, left, right, numSamples, beatsPerSample);
        }
    }

    beat += numSamples * beatsPerSample;
    const double seconds = numSamples / sampleRate;
    for (int k = 0; k < kMaxPads; ++k)
        padLevels[k] *= (float) std::exp (-3.4538777 * seconds / padTails[k]);
}

float Engine::filterAndDrive (Voice& v, int j, float in, double x, int channel)
{
    return kAvx2 ? filterAndDriveAt<kAvx2Isa> (v, j, in, x, channel) : filterAndDriveAt<0> (v, j, in, x, channel);
}

float Engine::layerSample (Voice& v, int j, double age, float* right)
{
    return kAvx2 ? layerSampleAt<kAvx2Isa> (v, j, age, right) : layerSampleAt<0> (v, j, age, right);
}

} // namespace vk
