// The sample reader: a read position in source frames stepped by the pitch ratio, and 4-point, 3rd-order
// Hermite interpolation of one or two channels; a file read one frame per output sample is copied, since
// the interpolation at a whole position gives the frame itself. A lone plain sample layer plays straight
// into the bus.
// Part of the render stages: engine/Stages.h includes it once without VK_ISA for its helpers and types, then
// once per instruction set for its loops.

#if !defined(VK_ISA)

namespace vk
{

namespace
{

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

// Whether reads of one whole frame per output sample are copied (below): cleared only by a test, which
// renders both ways. Written by the test between renders, read by the render.
std::atomic<bool> copyAtUnitStep{ true };

// Whether a read steps one whole frame per output sample (the pitch ratio exactly 1 and the file at the
// engine's rate) from a whole position: then the Hermite weights are 1 for y[i] and 0 for the others, and a
// copy gives the same values.
inline bool unitStep (double pos, double step)
{
    return step == 1.0 && pos == (double) (int64_t) pos && copyAtUnitStep.load (std::memory_order_relaxed);
}

// Whether a lone sample layer's next chunk is a plain copy, which needs neither the voice's ages nor its
// choke gains: one whole frame per output sample, no delay, no envelope, a voice never choked (its gain
// exactly 1, so leaving out the products by it changes no bit).
inline bool plainSampleCopy (const Engine::Voice& v, double sampleRate)
{
    const Layer& l = v.layers[0];
    const Sample* s = v.layerSamples[0];
    if (s == nullptr || v.state[0].ended || v.choked || v.chokeGain != 1.0f || l.delay > 0.0f || l.hasAmp
        || v.decayScale < 1.0f)
        return false;
    const double step = (double) v.rateTarget * ((double) s->rate / sampleRate);
    return unitStep (v.state[0].readPos, step) && (!s->isStereo() || s->right.size() >= s->left.size());
}

// The plain form of addSampleCopy (below): out += gain (h frame), frame by frame (h null: gains of 1); a
// one-channel file (right null) gives its left frames to both outputs.
inline void addSampleCopyScalar (const float* left, const float* right, const float* h, int n, float gainLeft,
                                 float gainRight, float* outLeft, float* outRight)
{
    const float* r = right != nullptr ? right : left;
    if (h == nullptr)
        for (int i = 0; i < n; ++i)
        {
            outLeft[i] += gainLeft * left[i];
            outRight[i] += gainRight * r[i];
        }
    else
        for (int i = 0; i < n; ++i)
        {
            outLeft[i] += gainLeft * (h[i] * left[i]);
            outRight[i] += gainRight * (h[i] * r[i]);
        }
}

// The plain form of addHermiteRun (below): frame at[i] + frac[i] of each channel interpolated from the four
// frames around it, then out += gain (h value). Every read is inside the data.
inline void addHermiteRunScalar (const float* left, const float* right, const int* at, const float* frac,
                                 const float* h, int n, float gainLeft, float gainRight, float* outLeft,
                                 float* outRight)
{
    for (int i = 0; i < n; ++i)
    {
        const HermiteWeights hw (frac[i]);
        const float vl = hermite4 (left + at[i] - 1, hw);
        const float vr = right != nullptr ? hermite4 (right + at[i] - 1, hw) : vl;
        outLeft[i] += gainLeft * (h[i] * vl);
        outRight[i] += gainRight * (h[i] * vr);
    }
}

} // namespace

} // namespace vk

#else

