// Modal resonators: a sum of exponentially decaying sines sum_i g_i e^(x ln(0.001) / T_i) sin(2 pi phi_i),
// normalised by the sum of the gains. Over a steady run each mode is a complex phasor started from its
// exact phase and level and turned by a fixed complex factor, eight samples a step.
// Part of the render stages: engine/Stages.h includes it once without VK_ISA for its helpers and types, then
// once per instruction set for its loops.

#if !defined(VK_ISA)

namespace vk
{

namespace
{

// One mode of a steady modal layer over a run of samples: its exact phase and per-sample increment, and its
// level's exponent at the first sample and per sample.
struct ModeRun
{
    int mode;
    double phase, inc;
    float exponent0, exponentStep, gain;
};

// The plain form of addModes (below): out[k] += gain e^(exponent0 + k exponentStep) sin(2 pi (phase + k inc)).
inline void addModesScalar (float* out, int n, const ModeRun* runs, int count)
{
    for (int r = 0; r < count; ++r)
        for (int k = 0; k < n; ++k)
        {
            const ModeRun& run = runs[r];
            const double level = std::exp ((double) run.exponent0 + k * (double) run.exponentStep);
            out[k] += (float) (run.gain * level * std::sin (2.0 * M_PI * (run.phase + k * run.inc)));
        }
}

} // namespace

} // namespace vk

#else

namespace vk::VK_ISA_NS
{

namespace
{

// Adds each run's gain e^(x c) sin(2 pi phase) over n consecutive samples. Every mode starts from its exact
// phase and level in eight lanes a sample apart and then turns by eight samples a step, two modes side by
// side so that one's steps overlap the other's. Starting afresh each run keeps the float rounding of the
// rotation to 16 steps at most.
void addModes (float* out, int n, const ModeRun* runs, int count)
{
    if constexpr (kScalarForms)
        return addModesScalar (out, n, runs, count);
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
    // Each sample's phasor of every mode, a row per sample, then turned into a row per mode.
    Float8 rowsRe[kRotationLanes], rowsIm[kRotationLanes], modeRe[kMaxModes], modeIm[kMaxModes];
    Float8 vr, vi, wr, wi;
    std::memcpy (&vr, pr, sizeof vr);
    std::memcpy (&vi, pi, sizeof vi);
    std::memcpy (&wr, zr, sizeof wr);
    std::memcpy (&wi, zi, sizeof wi);
    for (int p = 0; p < kRotationLanes; ++p)
    {
        rowsRe[p] = vr;
        rowsIm[p] = vi;
        const Float8 nr = vr * wr - vi * wi;
        vi = vr * wi + vi * wr;
        vr = nr;
    }
    transpose8 (rowsRe, modeRe);
    transpose8 (rowsIm, modeIm);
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
            re[q] = modeRe[r0 + q];
            im[q] = modeIm[r0 + q];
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

// The modes of a modal layer over n live samples.
VK_MATH void modal (const Layer& l, Engine::LayerState& st, const Glide& g, const double* xs, bool contiguous, int n,
                    double sr, float* out)
{
    std::fill_n (out, n, 0.0f);
    const int modes = std::clamp (l.modeCount, 0, kMaxModes);
    double gainSum = 0.0;
    for (int i = 0; i < modes; ++i)
        gainSum += l.modes[i].gain;
    const double nyquistish = kTopFraction * sr;
    const bool steady = g.freqSteady && contiguous;
    // A mode that has fallen below 1e-7 of the layer's scale only falls further: its sine is skipped.
    bool negligible[kMaxModes];
    for (int i = 0; i < modes; ++i)
    {
        const Mode& mode = l.modes[i];
        const double rate = st.modeRate[i];
        negligible[i] = mode.gain * dsp::exp ((float) std::max (kExponentFloor, xs[0] * rate)) < 1e-7 * gainSum;
    }
    if (steady)
        // The pitch is steady within each stretch of the voice's controls.
        for (int s = 0; s < g.spanCount; ++s)
        {
            const int k0 = g.first[s], k1 = g.first[s + 1];
            if (k1 == k0)
                continue;
            ModeRun runs[kMaxModes];
            int count = 0;
            for (int i = 0; i < modes; ++i)
            {
                const Mode& mode = l.modes[i];
                const double rate = st.modeRate[i];
                const double fi = (double) mode.ratio * g.freq[k0];
                const double inc = fi / sr;
                if (!negligible[i] && nyquistish > fi && mode.gain != 0.0f)
                    runs[count++] = {
                        i, st.modePhase[i], inc, (float) (xs[k0] * rate), (float) st.modeRateStep[i], mode.gain
                    };
                double phase = st.modePhase[i] + (double) (k1 - k0) * inc;
                st.modePhase[i] = phase - (double) (int64_t) phase;
            }
            addModes (out + k0, k1 - k0, runs, count);
        }
    for (int i = 0; i < modes && !steady; ++i)
    {
        const Mode& mode = l.modes[i];
        const double rate = st.modeRate[i];
        if (negligible[i])
        {
            const double inc = (double) mode.ratio * g.freq[0] / sr;
            double phase = st.modePhase[i] + (double) n * inc;
            st.modePhase[i] = phase - (double) (int64_t) phase;
            continue;
        }
        float ph[kChunk], arg[kChunk], audible[kChunk];
        const double ratio = mode.ratio;
        for (int k = 0; k < n; ++k)
            audible[k] = nyquistish > ratio * g.freq[k] ? mode.gain : 0.0f;
        if (g.closedForm)
        {
            const double p0 = st.modePhase[i];
            for (int k = 0; k < n; ++k)
            {
                const double p = p0 + ratio * g.advance[k];
                ph[k] = (float) (p - (double) (int32_t) p);
            }
            const double p = p0 + ratio * g.advance[n];
            st.modePhase[i] = p - (double) (int64_t) p;
        }
        else
        {
            double phase = st.modePhase[i];
            for (int k = 0; k < n; ++k)
            {
                ph[k] = (float) phase;
                phase += ratio * g.freq[k] / sr;
                phase -= (double) (int64_t) phase; // positive, so truncation is floor
            }
            st.modePhase[i] = phase;
        }
        for (int k = 0; k < n; ++k)
            arg[k] = (float) (xs[k] * rate);
        for (int k = 0; k < n; ++k)
            out[k] += audible[k] * dsp::exp (arg[k]) * dsp::sinCycles (ph[k]);
    }
    const float norm = gainSum == 0.0 ? 0.0f : (float) (1.0 / gainSum);
    for (int k = 0; k < n; ++k)
        out[k] *= norm;
}

} // namespace

} // namespace vk::VK_ISA_NS

#endif
