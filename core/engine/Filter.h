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
    float g[kChunk]; // tan(pi fc / sampleRate) of each sample while the cutoff sweeps
    float fixedG;    // the fixed cutoff's g, for the pair's low output
};

// The coefficients of g and the damping k.
VK_MATH FilterCoefficients coefficientsOf (float g, float k)
{
    return FilterCoefficients::of (g, 1.0f / (1.0f + g * (g + k)), k);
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
        f ([&r] (int i) { return coefficientsOf (r.g[i], r.k); });
    else
    {
        const FilterCoefficients c = r.fixed;
        f ([c] (int) { return c; });
    }
}

// e^u for the sweep: the loops' float approximation, or the library's in double.
VK_MATH float sweepExp (float a) { return dsp::exp (a); }
inline double sweepExp (double a) { return std::exp (a); }

// The cutoff's sweep before its limits, fc = cutoff + (filterStart - cutoff) e^u at the sweep's phase
// u = -3 x / filterTime: the one place its shape is written, in float for the loops and in double for a
// fixed cutoff, with its derivatives beside it for the knots' error bound (a test holds them to the
// formula's own, so a new shape has to bring its own).
struct CutoffSweep
{
    double cut, span, rate; // rate: the phase per second of layer time, 0 without a sweep

    static CutoffSweep of (const Layer& l)
    {
        const double cut = l.cutoff;
        return { cut, (double) l.filterStart - cut, l.filterTime > 0.0f ? -3.0 / (double) l.filterTime : 0.0 };
    }
    VK_MATH double phase (double x) const { return x * rate; }
    template <class T>
    VK_MATH T cutoff (T u) const
    {
        return T (cut) + T (span) * sweepExp (u);
    }
    // |dfc/dx| and |d^2 fc/dx^2| where the sweep has reached fc.
    double slope (double fc) const { return std::abs (rate) * std::abs (fc - cut); }
    double curve (double fc) const { return std::abs (rate) * slope (fc); }
    // Whether the sweep still moves the cutoff by more than float rounding at phase u.
    bool moving (double u) const
    {
        return rate != 0.0 && span != 0.0
               && std::abs (span) * sweepExp ((float) std::max (kExponentFloor, u)) > 1e-7 * cut;
    }
};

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

// g = tan(pi fc / sampleRate) over a run of layer times xs, fc the swept cutoff within its limits. With
// knots, g runs straight between exact values where the chord's error stays within float rounding.
void sweepGains (const CutoffSweep& sweep, double q, double sr, const double* xs, int count, bool knots, float* g)
{
    constexpr double pi = 3.14159265358979323846;
    const float topf = (float) (kTopFraction * sr), scale = (float) (pi / sr);
    auto tanAt = [&] (float u)
    {
        float fc = sweep.cutoff (u);
        fc = fc < 10.0f ? 10.0f : (fc > topf ? topf : fc);
        return dsp::tanFilter (scale * fc);
    };

    // A slow sweep bends so little over a few samples that g may run straight between knots. The straight
    // line is off by at most d^2/8 max|g''| over a stretch of d seconds, with
    // g'' = sec^2(theta) (c fc'' + 2 tan(theta) (c fc')^2), theta = c fc, c = pi / sampleRate, with the
    // sweep's fc' and fc'' taken at both ends of the run, sec and tan at its higher end. Knots are used where that
    // stays below a few float roundings of g (fewer still at a high q, which sharpens the response to g), and only away
    // from the cutoff's limits, where g has a corner.
    int knotStep = 0;
    float gFirst = 0.0f, gLast = 0.0f;
    if (knots && count > 8 && xs[count - 1] - xs[0] <= (double) (count - 1) / sr * (1.0 + 1e-9))
    {
        const float u0 = (float) sweep.phase (xs[0]), u1 = (float) sweep.phase (xs[count - 1]);
        const float fc0 = sweep.cutoff (u0), fc1 = sweep.cutoff (u1);
        if (std::min (fc0, fc1) > 10.0f && std::max (fc0, fc1) < topf)
        {
            gFirst = dsp::tanFilter (scale * fc0);
            gLast = dsp::tanFilter (scale * fc1);
            // For a sweep that bends one way over the run they are largest at one of its ends.
            const double slope = std::max (sweep.slope (fc0), sweep.slope (fc1));
            const double curve = std::max (sweep.curve (fc0), sweep.curve (fc1));
            const double cp = scale;
            const double tanHi = std::max (gFirst, gLast);
            const double bend = (1.0 + tanHi * tanHi) * (cp * curve + 2.0 * tanHi * (cp * slope) * (cp * slope));
            const double tolerance = 2e-7 / std::max (1.0, q) * std::min (gFirst, gLast);
            const double limit = 8.0 * tolerance * sr * sr / bend; // the longest stretch, squared
            for (int n = kChunk; n >= 8 && knotStep == 0; n /= 2)
                if ((double) (n * n) <= limit)
                    knotStep = n;
        }
    }
    if (knotStep > 0)
    {
        float knot[kChunk / 8 + 2];
        const int knotCount = (count - 1) / knotStep + 1; // indices 0, step, ..., with count - 1 appended
        knot[0] = gFirst;
        for (int n = 1; n < knotCount; ++n)
            knot[n] = tanAt ((float) sweep.phase (xs[n * knotStep]));
        knot[knotCount] = gLast;
        for (int n = 0; n < knotCount; ++n)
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
        float u[kChunk];
        for (int i = 0; i < count; ++i)
            u[i] = (float) sweep.phase (xs[i]);
        for (int i = 0; i < count; ++i)
            g[i] = tanAt (u[i]);
    }
}

