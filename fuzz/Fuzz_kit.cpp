// Fuzz target: kit.json text must never crash or throw; `ok` holds exactly when there are no errors, every
// error names its place in the kit (or is one of the messages about the whole text), and a kit that
// parses is playable as described.
#include "FuzzSupport.h"
#include "Kit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

// "pads[2].layers[0].source.type: missing": a path from one of the kit's own fields, ": " and a message.
bool wellFormed (const std::string& line)
{
    for (const char* whole : { "not valid JSON: ", "this kit needs a newer Vortaki (kit format " })
        if (line.rfind (whole, 0) == 0)
            return true;
    const auto colon = line.find (": ");
    if (colon == std::string::npos || colon + 2 >= line.size())
        return false;
    for (const char* root : { "kit", "vortaki", "id", "name", "description", "prompt", "author", "license", "url",
                              "vort_level", "far_out", "pads" })
    {
        const std::string r (root);
        if (line.rfind (r, 0) == 0 && (line.size() > r.size())
            && (line[r.size()] == '.' || line[r.size()] == '[' || line.compare (r.size(), 2, ": ") == 0))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto result = vk::parseKit (std::string ((const char*) data, size));
    vkfuzz::require (result.ok == result.errors.empty(), "ok exactly when there are no errors");
    for (const auto& line : result.errors)
        vkfuzz::require (wellFormed (line), "every error is a path and a message");
    if (result.ok)
    {
        const auto& kit = result.kit;
        vkfuzz::require (kit.padCount >= 1 && kit.padCount <= vk::kMaxPads, "1 to 8 pads");
        for (int p = 0; p < kit.padCount; ++p)
        {
            const auto& pad = kit.pads[p];
            vkfuzz::require (pad.layerCount >= 1 && pad.layerCount <= vk::kMaxLayers && pad.note >= 0
                                 && pad.note <= 127,
                             "layers and note in range");
            for (int l = 0; l < pad.layerCount; ++l)
            {
                const auto& layer = pad.layers[l];
                vkfuzz::require (layer.firstSlot + layer.slotCount <= (int) kit.samples.size()
                                     && layer.modeCount <= vk::kMaxModes,
                                 "sample slots and modes in range");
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
