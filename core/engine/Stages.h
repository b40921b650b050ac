// The render stages, in the order they depend on each other. EngineRender.cpp includes this file three
// times: first without VK_ISA, for the helpers and types of every stage; then once per instruction set with
// VK_ISA (0 baseline, 1 AVX2) and VK_ISA_NS (a namespace of that set's own) defined and the target set
// around it, for the loops. No include guard, on purpose.

#if defined(VK_ISA)
namespace vk
{

template <>
void Engine::renderVoice<VK_ISA> (Voice& v, float* left, float* right, int numSamples, double beatsPerSample);
template <>
int Engine::renderChunk<VK_ISA> (Voice& v, int offset, int count, float* left, float* right, const Spans& spans);
template <>
bool Engine::layerTiming<VK_ISA> (Voice& v, int j, const double* ages, int count, LayerWork& w);
template <>
void Engine::layerSynth<VK_ISA> (Voice& v, int j, LayerWork& w, const Spans& spans);
template <>
void Engine::layerEnvelope<VK_ISA> (Voice& v, int j, LayerWork& w);
template <>
void Engine::playSample<VK_ISA> (Voice& v, const Block& b, int count, float* outLeft, float* outRight);
template <>
void Engine::layerSamplePlay<VK_ISA> (Voice& v, int j, const double* ages, int count, LayerWork& w, const Spans& spans);
template <>
void Engine::filterBlock<VK_ISA> (Voice& v, int j, float* buf, const double* xs, int count, int channel);
template <>
void Engine::filterLayers<VK_ISA> (Voice& v, LayerWork* w);
template <>
float Engine::filterAndDriveAt<VK_ISA> (Voice& v, int j, float in, double x, int channel);
template <>
float Engine::layerSampleAt<VK_ISA> (Voice& v, int j, double age, float* right);
template <>
void Engine::voiceEffects<VK_ISA> (Voice& v, Block& b, const Spans& spans, int spanCount, int m);

} // namespace vk
#endif

// The order matters: each stage uses the ones above it.
// clang-format off
#include "Common.h"          // shared helpers
#include "Crush.h"           // the crush clock and quantiser
#include "Noise.h"           // the generator and the pink filter
#include "Envelopes.h"       // layer timing and amplitude envelopes
#include "SampleReader.h"    // sample layers
#include "Oscillators.h"     // glide, phase and waveforms
#include "Modal.h"           // modal resonators
#include "Fm.h"              // phase-modulation FM
#include "Sources.h"         // a synthesised layer's source
#include "Filter.h"          // layer filter and drive
#include "Alien.h"           // the alien effect
#include "VoiceEffects.h"    // the effects after the layer sum
#include "ChunkLoop.h"       // the chunk loop that runs them all
// clang-format on
