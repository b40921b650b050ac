// Fuzz target: any bytes as an instance file; `vortaki instances`, plain and --json, lists what it can
// and never fails for it.
#include "Commands.h"
#include "FuzzJuce.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& folders = vkfuzz::juceFolders();
    const auto file = folders.root.getChildFile ("data/Vortaki/instances/0123456789abcdef0123456789abcdef.json");
    file.getParentDirectory().createDirectory();
    vkfuzz::writeFile (file.getFullPathName().toStdString(), data, size);
    const vkfuzz::QuietOutput quiet;
    vkfuzz::require (vk::cli::instances ({}) == 0, "instances succeeds");
    vkfuzz::require (vk::cli::instances ({ "--json" }) == 0, "instances --json succeeds");
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds() { return {}; }
