// The chunk loop: a voice in chunks of up to 128 samples, an LFO-modulated one taking controls every 32
// samples; its ages, choke fade and end, each layer's timing, the noise draws in order, the layers, their
// sum, the voice effects and the panned output into the bus.
// Part of the render stages: engine/Stages.h includes it once without VK_ISA for its helpers and types, then
// once per instruction set for its loops.

#if !defined(VK_ISA)

namespace vk
{

// Scratch of one layer over one chunk; left uninitialised, every reader stays within `count` or the chunk.
struct Engine::LayerWork
{
    int count = 0;             // live samples of this chunk, compacted
    bool live[kChunk];         // by sample index
    uint8_t idx[kChunk];       // sample index of each live sample
    const double* xs = xsData; // layer time of each live sample: xsData, or the ages when they are the same
    double xsData[kChunk];
    float envLinear[kChunk];   // envelope during attack and hold, else 0
    float envExponent[kChunk]; // exponent of the decaying envelope, else far below zero
    bool envDecaying = false;  // every sample decays within one repeat: envStart times the layer's envPower
    float envStart = 0.0f;
    float noise[kChunk];
    float out[2][kChunk];

    bool contiguous() const { return count > 0 && idx[count - 1] - idx[0] == count - 1; }
};

// The stretches of a chunk over which a voice keeps its controls: one for a voice without LFOs, one per 32
// samples for an LFO-modulated voice, whose layers still run the whole chunk in one go.
struct Engine::Spans
{
    static constexpr int kMax = kChunk / kControlInterval;
    int count = 1;
    int start[kMax + 1]{};      // sample index where each span starts; start[count] is the chunk's length
    double rate[kMax]{};        // pitch ratio of each span
    VoiceControls values[kMax]; // the controls of each span

    int of (int i) const { return count == 1 ? 0 : std::min (i / kControlInterval, count - 1); }

    // For each span, the first of n ascending sample indices that falls in it; first[count] = n.
    void split (const uint8_t* idx, int n, int* first) const
    {
        int k = 0;
        for (int s = 1; s < count; ++s)
        {
            if (n > 0 && idx[n - 1] - idx[0] == n - 1)
                k = std::clamp (start[s] - idx[0], 0, n); // unbroken: no search needed
            else
                while (k < n && idx[k] < start[s])
                    ++k;
            first[s] = k;
        }
        first[0] = 0;
        first[count] = n;
    }
};

struct Engine::Block
{
    double ages[kChunk];
    float choke[kChunk];
    float sum[2][kChunk];
    float amp[kChunk], panL[kChunk], panR[kChunk], lowG[kChunk], highG[kChunk];
};

} // namespace vk

#else

namespace vk::VK_ISA_NS
{

namespace
{

// A lone sample layer with nothing after it, read one whole frame per output sample (plainSampleCopy): the
// chunk is a copy that needs only where the voice ends, its ages counted, not stored. Returns false, having
// done nothing, for any other chunk. Kept apart from renderChunk, whose tables such a chunk never touches:
// with blocks of 64 frames setting those up cost as much as the copy.
bool copiedChunk (Engine::Voice& v, double sampleRate, int count, float* left, float* right)
{
    const Layer& first = v.layers[0];
    const bool loneSample = left != nullptr && v.layerCount == 1 && first.source == sourceSample
                            && first.filterType == filterNone && first.drive <= 0.0f && !v.alienOn
                            && v.toneMode == toneOff && !v.toneLive && v.drive <= 0.0f && v.crushStep <= 0.0f
                            && !v.liveControls;
    if (!loneSample || !plainSampleCopy (v, sampleRate))
        return false;
    bool ends = false;
    const int m = fillAges<false> (v.age, 1.0 / sampleRate, (double) v.length, count, nullptr, ends);
    copyPlainSample (v, m, left, right);
    if (ends)
        v.active = false;
    return true;
}

} // namespace

} // namespace vk::VK_ISA_NS

