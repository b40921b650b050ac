// The kit library: where the user and factory folders are, and the one ordered listing of every kit.
#include "Library.h"

#include "Kit.h"
#include "NaturalOrder.h"
#include "SafeFile.h"
#include "SafeJson.h"

#include <algorithm>
#include <limits>

#ifndef VORTAKI_FACTORY_DIR
    #define VORTAKI_FACTORY_DIR "/usr/local/share/Vortaki/Kits"
#endif

namespace vk
{
namespace
{

// What one folder scan yields: a listing entry plus what the listing orders and shadows by.
struct FolderKit
{
    LibraryKit kit;
    juce::String id;
    int level = 99;
};

// An environment variable; an empty value counts as unset.
juce::String environment (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); }

juce::File absolute (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

// juce::var::toInt, except that a number with a fraction or an exponent beyond the int range (1e30) is held
// at the range's end: it has no int to become, and the plain conversion would be undefined.
int levelOf (const juce::var& level)
{
    if (level.isDouble())
        return (int) std::clamp ((double) level, (double) std::numeric_limits<int>::min(),
                                 (double) std::numeric_limits<int>::max());
    return (int) level;
}

juce::Array<FolderKit> kitsIn (const juce::File& folder, bool factory)
{
    juce::Array<FolderKit> kits;
    if (!folder.isDirectory())
        return kits;

    // Sorted by path so that which of two same-id user kits shadows a factory kit never depends on the disk.
    auto subfolders = folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::yes);
    subfolders.sort();

    for (const auto& sub : subfolders)
    {
        const auto kitFile = sub.getChildFile ("kit.json");
        if (!kitFile.existsAsFile())
            continue;

        // Bounded like every file from outside: a refused file lists like one that is not valid JSON.
        const auto json = readJsonFile (kitFile, kMaxKitFileBytes);
        FolderKit k;
        k.kit.name = json.getProperty ("name", sub.getFileName()).toString();
        k.kit.folder = sub;
        k.kit.builtIn = -1;
        k.kit.factory = factory;
        k.id = json.getProperty ("id", {}).toString();
        if (json.hasProperty ("vort_level"))
            k.level = levelOf (json.getProperty ("vort_level", {}));
        else if (json.hasProperty ("far_out"))
            k.level = levelOf (json.getProperty ("far_out", {}));
        kits.add (k);
    }
    return kits;
}

bool naturalLess (const juce::String& a, const juce::String& b) { return compareNatural (a, b) < 0; }

// Eight hex digits of the 64-bit FNV-1a hash of the id's UTF-8 bytes, mixed so that ids that differ in one
// character differ throughout. Stable across builds and machines: folder names depend on it.
juce::String idTag (const juce::String& id)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (auto c = id.toRawUTF8(); *c != 0; ++c)
        h = (h ^ (uint8_t) *c) * 0x100000001b3ull;
    h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdull;
    h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return juce::String::toHexString ((juce::int64) (h >> 32)).paddedLeft ('0', 8);
}

} // namespace

juce::StringArray& builtIns()
{
    static juce::StringArray texts;
    return texts;
}

juce::File libraryFolder()
{
    if (const auto path = environment ("VORTAKI_LIBRARY"); path.isNotEmpty())
        return absolute (path);

#if JUCE_MAC
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support/Vortaki/Kits");
#else
    // The XDG base directory rule: an unset, empty or relative XDG_DATA_HOME means ~/.local/share.
    auto data = environment ("XDG_DATA_HOME");
    if (!juce::File::isAbsolutePath (data))
        data = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                   .getChildFile (".local/share")
                   .getFullPathName();
    return juce::File (data).getChildFile ("Vortaki/Kits");
#endif
}

juce::File factoryFolder()
{
    if (const auto path = environment ("VORTAKI_FACTORY"); path.isNotEmpty())
        return absolute (path);

#if JUCE_MAC
    return juce::File ("/Library/Application Support/Vortaki/Kits");
#else
    return juce::File (VORTAKI_FACTORY_DIR);
#endif
}

juce::Array<LibraryKit> listKits()
{
    auto user = kitsIn (libraryFolder(), false);
    auto factory = kitsIn (factoryFolder(), true);

    juce::StringArray userIds;
    for (const auto& k : user)
        if (k.id.isNotEmpty())
            userIds.add (k.id);

    juce::Array<LibraryKit> listing;
    juce::StringArray shadowed;

    if (factory.isEmpty())
    {
        for (int i = 0; i < builtIns().size(); ++i)
        {
            const auto parsed = parseKit (builtIns()[i].toStdString());
            listing.add ({ juce::String::fromUTF8 (parsed.kit.name.c_str()), {}, i, false });
        }
    }
    else
    {
        std::sort (factory.begin(), factory.end(),
                   [] (const FolderKit& a, const FolderKit& b)
                   { return a.level != b.level ? a.level < b.level : naturalLess (a.kit.name, b.kit.name); });

        for (const auto& f : factory)
        {
            if (f.id.isNotEmpty() && userIds.contains (f.id, false))
            {
                for (const auto& u : user)
                {
                    if (u.id == f.id)
                    {
                        listing.add (u.kit);
                        break;
                    }
                }
                shadowed.add (f.id);
            }
            else
            {
                listing.add (f.kit);
            }
        }
    }

    std::sort (user.begin(), user.end(),
               [] (const FolderKit& a, const FolderKit& b) { return naturalLess (a.kit.name, b.kit.name); });
    for (const auto& u : user)
        if (u.id.isEmpty() || !shadowed.contains (u.id, false))
            listing.add (u.kit);

    return listing;
}

int indexOfKit (const juce::Array<LibraryKit>& listing, const juce::File& folder, const juce::String& id,
                const std::string& text)
{
    // Folders that differ only in case are two kits where names are case-sensitive, and names are no identity:
    // a kit of your own may share its name with a built-in one.
    if (folder != juce::File())
    {
        for (int i = 0; i < listing.size(); ++i)
            if (listing[i].builtIn < 0 && listing[i].folder.getFullPathName() == folder.getFullPathName())
                return i;
        return -1;
    }
    if (text.empty())
        return -1;

    for (int i = 0; i < listing.size(); ++i)
        if (juce::isPositiveAndBelow (listing[i].builtIn, builtIns().size())
            && builtIns()[listing[i].builtIn].toStdString() == text)
            return i;

    // A folder kit kept as its text: the same text, else (its kit.json edited since) the same id.
    int sameId = -1;
    for (int i = 0; i < listing.size(); ++i)
    {
        if (listing[i].builtIn >= 0)
            continue;
        std::string contents;
        const auto kitFile = listing[i].folder.getChildFile ("kit.json").getFullPathName().toStdString();
        if (readRegularFile (kitFile, kMaxKitFileBytes, contents) != FileRead::ok)
            continue;
        if (contents == text)
            return i;
        if (sameId < 0 && id.isNotEmpty()
            && parseJson (juce::String::fromUTF8 (contents.data(), (int) contents.size()))
                       .getProperty ("id", {})
                       .toString()
                   == id)
            sameId = i;
    }
    return sameId;
}

juce::String folderNameFor (const juce::String& name, const juce::String& id)
{
    auto base = juce::File::createLegalFileName (name.trim()).replaceCharacter ('.', '-').substring (0, 60);
    if (base.isEmpty())
        base = "Kit";

    return id.isEmpty() ? base : base + " " + idTag (id);
}

} // namespace vk
