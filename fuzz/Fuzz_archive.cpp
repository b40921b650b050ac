// Fuzz target: any bytes as a .h2drumkit archive (tar, compressed or not, or zip). Unpacking must never
// crash or hang, and writes nothing but plain files and folders below its own folder.
#include "FuzzJuce.h"
#include "KitArchive.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const vkfuzz::JuceFolders folders;
    const auto archive = folders.root.getChildFile ("in.h2drumkit");
    vkfuzz::writeFile (archive.getFullPathName().toStdString(), data, size);
    const auto out = folders.root.getChildFile ("out");
    out.deleteRecursively();
    out.createDirectory();

    juce::String error;
    const bool ok = vk::unpackKitArchive (archive, out, error);
    vkfuzz::require (ok || error.isNotEmpty(), "a refusal says why");
    for (const auto& f :
         out.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        vkfuzz::require (!f.isSymbolicLink() && (f.isDirectory() || f.existsAsFile()), "plain files and folders only");
    // Nothing beside the archive and the folder it unpacks into.
    vkfuzz::require (folders.root.getNumberOfChildFiles (juce::File::findFilesAndDirectories) <= 4, "nothing outside");
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds() { return {}; }
