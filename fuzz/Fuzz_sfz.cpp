// Fuzz target: any bytes as an .sfz file. The reader must never crash, hang, or read an include or a sample
// outside the kit's folder; what it accepts becomes a kit that loads.
#include "FuzzImport.h"
#include "SfzKit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const vkfuzz::ImportSource source;
    vk::ImportedKit kit;
    juce::String error;
    if (vk::readSfzKitText (std::string ((const char*) data, size), source.source, "fuzz", kit, error))
        source.writeAndLoad (kit);
    else
        vkfuzz::require (error.isNotEmpty(), "a refusal says why");
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds() { return {}; }
