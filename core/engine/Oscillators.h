// Oscillators and phase: the record of a layer's glide over a chunk (Sources.h works it out), the carrier's
// phase, and the sine, triangle and PolyBLEP (polynomial band-limited step) saw and square waveforms.
// The helpers and types; the loops of each instruction set are in Oscillators.inc.
#pragma once

#include "Common.h"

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
