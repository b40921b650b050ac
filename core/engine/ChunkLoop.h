// The chunk loop: a voice in chunks of up to 128 samples, an LFO-modulated one taking controls every 32
// samples; its ages, choke fade and end, each layer's timing, the noise draws in order, the layers, their
// sum, the voice effects and the panned output into the bus.
// The helpers and types; the loops of each instruction set are in ChunkLoop.inc.
#pragma once

#include "Common.h"

#include <algorithm>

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
