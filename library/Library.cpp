// The kit library: where the user and factory folders are, and the one ordered listing of every kit.
#include "Library.h"

#include "Kit.h"
#include "NaturalOrder.h"
#include "SafeFile.h"
#include "SafeJson.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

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

// What a listing keeps of one kit.json, and the stamp of the file it was read from.
struct CachedKit
{
    FileStamp stamp;
    juce::String name, id;
    int level = 99;
    std::uint64_t textHash = 0;
};

// The listing's cache, shared by every instance of the process: what each kit.json of each folder scanned
// said, by the folder and then the file's path, and the last listing made. Read and written under `mutex`
// by whoever lists (the message thread: a new instance, a state restore, the tool; the housekeeping thread
// of every instance: refreshListing), never by the audio thread. The mutex is held to look entries up and
// store them, never while a file is read.
struct ListingCache
{
    std::mutex mutex;
    std::map<juce::String, std::map<juce::String, CachedKit>> folders;
    std::shared_ptr<const juce::Array<LibraryKit>> last;
    juce::String lastFolders;  // the user and factory folders `last` lists
    std::int64_t lastMade = 0; // milliseconds, juce::Time::currentTimeMillis, when `last` was made
};

ListingCache& cache()
{
    static ListingCache instance;
    return instance;
}

// A file changed within this long before its stamp is taken may change again without its stamp moving (the
// clock of file times advances in steps), so what was read from it is kept for one listing only.
constexpr std::int64_t kSettleNanoseconds = 2'000'000'000;

std::int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::uint64_t hashOf (std::string_view text) { return (std::uint64_t) std::hash<std::string_view>{}(text); }

// What a listing needs of the kit.json at `kitFile` in `sub`, read afresh. Bounded like every file from
// outside: a refused file lists like one that is not valid JSON.
CachedKit readKit (const juce::File& sub, const juce::File& kitFile)
{
    CachedKit k;
    std::string bytes;
    juce::var json;
    if (readRegularFile (kitFile.getFullPathName().toStdString(), kMaxKitFileBytes, bytes) == FileRead::ok)
    {
        k.textHash = hashOf (bytes);
        json = parseJson (juce::String::createStringFromData (bytes.data(), (int) bytes.size()));
    }
    k.name = json.getProperty ("name", sub.getFileName()).toString();
    k.id = json.getProperty ("id", {}).toString();
    if (json.hasProperty ("vort_level"))
        k.level = levelOf (json.getProperty ("vort_level", {}));
    else if (json.hasProperty ("far_out"))
        k.level = levelOf (json.getProperty ("far_out", {}));
    return k;
}

// Every kit of one folder. A kit.json whose size, times and inode are those of the cache is not read again;
// the folder's entries are replaced by what this scan saw, so removed kits leave the cache with it.
juce::Array<FolderKit> kitsIn (const juce::File& folder, bool factory)
{
    juce::Array<FolderKit> kits;
    if (!folder.isDirectory())
        return kits;

    // Sorted by path so that which of two same-id user kits shadows a factory kit never depends on the disk.
    auto subfolders = folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::yes);
    subfolders.sort();

    auto& shared = cache();
    std::map<juce::String, CachedKit> known, seen;
    {
        const std::lock_guard<std::mutex> lock (shared.mutex);
        known = shared.folders[folder.getFullPathName()];
    }
    const auto settled = nowNanoseconds() - kSettleNanoseconds;

    for (const auto& sub : subfolders)
    {
        const auto kitFile = sub.getChildFile ("kit.json");
        const auto path = kitFile.getFullPathName();
        const auto stamp = fileStamp (path.toStdString());
        if (stamp.size < 0 || !kitFile.existsAsFile())
            continue;

        const auto hit = known.find (path);
        CachedKit k = hit != known.end() && hit->second.stamp == stamp ? hit->second : readKit (sub, kitFile);
        k.stamp = stamp;
        // Changed just now: kept with a stamp no file has, so that the next scan reads it again.
        if (std::max (stamp.modified, stamp.changed) > settled)
            k.stamp.size = -2;

        FolderKit f;
        f.kit.name = k.name;
        f.kit.folder = sub;
        f.kit.builtIn = -1;
        f.kit.factory = factory;
        f.kit.id = k.id;
        f.kit.textHash = k.textHash;
        f.id = k.id;
        f.level = k.level;
        kits.add (f);
        seen.emplace (path, std::move (k));
    }

    const std::lock_guard<std::mutex> lock (shared.mutex);
    shared.folders[folder.getFullPathName()] = std::move (seen);
    return kits;
}

// Which two folders a listing is of (their places are given by the environment, which a test may change).
juce::String foldersKey (const juce::File& user, const juce::File& factory)
{
    return user.getFullPathName() + juce::String::charToString (0) + factory.getFullPathName();
}

bool naturalLess (const juce::String& a, const juce::String& b) { return compareNatural (a, b) < 0; }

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
    const auto userFolder = libraryFolder(), factoryRoot = factoryFolder();
    const auto folders = foldersKey (userFolder, factoryRoot);
    auto user = kitsIn (userFolder, false);
    auto factory = kitsIn (factoryRoot, true);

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
            listing.add ({ juce::String::fromUTF8 (parsed.kit.name.c_str()), {}, i, false, {}, 0 });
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

    auto& shared = cache();
    const std::lock_guard<std::mutex> lock (shared.mutex);
    shared.last = std::make_shared<const juce::Array<LibraryKit>> (listing);
    shared.lastFolders = folders;
    shared.lastMade = juce::Time::currentTimeMillis();
    return listing;
}

juce::Array<LibraryKit> lastListing()
{
    {
        auto& shared = cache();
        const std::lock_guard<std::mutex> lock (shared.mutex);
        if (shared.last != nullptr && shared.lastFolders == foldersKey (libraryFolder(), factoryFolder()))
            return *shared.last;
    }
    return listKits();
}

void refreshListing (int olderThanMilliseconds)
{
    {
        auto& shared = cache();
        const std::lock_guard<std::mutex> lock (shared.mutex);
        if (shared.last != nullptr && shared.lastFolders == foldersKey (libraryFolder(), factoryFolder())
            && juce::Time::currentTimeMillis() - shared.lastMade < olderThanMilliseconds)
            return;
    }
    listKits();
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

    // A folder kit kept as its text: the same text, else (its kit.json edited since) the same id. Only a file
    // whose text had the same hash when it was listed is read, to be compared whole.
    const auto hash = hashOf (text);
    int sameId = -1;
    for (int i = 0; i < listing.size(); ++i)
    {
        if (listing[i].builtIn >= 0)
            continue;
        if (listing[i].textHash == hash)
        {
            std::string contents;
            const auto kitFile = listing[i].folder.getChildFile ("kit.json").getFullPathName().toStdString();
            if (readRegularFile (kitFile, kMaxKitFileBytes, contents) == FileRead::ok && contents == text)
                return i;
        }
        if (sameId < 0 && id.isNotEmpty() && listing[i].id == id)
            sameId = i;
    }
    return sameId;
}

juce::String folderNameFor (const juce::String& name, const juce::String& id)
{
    auto base = juce::File::createLegalFileName (name.trim()).replaceCharacter ('.', '-').substring (0, 60);
    if (base.isEmpty())
        base = "Kit";

    const auto tag = id.retainCharacters ("0123456789abcdefABCDEFghijklmnopqrstuvwxyz-").substring (0, 8);
    return tag.isEmpty() ? base : base + " " + tag;
}

} // namespace vk
