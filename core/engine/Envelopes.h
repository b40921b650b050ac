// Envelopes: layer time with repeats; the attack, hold and exponential decay of a synthesised layer, its
// segments decided in double precision and a decaying run drawn as powers of one factor; and the envelope
// of a sample layer (its own curve or the DECAY fade).
// Part of the render stages: engine/Stages.h includes it once without VK_ISA for its helpers and types, then
// once per instruction set for its loops.

#if !defined(VK_ISA)

namespace vk
{

namespace
{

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
    enum Kind
    {
        none,
        decayFade, // DECAY below 1 fades a sample without its own envelope
        own        // the layer's attack, hold and decay
    } kind;
    double attack, attackHold, attackDiv, decayRate, fadeRate;

    SampleEnvelope (const Layer& l, float decayScale, float rateAtStart, const Sample& s)
        : layer (l)
        , kind (l.hasAmp ? own : (decayScale < 1.0f ? decayFade : none))
        , attack (l.attack)
        , attackHold ((double) l.attack + (double) l.hold)
        , attackDiv (std::max ((double) l.attack, kMinAttack))
        , decayRate (kind == own ? kLn001 / ((double) l.decay * (double) decayScale) : 0.0)
        , fadeRate (kind == decayFade
                        ? kLn001
                              / ((double) decayScale * (double) s.left.size() / (double) s.rate / (double) rateAtStart)
                        : 0.0)
    {
        // Each chunk of a sample makes one of these: the divisions are left to the kind that uses them.
    }

    // H at n layer times; the rising and the decaying arm go into arrays of their own, so the loops vectorise.
    void fill (const double* xs, int n, float* h) const
    {
        float linear[Engine::kMaxChunk], exponent[Engine::kMaxChunk];
        if (kind == none)
        {
            std::fill_n (h, n, 1.0f);
            return;
        }
        if (kind == decayFade)
            for (int i = 0; i < n; ++i)
            {
                linear[i] = 0.0f;
                exponent[i] = (float) std::max (kExponentFloor, xs[i] * fadeRate);
            }
        else
            for (int i = 0; i < n; ++i)
            {
                const double t = envelopeTime (layer, xs[i]);
                linear[i] = 0.0f;
                exponent[i] = (float) kExponentFloor;
                if (t < attack)
                    linear[i] = (float) (t / attackDiv);
                else if (t < attackHold)
                    linear[i] = 1.0f;
                else
                    exponent[i] = (float) std::max (kExponentFloor, (t - attackHold) * decayRate);
            }
        for (int i = 0; i < n; ++i)
            h[i] = linear[i] + dsp::exp (exponent[i]);
    }
};

} // namespace

} // namespace vk

#else

namespace vk
{

template <>
bool Engine::layerTiming<VK_ISA> (Voice& v, int j, const double* ages, int count, LayerWork& w)
{
    const Layer& l = v.layers[j];
    const double delay = l.delay;
    const double attack = l.attack;
    const double attackHold = (double) l.attack + (double) l.hold;
    const double attackDiv = std::max (attack, kMinAttack);
    const double decayTime = (double) l.decay * (double) v.decayScale;

    // The common case: the whole chunk decays within one repeat and is still audible at its end (the
    // envelope only falls within a repeat, so then every sample is).
    // The plain form takes every sample through the general loop below.
    if (!kScalarForms && count > 0 && ages[0] - delay >= 0.0)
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
            // Without a delay the layer times are the ages themselves.
            if (delay == 0.0)
                w.xs = ages;
            else
            {
                for (int i = 0; i < count; ++i)
                    w.xsData[i] = ages[i] - delay;
                w.xs = w.xsData;
            }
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
    w.xs = w.xsData;
    int k = 0;
    for (int i = 0; i < count; ++i)
    {
        w.live[i] = false;
        const double x = ages[i] - delay;
        if (x < 0.0)
            continue;
        const double t = envelopeTime (l, x);
        float env;
        float exponent = (float) kExponentFloor;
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
        w.xsData[k] = x;
        w.envLinear[k] = env;
        w.envExponent[k] = exponent;
        ++k;
    }
    w.count = k;
    return k > 0;
}

template <>
void Engine::layerEnvelope<VK_ISA> (Voice& v, int j, LayerWork& w)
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

} // namespace vk

#endif
