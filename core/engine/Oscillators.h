// Oscillators and phase: the record of a layer's glide over a chunk (Sources.h works it out), the carrier's
// phase, and the sine, triangle and PolyBLEP (polynomial band-limited step) saw and square waveforms.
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

// The pitch of a synthesised layer over its live samples in a chunk.
struct Glide
{
    double freq[kChunk];        // frequency of each live sample, Hz
    double advance[kChunk + 1]; // carrier cycles from the first live sample to each one, where closedForm
    int first[kChunk / Engine::kControlInterval + 1]; // first live sample of each span of the controls
    int spanCount = 1;
    bool freqSteady = true;  // one frequency within each span
    bool closedForm = false; // advance holds, the live samples running unbroken
    bool uncapped = false;   // closedForm, and no sample reaches the 0.49-cycle cap on the increment
    bool freqEnds = false;   // freq holds only each span's first and last sample
};

} // namespace

} // namespace vk

#else

namespace vk::VK_ISA_NS
{

namespace
{

// The sine, triangle, saw and square waveforms over n live samples.
VK_MATH void oscillator (const Layer& l, Engine::LayerState& st, const Glide& g, int n, double sr, float* out)
{
    float ph[kChunk], dp[kChunk];
    if (g.uncapped)
    {
        const double p0 = st.phase;
        // The increment is kept in float: a multiply by the period in place of a division per sample rounds
        // the same but for a last-bit tie of the double, far below what the PolyBLEP's width can show.
        const double period = 1.0 / sr;
        for (int k = 0; k < n; ++k)
        {
            const double p = p0 + g.advance[k];
            ph[k] = (float) (p - (double) (int32_t) p);
            dp[k] = (float) perSample (g.freq[k], sr, period);
        }
        const double p = p0 + g.advance[n];
        st.phase = p - (double) (int32_t) p;
    }
    else
    {
        double phase = st.phase;
        for (int k = 0; k < n; ++k)
        {
            const double d = std::min (kMaxIncrement, g.freq[k] / sr);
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
}

} // namespace

} // namespace vk::VK_ISA_NS

#endif
