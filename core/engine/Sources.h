// Synthesised sources: the pitch glide (a geometric series, summed in closed form into the carrier's
// phase), sine, triangle and PolyBLEP saw and square oscillators, white and pink noise, modal resonators
// (decaying complex phasors turned eight samples a step), and two-operator phase-modulation FM.
// Part of the render stages: engine/Stages.h includes it once without VK_ISA for its helpers and types, then
// once per instruction set for its loops.

#if !defined(VK_ISA)

namespace vk
{

namespace
{

inline float polyBlep (float p, float dp, float inv)
{
    const float t1 = p * inv;
    const float a = 2.0f * t1 - t1 * t1 - 1.0f;
    const float t2 = (p - 1.0f) * inv;
    const float b = t2 * t2 + 2.0f * t2 + 1.0f;
    return p < dp ? a : (p > 1.0f - dp ? b : 0.0f);
}

} // namespace

} // namespace vk

#else

namespace vk
{

// Adds each run's gain e^(x c) sin(2 pi phase) over n consecutive samples. Every mode starts from its exact
// phase and level in eight lanes a sample apart and then turns by eight samples a step, two modes side by
// side so that one's steps overlap the other's. Starting afresh each run keeps the float rounding of the
// rotation to 16 steps at most.
template <>
void Engine::addModes<VK_ISA> (float* out, int n, const ModeRun* runs, int count)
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
                    addModes<VK_ISA> (out + k0, k1 - k0, runs, count);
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

} // namespace vk

#endif
