// Fuzz target: any bytes as the user's settings file; the readers give an object and a scale of 2 to 4, or 0.
#include "FuzzJuce.h"
#include "ScreenScale.h"
#include "UserSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& folders = vkfuzz::juceFolders();
    const auto config = folders.root.getChildFile ("config");
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    const auto file = vk::settings::file();
    file.getParentDirectory().createDirectory();
    vkfuzz::writeFile (file.getFullPathName().toStdString(), data, size);
    if (vk::settings::read().getDynamicObject() == nullptr)
        std::abort();
    const int s = vk::scale::saved();
    if (s != 0 && (s < vk::look::kMinScale || s > vk::look::kMaxScale))
        std::abort();
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds() { return {}; }