namespace vk::VK_ISA_NS
{

namespace
{

// out += gain (h frame) over n frames, eight at a time.
void addSampleCopy (const float* left, const float* right, const float* h, int n, float gainLeft, float gainRight,
                    float* outLeft, float* outRight)
{
    if constexpr (kScalarForms)
        return addSampleCopyScalar (left, right, h, n, gainLeft, gainRight, outLeft, outRight);
    const float* r = right != nullptr ? right : left;
    int i = 0;
    if (h == nullptr)
    {
        for (; i + 8 <= n; i += 8)
        {
            Float8 dl, dr, ol, orr;
            std::memcpy (&dl, left + i, sizeof dl);
            std::memcpy (&dr, r + i, sizeof dr);
            std::memcpy (&ol, outLeft + i, sizeof ol);
            std::memcpy (&orr, outRight + i, sizeof orr);
            ol += gainLeft * dl;
            orr += gainRight * dr;
            std::memcpy (outLeft + i, &ol, sizeof ol);
            std::memcpy (outRight + i, &orr, sizeof orr);
        }
        return addSampleCopyScalar (left + i, right != nullptr ? right + i : nullptr, nullptr, n - i, gainLeft,
                                    gainRight, outLeft + i, outRight + i);
    }
    for (; i + 8 <= n; i += 8)
    {
        Float8 g, dl, dr, ol, orr;
        std::memcpy (&g, h + i, sizeof g);
        std::memcpy (&dl, left + i, sizeof dl);
        std::memcpy (&dr, r + i, sizeof dr);
        std::memcpy (&ol, outLeft + i, sizeof ol);
        std::memcpy (&orr, outRight + i, sizeof orr);
        ol += gainLeft * (g * dl);
        orr += gainRight * (g * dr);
        std::memcpy (outLeft + i, &ol, sizeof ol);
        std::memcpy (outRight + i, &orr, sizeof orr);
    }
    addSampleCopyScalar (left + i, right != nullptr ? right + i : nullptr, h + i, n - i, gainLeft, gainRight,
                         outLeft + i, outRight + i);
}

// The interpolated run of addHermiteRunScalar, four output samples at a time: the weights depend on the
// fractions alone, so the four lanes share them across both channels.
void addHermiteRun (const float* left, const float* right, const int* at, const float* frac, const float* h, int n,
                    float gainLeft, float gainRight, float* outLeft, float* outRight)
{
    if constexpr (kScalarForms)
        return addHermiteRunScalar (left, right, at, frac, h, n, gainLeft, gainRight, outLeft, outRight);
    const float* data[2] = { left, right != nullptr ? right : left };
    const int channels = right != nullptr ? 2 : 1;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 f, out[2];
        std::memcpy (&f, frac + i, sizeof f);
        const HermiteWeightsOf<Float4> hw (f);
        for (int c = 0; c < channels; ++c)
        {
            // The four points of each lane in one load, transposed into one vector per point.
            Float4 a, b, e, d;
            std::memcpy (&a, data[c] + at[i] - 1, sizeof a);
            std::memcpy (&b, data[c] + at[i + 1] - 1, sizeof b);
            std::memcpy (&e, data[c] + at[i + 2] - 1, sizeof e);
            std::memcpy (&d, data[c] + at[i + 3] - 1, sizeof d);
            const Float4 ab0 = __builtin_shufflevector (a, b, 0, 4, 1, 5); // a0 b0 a1 b1
            const Float4 ab1 = __builtin_shufflevector (a, b, 2, 6, 3, 7); // a2 b2 a3 b3
            const Float4 ed0 = __builtin_shufflevector (e, d, 0, 4, 1, 5);
            const Float4 ed1 = __builtin_shufflevector (e, d, 2, 6, 3, 7);
            const Float4 ym1 = __builtin_shufflevector (ab0, ed0, 0, 1, 4, 5);
            const Float4 y0 = __builtin_shufflevector (ab0, ed0, 2, 3, 6, 7);
            const Float4 y1 = __builtin_shufflevector (ab1, ed1, 0, 1, 4, 5);
            const Float4 y2 = __builtin_shufflevector (ab1, ed1, 2, 3, 6, 7);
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
    addHermiteRunScalar (left, right, at + i, frac + i, h + i, n - i, gainLeft, gainRight, outLeft + i, outRight + i);
}

// A lone sample layer's chunk when plainSampleCopy holds: the file's frames from the read position on, up
// to its end, with the voice's gain and pan, as playSample's copy makes them.
void copyPlainSample (Engine::Voice& v, int count, float* outLeft, float* outRight)
{
    Engine::LayerState& st = v.state[0];
    const Sample& s = *v.layerSamples[0];
    const int64_t at = (int64_t) st.readPos;
    const int n = (int) std::clamp<int64_t> ((int64_t) s.left.size() - at, 0, count);
    if (n < count)
        st.ended = true;
    const float scale = v.layerWeights[0] * v.layers[0].level * v.amp;
    if (n > 0)
        addSampleCopy (s.left.data() + at, s.isStereo() ? s.right.data() + at : nullptr, nullptr, n, v.panL * scale,
                       v.panR * scale, outLeft, outRight);
    st.readPos += (double) n;
}

} // namespace

} // namespace vk::VK_ISA_NS

namespace vk
{

template <>
void Engine::playSample<VK_ISA> (Voice& v, const Block& b, int count, float* outLeft, float* outRight)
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

