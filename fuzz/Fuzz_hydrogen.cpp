// Fuzz target: any bytes as a Hydrogen drumkit.xml. The reader must never crash, hang or read a sample
// outside the kit's folder; what it accepts becomes a kit that loads.
#include "FuzzImport.h"
#include "HydrogenKit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const vkfuzz::ImportSource source;
    vk::ImportedKit kit;
    juce::String error;
    if (!vk::isUtf8Text ((const char*) data, size))
        return 0; // refused before the reader, as readHydrogenKit refuses it
    if (vk::readHydrogenKitText (juce::String::fromUTF8 ((const char*) data, (int) size), source.source, kit, error))
        source.writeAndLoad (kit);
    else
        vkfuzz::require (error.isNotEmpty(), "a refusal says why");
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds() { return {}; }
