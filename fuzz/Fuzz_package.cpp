// Fuzz target: any bytes as a .vortaki package imported into a user library that already holds a kit.
// A refused package leaves the library and the folder beside it byte for byte as they were; an accepted
// one lands as a kit folder in the library that loads, and is taken out again for the next input.
#include "FuzzJuce.h"
#include "Kit.h"
#include "Package.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{

// Every path below `dir` with its contents; links and folders by their kind, never followed.
std::map<juce::String, std::string> tree (const juce::File& dir)
{
    std::map<juce::String, std::string> t;
    for (const auto& f :
         dir.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        std::string content = f.isSymbolicLink() ? "link" : "folder";
        if (!f.isSymbolicLink() && !f.isDirectory())
        {
            juce::MemoryBlock block;
            f.loadFileAsData (block);
            content.assign ((const char*) block.getData(), block.getSize());
        }
        t[f.getRelativePathFrom (dir)] = std::move (content);
    }
    return t;
}

const char* const kOldKit = R"({"vortaki": 1, "id": "old-1", "name": "Old kit", "pads": []})";

struct PackageFixture
{
    PackageFixture()
    {
        reset();
        before = tree (share());
    }

    // The library's parent: imports unpack beside the library, so it is watched as a whole.
    juce::File share() const { return folders.library.getParentDirectory(); }

    // The library as every input finds it: one kit the user already has, which an import may replace.
    void reset() const
    {
        folders.library.deleteRecursively();
        folders.library.getChildFile ("Old kit").createDirectory();
        folders.library.getChildFile ("Old kit/kit.json").replaceWithText (kOldKit);
    }

    vkfuzz::JuceFolders& folders = vkfuzz::juceFolders();
    const juce::File package = folders.root.getChildFile ("in.vortaki");
    std::map<juce::String, std::string> before;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const PackageFixture fixture;
    vkfuzz::writeFile (fixture.package.getFullPathName().toStdString(), data, size);

    juce::String error;
    const auto kit = vk::importKit (fixture.package, error);
    if (kit == juce::File())
    {
        vkfuzz::require (error.isNotEmpty(), "a refused package says why");
        vkfuzz::require (tree (fixture.share()) == fixture.before, "a refused package leaves the library as it was");
        return 0;
    }

    vkfuzz::require (error.isEmpty(), "an accepted package reports no error");
    vkfuzz::require (kit.getParentDirectory() == fixture.folders.library, "the kit lands in the library");
    vkfuzz::require (vk::loadKitFolder (kit.getFullPathName().toStdString()).ok, "an imported kit loads");
    const auto siblings = fixture.share().findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                                          juce::File::FollowSymlinks::no);
    vkfuzz::require (siblings.size() == 1, "nothing is left beside the library");
    fixture.reset();
    return 0;
}

std::vector<std::vector<uint8_t>> fuzzSeeds() { return {}; }
