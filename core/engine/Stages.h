// The helpers and types of every render stage, in the order they depend on each other. The stages' loops,
// built once per instruction set, are in Stages.inc.
#pragma once

// clang-format off
#include "Common.h"          // shared helpers
#include "Crush.h"           // the crush clock and quantiser
#include "Noise.h"           // the generator and the pink filter
#include "Envelopes.h"       // layer timing and amplitude envelopes
#include "SampleReader.h"    // sample layers
#include "Oscillators.h"     // glide, phase and waveforms
#include "Modal.h"           // modal resonators
#include "Filter.h"          // layer filter and drive
#include "Alien.h"           // the alien effect
#include "VoiceEffects.h"    // the effects after the layer sum
#include "ChunkLoop.h"       // the chunk loop that runs them all
// clang-format on
