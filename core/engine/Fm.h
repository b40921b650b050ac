// FM: two-operator phase modulation, sin(I(x) sin(2 pi phi_m) + 2 pi phi) with the index
// I(x) = index e^(-6.907755 x / indexDecay), over an unbroken run its first value times a table of powers.
// Part of the render stages: engine/Stages.h includes it once without VK_ISA for its helpers and types, then
// once per instruction set for its loops.

#if defined(VK_ISA)

namespace vk::VK_ISA_NS
{

namespace
{

// The FM source over n live samples.
VK_MATH void fm (const Layer& l, Engine::LayerState& st, const Glide& g, const double* xs, bool contiguous, int n,
                 double sr, float* out)
{
    float ph[kChunk], pm[kChunk], arg[kChunk];
    const double ratio = l.fmRatio;
    if (g.uncapped)
    {
        const double p0 = st.phase, m0 = st.fmPhase;
        for (int k = 0; k < n; ++k)
        {
            const double p = p0 + g.advance[k];
            const double m = m0 + ratio * g.advance[k];
            ph[k] = (float) (p - (double) (int32_t) p);
            pm[k] = (float) (m - (double) (int32_t) m);
        }
        const double p = p0 + g.advance[n], m = m0 + ratio * g.advance[n];
        st.phase = p - (double) (int64_t) p;
        st.fmPhase = m - (double) (int64_t) m;
    }
    else
    {
        double phase = st.phase, mod = st.fmPhase;
        for (int k = 0; k < n; ++k)
        {
            const double d = std::min (kMaxIncrement, g.freq[k] / sr);
            ph[k] = (float) phase;
            pm[k] = (float) mod;
            phase += d;
            if (phase >= 1.0)
                phase -= 1.0;
            mod += g.freq[k] * ratio / sr;
            mod -= (double) (int64_t) mod;
        }
        st.phase = phase;
        st.fmPhase = mod;
    }
    const double rate = -6.907755 / (double) l.fmIndexDecay;
    const float index = l.fmIndex * (1.0f / dsp::kTwoPi);
    if (contiguous && !kScalarForms)
    {
        // Samples a sample apart: the index is its g.first value times powers of one factor, worked
        // out once per hit.
        decayPowers (rate / sr, st.fmStep, st.fmPower);
        const float start = index * dsp::exp ((float) (xs[0] * rate));
        for (int k = 0; k < n; ++k)
            out[k] = dsp::sinCycles (start * st.fmPower[k] * dsp::sinCycles (pm[k]) + ph[k]);
    }
    else
    {
        for (int k = 0; k < n; ++k)
            arg[k] = (float) (xs[k] * rate);
        for (int k = 0; k < n; ++k)
            out[k] = dsp::sinCycles (index * dsp::exp (arg[k]) * dsp::sinCycles (pm[k]) + ph[k]);
    }
}

} // namespace

} // namespace vk::VK_ISA_NS

#endif