namespace vk
{

template <>
void Engine::renderVoice<VK_ISA> (Voice& v, float* left, float* right, int numSamples, double beatsPerSample)
{
    for (int n = 0; n < numSamples && v.active; n += kChunk)
    {
        const int count = std::min (kChunk, numSamples - n);
        if (VK_ISA_NS::copiedChunk (v, sampleRate, count, left != nullptr ? left + n : nullptr,
                                    right != nullptr ? right + n : nullptr))
            continue;
        Spans spans;
        if (v.liveControls)
        {
            // LFO-modulated voices take new controls every 32 samples. Controls depend on the beat and the
            // voice's note-on values alone, so a whole chunk's worth is taken ahead.
            spans.count = (count + kControlInterval - 1) / kControlInterval;
            for (int s = 0; s < spans.count; ++s)
            {
                const int at = n + s * kControlInterval;
                setControls (v, movedAt (v.pad, at / kControlInterval, beat + at * beatsPerSample));
                spans.start[s] = s * kControlInterval;
                spans.rate[s] = v.rateTarget;
                spans.values[s] = v.controlValues();
            }
        }
        else
            spans.rate[0] = v.rateTarget;
        spans.start[spans.count] = count;
        renderChunk<VK_ISA> (v, n, count, left, right, spans);
    }
}

template <>
int Engine::renderChunk<VK_ISA> (Voice& v, int offset, int count, float* left, float* right, const Spans& spans)
{
    const double dt = 1.0 / sampleRate;
    const Layer& first = v.layers[0];
    const bool loneSample = left != nullptr && v.layerCount == 1 && readsFiles (first.source)
                            && first.filterType == filterNone && first.drive <= 0.0f && !v.alienOn
                            && v.toneMode == toneOff && !v.toneLive && v.drive <= 0.0f && v.crushStep <= 0.0f
                            && !v.liveControls;
    // (A plain copy of a lone sample, plainSampleCopy, took the chunk loop's own path, copiedChunk.)
    if (count <= 0) // never from the chunk loop; said so that the tables below are seen to be written
        return 0;
    Block b;
    // Ages, choke gains and where the voice ends, before anything draws from the generator.
    double age = v.age;
    float choke = v.chokeGain;
    int m = count;
    bool ends = false;
    if (!v.choked && !(choke < 0.0001f))
    {
        m = fillAges (age, dt, (double) v.length, count, b.ages, ends);
        std::fill_n (b.choke, m, choke);
    }
    else
        for (int i = 0; i < count; ++i)
        {
            b.ages[i] = age;
            age += dt;
            if (v.choked)
                choke *= chokeFade;
            b.choke[i] = choke;
            if (age > (double) v.length || choke < 0.0001f)
            {
                m = i + 1;
                ends = true;
                break;
            }
        }
    v.age = age;
    v.chokeGain = choke;

    // A lone sample layer with nothing after it plays straight into the bus.
    if (loneSample)
    {
        playSample<VK_ISA> (v, b, m, left + offset, right + offset);
        if (ends)
            v.active = false;
        return m;
    }

    LayerWork w[kMaxLayers];
    bool anyNoise = false;
    bool anyLive = false;
    for (int j = 0; j < v.layerCount; ++j)
    {
        if (readsFiles (v.layers[j].source) || v.state[j].ended)
            continue;
        anyLive |= layerTiming<VK_ISA> (v, j, b.ages, m, w[j]);
        anyNoise |= drawsNoise (v.layers[j].source) && w[j].count > 0;
    }

    // Noise draws in the order a sample-by-sample walk over the layers makes them.
    if (anyNoise)
    {
        int noisy[kMaxLayers];
        int count = 0;
        for (int j = 0; j < v.layerCount; ++j)
            if (drawsNoise (v.layers[j].source) && w[j].count > 0)
                noisy[count++] = j;
        if (count == 1)
        {
            LayerWork& lw = w[noisy[0]];
            VK_ISA_NS::drawNoise (rng, lw.noise, lw.count);
        }
        else
        {
            float draws[kMaxDraws];
            int total = 0;
            for (int n = 0; n < count; ++n)
                total += w[noisy[n]].count;
            VK_ISA_NS::drawNoise (rng, draws, total);
            int pos[kMaxLayers]{};
            int next = 0;
            for (int i = 0; i < m; ++i)
                for (int n = 0; n < count; ++n)
                    if (LayerWork& lw = w[noisy[n]]; lw.live[i])
                        lw.noise[pos[n]++] = draws[next++];
        }
    }

    for (int j = 0; j < v.layerCount; ++j)
    {
        if (readsFiles (v.layers[j].source))
        {
            if (!v.state[j].ended)
            {
                layerSamplePlay<VK_ISA> (v, j, b.ages, m, w[j], spans);
                anyLive |= w[j].count > 0;
            }
            continue;
        }
        if (w[j].count > 0)
            layerSynth<VK_ISA> (v, j, w[j], spans);
    }
    // The synthesised layers' filters and drive, then their envelopes.
    filterLayers<VK_ISA> (v, w);
    for (int j = 0; j < v.layerCount; ++j)
        if (!readsFiles (v.layers[j].source) && w[j].count > 0)
            layerEnvelope<VK_ISA> (v, j, w[j]);

    const int channels = v.stereo ? 2 : 1;
    // The spans this chunk reaches before the voice ends, and whether any of them has sound or an effect
    // with a state of its own to run on.
    int spanCount = spans.count;
    while (spanCount > 1 && spans.start[spanCount - 1] >= m)
        --spanCount;
    bool sounding = anyLive;
    for (int s = 0; s < spanCount && !sounding; ++s)
    {
        if (spans.count > 1)
            v.controlValues() = spans.values[s];
        sounding = v.alienOn || v.toneMode != toneOff || v.toneLive || v.crushStep > 0.0f;
    }
    if (sounding)
    {
        for (int c = 0; c < channels; ++c)
            std::fill_n (b.sum[c], m, 0.0f);
        for (int j = 0; j < v.layerCount; ++j)
        {
            const LayerWork& lw = w[j];
            const float weight = v.layerWeights[j];
            const bool stereoLayer =
                readsFiles (v.layers[j].source) && v.layerSamples[j] != nullptr && v.layerSamples[j]->isStereo();
            if (lw.contiguous())
            {
                for (int c = 0; c < channels; ++c)
                {
                    float* sum = b.sum[c] + lw.idx[0];
                    const float* o = lw.out[c == 1 && stereoLayer ? 1 : 0];
                    for (int k = 0; k < lw.count; ++k)
                        sum[k] += weight * o[k];
                }
                continue;
            }
            for (int k = 0; k < lw.count; ++k)
                b.sum[0][lw.idx[k]] += weight * lw.out[0][k];
            if (channels == 2)
                for (int k = 0; k < lw.count; ++k)
                    b.sum[1][lw.idx[k]] += weight * lw.out[stereoLayer ? 1 : 0][k];
        }
        // Each span with its own controls; a span without sound runs the effects on silence, which leaves it
        // silent and moves the smoothed values on.
        voiceEffects<VK_ISA> (v, b, spans, spanCount, m);
        if (left != nullptr)
        {
            float* l = left + offset;
            float* r = right + offset;
            const float* sr = b.sum[channels - 1];
            for (int i = 0; i < m; ++i)
            {
                const float g = b.choke[i] * b.amp[i];
                l[i] += b.panL[i] * (g * b.sum[0][i]);
                r[i] += b.panR[i] * (g * sr[i]);
            }
        }
    }
    else if (v.liveControls)
        // Silent, but the smoothed values still move on.
        for (int s = 0; s < spanCount; ++s)
        {
            v.controlValues() = spans.values[s];
            const float left = smoothingLeft[std::min (spans.start[s + 1], m) - spans.start[s] - 1];
            v.amp = v.ampTarget + (v.amp - v.ampTarget) * left;
            v.panL = v.panLTarget + (v.panL - v.panLTarget) * left;
            v.panR = v.panRTarget + (v.panR - v.panRTarget) * left;
            v.toneLowG = v.toneLowGTarget + (v.toneLowG - v.toneLowGTarget) * left;
            v.toneHighG = v.toneHighGTarget + (v.toneHighG - v.toneHighGTarget) * left;
        }

    if (ends)
        v.active = false;
    return m;
}

template <>
float Engine::layerSampleAt<VK_ISA> (Voice& v, int j, double age, float* right)
{
    LayerWork w;
    Spans spans;
    spans.rate[0] = v.rateTarget;
    spans.start[1] = 1;
    const Layer& l = v.layers[j];
    float value = 0.0f, valueRight = 0.0f;
    if (readsFiles (l.source))
    {
        if (!v.state[j].ended)
        {
            layerSamplePlay<VK_ISA> (v, j, &age, 1, w, spans);
            if (w.count > 0)
            {
                value = w.out[0][0];
                valueRight = v.layerSamples[j]->isStereo() ? w.out[1][0] : value;
            }
        }
    }
    else if (!v.state[j].ended && layerTiming<VK_ISA> (v, j, &age, 1, w))
    {
        if (drawsNoise (l.source))
            w.noise[0] = 2.0f * nextRandom() - 1.0f;
        layerSynth<VK_ISA> (v, j, w, spans);
        filterBlock<VK_ISA> (v, j, w.out[0], w.xs, 1, 0);
        layerEnvelope<VK_ISA> (v, j, w);
        value = valueRight = w.out[0][0];
    }
    if (right != nullptr)
        *right = valueRight;
    return value;
}

} // namespace vk

#endif
