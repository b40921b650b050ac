// Envelopes: layer time with repeats; the attack, hold and exponential decay of a synthesised layer, its
// segments decided in double precision and a decaying run drawn as powers of one factor; and the envelope
// of a sample layer (its own curve or the DECAY fade).
// The helpers and types; the loops of each instruction set are in Envelopes.inc.
#pragma once

#include "Common.h"
#include "DspMath.h"

#include <algorithm>
#include <cmath>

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
