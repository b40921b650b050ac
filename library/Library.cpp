// The kit library: where the user and factory folders are, and the one ordered listing of every kit.
#include "Library.h"

#include "Kit.h"
#include "NaturalOrder.h"
#include "SafeFile.h"
#include "SafeJson.h"

#include <algorithm>
#include <cctype>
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

// A quick reading of the four top-level members a listing needs, for a kit.json in plain JSON: the text is
// walked once, every value checked and skipped without being built (a description of megabytes costs a scan,
// not a parse). Whatever it is not sure to read as juce::JSON does (escapes in the names or members it takes,
// a member taken twice, a level that is no plain int, single quotes, trailing commas, text after the object,
// nesting deeper than parseJson allows, bytes that are not UTF-8), it leaves to the full parse: false.
class QuickFields
{
public:
    explicit QuickFields (std::string_view text)
        : p (text.data())
        , end (text.data() + text.size())
    {
    }

    bool read (KitFields& out, bool& hasName)
    {
        bool hasId = false;
        bool hasLevel[std::size (kLevelMembers)] = {};
        int level[std::size (kLevelMembers)] = {};
        skipSpace();
        if (!take ('{'))
            return false;
        skipSpace();
        if (!take ('}'))
            for (;;)
            {
                std::string_view key;
                if (!take ('"') || !plainString (key) || key.empty())
                    return false;
                skipSpace();
                if (!take (':'))
                    return false;
                skipSpace();
                std::string_view text;
                if (key == "name" || key == "id")
                {
                    bool& seen = key == "name" ? hasName : hasId;
                    if (seen || !take ('"') || !plainString (text))
                        return false;
                    seen = true;
                    (key == "name" ? out.name : out.id) = juce::String::fromUTF8 (text.data(), (int) text.size());
                }
                else if (const int m = levelIndex (key); m >= 0)
                {
                    if (hasLevel[m] || !plainInt (level[m]))
                        return false;
                    hasLevel[m] = true;
                }
                else if (!skipValue (1))
                    return false;
                skipSpace();
                if (take ('}'))
                    break;
                if (!take (','))
                    return false;
                skipSpace();
            }
        skipSpace();
        if (p != end)
            return false;
        if (const int m = levelMember ([&hasLevel] (std::string_view key) { return hasLevel[levelIndex (key)]; });
            m >= 0)
            out.level = level[m];
        return true;
    }

private:
    const char* p;
    const char* end;

    // Which of kLevelMembers `key` is, -1 for none.
    static int levelIndex (std::string_view key)
    {
        for (int i = 0; i < (int) std::size (kLevelMembers); ++i)
            if (key == kLevelMembers[i])
                return i;
        return -1;
    }

    bool take (char c)
    {
        if (p == end || *p != c)
            return false;
        ++p;
        return true;
    }

