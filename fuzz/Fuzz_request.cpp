// Fuzz target: any bytes as a load request file; the reader returns a sequence number and a path, or 0.
#include "FuzzJuce.h"
#include "VortakiProcessor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& folders = vkfuzz::juceFolders();
    const auto file = folders.root.getChildFile ("data/Vortaki/requests/all.json");
    file.getParentDirectory().createDirectory();
    vkfuzz::writeFile (file.getFullPathName().toStdString(), data, size);
    juce::String load;
    VortakiProcessor::readRequest (file, load);
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds() { return {}; }
