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

// One stretch of a steady modal chunk, samples k0 to k1, with its audible modes. The stretches of a call follow
// each other: each mode's phase and level at a stretch's start are those the stretch before it reached.
struct ModeStretch
{
    int k0, k1, count;
    ModeRun runs[kMaxModes];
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

inline void addModesScalar (float* out, const ModeStretch* stretches, int stretchCount)
{
    for (int s = 0; s < stretchCount; ++s)
    {
        const ModeStretch& st = stretches[s];
        addModesScalar (out + st.k0, st.k1 - st.k0, st.runs, st.count);
    }
}

// Whether a stretch plays the same modes as the one before it, so that their phasors carry on.
inline bool sameModes (const ModeStretch& a, const ModeStretch& b)
{
    if (a.count != b.count)
        return false;
    for (int r = 0; r < a.count; ++r)
        if (a.runs[r].mode != b.runs[r].mode || a.runs[r].gain != b.runs[r].gain
            || a.runs[r].exponentStep != b.runs[r].exponentStep)
            return false;
    return true;
}

} // namespace

} // namespace vk

#else

namespace vk::VK_ISA_NS
{

namespace
{

// Adds each run's gain e^(x c) sin(2 pi phase) over each stretch's samples. A mode's phasor starts from its
// exact phase and level in eight lanes a sample apart and then turns by eight samples a step, two modes side
// by side so that one's steps overlap the other's. A stretch with the same modes as the one before carries
// their phasors on and works out only its own turn; a chunk starts afresh, which keeps the float rounding of
// the rotation to 16 steps and the stretches' lane set-ups at most.
void addModes (float* out, const ModeStretch* stretches, int stretchCount)
{
    if constexpr (kScalarForms)
        return addModesScalar (out, stretches, stretchCount);
    // By reference: an eight-lane value argument would change the calling convention between the builds.
    auto cmul = [] (const Float8& ar, const Float8& ai, const Float8& br, const Float8& bi, Float8& cr, Float8& ci)
    {
        cr = ar * br - ai * bi;
        ci = ar * bi + ai * br;
    };
    // Each mode slot's phasor at the sample after the last stretch, and its per-sample decay.
    float nextRe[kMaxModes]{}, nextIm[kMaxModes]{}, decay[kMaxModes]{};
    const ModeStretch* before = nullptr;
    for (int s = 0; s < stretchCount; ++s)
    {
        const ModeStretch& st = stretches[s];
        const int n = st.k1 - st.k0, count = st.count;
        if (n <= 0)
            continue;
        if (count <= 0)
        {
            before = nullptr;
            continue;
        }
        const ModeRun* runs = st.runs;
        // Across the modes at once: each mode's phasor at the first sample, from its exact phase and level or
        // carried on, and its per-sample turn e^(c dt) e^(i 2 pi inc).
        float pr[kMaxModes]{}, pi[kMaxModes]{}, cycle[kMaxModes]{};
        for (int r = 0; r < count; ++r)
            cycle[r] = (float) (runs[r].inc - (double) (int32_t) runs[r].inc);
        if (before != nullptr && sameModes (*before, st))
        {
            std::copy_n (nextRe, kMaxModes, pr);
            std::copy_n (nextIm, kMaxModes, pi);
        }
        else
        {
            float phase[kMaxModes]{}, start[kMaxModes]{}, step[kMaxModes]{}, gain[kMaxModes]{};
            for (int r = 0; r < count; ++r)
            {
                phase[r] = (float) runs[r].phase;
                start[r] = runs[r].exponent0;
                step[r] = runs[r].exponentStep;
                gain[r] = runs[r].gain;
            }
            for (int r = 0; r < kMaxModes; ++r)
            {
                const float a = gain[r] * dsp::exp (start[r]);
                pr[r] = a * dsp::cosCycles (phase[r]);
                pi[r] = a * dsp::sinCycles (phase[r]);
                decay[r] = dsp::exp (step[r]);
            }
        }
        float zr[kMaxModes], zi[kMaxModes];
        for (int r = 0; r < kMaxModes; ++r)
        {
            zr[r] = decay[r] * dsp::cosCycles (cycle[r]);
            zi[r] = decay[r] * dsp::sinCycles (cycle[r]);
        }
        // Each sample's phasor of every mode, a row per sample, from the turn's powers two, four and eight
        // (the step) so that no row waits on more than three products; then turned into a row per mode.
        Float8 vr, vi, wr, wi, w2r, w2i, w4r, w4i, w8r, w8i;
        std::memcpy (&vr, pr, sizeof vr);
        std::memcpy (&vi, pi, sizeof vi);
        std::memcpy (&wr, zr, sizeof wr);
        std::memcpy (&wi, zi, sizeof wi);
        cmul (wr, wi, wr, wi, w2r, w2i);
        cmul (w2r, w2i, w2r, w2i, w4r, w4i);
        cmul (w4r, w4i, w4r, w4i, w8r, w8i);
        Float8 rowsRe[kRotationLanes], rowsIm[kRotationLanes], modeRe[kMaxModes], modeIm[kMaxModes];
        rowsRe[0] = vr;
        rowsIm[0] = vi;
        cmul (vr, vi, wr, wi, rowsRe[1], rowsIm[1]);
        cmul (vr, vi, w2r, w2i, rowsRe[2], rowsIm[2]);
        cmul (vr, vi, w4r, w4i, rowsRe[4], rowsIm[4]);
        cmul (rowsRe[1], rowsIm[1], w2r, w2i, rowsRe[3], rowsIm[3]);
        for (int p = 5; p < 8; ++p)
            cmul (rowsRe[p - 4], rowsIm[p - 4], w4r, w4i, rowsRe[p], rowsIm[p]);
        transpose8 (rowsRe, modeRe);
        transpose8 (rowsIm, modeIm);
        float stepRe[kMaxModes], stepIm[kMaxModes];
        std::memcpy (stepRe, &w8r, sizeof stepRe);
        std::memcpy (stepIm, &w8i, sizeof stepIm);

        float* o0 = out + st.k0;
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
                std::memcpy (&o, o0 + k, sizeof o);
                for (int q = 0; q < kModes; ++q)
                {
                    o += im[q];
                    const float sr = stepRe[r0 + q], si = stepIm[r0 + q];
                    const Float8 nr = re[q] * sr - im[q] * si;
                    im[q] = re[q] * si + im[q] * sr;
                    re[q] = nr;
                }
                std::memcpy (o0 + k, &o, sizeof o);
            }
            for (int p = 0; k + p < n; ++p)
                for (int q = 0; q < kModes; ++q)
                    o0[k + p] += im[q][p];
            // The lanes hold the eight samples from k on: the one at n starts the next stretch.
            for (int q = 0; q < kModes; ++q)
            {
                nextRe[r0 + q] = re[q][n - k];
                nextIm[r0 + q] = im[q][n - k];
            }
        };
        int r = 0;
        for (; r + 2 <= count; r += 2)
            rotate (std::integral_constant<int, 2>{}, r);
        if (r < count)
            rotate (std::integral_constant<int, 1>{}, r);
        before = &st;
    }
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
    const double period = 1.0 / sr;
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
    {
        // The pitch is steady within each stretch of the voice's controls.
        ModeStretch stretches[kChunk / Engine::kControlInterval];
        int stretchCount = 0;
        // What stays put across the stretches: which modes sound at all, and each one's run but its phase,
        // increment and first level.
        bool sounds[kMaxModes];
        ModeRun run[kMaxModes];
        for (int i = 0; i < modes; ++i)
        {
            sounds[i] = !negligible[i] && l.modes[i].gain != 0.0f;
            run[i] = { i, 0.0, 0.0, 0.0f, (float) st.modeRateStep[i], l.modes[i].gain };
        }
        for (int s = 0; s < g.spanCount; ++s)
        {
            const int k0 = g.first[s], k1 = g.first[s + 1];
            if (k1 == k0)
                continue;
            ModeStretch& stretch = stretches[stretchCount++];
            stretch.k0 = k0;
            stretch.k1 = k1;
            int count = 0;
            for (int i = 0; i < modes; ++i)
            {
                const double fi = (double) l.modes[i].ratio * g.freq[k0];
                const double inc = perSample (fi, sr, period);
                const double phase = st.modePhase[i];
                if (sounds[i] && nyquistish > fi)
                {
                    ModeRun& r = stretch.runs[count++];
                    r = run[i];
                    r.phase = phase;
                    r.inc = inc;
                    r.exponent0 = (float) (xs[k0] * st.modeRate[i]);
                }
                const double next = phase + (double) (k1 - k0) * inc;
                st.modePhase[i] = next - (double) (int64_t) next;
            }
            stretch.count = count;
        }
        addModes (out, stretches, stretchCount);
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
