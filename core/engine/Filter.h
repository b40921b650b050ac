// The layer filter and drive: the topology-preserving (trapezoidal) state-variable filter with its low-,
// high- and band-pass outputs; the cutoff sweep, with tan exact per sample or drawn straight between knots
// where the chord error is bounded; two layers' filters side by side; and the tanh drive.
// Part of the render stages: engine/Stages.h includes it once without VK_ISA for its helpers and types, then
// once per instruction set for its loops.

#if !defined(VK_ISA)

namespace vk
{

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

} // namespace vk

#else

namespace vk::VK_ISA_NS
{

namespace
{

// Sets r up for the layer's filter over buf; false when the layer has no filter or the run is empty.
bool prepareFilter (const Layer& l, double sr, float* buf, const double* xs, int count, float s1, float s2,
                    FilterRun& r)
{
    if (l.filterType == filterNone || count <= 0)
        return false;
    constexpr double pi = 3.14159265358979323846;
    const float k = (float) (1.0 / (double) l.q);
    const double cut = l.cutoff;
    const double span = (double) l.filterStart - cut;
    const double top = kTopFraction * sr;
    r.buf = buf;
    r.count = count;
    r.type = l.filterType;
    r.k = k;
    r.s1 = s1;
    r.s2 = s2;
    r.varying = l.filterTime > 0.0f && span != 0.0
                && std::abs (span) * dsp::exp ((float) std::max (kExponentFloor, -3.0 * xs[0] / (double) l.filterTime))
                       > 1e-7 * cut;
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

// The runs through their filters; with b, both side by side over their common length, as each recursion
// alone waits on its own latency.
void runFilters (FilterRun& a, FilterRun* b)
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

void layerDrive (const Layer& l, float* buf, int count)
{
    if (l.drive <= 0.0f)
        return;
    const double d = driveGain (l.drive);
    const float dd = (float) d;
    const float norm = 1.0f / dsp::tanh (dd);
    for (int i = 0; i < count; ++i)
        buf[i] = dsp::tanh (buf[i] * dd) * norm;
}

} // namespace

} // namespace vk::VK_ISA_NS

namespace vk
{

template <>
void Engine::filterBlock<VK_ISA> (Voice& v, int j, float* buf, const double* xs, int count, int channel)
{
    LayerState& st = v.state[j];
    FilterRun r;
    if (VK_ISA_NS::prepareFilter (v.layers[j], sampleRate, buf, xs, count, st.s1[channel], st.s2[channel], r))
    {
        VK_ISA_NS::runFilters (r, nullptr);
        st.s1[channel] = r.s1;
        st.s2[channel] = r.s2;
    }
    VK_ISA_NS::layerDrive (v.layers[j], buf, count);
}

template <>
void Engine::filterLayers<VK_ISA> (Voice& v, LayerWork* w)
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
        VK_ISA_NS::runFilters (runs[0], ready == 2 ? &runs[1] : nullptr);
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
            && VK_ISA_NS::prepareFilter (v.layers[j], sampleRate, w[j].out[0], w[j].xs, w[j].count, st.s1[0], st.s2[0],
                                         runs[ready]))
            layerOf[ready++] = j;
        if (ready == 2)
            run();
    }
    run();
    for (int j = 0; j < v.layerCount; ++j)
        if (synthesised (j))
            VK_ISA_NS::layerDrive (v.layers[j], w[j].out[0], w[j].count);
}

template <>
float Engine::filterAndDriveAt<VK_ISA> (Voice& v, int j, float in, double x, int channel)
{
    float buf[1] = { in };
    filterBlock<VK_ISA> (v, j, buf, &x, 1, channel);
    return buf[0];
}

} // namespace vk

#endif
