// One bar of a 16th-note groove over the eight pads of the built-in kit, shared by the engine and the
// processor benchmarks so that both play the same music.
#pragma once

#include <cstdint>

namespace groove
{

// KICK, SNARE, CLAP, HAT, OPEN, TOM, ZAP, DEBRIS; odd bars add the rows marked for them.
inline constexpr const char* kBar[8] = {
    "x.....x.x.x.....", "....x.......x...", "............x...", "xxxxxxxxxxxxxx.x",
    "..............x.", ".............x.x", "...x.......x....", "x...............",
};
inline constexpr bool kEveryOtherBar[8] = { false, false, true, false, false, true, false, true };
inline constexpr int kNotes[8] = { 36, 38, 39, 42, 46, 45, 37, 49 };

// Whether pad p plays on the given 16th step (counted from the start), and how hard (MIDI velocity).
inline bool hits (int p, int64_t step)
{
    return kBar[p][step % 16] == 'x' && (!kEveryOtherBar[p] || (step / 16) % 2 == 1);
}
inline int velocity (int64_t step) { return step % 4 == 0 ? 120 : 90; }

} // namespace groove
