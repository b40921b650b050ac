// A kit folder: kit.json plus the WAV files its sample layers name, decoded ready to play.
#include "Kit.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vk
{

ParseResult loadKitFolder (const std::string& path)
{
    namespace fs = std::filesystem;

    std::error_code ec;
    std::string folder, kitFile;
    if (fs::is_directory (path, ec))
    {
        folder = path;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        kitFile = (fs::path (folder) / "kit.json").string();
    }
    else
    {
        kitFile = path;
        folder = fs::path (path).parent_path().string();
        if (folder.empty())
            folder = ".";
    }

    ParseResult result;
    std::ifstream in;
    if (!fs::is_directory (kitFile, ec))
        in.open (kitFile, std::ios::binary);
    if (!in)
    {
        result.errors.push_back (kitFile + ": cannot open");
        return result;
    }

    std::ostringstream text;
    text << in.rdbuf();
    result = parseKit (text.str());
    if (!result.ok)
        return result;

    result.kit.folder = folder;
    for (auto& slot : result.kit.samples)
    {
        auto sample = std::make_shared<Sample>();
        std::string reason;
        if (readWav ((fs::path (folder) / slot.file).string(), *sample, reason))
            slot.sample = std::move (sample);
        else
            result.errors.push_back (slot.file + ": " + reason);
    }

    result.ok = result.errors.empty();
    return result;
}

} // namespace vk
