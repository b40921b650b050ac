// Fuzz target: `vortaki check` on a kit folder made from the input: the bytes up to the first
// "\n--wav--\n" are its kit.json, the rest its sample "a.wav" (also at samples/a.wav). The check
// answers 0 or 1, never a usage error, and agrees with the folder loader.
#include "Commands.h"
#include "FuzzSupport.h"
#include "Kit.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const std::string folder = vkfuzz::scratch() + "/kit";
    std::filesystem::create_directories (folder + "/samples");
    const std::string input ((const char*) data, size);
    const std::string marker = "\n--wav--\n";
    const auto split = input.find (marker);
    const auto kit = input.substr (0, split);
    const auto wav = split == std::string::npos ? std::string() : input.substr (split + marker.size());
    vkfuzz::writeFile (folder + "/kit.json", kit);
    vkfuzz::writeFile (folder + "/a.wav", wav);
    vkfuzz::writeFile (folder + "/samples/a.wav", wav);

    const bool loads = vk::loadKitFolder (folder).ok;
    const vkfuzz::QuietOutput quiet;
    const int plain = vk::cli::check ({ folder });
    const int json = vk::cli::check ({ "--json", folder });
    vkfuzz::require (plain == (loads ? 0 : 1) && json == plain, "check agrees with the folder loader");
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds() { return {}; }
