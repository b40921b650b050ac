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

// The hot loops are built twice, for baseline x86-64 and for AVX2 machines, and picked at load time. The
// AVX2 build fuses multiplies and adds, so the two differ in the last bits of the sound; every decision
// that changes what happens next (a voice's end, an envelope giving up and with it the noise draws, the
// crush clock) is taken in exact arithmetic or with margins far above that rounding, so both make the same
// decisions.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && !defined(VK_NO_CLONES)
    #define VK_HOT __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
    #define VK_HOT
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

// n successive draws 2 u - 1 of the generator, exactly as one call of nextRandom after another makes them.
// Each group of eight states runs from the group's start while the jump table already gives the next
// group's start, so the groups' chains overlap.
VK_HOT void drawNoise (uint32_t& rng, float* out, int n)
{
    uint32_t states[kMaxDraws];
    uint32_t x = rng;
    auto jump = [] (uint32_t s)
    {
        return kJump8.table[0][s & 255u] ^ kJump8.table[1][(s >> 8) & 255u] ^ kJump8.table[2][(s >> 16) & 255u]
               ^ kJump8.table[3][s >> 24];
    };
    int k = 0;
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
                y[g] = xorshiftStep (y[g]);
                states[k + 8 * g + i] = y[g];
            }
    }
    for (; k + 8 <= n; k += 8)
    {
        uint32_t y = x;
        for (int i = 0; i < 8; ++i)
        {
            y = xorshiftStep (y);
            states[k + i] = y;
        }
        x = jump (x);
    }
    for (; k < n; ++k)
    {
        x = xorshiftStep (x);
        states[k] = x;
    }
    rng = x;
    for (int i = 0; i < n; ++i)
        out[i] = 2.0f * ((float) (states[i] >> 8) * (1.0f / 16777216.0f)) - 1.0f;
}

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
            renderVoice (v, left, right, numSamples, beatsPerSample);
        }
    }

    beat += numSamples * beatsPerSample;
    const double seconds = numSamples / sampleRate;
    for (int k = 0; k < kMaxPads; ++k)
        padLevels[k] *= (float) std::exp (-3.4538777 * seconds / padTails[k]);
}

void Engine::renderVoice (Voice& v, float* left, float* right, int numSamples, double beatsPerSample)
{
    for (int n = 0; n < numSamples && v.active; n += kChunk)
    {
        const int count = std::min (kChunk, numSamples - n);
        Spans spans;
        if (v.liveControls)
        {
            // LFO-modulated voices take new controls every 32 samples. Controls depend on the beat and the
            // voice's note-on values alone, so a whole chunk's worth is taken ahead.
            spans.count = (count + kControlInterval - 1) / kControlInterval;
            for (int s = 0; s < spans.count; ++s)
            {
                const int at = n + s * kControlInterval;
                setControls (v, movedAt (v.pad, at / kControlInterval, beat + at * beatsPerSample));
                spans.start[s] = s * kControlInterval;
                spans.rate[s] = v.rateTarget;
                spans.values[s] = ControlValues::of (v);
            }
        }
        else
            spans.rate[0] = v.rateTarget;
        spans.start[spans.count] = count;
        renderChunk (v, n, count, left, right, spans);
    }
}

VK_HOT int Engine::renderChunk (Voice& v, int offset, int count, float* left, float* right, const Spans& spans)
{
    Block b;
    const double dt = 1.0 / sampleRate;

    // Ages, choke gains and where the voice ends, before anything draws from the generator.
    double age = v.age;
    float choke = v.chokeGain;
    int m = count;
    bool ends = false;
    if (!v.choked && sameBinade (age, age + (count + 1) * dt))
    {
        // Within one binade every age += dt adds the same rounded step, so the running sum has a closed
        // form that matches it bit for bit.
        const double step = (age + dt) - age;
        for (int i = 0; i < count; ++i)
            b.ages[i] = age + (double) i * step;
        std::fill_n (b.choke, count, choke);
        const double length = v.length;
        if (age + (double) count * step > length)
        {
            m = 1;
            while (age + (double) m * step <= length)
                ++m;
            ends = true;
        }
        age += (double) m * step;
    }
    else
        for (int i = 0; i < count; ++i)
        {
            b.ages[i] = age;
            age += dt;
            if (v.choked)
                choke *= chokeFade;
            b.choke[i] = choke;
            if (age > (double) v.length || choke < 0.0001f)
            {
                m = i + 1;
                ends = true;
                break;
            }
        }
    v.age = age;
    v.chokeGain = choke;

    // A lone sample layer with nothing after it plays straight into the bus.
    const Layer& first = v.layers[0];
    if (left != nullptr && v.layerCount == 1 && first.source == sourceSample && first.filterType == filterNone
        && first.drive <= 0.0f && !v.alienOn && v.toneMode == 0 && !v.toneLive && v.drive <= 0.0f && v.crushStep <= 0.0f
        && !v.liveControls)
    {
        playSample (v, b, m, left + offset, right + offset);
        if (ends)
            v.active = false;
        return m;
    }

    LayerWork w[kMaxLayers];
    bool anyNoise = false;
    bool anyLive = false;
    for (int j = 0; j < v.layerCount; ++j)
    {
        if (v.layers[j].source == sourceSample || v.state[j].ended)
            continue;
        anyLive |= layerTiming (v, j, b.ages, m, w[j]);
        anyNoise |= v.layers[j].source == sourceNoise && w[j].count > 0;
    }

    // Noise draws in the order a sample-by-sample walk over the layers makes them.
    if (anyNoise)
    {
        int noisy[kMaxLayers];
        int count = 0;
        for (int j = 0; j < v.layerCount; ++j)
            if (v.layers[j].source == sourceNoise && w[j].count > 0)
                noisy[count++] = j;
        if (count == 1)
        {
            LayerWork& lw = w[noisy[0]];
            drawNoise (rng, lw.noise, lw.count);
        }
        else
        {
            float draws[kMaxDraws];
            int total = 0;
            for (int n = 0; n < count; ++n)
                total += w[noisy[n]].count;
            drawNoise (rng, draws, total);
            int pos[kMaxLayers]{};
            int next = 0;
            for (int i = 0; i < m; ++i)
                for (int n = 0; n < count; ++n)
                    if (LayerWork& lw = w[noisy[n]]; lw.live[i])
                        lw.noise[pos[n]++] = draws[next++];
        }
    }

    for (int j = 0; j < v.layerCount; ++j)
    {
        if (v.layers[j].source == sourceSample)
        {
            if (!v.state[j].ended)
            {
                layerSamplePlay (v, j, b.ages, m, w[j], spans);
                anyLive |= w[j].count > 0;
            }
            continue;
        }
        if (w[j].count > 0)
            layerSynth (v, j, w[j], spans);
    }
    // The synthesised layers' filters and drive, then their envelopes.
    filterLayers (v, w);
    for (int j = 0; j < v.layerCount; ++j)
        if (v.layers[j].source != sourceSample && w[j].count > 0)
            layerEnvelope (v, j, w[j]);

    const int channels = v.stereo ? 2 : 1;
    // The spans this chunk reaches before the voice ends, and whether any of them has sound or an effect
    // with a state of its own to run on.
    int spanCount = spans.count;
    while (spanCount > 1 && spans.start[spanCount - 1] >= m)
        --spanCount;
    bool sounding = anyLive;
    for (int s = 0; s < spanCount && !sounding; ++s)
    {
        if (spans.count > 1)
            spans.values[s].applyTo (v);
        sounding = v.alienOn || v.toneMode != 0 || v.toneLive || v.crushStep > 0.0f;
    }
    if (sounding)
    {
        for (int c = 0; c < channels; ++c)
            std::fill_n (b.sum[c], m, 0.0f);
        for (int j = 0; j < v.layerCount; ++j)
        {
            const LayerWork& lw = w[j];
            const float weight = v.layerWeights[j];
            const bool stereoLayer =
                v.layers[j].source == sourceSample && v.layerSamples[j] != nullptr && v.layerSamples[j]->isStereo();
            if (lw.contiguous())
            {
                for (int c = 0; c < channels; ++c)
                {
                    float* sum = b.sum[c] + lw.idx[0];
                    const float* o = lw.out[c == 1 && stereoLayer ? 1 : 0];
                    for (int k = 0; k < lw.count; ++k)
                        sum[k] += weight * o[k];
                }
                continue;
            }
            for (int k = 0; k < lw.count; ++k)
                b.sum[0][lw.idx[k]] += weight * lw.out[0][k];
            if (channels == 2)
                for (int k = 0; k < lw.count; ++k)
                    b.sum[1][lw.idx[k]] += weight * lw.out[stereoLayer ? 1 : 0][k];
        }
        // Each span with its own controls; a span without sound runs the effects on silence, which leaves it
        // silent and moves the smoothed values on.
        voiceEffects (v, b, spans, spanCount, m);
        if (left != nullptr)
        {
            float* l = left + offset;
            float* r = right + offset;
            const float* sr = b.sum[channels - 1];
            for (int i = 0; i < m; ++i)
            {
                const float g = b.choke[i] * b.amp[i];
                l[i] += b.panL[i] * (g * b.sum[0][i]);
                r[i] += b.panR[i] * (g * sr[i]);
            }
        }
    }
    else if (v.liveControls)
        // Silent, but the smoothed values still move on.
        for (int s = 0; s < spanCount; ++s)
        {
            spans.values[s].applyTo (v);
            const float left = smoothingLeft[std::min (spans.start[s + 1], m) - spans.start[s] - 1];
            v.amp = v.ampTarget + (v.amp - v.ampTarget) * left;
            v.panL = v.panLTarget + (v.panL - v.panLTarget) * left;
            v.panR = v.panRTarget + (v.panR - v.panRTarget) * left;
            v.toneLowG = v.toneLowGTarget + (v.toneLowG - v.toneLowGTarget) * left;
            v.toneHighG = v.toneHighGTarget + (v.toneHighG - v.toneHighGTarget) * left;
        }

    if (ends)
        v.active = false;
    return m;
}

