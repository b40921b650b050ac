// The voice effects after the layer sum, stretch by stretch of the voice's controls: smoothed amplitude,
// pan and tone coefficients, the crush clock, the alien effect, the tone filters (state-variable, with
// Butterworth damping), tanh drive and crush quantisation.
// Part of the render stages: engine/Stages.h includes it once without VK_ISA for its helpers and types, then
// once per instruction set for its loops.

#if !defined(VK_ISA)

namespace vk
{

namespace
{

// A stretch [start, end) of a chunk over which the voice's effect parameters hold: the whole chunk, or one
// span of an LFO-modulated voice.
struct EffectStretch
{
    int start, end;
    float drive, crushHold, crushStep;
    ToneMode toneMode;
    float toneG;
    float shift, delayA, delayB, feedback, ring, ringFreq;
    AlienMix mix;

    static EffectStretch of (const Engine::Voice& v, int start, int end)
    {
        const float g = v.alienFeedback, w = v.alienW;
        const AlienMix mix{ 1.0f - 0.35f * w, std::sqrt (std::max (0.0f, 1.0f - g * g)) * 0.5f * 1.4f * w };
        return { start,        end,           v.drive,       v.crushHold,     v.crushStep, v.toneMode,      v.toneG,
                 v.alienShift, v.alienDelayA, v.alienDelayB, v.alienFeedback, v.alienRing, v.alienRingFreq, mix };
    }
};

// The stretches joined into runs of consecutive ones whose key is the same: a stage whose parameter stays
// put across an LFO-modulated voice's spans goes over each run in one loop. Each run takes its first
// stretch's parameters and reaches to its last stretch's end; returns the number of runs.
template <class Key>
inline int runsOf (const EffectStretch* stretches, int count, Key key, EffectStretch* runs)
{
    int n = 0;
    for (int s = 0; s < count; ++n)
    {
        int e = s + 1;
        while (e < count && key (stretches[e]) == key (stretches[s]))
            ++e;
        runs[n] = stretches[s];
        runs[n].end = stretches[e - 1].end;
        s = e;
    }
    return n;
}

// The tone filters' state-variable form with damping sqrt 2: h of a coefficient g, and one step.
inline float toneH (float g) { return 1.0f / (1.0f + g * (g + kSqrt2f)); }
inline void toneStep (float g, float h, float& s1, float& s2, float in, float& band, float& low)
{
    band = h * (s1 + g * (in - s2));
    low = s2 + g * band;
    s1 = 2.0f * band - s1;
    s2 = 2.0f * low - s2;
}

} // namespace

} // namespace vk

#else

