// A kit folder: kit.json plus the WAV files its sample layers name, decoded ready to play.
#include "Kit.h"
#include "SafeFile.h"

#include <filesystem>
#include <map>
#include <new>
#include <sys/stat.h>
#include <utility>

namespace vk
{
namespace
{

// One distinct file, decoded once for every slot that names it.
struct File
{
    std::string path;
    std::shared_ptr<Sample> sample;
    std::string reason;
};

std::pair<std::uint64_t, std::uint64_t> inodeOf (const struct stat& info)
{
    return { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino };
}

std::string tooLarge()
{
    return "samples too large (more than " + std::to_string (kMaxKitSampleBytes >> 20) + " MB decoded)";
}

// Two passes: the headers of every file first, so that a kit whose samples would not fit in the bound is
// refused before anything is decoded, then the audio. A file is one file by its device and inode, so hard
// links and symbolic links to it, and other spellings of its path, share one decoded copy.
void decodeSamples (Kit& kit, const std::string& folder, const std::string& kitFile, std::vector<std::string>& errors)
{
    namespace fs = std::filesystem;

    // Containment is decided on real paths, so a link inside the folder cannot lead out of it.
    const auto realFolder = realPath (folder);
    std::vector<File> files;
    std::map<std::string, size_t> byPath;
    std::map<std::pair<std::uint64_t, std::uint64_t>, size_t> byInode;
    std::vector<size_t> fileOf (kit.samples.size());
    std::uint64_t claimed = 0;

    for (size_t i = 0; i < kit.samples.size(); ++i)
    {
        const auto& slot = kit.samples[i];
        const auto real = realPath ((fs::path (folder) / slot.file).string());
        if (const auto known = byPath.find (real); !real.empty() && known != byPath.end())
        {
            fileOf[i] = known->second;
            continue;
        }

        File file;
        file.path = real;
        WavProbe probe;
        struct stat info;
        bool same = false;
        if (real.empty() || realFolder.empty())
            file.reason = "cannot open";
        else if (!isBelow (real, realFolder))
            file.reason = "must be a path inside the kit's folder";
        else if (const auto known = ::stat (real.c_str(), &info) == 0 ? byInode.find (inodeOf (info)) : byInode.end();
                 known != byInode.end())
        {
            // Another name of a file already read: its headers are not read again.
            fileOf[i] = known->second;
            same = true;
        }
        else if (probeWav (real, probe, file.reason))
        {
            const auto [known, added] = byInode.emplace (std::make_pair (probe.device, probe.inode), files.size());
            fileOf[i] = known->second;
            same = !added;
            if (added)
                claimed += probe.decodedBytes;
        }
        if (!same)
        {
            fileOf[i] = files.size();
            files.push_back (std::move (file));
        }
        if (!real.empty())
            byPath.emplace (real, fileOf[i]);
    }

    const auto report = [&]
    {
        for (size_t i = 0; i < kit.samples.size(); ++i)
        {
            auto& slot = kit.samples[i];
            slot.sample = files[fileOf[i]].sample;
            if (!files[fileOf[i]].reason.empty())
                errors.push_back (slot.file + ": " + files[fileOf[i]].reason);
        }
    };

    // A kit that fails already is not decoded: its refusals are all in the headers.
    bool failed = claimed > kMaxKitSampleBytes;
    for (const auto& file : files)
        failed = failed || !file.reason.empty();
    if (failed)
    {
        report();
        if (claimed > kMaxKitSampleBytes)
            errors.push_back (kitFile + ": " + tooLarge());
        return;
    }

    // The decoded audio is counted again, for a file that changed since its header was read.
    std::uint64_t held = 0;
    for (auto& file : files)
    {
        try
        {
            auto sample = std::make_shared<Sample>();
            if (readWav (file.path, *sample, file.reason))
            {
                held += (sample->left.size() + sample->right.size()) * sizeof (float);
                if (held > kMaxKitSampleBytes)
                {
                    for (auto& f : files)
                        f.sample.reset();
                    errors.push_back (kitFile + ": " + tooLarge());
                    return;
                }
                file.sample = std::move (sample);
            }
        }
        catch (const std::bad_alloc&)
        {
            file.reason = "not enough memory to load it";
        }
    }
    report();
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
        decodeSamples (result.kit, folder, kitFile, result.errors);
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