VK_HOT bool Engine::layerTiming (Voice& v, int j, const double* ages, int count, LayerWork& w)
{
    const Layer& l = v.layers[j];
    const double delay = l.delay;
    const double attack = l.attack;
    const double attackHold = (double) l.attack + (double) l.hold;
    const double attackDiv = std::max (attack, 0.000001);
    const double decayTime = (double) l.decay * (double) v.decayScale;

    // The common case: the whole chunk decays within one repeat and is still audible at its end (the
    // envelope only falls within a repeat, so then every sample is).
    if (count > 0 && ages[0] - delay >= 0.0)
    {
        const double x0 = ages[0] - delay, x1 = ages[count - 1] - delay;
        const double interval = l.interval;
        const double n0 = l.repeats < 2 ? 0.0 : std::min ((double) (l.repeats - 1), std::floor (x0 / interval));
        const double n1 = l.repeats < 2 ? 0.0 : std::min ((double) (l.repeats - 1), std::floor (x1 / interval));
        const double t0 = x0 - n0 * interval, t1 = x1 - n1 * interval;
        if (n0 == n1 && t0 >= attackHold && !envelopeDead ((t1 - attack - (double) l.hold) * kLn001 / decayTime))
        {
            const double offset = n0 * interval + attack + (double) l.hold;
            const double rate = kLn001 / decayTime;
            for (int i = 0; i < count; ++i)
                w.xs[i] = ages[i] - delay;
            // The samples are 1 / sampleRate apart, so the envelope is its first value times powers of one
            // factor; decay and decayScale are fixed for the hit, so the powers are worked out once.
            LayerState& st = v.state[j];
            decayPowers (rate / sampleRate, st.envStep, st.envPower);
            w.envDecaying = true;
            w.envStart = dsp::exp ((float) ((w.xs[0] - offset) * rate));
            std::fill_n (w.live, count, true);
            for (int i = 0; i < count; ++i)
                w.idx[i] = (uint8_t) i;
            w.count = count;
            return true;
        }
    }

    w.envDecaying = false;
    int k = 0;
    for (int i = 0; i < count; ++i)
    {
        w.live[i] = false;
        const double x = ages[i] - delay;
        if (x < 0.0)
            continue;
        const double t = envelopeTime (l, x);
        float env;
        float exponent = -200.0f;
        if (t < attack)
            env = (float) (t / attackDiv);
        else if (t < attackHold)
            env = 1.0f;
        else
        {
            const double arg = (t - attack - (double) l.hold) * kLn001 / decayTime;
            if (envelopeDead (arg))
            {
                if (onLastRepeat (l, x))
                {
                    // It only falls further from here: the layer is done for good.
                    v.state[j].ended = true;
                    for (int r = i + 1; r < count; ++r)
                        w.live[r] = false;
                    break;
                }
                continue;
            }
            env = 0.0f;
            exponent = (float) arg;
        }
        w.live[i] = true;
        w.idx[k] = (uint8_t) i;
        w.xs[k] = x;
        w.envLinear[k] = env;
        w.envExponent[k] = exponent;
        ++k;
    }
    w.count = k;
    return k > 0;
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

// Adds each run's gain e^(x c) sin(2 pi phase) over n consecutive samples. Every mode starts from its exact
// phase and level in eight lanes a sample apart and then turns by eight samples a step, two modes side by
// side so that one's steps overlap the other's. Starting afresh each run keeps the float rounding of the
// rotation to 16 steps at most.
VK_HOT void Engine::addModes (float* out, int n, const ModeRun* runs, int count)
{
    if (count <= 0 || n <= 0)
        return;
    // Across the modes at once: each mode's phasor at the first sample from its exact phase and level, its
    // per-sample turn e^(c dt) e^(i 2 pi inc), the powers of that turn for the first eight samples, and the
    // eighth power as the step.
    float phase[kMaxModes]{}, cycle[kMaxModes]{}, start[kMaxModes]{}, decay[kMaxModes]{}, gain[kMaxModes]{};
    for (int r = 0; r < count; ++r)
    {
        phase[r] = (float) runs[r].phase;
        cycle[r] = (float) (runs[r].inc - (double) (int32_t) runs[r].inc);
        start[r] = runs[r].exponent0;
        decay[r] = runs[r].exponentStep;
        gain[r] = runs[r].gain;
    }
    float pr[kMaxModes], pi[kMaxModes], zr[kMaxModes], zi[kMaxModes];
    for (int r = 0; r < kMaxModes; ++r)
    {
        const float a = gain[r] * dsp::exp (start[r]);
        pr[r] = a * dsp::cosCycles (phase[r]);
        pi[r] = a * dsp::sinCycles (phase[r]);
        const float m = dsp::exp (decay[r]);
        zr[r] = m * dsp::cosCycles (cycle[r]);
        zi[r] = m * dsp::sinCycles (cycle[r]);
    }
    float startRe[kRotationLanes][kMaxModes], startIm[kRotationLanes][kMaxModes];
    for (int p = 0; p < kRotationLanes; ++p)
        for (int r = 0; r < kMaxModes; ++r)
        {
            startRe[p][r] = pr[r];
            startIm[p][r] = pi[r];
            const float nr = pr[r] * zr[r] - pi[r] * zi[r];
            pi[r] = pr[r] * zi[r] + pi[r] * zr[r];
            pr[r] = nr;
        }
    float stepRe[kMaxModes], stepIm[kMaxModes];
    for (int r = 0; r < kMaxModes; ++r)
    {
        float re = zr[r], im = zi[r];
        for (int k = 0; k < 3; ++k) // squared three times: the eighth power
        {
            const float nr = re * re - im * im;
            im = 2.0f * re * im;
            re = nr;
        }
        stepRe[r] = re;
        stepIm[r] = im;
    }

    auto rotate = [&] (auto modesAtOnce, int r0)
    {
        constexpr int kModes = decltype (modesAtOnce)::value;
        Float8 re[kModes], im[kModes];
        for (int q = 0; q < kModes; ++q)
        {
            float lanesRe[kRotationLanes], lanesIm[kRotationLanes];
            for (int p = 0; p < kRotationLanes; ++p)
            {
                lanesRe[p] = startRe[p][r0 + q];
                lanesIm[p] = startIm[p][r0 + q];
            }
            std::memcpy (&re[q], lanesRe, sizeof lanesRe);
            std::memcpy (&im[q], lanesIm, sizeof lanesIm);
        }
        int k = 0;
        for (; k + kRotationLanes <= n; k += kRotationLanes)
        {
            Float8 o;
            std::memcpy (&o, out + k, sizeof o);
            for (int q = 0; q < kModes; ++q)
            {
                o += im[q];
                const float sr = stepRe[r0 + q], si = stepIm[r0 + q];
                const Float8 nr = re[q] * sr - im[q] * si;
                im[q] = re[q] * si + im[q] * sr;
                re[q] = nr;
            }
            std::memcpy (out + k, &o, sizeof o);
        }
        for (int p = 0; k < n; ++k, ++p)
            for (int q = 0; q < kModes; ++q)
                out[k] += im[q][p];
    };
    int r = 0;
    for (; r + 2 <= count; r += 2)
        rotate (std::integral_constant<int, 2>{}, r);
    if (r < count)
        rotate (std::integral_constant<int, 1>{}, r);
}

VK_HOT void Engine::layerSynth (Voice& v, int j, LayerWork& w, const Spans& spans)
{
    const Layer& l = v.layers[j];
    LayerState& st = v.state[j];
    const int n = w.count;
    float* out = w.out[0];
    const double sr = sampleRate;

    // Pitch of every live sample, in double. Where the live samples run unbroken, the phase advance is the
    // glide's geometric series in closed form (`advance`, carrier cycles before each sample), so no
    // sample waits on the one before; the waveforms are continuous across a wrap, so where a wrap lands
    // to the last bit does not show.
    double freq[kChunk];
    double advance[kChunk + 1];
    int first[Spans::kMax + 1] = { 0, n };
    bool freqSteady = true;
    bool closedForm = false;
    if (l.source != sourceNoise)
    {
        if (!st.pitchReady)
        {
            const double end = l.pitchEnd;
            st.glideStart = (v.sweepScale != 1.0f && l.pitchEnd > 0.0f)
                                ? end * std::pow ((double) l.pitchStart / end, (double) v.sweepScale)
                                : (double) l.pitchStart;
            const double step = std::exp (-3.0 / sr / (double) l.pitchTime);
            double power = 1.0, sum = 0.0;
            for (int k = 0; k <= kChunk; ++k)
            {
                st.pitchPower[k] = power;
                st.pitchSum[k] = sum;
                sum += power;
                power *= step;
            }
            st.pitchReady = true;
        }
        const double end = l.pitchEnd;
        const double span = st.glideStart - end;
        // Each stretch of the voice's controls has its own pitch ratio; the advance runs on across them.
        spans.split (w.idx, n, first);
        if (span == 0.0)
        {
            double at = 0.0;
            for (int s = 0; s < spans.count; ++s)
            {
                const double rate = spans.rate[s];
                const double inc = rate * end / sr;
                const int k0 = first[s], k1 = first[s + 1];
                std::fill (freq + k0, freq + k1, rate * end);
                for (int k = k0; k <= k1; ++k)
                    advance[k] = at + (double) (k - k0) * inc;
                at = advance[k1];
            }
            closedForm = true;
        }
        else if (w.contiguous())
        {
            freqSteady = false;
            const double q0 = std::exp (-3.0 * w.xs[0] / (double) l.pitchTime);
            const double sq = span * q0;
            double at = 0.0;
            for (int s = 0; s < spans.count; ++s)
            {
                const double rate = spans.rate[s];
                const int k0 = first[s], k1 = first[s + 1];
                for (int k = k0; k < k1; ++k)
                    freq[k] = rate * (end + sq * st.pitchPower[k]);
                const double a = rate / sr;
                const double sum0 = st.pitchSum[k0];
                for (int k = k0; k <= k1; ++k)
                    advance[k] = at + a * ((double) (k - k0) * end + sq * (st.pitchSum[k] - sum0));
                at = advance[k1];
            }
            closedForm = true;
        }
        else
        {
            freqSteady = false;
            const double step = st.pitchPower[1];
            double q = 0.0;
            for (int k = 0; k < n; ++k)
            {
                if (k == 0 || w.idx[k] != w.idx[k - 1] + 1)
                    q = std::exp (-3.0 * w.xs[k] / (double) l.pitchTime);
                else
                    q *= step;
                freq[k] = spans.rate[spans.of (w.idx[k])] * (end + span * q);
            }
        }
    }
    // The carrier's increment is capped at 0.49 cycles; the closed form holds while the cap is not reached.
    // Within a stretch the glide only falls or rises, so its ends bound it.
    double highest = 0.0;
    if (closedForm)
        for (int s = 0; s < spans.count; ++s)
            if (first[s + 1] > first[s])
                highest = std::max ({ highest, freq[first[s]], freq[first[s + 1] - 1] });
    const bool uncapped = closedForm && n > 0 && highest < 0.49 * sr;

    switch (l.source)
    {
        case sourceSine:
        case sourceTriangle:
        case sourceSaw:
        case sourceSquare:
        {
            float ph[kChunk], dp[kChunk];
            if (uncapped)
            {
                const double p0 = st.phase;
                for (int k = 0; k < n; ++k)
                {
                    const double p = p0 + advance[k];
                    ph[k] = (float) (p - (double) (int32_t) p);
                    dp[k] = (float) (freq[k] / sr);
                }
                const double p = p0 + advance[n];
                st.phase = p - (double) (int32_t) p;
            }
            else
            {
                double phase = st.phase;
                for (int k = 0; k < n; ++k)
                {
                    const double d = std::min (0.49, freq[k] / sr);
                    ph[k] = (float) phase;
                    dp[k] = (float) d;
                    phase += d;
                    if (phase >= 1.0)
                        phase -= 1.0;
                }
                st.phase = phase;
            }
            if (l.source == sourceSine)
                for (int k = 0; k < n; ++k)
                    out[k] = dsp::sinCycles (ph[k]);
            else if (l.source == sourceTriangle)
                for (int k = 0; k < n; ++k)
                    out[k] = 4.0f * std::abs (ph[k] - 0.5f) - 1.0f;
            else if (l.source == sourceSaw)
                for (int k = 0; k < n; ++k)
                {
                    const float inv = 1.0f / dp[k];
                    out[k] = (2.0f * ph[k] - 1.0f) - polyBlep (ph[k], dp[k], inv);
                }
            else
                for (int k = 0; k < n; ++k)
                {
                    const float inv = 1.0f / dp[k];
                    const float p2 = ph[k] + 0.5f >= 1.0f ? ph[k] - 0.5f : ph[k] + 0.5f;
                    out[k] = (ph[k] < 0.5f ? 1.0f : -1.0f) + polyBlep (ph[k], dp[k], inv) - polyBlep (p2, dp[k], inv);
                }
            break;
        }
        case sourceNoise:
            if (l.noiseColor == noisePink)
            {
                float b0 = st.pink[0], b1 = st.pink[1], b2 = st.pink[2];
                // Four samples per step: each one-pole b = a b + c w run ahead in closed form, so the state
                // waits on itself once per four samples.
                int k = 0;
                for (; k + 4 <= n; k += 4)
                {
                    Float4 wv;
                    std::memcpy (&wv, w.noise + k, sizeof wv);
                    const Float4 y0 = kPink[0].step (b0, wv);
                    const Float4 y1 = kPink[1].step (b1, wv);
                    const Float4 y2 = kPink[2].step (b2, wv);
                    b0 = y0[3], b1 = y1[3], b2 = y2[3];
                    const Float4 o = (y0 + y1 + y2 + 0.1848f * wv) * 0.25f;
                    std::memcpy (out + k, &o, sizeof o);
                }
                for (; k < n; ++k)
                {
                    const float wn = w.noise[k];
                    b0 = 0.99765f * b0 + 0.0990460f * wn;
                    b1 = 0.96300f * b1 + 0.2965164f * wn;
                    b2 = 0.57000f * b2 + 1.0526913f * wn;
                    out[k] = (b0 + b1 + b2 + 0.1848f * wn) * 0.25f;
                }
                st.pink[0] = b0;
                st.pink[1] = b1;
                st.pink[2] = b2;
            }
            else
                std::copy_n (w.noise, n, out);
            break;
        case sourceModal:
        {
            std::fill_n (out, n, 0.0f);
            const int modes = std::clamp (l.modeCount, 0, kMaxModes);
            double gainSum = 0.0;
            for (int i = 0; i < modes; ++i)
                gainSum += l.modes[i].gain;
            const double nyquistish = 0.45 * sr;
            const bool steady = freqSteady && w.contiguous();
            // A mode that has fallen below 1e-7 of the layer's scale only falls further: its sine is skipped.
            bool negligible[kMaxModes];
            for (int i = 0; i < modes; ++i)
            {
                const Mode& mode = l.modes[i];
                const double rate = kLn001 / ((double) mode.decay * (double) v.decayScale);
                negligible[i] = mode.gain * dsp::exp ((float) std::max (-200.0, w.xs[0] * rate)) < 1e-7 * gainSum;
            }
            if (steady)
                // The pitch is steady within each stretch of the voice's controls.
                for (int s = 0; s < spans.count; ++s)
                {
                    const int k0 = first[s], k1 = first[s + 1];
                    if (k1 == k0)
                        continue;
                    ModeRun runs[kMaxModes];
                    int count = 0;
                    for (int i = 0; i < modes; ++i)
                    {
                        const Mode& mode = l.modes[i];
                        const double rate = kLn001 / ((double) mode.decay * (double) v.decayScale);
                        const double fi = (double) mode.ratio * freq[k0];
                        const double inc = fi / sr;
                        if (!negligible[i] && nyquistish > fi && mode.gain != 0.0f)
                            runs[count++] = {
                                i, st.modePhase[i], inc, (float) (w.xs[k0] * rate), (float) (rate / sr), mode.gain
                            };
                        double phase = st.modePhase[i] + (double) (k1 - k0) * inc;
                        st.modePhase[i] = phase - (double) (int64_t) phase;
                    }
                    addModes (out + k0, k1 - k0, runs, count);
                }
            for (int i = 0; i < modes && !steady; ++i)
            {
                const Mode& mode = l.modes[i];
                const double rate = kLn001 / ((double) mode.decay * (double) v.decayScale);
                if (negligible[i])
                {
                    const double inc = (double) mode.ratio * freq[0] / sr;
                    double phase = st.modePhase[i] + (double) n * inc;
                    st.modePhase[i] = phase - (double) (int64_t) phase;
                    continue;
                }
                float ph[kChunk], arg[kChunk], audible[kChunk];
                const double ratio = mode.ratio;
                for (int k = 0; k < n; ++k)
                    audible[k] = nyquistish > ratio * freq[k] ? mode.gain : 0.0f;
                if (closedForm)
                {
                    const double p0 = st.modePhase[i];
                    for (int k = 0; k < n; ++k)
                    {
                        const double p = p0 + ratio * advance[k];
                        ph[k] = (float) (p - (double) (int32_t) p);
                    }
                    const double p = p0 + ratio * advance[n];
                    st.modePhase[i] = p - (double) (int64_t) p;
                }
                else
                {
                    double phase = st.modePhase[i];
                    for (int k = 0; k < n; ++k)
                    {
                        ph[k] = (float) phase;
                        phase += ratio * freq[k] / sr;
                        phase -= (double) (int64_t) phase; // positive, so truncation is floor
                    }
                    st.modePhase[i] = phase;
                }
                for (int k = 0; k < n; ++k)
                    arg[k] = (float) (w.xs[k] * rate);
                for (int k = 0; k < n; ++k)
                    out[k] += audible[k] * dsp::exp (arg[k]) * dsp::sinCycles (ph[k]);
            }
            const float norm = gainSum == 0.0 ? 0.0f : (float) (1.0 / gainSum);
            for (int k = 0; k < n; ++k)
                out[k] *= norm;
            break;
        }
        case sourceFm:
        {
            float ph[kChunk], pm[kChunk], arg[kChunk];
            const double ratio = l.fmRatio;
            if (uncapped)
            {
                const double p0 = st.phase, m0 = st.fmPhase;
                for (int k = 0; k < n; ++k)
                {
                    const double p = p0 + advance[k];
                    const double m = m0 + ratio * advance[k];
                    ph[k] = (float) (p - (double) (int32_t) p);
                    pm[k] = (float) (m - (double) (int32_t) m);
                }
                const double p = p0 + advance[n], m = m0 + ratio * advance[n];
                st.phase = p - (double) (int64_t) p;
                st.fmPhase = m - (double) (int64_t) m;
            }
            else
            {
                double phase = st.phase, mod = st.fmPhase;
                for (int k = 0; k < n; ++k)
                {
                    const double d = std::min (0.49, freq[k] / sr);
                    ph[k] = (float) phase;
                    pm[k] = (float) mod;
                    phase += d;
                    if (phase >= 1.0)
                        phase -= 1.0;
                    mod += freq[k] * ratio / sr;
                    mod -= (double) (int64_t) mod;
                }
                st.phase = phase;
                st.fmPhase = mod;
            }
            const double rate = -6.907755 / (double) l.fmIndexDecay;
            const float index = l.fmIndex * (1.0f / dsp::kTwoPi);
            if (w.contiguous())
            {
                // Samples a sample apart: the index is its first value times powers of one factor, worked
                // out once per hit.
                decayPowers (rate / sr, st.fmStep, st.fmPower);
                const float start = index * dsp::exp ((float) (w.xs[0] * rate));
                for (int k = 0; k < n; ++k)
                    out[k] = dsp::sinCycles (start * st.fmPower[k] * dsp::sinCycles (pm[k]) + ph[k]);
            }
            else
            {
                for (int k = 0; k < n; ++k)
                    arg[k] = (float) (w.xs[k] * rate);
                for (int k = 0; k < n; ++k)
                    out[k] = dsp::sinCycles (index * dsp::exp (arg[k]) * dsp::sinCycles (pm[k]) + ph[k]);
            }
            break;
        }
        default:
            std::fill_n (out, n, 0.0f);
            break;
    }
}

VK_HOT void Engine::layerEnvelope (Voice& v, int j, LayerWork& w)
{
    const LayerState& st = v.state[j];
    const int n = w.count;
    float* out = w.out[0];
    const float level = v.layers[j].level;
    if (w.envDecaying)
    {
        const float start = w.envStart * level;
        for (int k = 0; k < n; ++k)
            out[k] *= start * st.envPower[k];
    }
    else
        for (int k = 0; k < n; ++k)
            out[k] *= (w.envLinear[k] + dsp::exp (w.envExponent[k])) * level;
}

VK_HOT void Engine::playSample (Voice& v, const Block& b, int count, float* outLeft, float* outRight)
{
    const Layer& l = v.layers[0];
    LayerState& st = v.state[0];
    const Sample* s = v.layerSamples[0];
    if (s == nullptr || st.ended)
    {
        st.ended = true;
        return;
    }
    const int64_t frames = (int64_t) s->left.size();
    const bool stereoFile = s->isStereo();
    const int64_t framesRight = (int64_t) s->right.size();
    const double step = (double) v.rateTarget * ((double) s->rate / sampleRate);
    const double delay = l.delay;
    const float* left = s->left.data();
    const float* right = stereoFile ? s->right.data() : nullptr;
    double pos = st.readPos;
    const bool inside = readsInside (*s, pos, step);

    const SampleEnvelope envelope (l, v.decayScale, v.rateAtStart, *s);

    const float scale = v.layerWeights[0] * l.level * v.amp;
    const float gainLeft = v.panL * scale, gainRight = v.panR * scale;

    // Well inside the file with every sample of the chunk playing: four output samples at a time, their
    // read positions in closed form (the interpolation is smooth in the position, so the last bits of
    // rounding against a sample-by-sample sum do not show).
    if (inside && count >= 4 && b.ages[0] - delay >= 0.0)
    {
        float h[kChunk];
        if (envelope.kind == 0)
            std::copy_n (b.choke, count, h);
        else
        {
            double xs[kChunk];
            for (int i = 0; i < count; ++i)
                xs[i] = b.ages[i] - delay;
            envelope.fill (xs, count, h);
            for (int i = 0; i < count; ++i)
                h[i] *= b.choke[i];
        }
        int at[kChunk];
        float frac[kChunk];
        for (int i = 0; i < count; ++i)
        {
            const double p = pos + (double) i * step;
            at[i] = (int) p;
            frac[i] = (float) (p - (double) at[i]);
        }
        const float* data[2] = { left, right != nullptr ? right : left };
        const int channels = right != nullptr ? 2 : 1;
        const int quads = count / 4;
        for (int q = 0; q < quads; ++q)
        {
            const int i = 4 * q;
            Float4 f, out[2];
            std::memcpy (&f, frac + i, sizeof f);
            const HermiteWeightsOf<Float4> hw (f);
            for (int c = 0; c < channels; ++c)
            {
                const float* d0 = data[c] + at[i] - 1;
                const float* d1 = data[c] + at[i + 1] - 1;
                const float* d2 = data[c] + at[i + 2] - 1;
                const float* d3 = data[c] + at[i + 3] - 1;
                const Float4 ym1 = { d0[0], d1[0], d2[0], d3[0] };
                const Float4 y0 = { d0[1], d1[1], d2[1], d3[1] };
                const Float4 y1 = { d0[2], d1[2], d2[2], d3[2] };
                const Float4 y2 = { d0[3], d1[3], d2[3], d3[3] };
                out[c] = (ym1 * hw.m1 + y0 * hw.p0) + (y1 * hw.p1 + y2 * hw.p2);
            }
            if (channels == 1)
                out[1] = out[0];
            Float4 g, l4, r4;
            std::memcpy (&g, h + i, sizeof g);
            std::memcpy (&l4, outLeft + i, sizeof l4);
            std::memcpy (&r4, outRight + i, sizeof r4);
            l4 += gainLeft * (g * out[0]);
            r4 += gainRight * (g * out[1]);
            std::memcpy (outLeft + i, &l4, sizeof l4);
            std::memcpy (outRight + i, &r4, sizeof r4);
        }
        for (int i = 4 * quads; i < count; ++i)
        {
            const HermiteWeights hw (frac[i]);
            const float vl = hermite4 (left + at[i] - 1, hw);
            const float vr = right != nullptr ? hermite4 (right + at[i] - 1, hw) : vl;
            outLeft[i] += gainLeft * (h[i] * vl);
            outRight[i] += gainRight * (h[i] * vr);
        }
        st.readPos = pos + (double) count * step;
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        const double x = b.ages[i] - delay;
        if (x < 0.0)
            continue;
        const int64_t a = (int64_t) pos;
        if (a >= frames)
        {
            st.ended = true;
            break;
        }
        const float f = (float) (pos - (double) a);
        const HermiteWeights hw (f);
        const float vl = inside ? hermite4 (left + a - 1, hw) : hermite (left, frames, a, f);
        float vr = vl;
        if (right != nullptr)
            vr = inside ? hermite4 (right + a - 1, hw) : hermite (right, framesRight, a, f);
        float h;
        envelope.fill (&x, 1, &h);
        const float g = b.choke[i] * h;
        outLeft[i] += gainLeft * (g * vl);
        outRight[i] += gainRight * (g * vr);
        pos += step;
    }
    st.readPos = pos;
}

VK_HOT void Engine::layerSamplePlay (Voice& v, int j, const double* ages, int count, LayerWork& w, const Spans& spans)
{
    const Layer& l = v.layers[j];
    LayerState& st = v.state[j];
    const Sample* s = v.layerSamples[j];
    w.count = 0;
    if (s == nullptr)
    {
        st.ended = true;
        return;
    }
    const int64_t frames = (int64_t) s->left.size();
    const bool stereoFile = s->isStereo();
    const int64_t framesRight = (int64_t) s->right.size();
    // The read step of each stretch of the voice's controls.
    double steps[Spans::kMax];
    double fastest = 0.0;
    for (int n = 0; n < spans.count; ++n)
        fastest = std::max (fastest, steps[n] = spans.rate[n] * ((double) s->rate / sampleRate));
    const double delay = l.delay;
    double pos = st.readPos;
    int k = 0;
    const float* left = s->left.data();
    const float* right = stereoFile ? s->right.data() : nullptr;
    const bool inside = readsInside (*s, pos, fastest);
    for (int i = 0; i < count; ++i)
    {
        const double step = steps[spans.of (i)];
        const double x = ages[i] - delay;
        if (x < 0.0)
            continue;
        const int64_t a = (int64_t) pos;
        if (a >= frames)
        {
            st.ended = true;
            break;
        }
        const float f = (float) (pos - (double) a);
        if (inside)
        {
            const HermiteWeights hw (f);
            w.out[0][k] = hermite4 (left + a - 1, hw);
            if (right != nullptr)
                w.out[1][k] = hermite4 (right + a - 1, hw);
        }
        else
        {
            w.out[0][k] = hermite (left, frames, a, f);
            if (right != nullptr)
                w.out[1][k] = hermite (right, framesRight, a, f);
        }
        w.idx[k] = (uint8_t) i;
        w.xs[k] = x;
        pos += step;
        ++k;
    }
    st.readPos = pos;
    w.count = k;
    if (k == 0)
        return;

    float env[kChunk];
    SampleEnvelope (l, v.decayScale, v.rateAtStart, *s).fill (w.xs, k, env);

    const float level = l.level;
    for (int c = 0; c < (stereoFile ? 2 : 1); ++c)
    {
        filterBlock (v, j, w.out[c], w.xs, k, c);
        for (int i = 0; i < k; ++i)
            w.out[c][i] *= env[i] * level;
    }
}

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

// Sets r up for the layer's filter over buf; false when the layer has no filter or the run is empty.
VK_HOT bool prepareFilter (const Layer& l, double sr, float* buf, const double* xs, int count, float s1, float s2,
                           FilterRun& r)
{
    if (l.filterType == filterNone || count <= 0)
        return false;
    constexpr double pi = 3.14159265358979323846;
    const float k = (float) (1.0 / (double) l.q);
    const double cut = l.cutoff;
    const double span = (double) l.filterStart - cut;
    const double top = 0.45 * sr;
    r.buf = buf;
    r.count = count;
    r.type = l.filterType;
    r.k = k;
    r.s1 = s1;
    r.s2 = s2;
    r.varying =
        l.filterTime > 0.0f && span != 0.0
        && std::abs (span) * dsp::exp ((float) std::max (-200.0, -3.0 * xs[0] / (double) l.filterTime)) > 1e-7 * cut;
    if (!r.varying)
    {
        const double fc0 = l.filterTime > 0.0f ? cut + span * std::exp (-3.0 * xs[0] / (double) l.filterTime) : cut;
        const double fc = fc0 < 10.0 ? 10.0 : std::min (fc0, top);
        const double gd = std::tan (pi * fc / sr);
        r.fixed = FilterCoefficients::of ((float) gd, (float) (1.0 / (1.0 + gd * (gd + (double) k))), k);
        return true;
    }

    const double rate = -3.0 / (double) l.filterTime;
    const float c = (float) cut, s = (float) span, topf = (float) top, scale = (float) (pi / sr);
    auto cutoffAt = [&] (float arg) { return c + s * dsp::exp (arg); };
    auto tanAt = [&] (float arg)
    {
        float fc = cutoffAt (arg);
        fc = fc < 10.0f ? 10.0f : (fc > topf ? topf : fc);
        return dsp::tanFilter (scale * fc);
    };
    float g[kChunk];

    // A slow sweep bends so little over a few samples that g may run straight between knots. The straight
    // line is off by at most d^2/8 max|g''| over a stretch of d seconds, with
    // g'' = sec^2(theta) (c fc'' + 2 tan(theta) (c fc')^2), theta = c fc, c = pi / sampleRate, and fc' and fc''
    // largest at the chunk's start, sec and tan at its higher end. Knots are used where that stays below a
    // few float roundings of g (fewer still at a high q, which sharpens the response to g), and only away
    // from the cutoff's limits, where g has a corner.
    int knotStep = 0;
    float gFirst = 0.0f, gLast = 0.0f;
    if (count > 8 && xs[count - 1] - xs[0] <= (double) (count - 1) / sr * (1.0 + 1e-9))
    {
        const float fc0 = cutoffAt ((float) (xs[0] * rate)), fc1 = cutoffAt ((float) (xs[count - 1] * rate));
        if (std::min (fc0, fc1) > 10.0f && std::max (fc0, fc1) < topf)
        {
            gFirst = dsp::tanFilter (scale * fc0);
            gLast = dsp::tanFilter (scale * fc1);
            const double cp = scale, speed = -rate * std::abs ((double) fc0 - cut);
            const double tanHi = std::max (gFirst, gLast);
            const double bend =
                (1.0 + tanHi * tanHi) * (cp * -rate * speed + 2.0 * tanHi * (cp * speed) * (cp * speed));
            const double tolerance = 2e-7 / std::max (1.0, (double) l.q) * std::min (gFirst, gLast);
            const double limit = 8.0 * tolerance * sr * sr / bend; // the longest stretch, squared
            for (int n = kChunk; n >= 8 && knotStep == 0; n /= 2)
                if ((double) (n * n) <= limit)
                    knotStep = n;
        }
    }
    if (knotStep > 0)
    {
        float knot[kChunk / 8 + 2];
        const int knots = (count - 1) / knotStep + 1; // indices 0, step, ..., with count - 1 appended
        knot[0] = gFirst;
        for (int n = 1; n < knots; ++n)
            knot[n] = tanAt ((float) (xs[n * knotStep] * rate));
        knot[knots] = gLast;
        for (int n = 0; n < knots; ++n)
        {
            const int i0 = n * knotStep, i1 = std::min (i0 + knotStep, count - 1);
            const int end = std::min (i0 + knotStep, count);
            const float g0 = knot[n];
            const float slope = i1 > i0 ? (knot[n + 1] - g0) / (float) (i1 - i0) : 0.0f;
            for (int i = i0; i < end; ++i)
                g[i] = g0 + (float) (i - i0) * slope;
        }
    }
    else
    {
        float arg[kChunk];
        for (int i = 0; i < count; ++i)
            arg[i] = (float) (xs[i] * rate);
        for (int i = 0; i < count; ++i)
            g[i] = tanAt (arg[i]);
    }
    for (int i = 0; i < count; ++i)
    {
        const FilterCoefficients co = FilterCoefficients::of (g[i], 1.0f / (1.0f + g[i] * (g[i] + k)), k);
        r.h[i] = co.h;
        r.a2[i] = co.a2;
        r.a3[i] = co.a3;
        r.e2[i] = co.e2;
        r.e3[i] = co.e3;
        r.f11[i] = co.f11;
        r.f22[i] = co.f22;
    }
    return true;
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

// The runs through their filters; with b, both side by side over their common length, as each recursion
// alone waits on its own latency.
VK_HOT void runFilters (FilterRun& a, FilterRun* b)
{
    if (b == nullptr)
    {
        withCoefficients (a, [&] (auto at) { filterSamples (a, 0, at); });
        return;
    }
    const int n = std::min (a.count, b->count);
    withCoefficients (a,
                      [&] (auto atA)
                      {
                          withCoefficients (*b,
                                            [&] (auto atB)
                                            {
                                                float s1 = a.s1, s2 = a.s2, t1 = b->s1, t2 = b->s2;
                                                for (int i = 0; i < n; ++i)
                                                {
                                                    a.buf[i] = filterStep (atA (i), a.buf[i], s1, s2, a.type, a.k);
                                                    b->buf[i] = filterStep (atB (i), b->buf[i], t1, t2, b->type, b->k);
                                                }
                                                a.s1 = s1;
                                                a.s2 = s2;
                                                b->s1 = t1;
                                                b->s2 = t2;
                                                filterSamples (a, n, atA);
                                                filterSamples (*b, n, atB);
                                            });
                      });
}

VK_HOT void layerDrive (const Layer& l, float* buf, int count)
{
    if (l.drive <= 0.0f)
        return;
    const double d = 9.0 * (double) l.drive + 1.0;
    const float dd = (float) d;
    const float norm = 1.0f / dsp::tanh (dd);
    for (int i = 0; i < count; ++i)
        buf[i] = dsp::tanh (buf[i] * dd) * norm;
}

} // namespace

VK_HOT void Engine::filterBlock (Voice& v, int j, float* buf, const double* xs, int count, int channel)
{
    LayerState& st = v.state[j];
    FilterRun r;
    if (prepareFilter (v.layers[j], sampleRate, buf, xs, count, st.s1[channel], st.s2[channel], r))
    {
        runFilters (r, nullptr);
        st.s1[channel] = r.s1;
        st.s2[channel] = r.s2;
    }
    layerDrive (v.layers[j], buf, count);
}

VK_HOT void Engine::filterLayers (Voice& v, LayerWork* w)
{
    auto synthesised = [&] (int j) { return v.layers[j].source != sourceSample && w[j].count > 0; };
    // The filtered layers two at a time, so that their recursions overlap.
    FilterRun runs[2];
    int layerOf[2];
    int ready = 0;
    auto run = [&]
    {
        if (ready == 0)
            return;
        runFilters (runs[0], ready == 2 ? &runs[1] : nullptr);
        for (int q = 0; q < ready; ++q)
        {
            v.state[layerOf[q]].s1[0] = runs[q].s1;
            v.state[layerOf[q]].s2[0] = runs[q].s2;
        }
        ready = 0;
    };
    for (int j = 0; j < v.layerCount; ++j)
    {
        const LayerState& st = v.state[j];
        if (synthesised (j)
            && prepareFilter (v.layers[j], sampleRate, w[j].out[0], w[j].xs, w[j].count, st.s1[0], st.s2[0],
                              runs[ready]))
            layerOf[ready++] = j;
        if (ready == 2)
            run();
    }
    run();
    for (int j = 0; j < v.layerCount; ++j)
        if (synthesised (j))
            layerDrive (v.layers[j], w[j].out[0], w[j].count);
}

float Engine::filterAndDrive (Voice& v, int j, float in, double x, int channel)
{
    float buf[1] = { in };
    filterBlock (v, j, buf, &x, 1, channel);
    return buf[0];
}

float Engine::layerSample (Voice& v, int j, double age, float* right)
{
    LayerWork w;
    Spans spans;
    spans.rate[0] = v.rateTarget;
    spans.start[1] = 1;
    const Layer& l = v.layers[j];
    float value = 0.0f, valueRight = 0.0f;
    if (l.source == sourceSample)
    {
        if (!v.state[j].ended)
        {
            layerSamplePlay (v, j, &age, 1, w, spans);
            if (w.count > 0)
            {
                value = w.out[0][0];
                valueRight = v.layerSamples[j]->isStereo() ? w.out[1][0] : value;
            }
        }
    }
    else if (!v.state[j].ended && layerTiming (v, j, &age, 1, w))
    {
        if (l.source == sourceNoise)
            w.noise[0] = 2.0f * nextRandom() - 1.0f;
        layerSynth (v, j, w, spans);
        filterBlock (v, j, w.out[0], w.xs, 1, 0);
        layerEnvelope (v, j, w);
        value = valueRight = w.out[0][0];
    }
    if (right != nullptr)
        *right = valueRight;
    return value;
}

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

// One sample of the crush clock: heldFrom[i] = 1 + the index of the latest tick so far in the chunk, or 0.
inline void crushClock (float& counter, float hold, int& from, int* heldFrom, int i)
{
    counter += 1.0f;
    const bool tick = counter >= hold;
    counter -= tick ? hold : 0.0f;
    from = tick ? i + 1 : from;
    heldFrom[i] = from;
}

// The alien effect over a chunk of one channel. The allpass pair and the envelope follower are the
// recursions sample by sample, run side by side over the whole chunk (with the voice's crush clock too when
// crushHeldFrom is given, as it is another chain that would otherwise run alone); none of them depends on
// the controls. The shift, the comb lines and the mix then go across each stretch with its own parameters,
// and the soft limit only when some sample is above its knee.
VK_HOT void alienChannel (Engine::Voice& v, float* lines, int channel, float* sig, const AlienPhasors& ph, int write,
                          int m, float envRelease, int* crushHeldFrom, const EffectStretch* stretches, int count)
{
    // Each allpass section y[n] = a (x[n] + y[n-2]) - x[n-2] looks two samples back. Put into itself once,
    // it looks four back: y[n] = a x[n] + (a^2 - 1) x[n-2] - a x[n-4] + a^2 y[n-4], so four consecutive
    // samples go through the cascade side by side, two multiply-adds deep in each section.
    // One vector per signal (the cascade's input, then each section's output) holds its last four samples
    // of the I chain, then of the Q chain; a section's input history is the output history of the one
    // before it, so every state stays in a register.
    typedef float Lanes __attribute__ ((vector_size (32)));
    typedef int LaneIndex __attribute__ ((vector_size (32)));
    const LaneIndex kBack2 = { 2, 3, 8, 9, 6, 7, 12, 13 };  // samples n-2 ... n+1 from the old and new fours
    const LaneIndex kShiftIn = { 1, 2, 3, 8, 5, 6, 7, 12 }; // the history moved on by one sample
    const LaneIndex kAt2 = { 2, 2, 2, 2, 6, 6, 6, 6 };      // sample n-2 of each chain, across its lanes
    auto& hs = v.hilbert[channel];
    Lanes h[5];
    for (int s = 0; s < 5; ++s)
        std::memcpy (&h[s], hs[s], sizeof h[s]);
    Lanes a[4], aa[4], aa1[4];
    for (int s = 0; s < 4; ++s)
    {
        const double i = kHilbertI[s], q = kHilbertQ[s];
        const float ii = (float) (i * i), qq = (float) (q * q);
        const float ii1 = (float) ((i - 1.0) * (i + 1.0)), qq1 = (float) ((q - 1.0) * (q + 1.0));
        a[s] = Lanes{ (float) i, (float) i, (float) i, (float) i, (float) q, (float) q, (float) q, (float) q };
        aa[s] = Lanes{ ii, ii, ii, ii, qq, qq, qq, qq };
        aa1[s] = Lanes{ ii1, ii1, ii1, ii1, qq1, qq1, qq1, qq1 };
    }
    float iv[kChunk], qv[kChunk], env[kChunk];
    // The envelope follower, the other recursion, runs alongside, and so does the crush clock when asked for
    // (see voiceEffects), a third chain of its own.
    float e = v.alienEnv[channel];
    float counter = v.crushCounter;
    const float hold = v.crushHold;
    int from = 0;
    auto sideChains = [&] (int i)
    {
        e = std::max (e * envRelease, std::abs (sig[i]));
        env[i] = e;
        if (crushHeldFrom != nullptr)
            crushClock (counter, hold, from, crushHeldFrom, i);
    };
    int n = 0;
    for (; n + 4 <= m; n += 4)
    {
        for (int i = n; i < n + 4; ++i)
            sideChains (i);
        Lanes x = { sig[n], sig[n + 1], sig[n + 2], sig[n + 3], sig[n], sig[n + 1], sig[n + 2], sig[n + 3] };
        for (int s = 0; s < 4; ++s)
        {
            const Lanes back2 = __builtin_shuffle (h[s], x, kBack2);
            const Lanes y = a[s] * x + (aa1[s] * back2 + (aa[s] * h[s + 1] - a[s] * h[s]));
            h[s] = x;
            x = y;
        }
        h[4] = x;
        std::memcpy (iv + n, &x, 4 * sizeof (float));
        std::memcpy (qv + n, reinterpret_cast<const float*> (&x) + 4, 4 * sizeof (float));
    }
    for (; n < m; ++n)
    {
        // The last samples one at a time, through the two-back form.
        sideChains (n);
        Lanes x = Lanes{} + sig[n];
        for (int s = 0; s < 4; ++s)
        {
            const Lanes y = a[s] * (x + __builtin_shuffle (h[s + 1], kAt2)) - __builtin_shuffle (h[s], kAt2);
            h[s] = __builtin_shuffle (h[s], x, kShiftIn);
            x = y;
        }
        h[4] = __builtin_shuffle (h[4], x, kShiftIn);
        iv[n] = x[0];
        qv[n] = x[4];
    }
    v.alienEnv[channel] = e;
    if (crushHeldFrom != nullptr)
        v.crushCounter = counter;
    for (int s = 0; s < 5; ++s)
        std::memcpy (hs[s], &h[s], sizeof h[s]);

    float shifted[kChunk];
    shifted[0] = ph.cosShift[0] * v.alienPrevI[channel] - ph.sinShift[0] * qv[0];
    for (int n = 1; n < m; ++n)
        shifted[n] = ph.cosShift[n] * iv[n - 1] - ph.sinShift[n] * qv[n];
    v.alienPrevI[channel] = iv[m - 1];

    float combA[kChunk], combB[kChunk];
    int over = 0;
    for (int s = 0; s < count; ++s)
    {
        const EffectStretch& st = stretches[s];
        const int from = st.start, len = st.end - st.start;
        combLine (lines, st.delayA, st.feedback, shifted + from, combA + from, write + from, len);
        combLine (lines + Engine::kAlienLine, st.delayB, st.feedback, shifted + from, combB + from, write + from, len);
        const AlienMix mix = st.mix;
        if (st.ring > 0.0f)
            for (int n = from; n < st.end; ++n)
            {
                const float y = (mix.dry * shifted[n] + mix.wet * (combA[n] + combB[n])) * ph.ringGain[n];
                sig[n] = y;
                over |= std::abs (y) > 0.8f * (1.12f * env[n] + 0.000001f);
            }
        else
            for (int n = from; n < st.end; ++n)
            {
                const float y = mix.dry * shifted[n] + mix.wet * (combA[n] + combB[n]);
                sig[n] = y;
                over |= std::abs (y) > 0.8f * (1.12f * env[n] + 0.000001f);
            }
    }
    if (over == 0)
        return;
    for (int n = 0; n < m; ++n)
    {
        const float y = sig[n];
        const float limit = 1.12f * env[n] + 0.000001f;
        const float knee = 0.8f * limit;
        const float mag = std::abs (y);
        const float soft = knee + 0.2f * limit * dsp::tanhSaturate ((mag - knee) / (0.2f * limit));
        sig[n] = mag > knee ? (y < 0.0f ? -soft : soft) : y;
    }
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

VK_HOT void Engine::voiceEffects (Voice& v, Block& b, const Spans& spans, int spanCount, int m)
{
    const int channels = v.stereo ? 2 : 1;

    // Each span's parameters, and its smoothed amplitude, pan and tone coefficients; only LFO-modulated
    // voices move those. The recursions then run over the whole chunk at once, the other stages stretch by
    // stretch.
    EffectStretch stretches[Spans::kMax];
    for (int s = 0; s < spanCount; ++s)
    {
        const int from = spans.start[s], to = std::min (spans.start[s + 1], m), len = to - from;
        if (spans.count > 1)
            spans.values[s].applyTo (v);
        stretches[s] = EffectStretch::of (v, from, to);
        if (v.liveControls)
        {
            // One-pole smoothing in closed form: target + (start - target) (1 - s)^n.
            auto glide = [&] (float& value, float target, float* out)
            {
                const float distance = value - target;
                for (int i = 0; i < len; ++i)
                    out[from + i] = target + distance * smoothingLeft[i];
                value = out[to - 1];
            };
            glide (v.amp, v.ampTarget, b.amp);
            glide (v.panL, v.panLTarget, b.panL);
            glide (v.panR, v.panRTarget, b.panR);
            if (v.toneLive)
            {
                glide (v.toneLowG, v.toneLowGTarget, b.lowG);
                glide (v.toneHighG, v.toneHighGTarget, b.highG);
            }
            else
            {
                // Only the live tone filters read these; the values still move on.
                v.toneLowG = v.toneLowGTarget + (v.toneLowG - v.toneLowGTarget) * smoothingLeft[len - 1];
                v.toneHighG = v.toneHighGTarget + (v.toneHighG - v.toneHighGTarget) * smoothingLeft[len - 1];
            }
        }
        else
        {
            std::fill_n (b.amp + from, len, v.amp);
            std::fill_n (b.panL + from, len, v.panL);
            std::fill_n (b.panR + from, len, v.panR);
        }
    }

    // The crush clock, shared by both channels: for each sample, 1 + the index of the latest tick so far in
    // this chunk, or 0 while the value held from before still stands. It runs only over crushing stretches,
    // each with its own hold. When every stretch crushes alike and the alien effect is on, its first
    // channel runs the clock beside its own recursions.
    int heldFrom[kChunk];
    bool anyCrush = false, crushAlike = true;
    for (int s = 0; s < spanCount; ++s)
    {
        const EffectStretch& st = stretches[s];
        anyCrush |= st.crushStep > 0.0f;
        crushAlike &= st.crushStep > 0.0f && st.crushHold == stretches[0].crushHold;
    }
    const bool clockInAlien = v.alienOn && crushAlike;
    if (anyCrush && !clockInAlien)
    {
        float counter = v.crushCounter;
        int from = 0;
        for (int s = 0; s < spanCount; ++s)
            if (const EffectStretch& st = stretches[s]; st.crushStep > 0.0f)
                for (int i = st.start; i < st.end; ++i)
                    crushClock (counter, st.crushHold, from, heldFrom, i);
        v.crushCounter = counter;
    }

    if (v.alienOn)
    {
        // One shift run per stretch, and one ring run per stretch whose ring is on, each from the phase the
        // stretch before left.
        AlienPhasors ph;
        double phases[2 * Spans::kMax], incs[2 * Spans::kMax];
        float* cosOut[2 * Spans::kMax];
        float* sinOut[2 * Spans::kMax];
        int runs = 0, longest = 0;
        double psi = v.alienShiftPhase, rho = v.alienRingPhase;
        for (int s = 0; s < spanCount; ++s)
        {
            const EffectStretch& st = stretches[s];
            const double inc = (double) st.shift / sampleRate;
            phases[runs] = psi;
            incs[runs] = inc;
            cosOut[runs] = ph.cosShift + st.start;
            sinOut[runs++] = ph.sinShift + st.start;
            psi = wrapPhase (psi + (double) (st.end - st.start) * inc);
            longest = std::max (longest, st.end - st.start);
        }
        for (int s = 0; s < spanCount; ++s)
            if (const EffectStretch& st = stretches[s]; st.ring > 0.0f)
            {
                const double inc = (double) st.ringFreq / sampleRate;
                phases[runs] = rho;
                incs[runs] = inc;
                cosOut[runs] = nullptr;
                sinOut[runs++] = ph.ringGain + st.start;
                rho = wrapPhase (rho + (double) (st.end - st.start) * inc);
            }
        // Every stretch but the last is `longest` samples long, so no run writes into the next stretch's
        // part; the last may write past m, still inside the chunk.
        phasorRuns (runs, phases, incs, longest, cosOut, sinOut);
        for (int s = 0; s < spanCount; ++s)
            if (const EffectStretch& st = stretches[s]; st.ring > 0.0f)
                for (int i = st.start; i < st.end; ++i)
                    ph.ringGain[i] = (1.0f - st.ring) + st.ring * kSqrt2f * ph.ringGain[i];

        const auto index = (size_t) (&v - voices);
        const int write = v.alienWrite;
        for (int c = 0; c < channels; ++c)
            alienChannel (v, alienBuffer.data() + index * kAlienFloatsPerVoice + (size_t) c * 4096, c, b.sum[c], ph,
                          write, m, envRelease, c == 0 && clockInAlien ? heldFrom : nullptr, stretches, spanCount);
        v.alienShiftPhase = psi;
        v.alienRingPhase = rho;
        v.alienWrite = (write + m) & (kAlienLine - 1);
    }

    for (int c = 0; c < channels; ++c)
    {
        float* sig = b.sum[c];
        if (v.toneLive)
        {
            float s1 = v.toneS1[0][c], s2 = v.toneS2[0][c], t1 = v.toneS1[1][c], t2 = v.toneS2[1][c];
            for (int i = 0; i < m; ++i)
            {
                float band, low;
                toneStep (b.lowG[i], s1, s2, sig[i], band, low);
                const float x = low;
                toneStep (b.highG[i], t1, t2, x, band, low);
                sig[i] = x - kSqrt2f * band - low;
            }
            v.toneS1[0][c] = s1;
            v.toneS2[0][c] = s2;
            v.toneS1[1][c] = t1;
            v.toneS2[1][c] = t2;
        }
        else
            for (int s = 0; s < spanCount; ++s)
            {
                const EffectStretch& st = stretches[s];
                if (st.toneMode == 0)
                    continue;
                const float g = st.toneG;
                const float h = 1.0f / (1.0f + g * (g + kSqrt2f));
                float s1 = v.toneS1[0][c], s2 = v.toneS2[0][c];
                const bool lowPass = st.toneMode == 1;
                for (int i = st.start; i < st.end; ++i)
                {
                    const float in = sig[i];
                    const float band = h * (s1 + g * (in - s2));
                    const float low = s2 + g * band;
                    s1 = 2.0f * band - s1;
                    s2 = 2.0f * low - s2;
                    sig[i] = lowPass ? low : in - kSqrt2f * band - low;
                }
                v.toneS1[0][c] = s1;
                v.toneS2[0][c] = s2;
            }

        for (int s = 0; s < spanCount; ++s)
            if (const EffectStretch& st = stretches[s]; st.drive > 0.0f)
            {
                const double d = 9.0 * (double) st.drive + 1.0;
                const float dd = (float) d;
                const float norm = 1.0f / dsp::tanh (dd);
                for (int i = st.start; i < st.end; ++i)
                    sig[i] = dsp::tanhSaturate (sig[i] * dd) * norm;
            }

        if (anyCrush)
        {
            // Every sample quantised with its stretch's step (cheap across the chunk), then each takes the
            // value of its latest tick.
            float steps[kChunk + 1];
            steps[0] = v.crushHeld[c];
            for (int s = 0; s < spanCount; ++s)
                if (const EffectStretch& st = stretches[s]; st.crushStep > 0.0f)
                {
                    const float step = st.crushStep;
                    for (int i = st.start; i < st.end; ++i)
                    {
                        const float r = sig[i] / step;
                        const float sign = r > 0.0f ? 1.0f : (r < 0.0f ? -1.0f : 0.0f);
                        const float q = r + 0.49999997f * sign;
                        steps[i + 1] = std::trunc (q) * step;
                    }
                }
            for (int s = 0; s < spanCount; ++s)
                if (const EffectStretch& st = stretches[s]; st.crushStep > 0.0f)
                {
                    for (int i = st.start; i < st.end; ++i)
                        sig[i] = steps[heldFrom[i]];
                    v.crushHeld[c] = sig[st.end - 1];
                }
        }
    }
}

} // namespace vk