namespace vk
{

template <>
void Engine::voiceEffects<VK_ISA> (Voice& v, Block& b, const Spans& spans, int spanCount, int m)
{
    const int channels = v.stereo ? 2 : 1;

    // Each span's parameters, and its smoothed amplitude, pan and tone coefficients; only LFO-modulated
    // voices move those. The recursions then run over the whole chunk at once, the other stages stretch by
    // stretch.
    EffectStretch stretches[Spans::kMax];
    for (int s = 0; s < spanCount; ++s)
    {
        const int from = spans.start[s], to = std::min (spans.start[s + 1], m), len = to - from;
        if (spans.count > 1)
            v.controlValues() = spans.values[s];
        stretches[s] = EffectStretch::of (v, from, to);
        if (v.liveControls)
        {
            // One-pole smoothing in closed form: target + (start - target) (1 - s)^n.
            auto glide = [&] (float& value, float target, float* out)
            {
                const float distance = value - target;
                for (int i = 0; i < len; ++i)
                    out[from + i] = target + distance * smoothingLeft[i];
                value = out[to - 1];
            };
            glide (v.amp, v.ampTarget, b.amp);
            glide (v.panL, v.panLTarget, b.panL);
            glide (v.panR, v.panRTarget, b.panR);
            if (v.toneLive)
            {
                glide (v.toneLowG, v.toneLowGTarget, b.lowG);
                glide (v.toneHighG, v.toneHighGTarget, b.highG);
            }
            else
            {
                // Only the live tone filters read these; the values still move on.
                v.toneLowG = v.toneLowGTarget + (v.toneLowG - v.toneLowGTarget) * smoothingLeft[len - 1];
                v.toneHighG = v.toneHighGTarget + (v.toneHighG - v.toneHighGTarget) * smoothingLeft[len - 1];
            }
        }
        else
        {
            std::fill_n (b.amp + from, len, v.amp);
            std::fill_n (b.panL + from, len, v.panL);
            std::fill_n (b.panR + from, len, v.panR);
        }
    }

    // The crush clock, shared by both channels: for each sample, 1 + the index of the latest tick so far in
    // this chunk, or 0 while the value held from before still stands (crush::placeClock says where it runs).
    int heldFrom[kChunk];
    const crush::ClockPlace clockPlace = crush::placeClock (stretches, spanCount, v.alienOn);
    const bool anyCrush = clockPlace.any, clockInAlien = clockPlace.inAlien;
    if (anyCrush && !clockInAlien)
    {
        float counter = v.crushCounter;
        crush::runAlone (counter, stretches, spanCount, heldFrom);
        v.crushCounter = counter;
    }

    if (v.alienOn)
    {
        // One shift run per stretch, and one ring run per stretch whose ring is on, each from the phase the
        // stretch before left.
        AlienPhasors ph;
        double phases[2 * Spans::kMax], incs[2 * Spans::kMax];
        float* cosOut[2 * Spans::kMax];
        float* sinOut[2 * Spans::kMax];
        int runs = 0, longest = 0;
        double psi = v.alienShiftPhase, rho = v.alienRingPhase;
        const double period = 1.0 / sampleRate;
        for (int s = 0; s < spanCount; ++s)
        {
            const EffectStretch& st = stretches[s];
            const double inc = perSample ((double) st.shift, sampleRate, period);
            phases[runs] = psi;
            incs[runs] = inc;
            cosOut[runs] = ph.cosShift + st.start;
            sinOut[runs++] = ph.sinShift + st.start;
            psi = wrapPhase (psi + (double) (st.end - st.start) * inc);
            longest = std::max (longest, st.end - st.start);
        }
        for (int s = 0; s < spanCount; ++s)
            if (const EffectStretch& st = stretches[s]; st.ring > 0.0f)
            {
                const double inc = perSample ((double) st.ringFreq, sampleRate, period);
                phases[runs] = rho;
                incs[runs] = inc;
                cosOut[runs] = nullptr;
                sinOut[runs++] = ph.ringGain + st.start;
                rho = wrapPhase (rho + (double) (st.end - st.start) * inc);
            }
        // Every stretch but the last is `longest` samples long, so no run writes into the next stretch's
        // part; the last may write past m, still inside the chunk.
        phasorRuns (runs, phases, incs, longest, cosOut, sinOut);
        for (int s = 0; s < spanCount; ++s)
            if (const EffectStretch& st = stretches[s]; st.ring > 0.0f)
                for (int i = st.start; i < st.end; ++i)
                    ph.ringGain[i] = (1.0f - st.ring) + st.ring * kSqrt2f * ph.ringGain[i];

        const auto index = (size_t) (&v - voices);
        const int write = v.alienWrite;
        for (int c = 0; c < channels; ++c)
            VK_ISA_NS::alienChannel (v, alienBuffer.data() + index * kAlienFloatsPerVoice + (size_t) c * 2 * kAlienLine,
                                     c, b.sum[c], ph, write, m, envRelease, c == 0 && clockInAlien ? heldFrom : nullptr,
                                     stretches, spanCount);
        v.alienShiftPhase = psi;
        v.alienRingPhase = rho;
        v.alienWrite = (write + m) & (kAlienLine - 1);
    }

    EffectStretch driveRuns[Spans::kMax], crushRuns[Spans::kMax];
    const int driveRunCount = runsOf (
        stretches, spanCount, [] (const EffectStretch& st) { return st.drive; }, driveRuns);
    const int crushRunCount = runsOf (
        stretches, spanCount, [] (const EffectStretch& st) { return st.crushStep; }, crushRuns);
    for (int c = 0; c < channels; ++c)
    {
        float* sig = b.sum[c];
        if (v.toneLive)
        {
            float s1 = v.toneS1[0][c], s2 = v.toneS2[0][c], t1 = v.toneS1[1][c], t2 = v.toneS2[1][c];
            for (int i = 0; i < m; ++i)
            {
                float band, low;
                toneStep (b.lowG[i], toneH (b.lowG[i]), s1, s2, sig[i], band, low);
                const float x = low;
                toneStep (b.highG[i], toneH (b.highG[i]), t1, t2, x, band, low);
                sig[i] = x - kSqrt2f * band - low;
            }
            v.toneS1[0][c] = s1;
            v.toneS2[0][c] = s2;
            v.toneS1[1][c] = t1;
            v.toneS2[1][c] = t2;
        }
        else
            for (int s = 0; s < spanCount; ++s)
            {
                const EffectStretch& st = stretches[s];
                if (st.toneMode == toneOff)
                    continue;
                const float g = st.toneG;
                const float h = toneH (g);
                float s1 = v.toneS1[0][c], s2 = v.toneS2[0][c];
                const bool lowPass = st.toneMode == toneLowPass;
                for (int i = st.start; i < st.end; ++i)
                {
                    const float in = sig[i];
                    float band, low;
                    toneStep (g, h, s1, s2, in, band, low);
                    sig[i] = lowPass ? low : in - kSqrt2f * band - low;
                }
                v.toneS1[0][c] = s1;
                v.toneS2[0][c] = s2;
            }

        for (int s = 0; s < driveRunCount; ++s)
            if (const EffectStretch& st = driveRuns[s]; st.drive > 0.0f)
                VK_ISA_NS::drive (st.drive, sig, st.start, st.end, [] (float x) { return dsp::tanhSaturate (x); });

        if (anyCrush)
        {
            // Every sample quantised with its stretch's step (cheap across the chunk), then each takes the
            // value of its latest tick.
            float steps[kChunk + 1];
            steps[0] = v.crushHeld[c];
            for (int s = 0; s < crushRunCount; ++s)
                if (const EffectStretch& st = crushRuns[s]; st.crushStep > 0.0f)
                {
                    for (int i = st.start; i < st.end; ++i)
                        steps[i + 1] = crush::quantise (sig[i], st.crushStep);
                }
            for (int s = 0; s < crushRunCount; ++s)
                if (const EffectStretch& st = crushRuns[s]; st.crushStep > 0.0f)
                {
                    for (int i = st.start; i < st.end; ++i)
                        sig[i] = steps[heldFrom[i]];
                    v.crushHeld[c] = sig[st.end - 1];
                }
        }
    }
}

} // namespace vk

#endif