// Sets r up for the layer's filter over buf; false when the layer has no filter or the run is empty.
bool prepareFilter (const Layer& l, double sr, float* buf, const double* xs, int count, float s1, float s2,
                    FilterRun& r)
{
    if (l.filterType == filterNone || count <= 0)
        return false;
    constexpr double pi = 3.14159265358979323846;
    const float k = (float) (1.0 / (double) l.q);
    const CutoffSweep sweep = CutoffSweep::of (l);
    r.buf = buf;
    r.count = count;
    r.type = l.filterType;
    r.k = k;
    r.s1 = s1;
    r.s2 = s2;
    r.varying = sweep.moving (sweep.phase (xs[0]));
    if (!r.varying)
    {
        const double fc0 = sweep.rate != 0.0 ? sweep.cutoff (sweep.phase (xs[0])) : sweep.cut;
        const double fc = fc0 < 10.0 ? 10.0 : std::min (fc0, kTopFraction * sr);
        const double gd = std::tan (pi * fc / sr);
        r.fixedG = (float) gd;
        r.fixed = FilterCoefficients::of (r.fixedG, (float) (1.0 / (1.0 + gd * (gd + (double) k))), k);
        return true;
    }

    sweepGains (sweep, (double) l.q, sr, xs, count, !kScalarForms, r.g);
    return true;
}

