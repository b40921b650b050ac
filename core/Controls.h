// Tables shared by the engine, the parameter layout and the screen.
//
// A new pad control is a row of kControls (and its name in ControlIndex); the host parameters, the LFO
// targets, the processor's copies and the screen's arrays follow from the table. What stays by hand: its
// effect in Engine::setControls and Engine::startHit, its model in the engine tests' reference, its line in
// the README, and a cell of the screen's grid (a compile-time check in editor/Layout.h says when the grid is
// full, as one in the tests' reference says when its model lacks the control).
#pragma once

namespace vk
{

// How an LFO of value w (-1 to 1) and depth d moves a control's value m, before the clamp to lfoMin..lfoMax.
enum class LfoRule : int
{
    add,      // m + lfoAmount d w
    octaves,  // m 2^(lfoAmount d w)
    scale,    // m (1 + d w)
    oneSided, // m + d (w + 1) / 2: never below the control's own value for a positive depth
};

// Where a control's parameters sit in the host's list (the order saved songs and automation rely on): with
// the pad's other controls before all the LFOs, or after all the LFOs.
enum class HostPlace : int
{
    withPads,
    afterLfos,
};

struct ControlRow
{
    const char* stem;
    const char* name;
    float min;
    float max;
    float defaultValue;
    float centre;
    const char* label; // empty for none
    LfoRule lfoRule;
    double lfoAmount; // of LfoRule::add and LfoRule::octaves
    float lfoMin;
    float lfoMax;
    bool lfoLive; // an LFO on it moves the voices already sounding, not only the hits to come
    HostPlace host;
};

enum ControlIndex : int
{
    controlTune = 0,
    controlDecay,
    controlSweep,
    controlTone,
    controlBody,
    controlDrive,
    controlCrush,
    controlPan,
    controlLevel,
    controlAlien,
    kNumControls
};

// The one list of the pad controls: every per-control array, grid and loop takes its size and order from it.
inline constexpr ControlRow kControls[kNumControls] = {
    { "tune", "TUNE", -24.0f, 24.0f, 0.0f, 0.0f, "ST", LfoRule::add, 12.0, -48.0f, 48.0f, true, HostPlace::withPads },
    { "decay", "DECAY", 0.25f, 4.0f, 1.0f, 1.0f, "X", LfoRule::octaves, 2.0, 0.25f, 4.0f, false, HostPlace::withPads },
    { "sweep", "SWEEP", 0.0f, 2.0f, 1.0f, 1.0f, "X", LfoRule::add, 1.0, 0.0f, 2.0f, false, HostPlace::withPads },
    { "tone", "TONE", -1.0f, 1.0f, 0.0f, 0.0f, "", LfoRule::add, 1.0, -1.0f, 1.0f, true, HostPlace::withPads },
    { "body", "BODY", -1.0f, 1.0f, 0.0f, 0.0f, "", LfoRule::add, 1.0, -1.0f, 1.0f, false, HostPlace::withPads },
    { "drive", "DRIVE", 0.0f, 1.0f, 0.0f, 0.5f, "", LfoRule::oneSided, 1.0, 0.0f, 1.0f, true, HostPlace::withPads },
    { "crush", "CRUSH", 0.0f, 1.0f, 0.0f, 0.5f, "", LfoRule::oneSided, 1.0, 0.0f, 1.0f, true, HostPlace::withPads },
    { "pan", "PAN", -1.0f, 1.0f, 0.0f, 0.0f, "", LfoRule::add, 1.0, -1.0f, 1.0f, true, HostPlace::withPads },
    { "level", "LEVEL", 0.0f, 2.0f, 1.0f, 1.0f, "X", LfoRule::scale, 1.0, 0.0f, 2.0f, true, HostPlace::withPads },
    { "alien", "ALIEN", 0.0f, 1.0f, 0.0f, 0.5f, "", LfoRule::oneSided, 1.0, 0.0f, 1.0f, true, HostPlace::afterLfos },
};

// The live controls of one pad, in the order of kControls, each starting at its default.
struct PadControls
{
    float value[kNumControls];

    constexpr PadControls()
    {
        for (int i = 0; i < kNumControls; ++i)
            value[i] = kControls[i].defaultValue;
    }
    constexpr float& operator[] (int i) { return value[i]; }
    constexpr float operator[] (int i) const { return value[i]; }
};

struct LfoRate
{
    const char* name;
    double beats; // period in quarter-note beats
};

inline constexpr int kNumLfoRates = 12;
inline constexpr LfoRate kLfoRates[kNumLfoRates] = {
    { "1/16", 0.25 }, { "1/8T", 1.0 / 3.0 }, { "1/8", 0.5 }, { "3/16", 0.75 }, { "1/4", 1.0 },    { "5/16", 1.25 },
    { "3/8", 1.5 },   { "1/2", 2.0 },        { "3/4", 3.0 }, { "1 BAR", 4.0 }, { "2 BARS", 8.0 }, { "4 BARS", 16.0 },
};

inline constexpr int kNumLfoShapes = 6;
inline constexpr const char* kLfoShapes[kNumLfoShapes] = { "SINE", "TRI", "RISE", "FALL", "SQUARE", "RANDOM" };

// LFO target 0 is off; targets 1..kNumControls are the controls in kControls order.
enum LfoTarget : int
{
    lfoOff = 0,
    lfoTune = 1 + controlTune,
    lfoDecay = 1 + controlDecay,
    lfoSweep = 1 + controlSweep,
    lfoTone = 1 + controlTone,
    lfoBody = 1 + controlBody,
    lfoDrive = 1 + controlDrive,
    lfoCrush = 1 + controlCrush,
    lfoPan = 1 + controlPan,
    lfoLevel = 1 + controlLevel,
    lfoAlien = 1 + controlAlien
};

// LFO shapes in kLfoShapes order.
enum LfoShape : int
{
    lfoSine = 0,
    lfoTri,
    lfoRise,
    lfoFall,
    lfoSquare,
    lfoRandom
};

inline constexpr int kNumLfoFields = 4;
inline constexpr const char* kLfoFields[kNumLfoFields] = { "target", "rate", "shape", "depth" };

} // namespace vk
