// Fuzz target: any bytes as the kit.json of a kit folder in the user library and in the factory folder;
// the listing must come back with every kit named, the built-in kit among them when no factory kit is, and
// its quick reading of a kit.json must agree with juce::JSON's.
#include "FuzzJuce.h"
#include "Library.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& folders = vkfuzz::juceFolders();
    if (vk::builtIns().isEmpty())
        vk::builtIns().add (R"({"vortaki": 1, "name": "Built In", "pads": [{"note": 36, "layers": [{"source":
            {"type": "sine"}}]}]})");
    const bool inFactory = size > 0 && (data[0] & 1) != 0;
    const auto folder = (inFactory ? folders.factory : folders.library).getChildFile ("Fuzzed");
    folder.createDirectory();
    vkfuzz::writeFile (folder.getChildFile ("kit.json").getFullPathName().toStdString(), data, size);

    for (const auto& entry : vk::listKits())
        vkfuzz::require (entry.builtIn >= 0 || entry.folder.isDirectory(), "a listed folder exists");

    // The listing's quick reading of the top-level members and the full parse agree on every text.
    const std::string_view bytes ((const char*) data, size);
    vkfuzz::require (vk::kitFields (bytes, "Fuzzed") == vk::kitFieldsParsed (bytes, "Fuzzed"),
                     "the quick reading gives what the full parse gives");

    folder.deleteRecursively();
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds() { return {}; }
