// The sound engine: a fixed pool of voices that turns pad hits into sound on up to nine stereo buses.
// Every method after construction runs on the audio thread and never allocates, locks or touches a file.
#pragma once

#include "Controls.h"
#include "Kit.h"

#include <cstdint>
#include <vector>

namespace vk
{

struct LfoSettings
{
    int target = 0; // 0 off, 1..10 the controls in kControls order
    int rate = 4;   // index into kLfoRates
    int shape = 0;  // index into kLfoShapes
    float depth = 0.5f;
};

struct AlienTraits
{
    float shift = 100.0f;
    float comb = 300.0f;
    float ratio = 1.4f;
    float ring = 400.0f;
};

class Engine
{
public:
    static constexpr int kVoices = 24;
    static constexpr int kMaxBuses = 9;
    static constexpr int kAlienFloatsPerVoice = 8192;

    Engine();

    // Inputs, written by the processor on the audio thread before each block.
    int outputs[kMaxPads] {};
    PadControls controls[kMaxPads] {};
    float kitAlien = 0.0f;
    LfoSettings lfos[kMaxPads][2] {};

    // Output: per-pad hit meter for the screen.
    float padLevels[kMaxPads] {};

    void prepare (double sampleRate);
    void allOff();
    int activeVoices() const;
    void setKit (const Kit* kit);
    void noteOn (int note, float velocity);
    // Adds all active voices into channels (2 * busCount pointers: left, right of bus 0, then bus 1...).
    void render (float* const* channels, int busCount, int numSamples);

    double sampleRate = 48000.0;
    float envRelease = 0.0f;
    double beat = 0.0;
    double tempo = 120.0;
    const Kit* kit = nullptr;

    // The rest of the engine's state (voices, note map, alien memory, rng) is declared by Engine.cpp's needs.
};

} // namespace vk
