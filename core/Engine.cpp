// Placeholder until the voice pool lands: silent, valid straight after construction.
#include "Engine.h"
#include <cmath>
namespace vk
{
Engine::Engine() { prepare (48000.0); }
void Engine::prepare (double rate)
{
    sampleRate = rate;
    envRelease = (float) std::exp (-1.0 / (rate * 0.3));
}
void Engine::allOff() {}
int Engine::activeVoices() const { return 0; }
void Engine::setKit (const Kit* k) { kit = k; }
void Engine::noteOn (int, float) {}
void Engine::render (float* const*, int, int numSamples) { beat += numSamples * tempo / 60.0 / sampleRate; }
} // namespace vk