    const SampleEnvelope envelope (l, v.decayScale, v.rateAtStart, *s);

    const float scale = v.layerWeights[0] * l.level * v.amp;
    const float gainLeft = v.panL * scale, gainRight = v.panR * scale;

    // The envelope times the choke fade from the first sample past the layer's delay (the ages rise, so the
    // samples before it are a leading run).
    auto envelopeFrom = [&] (int first, float* h)
    {
        if (envelope.kind == SampleEnvelope::none)
            return b.choke + first;
        double xs[kChunk];
        for (int i = first; i < count; ++i)
            xs[i - first] = b.ages[i] - delay;
        envelope.fill (xs, count - first, h);
        for (int i = first; i < count; ++i)
            h[i - first] *= b.choke[i];
        return (const float*) h;
    };

    // One frame per output sample: a copy, up to the end of the file.
    if (unitStep (pos, step) && (!stereoFile || framesRight >= frames))
    {
        int first = 0;
        while (first < count && b.ages[first] - delay < 0.0)
            ++first;
        const int64_t at = (int64_t) pos;
        const int n = (int) std::clamp<int64_t> (frames - at, 0, count - first);
        if (n < count - first)
            st.ended = true;
        if (n > 0)
        {
            float hs[kChunk];
            const float* h = envelopeFrom (first, hs);
            VK_ISA_NS::addSampleCopy (left + at, right != nullptr ? right + at : nullptr, h, n, gainLeft, gainRight,
                                      outLeft + first, outRight + first);
        }
        st.readPos = pos + (double) n;
        return;
    }

    // Well inside the file with every sample of the chunk playing: the read positions in closed form (the
    // interpolation is smooth in the position, so the last bits of rounding against a sample-by-sample sum
    // do not show).
    const bool inside = readsInside (*s, pos, step);
    if (inside && count >= 4 && b.ages[0] - delay >= 0.0)
    {
        float hs[kChunk];
        const float* h = envelopeFrom (0, hs);
        int at[kChunk];
        float frac[kChunk];
        for (int i = 0; i < count; ++i)
        {
            const double p = pos + (double) i * step;
            at[i] = (int) p;
            frac[i] = (float) (p - (double) at[i]);
        }
        VK_ISA_NS::addHermiteRun (left, right, at, frac, h, count, gainLeft, gainRight, outLeft, outRight);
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

template <>
void Engine::layerSamplePlay<VK_ISA> (Voice& v, int j, const double* ages, int count, LayerWork& w, const Spans& spans)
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
    bool unit = unitStep (pos, fastest) && (!stereoFile || framesRight >= frames);
    for (int n = 0; n < spans.count; ++n)
        unit = unit && steps[n] == 1.0;
    if (unit)
    {
        // One frame per output sample: the frames themselves, from the first sample past the delay.
        int first = 0;
        while (first < count && ages[first] - delay < 0.0)
            ++first;
        const int64_t at = (int64_t) pos;
        const int n = (int) std::clamp<int64_t> (frames - at, 0, count - first);
        if (n < count - first)
            st.ended = true;
        std::copy_n (left + at, n, w.out[0]);
        if (right != nullptr)
            std::copy_n (right + at, n, w.out[1]);
        for (k = 0; k < n; ++k)
        {
            w.idx[k] = (uint8_t) (first + k);
            w.xsData[k] = ages[first + k] - delay;
        }
        pos += (double) n;
    }
    const bool inside = !unit && readsInside (*s, pos, fastest);
    for (int i = 0; i < count && !unit; ++i)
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
        w.xsData[k] = x;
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
        filterBlock<VK_ISA> (v, j, w.out[c], w.xs, k, c);
        for (int i = 0; i < k; ++i)
            w.out[c][i] *= env[i] * level;
    }
}

} // namespace vk

#endif
