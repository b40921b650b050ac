// Fuzz target: any bytes as the state a host hands back. The processor keeps a kit, its description
// stays whole, and its own state (with what it learned from controllers) can be saved and restored again.
#include "FuzzJuce.h"
#include "VortakiProcessor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    vkfuzz::juceFolders();
    static const auto processor = std::make_unique<VortakiProcessor> (false);
    auto& p = *processor;
    p.setStateInformation (data, (int) size);

    const auto info = p.kitInfo();
    const auto bindings = p.midiLearn().bindings();
    vkfuzz::require ((int) bindings.size() <= vk::MidiLearn::kMaxBindings, "a table of bindings that fits");
    int notes[vk::kMaxPads];
    for (int pad = 0; pad < vk::kMaxPads; ++pad)
        notes[pad] = p.midiLearn().padNote (pad);
    vkfuzz::require (info.padNames.size() >= 1 && info.padNames.size() <= vk::kMaxPads, "a kit of 1 to 8 pads");
    vkfuzz::require (info.padSweeps.size() == info.padNames.size(), "a whole description");
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    vkfuzz::require (p.kitInfo().name == info.name, "a saved state restores its kit");
    vkfuzz::require (p.midiLearn().bindings() == bindings, "the bindings restore as saved");
    for (int pad = 0; pad < vk::kMaxPads; ++pad)
        vkfuzz::require (p.midiLearn().padNote (pad) == notes[pad], "the learned notes restore as saved");

    // Blocks keep the hand-over moving, so retired kits are freed as they would be while playing.
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds() { return {}; }
