// Tables shared by the engine, the parameter layout and the screen.
#pragma once

namespace vk
{

struct ControlRow
{
    const char* stem;
    const char* name;
    float min;
    float max;
    float defaultValue;
    float centre;
    const char* label; // empty for none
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

inline constexpr ControlRow kControls[kNumControls] = {
    { "tune", "TUNE", -24.0f, 24.0f, 0.0f, 0.0f, "ST" }, { "decay", "DECAY", 0.25f, 4.0f, 1.0f, 1.0f, "X" },
    { "sweep", "SWEEP", 0.0f, 2.0f, 1.0f, 1.0f, "X" },   { "tone", "TONE", -1.0f, 1.0f, 0.0f, 0.0f, "" },
    { "body", "BODY", -1.0f, 1.0f, 0.0f, 0.0f, "" },     { "drive", "DRIVE", 0.0f, 1.0f, 0.0f, 0.5f, "" },
    { "crush", "CRUSH", 0.0f, 1.0f, 0.0f, 0.5f, "" },    { "pan", "PAN", -1.0f, 1.0f, 0.0f, 0.0f, "" },
    { "level", "LEVEL", 0.0f, 2.0f, 1.0f, 1.0f, "X" },   { "alien", "ALIEN", 0.0f, 1.0f, 0.0f, 0.5f, "" },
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

// LFO target 0 is off; targets 1..10 are the controls in kControls order.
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