    void skipSpace()
    {
        while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    // The rest of a string without escapes, its opening quote taken.
    bool plainString (std::string_view& text)
    {
        const char* start = p;
        while (p != end && *p != '"' && *p != '\\')
            ++p;
        if (p == end || *p != '"')
            return false;
        text = std::string_view (start, (size_t) (p++ - start));
        return true;
    }

    // The rest of any string, its opening quote taken; escapes as juce::JSON reads them.
    bool skipString()
    {
        for (;;)
        {
            while (p != end && *p != '"' && *p != '\\')
                ++p;
            if (p == end)
                return false;
            if (*p++ == '"')
                return true;
            if (p == end)
                return false;
            if (*p++ == 'u')
                for (int i = 0; i < 4; ++i, ++p)
                    if (p == end || !std::isxdigit ((unsigned char) *p))
                        return false;
        }
    }

    bool digits()
    {
        const char* start = p;
        while (p != end && *p >= '0' && *p <= '9')
            ++p;
        return p != start;
    }

    // A number in JSON's own form (no leading zeros, digits on both sides of a point).
    bool skipNumber()
    {
        take ('-');
        const char* start = p;
        if (!digits() || (*start == '0' && p - start > 1))
            return false;
        if (take ('.') && !digits())
            return false;
        if (p != end && (*p == 'e' || *p == 'E'))
        {
            ++p;
            if (!take ('+'))
                take ('-');
            return digits();
        }
        return true;
    }

    // An integer of at most nine digits, which juce::JSON reads as an int.
    bool plainInt (int& value)
    {
        const bool negative = take ('-');
        const char* start = p;
        if (!digits() || p - start > 9 || (*start == '0' && p - start > 1))
            return false;
        if (p != end && (*p == '.' || *p == 'e' || *p == 'E'))
            return false;
        int v = 0;
        for (const char* d = start; d != p; ++d)
            v = v * 10 + (*d - '0');
        value = negative ? -v : v;
        return true;
    }

    bool literal (std::string_view word)
    {
        if ((size_t) (end - p) < word.size() || std::string_view (p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }

    // Any value, at `depth` levels of nesting; recursion ends at parseJson's depth limit.
    bool skipValue (int depth)
    {
        if (p == end)
            return false;
        switch (*p)
        {
            case '"':
                ++p;
                return skipString();
            case '{':
            case '[':
            {
                const char close = *p == '{' ? '}' : ']';
                if (++depth > kMaxJsonDepth)
                    return false;
                ++p;
                skipSpace();
                if (take (close))
                    return true;
                for (;;)
                {
                    if (close == '}')
                    {
                        std::string_view key;
                        if (!take ('"') || !plainString (key) || key.empty())
                            return false;
                        skipSpace();
                        if (!take (':'))
                            return false;
                        skipSpace();
                    }
                    if (!skipValue (depth))
                        return false;
                    skipSpace();
                    if (take (close))
                        return true;
                    if (!take (','))
                        return false;
                    skipSpace();
                }
            }
            case 't':
                return literal ("true");
            case 'f':
                return literal ("false");
            case 'n':
                return literal ("null");
            default:
                return skipNumber();
        }
    }
};

// Whether `text` is UTF-8 throughout, without NUL bytes, surrogates or a byte order mark: text that
// juce::String holds byte for byte.
bool plainUtf8 (std::string_view text)
{
    const auto* s = (const unsigned char*) text.data();
    const auto* e = s + text.size();
    if (text.size() >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF)
        return false;
    while (s != e)
    {
        const unsigned c = *s;
        if (c != 0 && c < 0x80)
        {
            ++s;
            continue;
        }
        const int more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
        if (more < 0 || e - s <= more)
            return false;
        for (int i = 1; i <= more; ++i)
            if ((s[i] & 0xC0) != 0x80)
                return false;
        if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0) || (c == 0xF0 && s[1] < 0x90)
            || (c == 0xF4 && s[1] >= 0x90))
            return false;
        s += more + 1;
    }
    return true;
}

// What a listing needs of the kit.json at `kitFile` in `sub`, read afresh. Bounded like every file from
// outside: a refused file lists like one that is not valid JSON.
CachedKit readKit (const juce::File& sub, const juce::File& kitFile)
{
    CachedKit k;
    std::string bytes;
    KitFields fields;
    if (readRegularFile (kitFile.getFullPathName().toStdString(), kMaxKitFileBytes, bytes) == FileRead::ok)
    {
        k.textHash = hashOf (bytes);
        fields = kitFields (bytes, sub.getFileName());
    }
    else
        fields = kitFieldsParsed ({}, sub.getFileName());
    k.name = fields.name;
    k.id = fields.id;
    k.level = fields.level;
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
        f.kit.level = k.level;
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

KitFields kitFieldsParsed (std::string_view bytes, const juce::String& folderName)
{
    const auto json = parseJson (juce::String::createStringFromData (bytes.data(), (int) bytes.size()));
    KitFields k;
    // An object's text is its address ("Object 0x…"), a name that would change from one reading to the next
    // and reorder the listing with it: such a name or id counts as none.
    const auto text = [&json] (const char* key, const juce::String& fallback)
    {
        const auto value = json.getProperty (key, fallback);
        return value.isObject() ? fallback : value.toString();
    };
    k.name = text ("name", folderName);
    k.id = text ("id", {});
    const auto member = [] (std::string_view key) { return juce::Identifier (juce::String (key.data(), key.size())); };
    if (const int m = levelMember ([&] (std::string_view key) { return json.hasProperty (member (key)); }); m >= 0)
        k.level = levelOf (json.getProperty (member (kLevelMembers[m]), {}));
    return k;
}

KitFields kitFields (std::string_view bytes, const juce::String& folderName)
{
    KitFields k;
    bool hasName = false;
    if (!plainUtf8 (bytes) || !QuickFields (bytes).read (k, hasName))
        return kitFieldsParsed (bytes, folderName);
    if (!hasName)
        k.name = folderName;
    return k;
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
            listing.add ({ juce::String::fromUTF8 (parsed.kit.name.c_str()),
                           {},
                           i,
                           false,
                           {},
                           0,
                           parsed.kit.vortLevel < 0 ? 99 : parsed.kit.vortLevel });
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

    return id.isEmpty() ? base : base + " " + idTag (id);
}

} // namespace vk
