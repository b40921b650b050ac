// Fuzz target: kit.json text must never crash or throw, and a kit that parses is playable as described.
#include "Kit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto result = vk::parseKit (std::string ((const char*) data, size));
    if (result.ok != result.errors.empty())
        __builtin_trap();
    if (result.ok)
    {
        const auto& kit = result.kit;
        if (kit.padCount < 1 || kit.padCount > vk::kMaxPads)
            __builtin_trap();
        for (int p = 0; p < kit.padCount; ++p)
        {
            const auto& pad = kit.pads[p];
            if (pad.layerCount < 1 || pad.layerCount > vk::kMaxLayers || pad.note < 0 || pad.note > 127)
                __builtin_trap();
            for (int l = 0; l < pad.layerCount; ++l)
            {
                const auto& layer = pad.layers[l];
                if (layer.firstSlot + layer.slotCount > (int) kit.samples.size() || layer.modeCount > vk::kMaxModes)
                    __builtin_trap();
            }
        }
    }
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    const std::string kit = R"({"vortaki": 1, "name": "F", "pads": [{"note": 36, "layers": [{"source": {"type": "modal",
        "modes": [{"ratio": 1, "decay": 0.4, "gain": 1}]}, "pitch": {"start": 200}, "amp": {"repeats": 2}}]},
        {"note": 38, "layers": [{"source": {"type": "sample", "files": [{"file": "a.wav", "velocity": 0.5}]},
        "filter": {"type": "bp", "cutoff": 900}}]}]})";
    return { std::vector<uint8_t> (kit.begin(), kit.end()) };
}