// Two runs' filters over their common length n side by side, a pair of lanes per sample, so that each
// operation serves both: fixed coefficients held in registers, a sweep's worked out ahead. The response is
// picked per lane as in
// c_in in + c_band band + c_low low, which gives each response's own expression exactly (0, 1 or -1 and k
// times a value).
inline void runPair (FilterRun& a, FilterRun& b, int n)
{
    typedef float Pair __attribute__ ((vector_size (8)));
    auto weights = [] (const FilterRun& r, float& in, float& band, float& low)
    {
        in = r.type == filterHighPass ? 1.0f : 0.0f;
        band = r.type == filterHighPass ? -r.k : (r.type == filterBandPass ? r.k : 0.0f);
        low = r.type == filterLowPass ? 1.0f : (r.type == filterHighPass ? -1.0f : 0.0f);
    };
    float inA, bandA, lowA, inB, bandB, lowB;
    weights (a, inA, bandA, lowA);
    weights (b, inB, bandB, lowB);
    const Pair band2 = { bandA, bandB }, low2 = { lowA, lowB };

    // One sample of both: c1 = g h, c3 = 2 g h, c5 = 1 - 2 g (g + k) h and c6 = 1 - 2 g^2 h, with the input's
    // shares of the two states (p1, p2) and of the output (po) worked out beside them. The low output comes
    // from the band, off the states' chain, and each new state takes the other's term last.
    Pair t1 = { a.s1, b.s1 }, t2 = { a.s2, b.s2 };
    auto step = [&] (Pair in, Pair g, Pair h, Pair c1, Pair c3, Pair c5, Pair c6, Pair p1, Pair p2, Pair po)
                    VK_MATH_LAMBDA
    {
        const Pair v = in - t2;
        const Pair band = h * t1 + c1 * v;
        const Pair low = t2 + g * band;
        const Pair n1 = (c5 * t1 + p1) - c3 * t2;
        const Pair n2 = (c6 * t2 + p2) + c3 * t1;
        t1 = n1;
        t2 = n2;
        return (po + band2 * band) + low2 * low;
    };
    if (!a.varying && !b.varying)
    {
        const FilterCoefficients& fa = a.fixed;
        const FilterCoefficients& fb = b.fixed;
        const Pair g = { a.fixedG, b.fixedG }, h = { fa.h, fb.h }, c1 = { fa.a2, fb.a2 }, c3 = { fa.e2, fb.e2 },
                   c4 = { fa.e3, fb.e3 }, c5 = { fa.f11, fb.f11 }, c6 = { fa.f22, fb.f22 }, shareIn = { inA, inB };
        for (int i = 0; i < n; ++i)
        {
            const Pair in = { a.buf[i], b.buf[i] };
            const Pair out = step (in, g, h, c1, c3, c5, c6, c3 * in, c4 * in, shareIn * in);
            a.buf[i] = out[0];
            b.buf[i] = out[1];
        }
    }
    else
    {
        // Both cutoffs sweep. Each sample's coefficients, and the input's shares, are worked out ahead for
        // both runs at once, four samples to a vector, so the recursion has only its own multiply-adds to do;
        // it then loads each pair whole.
        constexpr int kLanes = 2 * kChunk;
        alignas (32) float io[kLanes], gs[kLanes], hs[kLanes], c1s[kLanes], c3s[kLanes], c5s[kLanes], c6s[kLanes],
            in1[kLanes], in2[kLanes], inOut[kLanes];
        const int used = 2 * n, padded = (used + 7) & ~7;
        for (int i = 0; i < n; ++i)
        {
            io[2 * i] = a.buf[i];
            io[2 * i + 1] = b.buf[i];
            gs[2 * i] = a.g[i];
            gs[2 * i + 1] = b.g[i];
        }
        std::fill (io + used, io + padded, 0.0f);
        std::fill (gs + used, gs + padded, 0.0f);
        const Float8 k = { a.k, b.k, a.k, b.k, a.k, b.k, a.k, b.k },
                     shareIn = { inA, inB, inA, inB, inA, inB, inA, inB };
        for (int i = 0; i < padded; i += 8)
        {
            Float8 g, in;
            std::memcpy (&g, gs + i, sizeof g);
            std::memcpy (&in, io + i, sizeof in);
            const Float8 gk = g * (g + k);
            const Float8 h = 1.0f / (1.0f + gk);
            const Float8 c1 = g * h;
            const Float8 c2 = g * c1;
            const Float8 c3 = 2.0f * c1;
            const Float8 c4 = 2.0f * c2;
            const Float8 c5 = 1.0f - 2.0f * gk * h;
            const Float8 c6 = 1.0f - c4;
            const Float8 p1 = c3 * in, p2 = c4 * in, po = shareIn * in;
            std::memcpy (hs + i, &h, sizeof h);
            std::memcpy (c1s + i, &c1, sizeof c1);
            std::memcpy (c3s + i, &c3, sizeof c3);
            std::memcpy (c5s + i, &c5, sizeof c5);
            std::memcpy (c6s + i, &c6, sizeof c6);
            std::memcpy (in1 + i, &p1, sizeof p1);
            std::memcpy (in2 + i, &p2, sizeof p2);
            std::memcpy (inOut + i, &po, sizeof po);
        }
        auto at = [] (const float* p, int i)
        {
            Pair x;
            std::memcpy (&x, p + 2 * i, sizeof x);
            return x;
        };
        for (int i = 0; i < n; ++i)
        {
            const Pair out = step (at (io, i), at (gs, i), at (hs, i), at (c1s, i), at (c3s, i), at (c5s, i),
                                   at (c6s, i), at (in1, i), at (in2, i), at (inOut, i));
            std::memcpy (io + 2 * i, &out, sizeof out);
        }
        for (int i = 0; i < n; ++i)
        {
            a.buf[i] = io[2 * i];
            b.buf[i] = io[2 * i + 1];
        }
    }
    a.s1 = t1[0];
    a.s2 = t2[0];
    b.s1 = t1[1];
    b.s2 = t2[1];
}

