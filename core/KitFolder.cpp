// A kit folder: kit.json plus the WAV files its sample layers name, decoded ready to play.
#include "Kit.h"
#include "SafeFile.h"

#include <filesystem>
#include <map>
#include <new>

namespace vk
{
namespace
{

// One decoded file, shared by every slot that names it.
struct Decoded
{
    std::shared_ptr<Sample> sample;
    std::string reason;
};

void decodeSamples (Kit& kit, const std::string& folder, std::vector<std::string>& errors)
{
    namespace fs = std::filesystem;

    // Containment is decided on real paths, so a link inside the folder cannot lead out of it.
    const auto realFolder = realPath (folder);
    std::map<std::string, Decoded> decoded; // by real path: a kit holds each distinct file once

    for (auto& slot : kit.samples)
    {
        const auto real = realPath ((fs::path (folder) / slot.file).string());
        std::string reason;
        if (real.empty() || realFolder.empty())
            reason = "cannot open";
        else if (!isBelow (real, realFolder))
            reason = "must be a path inside the kit's folder";
        else
        {
            auto found = decoded.find (real);
            if (found == decoded.end())
            {
                Decoded d;
                try
                {
                    auto sample = std::make_shared<Sample>();
                    if (readWav (real, *sample, d.reason))
                        d.sample = std::move (sample);
                }
                catch (const std::bad_alloc&)
                {
                    d.reason = "not enough memory to load it";
                }
                found = decoded.emplace (real, std::move (d)).first;
            }
            slot.sample = found->second.sample;
            reason = found->second.reason;
        }
        if (slot.sample == nullptr)
            errors.push_back (slot.file + ": " + reason);
    }
}

} // namespace

ParseResult loadKitFolder (const std::string& path, std::string* text)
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
            folder.push_back ('.'); // the working folder
    }

    ParseResult result;
    try
    {
        std::string contents;
        if (const auto status = readRegularFile (kitFile, kMaxKitFileBytes, contents); status != FileRead::ok)
        {
            result.errors.push_back (kitFile + ": " + describe (status, kMaxKitFileBytes));
            return result;
        }

        result = parseKit (contents);
        if (text != nullptr)
            *text = std::move (contents);
        if (!result.ok)
            return result;

        result.kit.folder = folder;
        decodeSamples (result.kit, folder, result.errors);
        result.ok = result.errors.empty();
    }
    catch (const std::bad_alloc&)
    {
        // Nothing of a kit that did not fit is kept.
        result = ParseResult();
        result.errors.push_back (kitFile + ": not enough memory to load the kit");
    }
    return result;
}

} // namespace vk
