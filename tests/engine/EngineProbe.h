// The engine's own state as its tests see it: the voices, the generator and the tables a kit and the hits
// fill, and the steps (a pad's moved controls, a voice's controls, one layer sample) that the tests hold to
// their formulas. Everything else reaches the engine through its public interface, as the processor does.
#pragma once

#include "Engine.h"
#include "engine/TestSeams.h"

namespace vk
{

struct EngineProbe
{
    explicit EngineProbe (Engine& engine)
        : e (engine)
        , voices (engine.voices)
        , noteToPad (engine.noteToPad)
        , padTails (engine.padTails)
        , lastFile (engine.lastFile)
        , alienTraits (engine.alienTraits)
        , alienBuffer (engine.alienBuffer)
        , voiceCounter (engine.voiceCounter)
        , rng (engine.rng)
        , sampleRate (engine.sampleRate)
        , envRelease (engine.envRelease)
    {
    }

    Engine& e;
    Engine::Voice (&voices)[Engine::kVoices];
    int (&noteToPad)[128];
    float (&padTails)[kMaxPads];
    int (&lastFile)[kMaxPads][kMaxLayers];
    AlienTraits (&alienTraits)[kMaxPads];
    std::vector<float>& alienBuffer;
    int64_t& voiceCounter;
    uint32_t& rng;
    double& sampleRate;
    float& envRelease;

    PadControls modulated (int pad, double atBeat) const { return e.modulated (pad, atBeat); }
    void setControls (Engine::Voice& v, const PadControls& c) { e.setControls (v, c); }
    float layerSample (Engine::Voice& v, int j, double age, float* right)
    {
        return testSeams::EngineSeam::layerSample (e, v, j, age, right);
    }
};

inline EngineProbe probe (Engine& e) { return EngineProbe (e); }

} // namespace vk