// The runs through their filters; with b, both side by side over their common length, as each recursion
// alone waits on its own latency.
void runFilters (FilterRun& a, FilterRun* b)
{
    if (b == nullptr)
    {
        // One filter alone: its coefficients across the run first, where the loop vectorises.
        if (a.varying)
        {
            float h[kChunk], a2[kChunk], a3[kChunk], e2[kChunk], e3[kChunk], f11[kChunk], f22[kChunk];
            for (int i = 0; i < a.count; ++i)
            {
                const FilterCoefficients co = coefficientsOf (a.g[i], a.k);
                h[i] = co.h;
                a2[i] = co.a2;
                a3[i] = co.a3;
                e2[i] = co.e2;
                e3[i] = co.e3;
                f11[i] = co.f11;
                f22[i] = co.f22;
            }
            filterSamples (
                a, 0, [&] (int i) { return FilterCoefficients{ h[i], a2[i], a3[i], e2[i], e3[i], f11[i], f22[i] }; });
        }
        else
            withCoefficients (a, [&] (auto at) { filterSamples (a, 0, at); });
        return;
    }
    const int n = std::min (a.count, b->count);
    if (a.varying == b->varying)
        runPair (a, *b, n);
    else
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
                                                        b->buf[i] =
                                                            filterStep (atB (i), b->buf[i], t1, t2, b->type, b->k);
                                                    }
                                                    a.s1 = s1;
                                                    a.s2 = s2;
                                                    b->s1 = t1;
                                                    b->s2 = t2;
                                                });
                          });
    withCoefficients (a, [&] (auto at) { filterSamples (a, n, at); });
    withCoefficients (*b, [&] (auto at) { filterSamples (*b, n, at); });
}

// Drive, tanh(x (9 drive + 1)) / tanh(9 drive + 1), over buf[from, to) with the given tanh for the samples:
// the layers' and the voice's drive.
template <class Tanh>
inline void drive (float amount, float* buf, int from, int to, Tanh tanhOf)
{
    const float gain = (float) driveGain (amount);
    const float norm = 1.0f / dsp::tanh (gain);
    for (int i = from; i < to; ++i)
        buf[i] = tanhOf (buf[i] * gain) * norm;
}

void layerDrive (const Layer& l, float* buf, int count)
{
    if (l.drive > 0.0f)
        drive (l.drive, buf, 0, count, [] (float x) { return dsp::tanh (x); });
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
    auto synthesised = [&] (int j) { return !readsFiles (v.layers[j].source) && w[j].count > 0; };
    // The filtered layers two at a time, so that their recursions overlap.
    FilterRun runs[2];
    int layerOf[2];
    int ready = 0;
    auto run = [&]
    {
        if (ready == 0)
            return;
        // The plain form runs each layer's filter alone.
        if (kScalarForms && ready == 2)
        {
            VK_ISA_NS::runFilters (runs[0], nullptr);
            VK_ISA_NS::runFilters (runs[1], nullptr);
        }
        else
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
