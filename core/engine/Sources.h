// A synthesised layer's source: the pitch glide f = rate (end + (start - end) e^(-3x / time)) over the
// chunk, whose phase advance over an unbroken run is a geometric series summed in closed form so that no
// sample waits on the one before; then the source its type names.
// Part of the render stages: engine/Stages.h includes it once without VK_ISA for its helpers and types, then
// once per instruction set for its loops.

#if defined(VK_ISA)

namespace vk
{

template <>
void Engine::layerSynth<VK_ISA> (Voice& v, int j, LayerWork& w, const Spans& spans)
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
    Glide g;
    g.first[0] = 0;
    g.first[1] = n;
    g.spanCount = spans.count;
    if (isPitched (l.source))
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
            for (int i = 0; i < std::clamp (l.modeCount, 0, kMaxModes); ++i)
            {
                st.modeRate[i] = kLn001 / ((double) l.modes[i].decay * (double) v.decayScale);
                st.modeRateStep[i] = st.modeRate[i] / sr;
            }
            st.pitchReady = true;
        }
        const double end = l.pitchEnd;
        const double span = st.glideStart - end;
        const double period = 1.0 / sr;
        // Each stretch of the voice's controls has its own pitch ratio; the g.advance runs on across them.
        spans.split (w.idx, n, g.first);
        if (kScalarForms)
        {
            // The plain form: each live sample's pitch from its own layer time, the phases then stepped one
            // sample at a time.
            g.freqSteady = span == 0.0;
            for (int k = 0; k < n; ++k)
                g.freq[k] =
                    spans.rate[spans.of (w.idx[k])] * (end + span * std::exp (-3.0 * w.xs[k] / (double) l.pitchTime));
        }
        else if (span == 0.0)
        {
            double at = 0.0;
            for (int s = 0; s < spans.count; ++s)
            {
                const double rate = spans.rate[s];
                const double inc = perSample (rate * end, sr, period);
                const int k0 = g.first[s], k1 = g.first[s + 1];
                std::fill (g.freq + k0, g.freq + k1, rate * end);
                // Each stretch fills its own samples; where the next one starts is the same sum once more.
                for (int k = k0; k < k1; ++k)
                    g.advance[k] = at + (double) (k - k0) * inc;
                at = at + (double) (k1 - k0) * inc;
            }
            g.advance[g.first[spans.count]] = at;
            g.closedForm = true;
        }
        else if (w.contiguous())
        {
            g.freqSteady = false;
            const double q0 = std::exp (-3.0 * w.xs[0] / (double) l.pitchTime);
            const double sq = span * q0;
            // FM reads the frequencies only where the carrier reaches its cap: until then, only each stretch's
            // ends, for the test of the cap below.
            const bool ends = l.source == sourceFm;
            double at = 0.0;
            for (int s = 0; s < spans.count; ++s)
            {
                const double rate = spans.rate[s];
                const int k0 = g.first[s], k1 = g.first[s + 1];
                if (ends)
                {
                    for (const int k : { k0, k1 - 1 })
                        if (k >= k0 && k < k1)
                            g.freq[k] = rate * (end + sq * st.pitchPower[k]);
                }
                else
                    for (int k = k0; k < k1; ++k)
                        g.freq[k] = rate * (end + sq * st.pitchPower[k]);
                const double a = perSample (rate, sr, period);
                const double sum0 = st.pitchSum[k0];
                for (int k = k0; k < k1; ++k)
                    g.advance[k] = at + a * ((double) (k - k0) * end + sq * (st.pitchSum[k] - sum0));
                at = at + a * ((double) (k1 - k0) * end + sq * (st.pitchSum[k1] - sum0));
            }
            g.advance[g.first[spans.count]] = at;
            g.closedForm = true;
            g.freqEnds = ends;
        }
        else
        {
            g.freqSteady = false;
            const double step = st.pitchPower[1];
            double q = 0.0;
            for (int k = 0; k < n; ++k)
            {
                if (k == 0 || w.idx[k] != w.idx[k - 1] + 1)
                    q = std::exp (-3.0 * w.xs[k] / (double) l.pitchTime);
                else
                    q *= step;
                g.freq[k] = spans.rate[spans.of (w.idx[k])] * (end + span * q);
            }
        }
    }
    // The carrier's increment is capped at 0.49 cycles; the closed form holds while the cap is not reached.
    // Within a stretch the glide only falls or rises, so its ends bound it.
    double highest = 0.0;
    if (g.closedForm)
        for (int s = 0; s < spans.count; ++s)
            if (g.first[s + 1] > g.first[s])
                highest = std::max ({ highest, g.freq[g.first[s]], g.freq[g.first[s + 1] - 1] });
    g.uncapped = g.closedForm && n > 0 && highest < kMaxIncrement * sr;
    if (g.freqEnds && !g.uncapped)
    {
        // The cap is reached: every frequency after all.
        const double end = l.pitchEnd, sq = (st.glideStart - end) * std::exp (-3.0 * w.xs[0] / (double) l.pitchTime);
        for (int s = 0; s < spans.count; ++s)
            for (int k = g.first[s]; k < g.first[s + 1]; ++k)
                g.freq[k] = spans.rate[s] * (end + sq * st.pitchPower[k]);
    }

    switch (l.source)
    {
        case sourceSine:
        case sourceTriangle:
        case sourceSaw:
        case sourceSquare:
            VK_ISA_NS::oscillator (l, st, g, n, sr, out);
            break;
        case sourceNoise:
            VK_ISA_NS::noiseSource (l, st, w.noise, n, out);
            break;
        case sourceModal:
            VK_ISA_NS::modal (l, st, g, w.xs, w.contiguous(), n, sr, out);
            break;
        case sourceFm:
            VK_ISA_NS::fm (l, st, g, w.xs, w.contiguous(), n, sr, out);
            break;
        default:
            std::fill_n (out, n, 0.0f);
            break;
    }
}

} // namespace vk

#endif
