// Kit packages. Export zips a kit folder; import treats every package as a stranger's: all names are checked
// before anything is written, and the unpacking writes plain files only, counting what it really writes.
#include "Package.h"

#include "Kit.h"
#include "KitImport.h"
#include "Library.h"
#include "SafeFile.h"
#include "SafeJson.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vk
{
namespace
{

constexpr int kMaxEntries = 1024;
constexpr juce::int64 kMaxKitBytes = 536870912;
// Deflate grows no data by more than a fraction of a percent, so this leaves room for every honest package's
// headers while keeping the central directory that the ZIP reader loads into memory bounded.
constexpr juce::int64 kMaxPackageBytes = kMaxKitBytes + 16 * 1024 * 1024;
constexpr int kCopyBufferBytes = 65536;
constexpr int kCompression = 9;

const char* const kNotAPackage = "not a .vortaki file (no entries)";
const char* const kTooLarge = "the kit is larger than 512 MB";
const char* const kForeignFile = "the kit holds a file it shouldn't: ";

std::string native (const juce::File& f) { return f.getFullPathName().toStdString(); }

// The path as it stands, never through the symbolic link it may be.
bool isRegularFile (const juce::File& f, bool followLinks, juce::int64* size = nullptr)
{
    struct stat st
    {
    };
    const auto path = native (f);
    if ((followLinks ? ::stat (path.c_str(), &st) : ::lstat (path.c_str(), &st)) != 0 || !S_ISREG (st.st_mode))
        return false;
    if (size != nullptr)
        *size = (juce::int64) st.st_size;
    return true;
}

bool existsAsAnything (const juce::File& f)
{
    struct stat st
    {
    };
    return ::lstat (native (f).c_str(), &st) == 0;
}

bool hasControlCharacter (const juce::String& name)
{
    for (auto p = name.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return true;
    }
    return false;
}

// kit.json at the root, anything below samples/ or source/, and no name that could climb out of the folder.
bool isAllowedName (const juce::String& name)
{
    if (name.startsWithChar ('/') || name.containsChar ('\\') || name.containsChar (':'))
        return false;
    for (const auto& part : juce::StringArray::fromTokens (name, "/", ""))
        if (part == "." || part == "..")
            return false;
    return name == "kit.json" || name.startsWith ("samples/") || name.startsWith ("source/");
}

// The first of prefix, prefix2, prefix3, ... that names nothing in `parent`, not even a dangling link (which
// juce's getNonexistentChildFile sees through, and would offer again and again).
juce::File unusedChild (const juce::File& parent, const juce::String& prefix)
{
    for (int n = 1; n <= 1000; ++n)
        if (const auto child = parent.getChildFile (n == 1 ? prefix : prefix + juce::String (n));
            !existsAsAnything (child))
            return child;
    return {};
}

// A folder made here and now: a name already taken, even by a dangling link, is never reused.
juce::File makeFreshFolder (const juce::File& parent, const juce::String& prefix)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto folder = unusedChild (parent, prefix);
        if (folder == juce::File())
            break;
        if (::mkdir (native (folder).c_str(), 0755) == 0)
            return folder;
        if (errno != EEXIST)
            break;
    }
    return {};
}

// A package opened and checked: nothing is written until every entry has passed.
class Package
{
public:
    bool open (const juce::File& file, juce::String& error)
    {
        juce::int64 size = 0;
        if (!isRegularFile (file, true, &size))
            return fail (error, kNotAPackage);
        if (size > kMaxPackageBytes)
            return fail (error, kTooLarge);

        stream = std::make_unique<juce::FileInputStream> (file);
        if (stream->failedToOpen())
            return fail (error, kNotAPackage);
        zip = std::make_unique<juce::ZipFile> (*stream);

        const int count = zip->getNumEntries();
        if (count == 0)
            return fail (error, kNotAPackage);
        if (count > kMaxEntries)
            return fail (error, "too many files in the kit");

        bool kitFileFound = false;
        std::set<std::string> names;
        juce::int64 declared = 0;
        for (int i = 0; i < count; ++i)
        {
            const auto* entry = zip->getEntry (i);
            declared += entry->uncompressedSize;

            const auto& name = entry->filename;
            if (name.endsWithChar ('/'))
                continue;

            // The reader decodes names itself and stops at a NUL, so a name is judged as decoded; two entries
            // that decode alike would land on one file.
            if (!isUtf8Text (name.toRawUTF8(), name.getNumBytesAsUTF8()) || hasControlCharacter (name)
                || !isAllowedName (name) || entry->isSymbolicLink || !names.insert (name.toStdString()).second)
                return fail (error, kForeignFile + name);

            kitFileFound = kitFileFound || name == "kit.json";
        }

        if (!kitFileFound)
            return fail (error, "no kit.json in the file");
        if (declared > kMaxKitBytes)
            return fail (error, kTooLarge);
        return true;
    }

    // Writes every file entry below `folder` as a new regular file. The declared sizes are not trusted: the
    // bytes actually written are counted, and the unpacking stops before they pass the limit. `durable` files
    // reach the disk before this returns, so a kit moved into the library after it survives a power loss.
    bool unpackInto (const juce::File& folder, juce::String& error, bool durable = false)
    {
        const auto root = native (folder);
        std::vector<char> buffer ((size_t) kCopyBufferBytes);
        juce::int64 written = 0;

        for (int i = 0; i < zip->getNumEntries(); ++i)
        {
            const auto* entry = zip->getEntry (i);
            const auto& name = entry->filename;
            if (name.endsWithChar ('/'))
                continue;
            const auto failEntry = [&] (const char* why) { return fail (error, "cannot unpack " + name + ": " + why); };

            // Folders one level at a time, never through a path resolved by anything but the file system.
            const auto parts = juce::StringArray::fromTokens (name, "/", "");
            auto path = root;
            for (int p = 0; p < parts.size() - 1; ++p)
            {
                if (parts[p].isEmpty())
                    continue;
                path.append ("/").append (parts[p].toRawUTF8());
                struct stat st
                {
                };
                if (::mkdir (path.c_str(), 0755) != 0
                    && (errno != EEXIST || ::lstat (path.c_str(), &st) != 0 || !S_ISDIR (st.st_mode)))
                    return failEntry ("cannot create its folder");
            }
            path.append ("/").append (parts[parts.size() - 1].toRawUTF8());

            std::unique_ptr<juce::InputStream> in (zip->createStreamForEntry (i));
            if (in == nullptr)
                return failEntry ("cannot read it");

            const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0)
                return failEntry ("cannot create the file");

            juce::int64 entryBytes = 0;
            for (;;)
            {
                const int n = in->read (buffer.data(), kCopyBufferBytes);
                if (n <= 0)
                    break;
                if (written + n > kMaxKitBytes)
                {
                    ::close (fd);
                    return fail (error, kTooLarge);
                }
                if (!writeAll (fd, buffer.data(), (size_t) n))
                {
                    ::close (fd);
                    return failEntry ("cannot write the file");
                }
                written += n;
                entryBytes += n;
            }
            if (durable && ::fsync (fd) != 0)
            {
                ::close (fd);
                return failEntry ("cannot write the file");
            }
            if (::close (fd) != 0)
                return failEntry ("cannot write the file");
            // Fewer or more bytes than the archive declares: the data was damaged or made to lie.
            if (entryBytes != entry->uncompressedSize)
                return failEntry ("the data is damaged");
        }
        return true;
    }

private:
    static bool fail (juce::String& error, const juce::String& text)
    {
        error = text;
        return false;
    }

    std::unique_ptr<juce::FileInputStream> stream;
    std::unique_ptr<juce::ZipFile> zip; // reads through `stream`, so it is declared (and destroyed) after it
};

bool renameFile (const juce::File& from, const juce::File& to)
{
    return std::rename (native (from).c_str(), native (to).c_str()) == 0;
}

// A sample's name as the package stores it: the kit may write "./samples/a.wav" or "samples//a.wav", which
// lead to the same file, but an entry's name has no empty or "." parts.
juce::String entryName (const std::string& file)
{
    juce::StringArray parts;
    for (const auto& part : juce::StringArray::fromTokens (juce::String::fromUTF8 (file.c_str()), "/", ""))
        if (part.isNotEmpty() && part != ".")
            parts.add (part);
    return parts.joinIntoString ("/");
}

// What goes into the package of a kit folder besides kit.json, by entry name: every file of samples/ and
// source/ and every file the kit names. Refused with the reason when the import on another machine would not take
// the package, or would unpack a kit that is not this one.
bool packageEntries (const juce::File& kitFolder, std::map<juce::String, juce::File>& entries, juce::String& error)
{
    const auto loaded = loadKitFolder (native (kitFolder));
    if (!loaded.ok)
    {
        error = "not a usable kit: " + juce::String::fromUTF8 (loaded.errors.empty() ? "" : loaded.errors[0].c_str());
        return false;
    }

    for (const juce::String sub : { "samples", "source" })
    {
        const auto dir = kitFolder.getChildFile (sub);
        if (!dir.isDirectory())
            continue;
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        {
            // Links the kit does not name stay out, and so do hidden files (.DS_Store and the like).
            if (f.getFileName().startsWithChar ('.') || !isRegularFile (f, false))
                continue;
            entries[sub + "/" + f.getRelativePathFrom (dir).replaceCharacter ('\\', '/')] = f;
        }
    }

    // Every named file under its own name, hidden or not, and a link (which the loader has found to lead to a
    // file inside the kit) as the file it points at.
    for (const auto& slot : loaded.kit.samples)
    {
        const auto name = entryName (slot.file);
        if (!name.startsWith ("samples/") && !name.startsWith ("source/"))
        {
            error =
                juce::String::fromUTF8 (slot.file.c_str()) + ": a package carries only kit.json, samples/ and source/";
            return false;
        }
        entries[name] = juce::File (juce::String::fromUTF8 (realPath (native (kitFolder.getChildFile (name))).c_str()));
    }

    // The import's own checks, so that no package goes out that it refuses.
    if ((int) entries.size() + 1 > kMaxEntries)
    {
        error = "too many files in the kit";
        return false;
    }
    juce::int64 total = 0;
    isRegularFile (kitFolder.getChildFile ("kit.json"), true, &total);
    for (const auto& [name, file] : entries)
    {
        juce::int64 size = 0;
        if (!isUtf8Text (name.toRawUTF8(), name.getNumBytesAsUTF8()) || hasControlCharacter (name)
            || !isAllowedName (name))
        {
            error = name + ": a package cannot carry this name";
            return false;
        }
        if (isRegularFile (file, true, &size))
            total += size;
    }
    if (total > kMaxKitBytes)
    {
        error = kTooLarge;
        return false;
    }
    return true;
}

} // namespace

bool exportKit (const juce::File& kitFolder, const juce::File& target, juce::String& error)
{
    const auto kitFile = kitFolder.getChildFile ("kit.json");
    if (!isRegularFile (kitFile, true))
    {
        error = "no kit.json in " + kitFolder.getFullPathName();
        return false;
    }
    std::map<juce::String, juce::File> entries;
    if (!packageEntries (kitFolder, entries, error))
        return false;

    juce::ZipFile::Builder builder;
    // By content, so a kit file that is a link travels as the file it points at.
    builder.addEntry (new juce::FileInputStream (kitFile), kCompression, "kit.json", kitFile.getLastModificationTime());
    for (const auto& [name, file] : entries)
        builder.addFile (file, kCompression, name);

    error = "cannot write " + target.getFullPathName();
    // Hidden and beside the target, so the finished file is renamed over it in one step; removed when it is not.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (out.failedToOpen() || !builder.writeToStream (out, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    if (!renameFile (temp.getFile(), target))
        return false;

    error.clear();
    return true;
}

bool unpackPackage (const juce::File& package, const juce::File& folder, juce::String& error)
{
    Package p;
    if (!p.open (package, error))
        return false;
    if (::mkdir (native (folder).c_str(), 0755) != 0)
    {
        error = "cannot unpack into " + folder.getFullPathName();
        return false;
    }
    if (!p.unpackInto (folder, error))
    {
        folder.deleteRecursively();
        return false;
    }
    return true;
}

namespace
{

// The folders an import makes beside the library, its own and meaningless once no import holds the lock. An
// unpacking folder holds a kit on its way in or, after the exchange, the old kit on its way out. A holder's
// children are old copies set aside while the new copies move in, each named like the library folder it left.
const char* const kUnpacking = ".importing";
const char* const kReplacing = ".replacing";

// Whether `name` is one that unusedChild gives for `prefix`: the prefix alone, or followed by a number.
bool isNumberedName (const std::string& name, const char* prefix)
{
    const std::string p (prefix);
    if (name.compare (0, p.size(), p) != 0)
        return false;
    const auto rest = name.substr (p.size());
    return rest.empty() || (rest[0] != '0' && rest.find_first_not_of ("0123456789") == std::string::npos);
}

bool isRealFolder (const juce::File& f)
{
    struct stat st
    {
    };
    return ::lstat (native (f).c_str(), &st) == 0 && S_ISDIR (st.st_mode);
}

// Joined by hand: File::getChildFile would take a kit named "~" for the home folder.
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + "/" + name);
}

// The names in a folder as the file system spells them, sorted; "." and ".." left out.
juce::StringArray namesIn (const juce::File& folder)
{
    std::vector<std::string> names;
    if (auto* dir = ::opendir (native (folder).c_str()))
    {
        while (const auto* entry = ::readdir (dir))
            if (const std::string name = entry->d_name; name != "." && name != "..")
                names.push_back (name);
        ::closedir (dir);
    }
    std::sort (names.begin(), names.end());
    juce::StringArray out;
    for (const auto& name : names)
        out.add (juce::String::fromUTF8 (name.c_str()));
    return out;
}

// A rename reaches the disk with the folder that holds the name.
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (native (folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

// Imports and their recovery take turns on the library folder's lock (flock(2), which goes with the process
// however it ends), held from before anything is written beside the library until the import is done.
class LibraryLock
{
public:
    LibraryLock (const juce::File& library, bool wait)
        : fd (::open (native (library).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        int result = -1;
        while (fd >= 0 && (result = ::flock (fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
        {
        }
        if (fd >= 0 && result != 0)
        {
            ::close (fd);
            fd = -1;
        }
    }
    ~LibraryLock()
    {
        if (fd >= 0)
            ::close (fd);
    }
    LibraryLock (const LibraryLock&) = delete;
    LibraryLock& operator= (const LibraryLock&) = delete;

    bool held() const { return fd >= 0; }

private:
    int fd;
};

// What a library folder holds, read as the listing reads it: a kit with its id and name, or no kit at all.
bool holdsKit (const juce::File& folder, const juce::String& id, const juce::String& name)
{
    const auto json = readJsonFile (folder.getChildFile ("kit.json"), kMaxKitFileBytes);
    if (!json.isObject())
        return false;
    const auto heldId = json.getProperty ("id", {}).toString();
    return heldId == id && (id.isNotEmpty() || json.getProperty ("name", {}).toString() == name);
}

// The library folder a kit goes to: the one that holds the same kit (for a kit with an id, whatever folder
// holds that id, so folders named by earlier rules are found too), else the first of `folderName`,
// "`folderName` 2", ... that names nothing. A folder that holds another kit, or none, is never chosen.
juce::File destinationFor (const juce::File& library, const juce::String& folderName, const juce::String& id,
                           const juce::String& name)
{
    const auto candidate = [&] (int n)
    { return childOf (library, n == 1 ? folderName : folderName + " " + juce::String (n)); };
    if (id.isNotEmpty())
    {
        if (const auto preferred = candidate (1); holdsKit (preferred, id, name))
            return preferred;
        for (const auto& entry : namesIn (library))
            if (const auto folder = childOf (library, entry); holdsKit (folder, id, name))
                return folder;
    }
    for (int n = 1; n <= 1000; ++n)
        if (const auto folder = candidate (n); !existsAsAnything (folder) || holdsKit (folder, id, name))
            return folder;
    return {};
}

enum class OneStep
{
    done,
    unsupported,
    failed
};

// Puts `from` at `to` in one step: the two swap places when `exchange`, else `to` must name nothing.
OneStep renameInOneStep (const juce::File& from, const juce::File& to, bool exchange)
{
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (::renameat2 (AT_FDCWD, native (from).c_str(), AT_FDCWD, native (to).c_str(),
                     exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE)
        == 0)
        return OneStep::done;
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? OneStep::unsupported : OneStep::failed;
#else
    juce::ignoreUnused (from, to, exchange);
    return OneStep::unsupported;
#endif
}

// Moves the unpacked kit to `destination`, replacing whatever kit is there, so that the library holds the old
// or the new kit at every moment: in one exchange where the file system can, after which `unpacked` holds the
// old kit; else in two renames with the old kit set aside in a holder, from which recoverBeside puts it back
// should the import end between them. False, with the old kit in place, when the kit cannot go in.
bool moveIn (const juce::File& unpacked, const juce::File& destination, const juce::File& parent)
{
    const bool replacing = existsAsAnything (destination);
    switch (renameInOneStep (unpacked, destination, replacing))
    {
        case OneStep::done:
            return true;
        case OneStep::failed:
            return false;
        case OneStep::unsupported:
            break;
    }
    if (!replacing)
        return renameFile (unpacked, destination);

    const auto holder = makeFreshFolder (parent, kReplacing);
    if (holder == juce::File())
        return false;
    const auto aside = childOf (holder, destination.getFileName());
    if (!renameFile (destination, aside))
    {
        ::rmdir (native (holder).c_str());
        return false;
    }
    if (!renameFile (unpacked, destination))
    {
        renameFile (aside, destination);
        ::rmdir (native (holder).c_str());
        return false;
    }
    holder.deleteRecursively();
    return true;
}

// Finishes what interrupted imports left beside the library; the caller holds the lock. An old copy set aside
// goes back when its library folder is gone and is deleted when the new copy is in; unpacking folders are
// deleted. Links and files of those names are not the import's and stay.
void recoverBeside (const juce::File& library)
{
    const auto parent = library.getParentDirectory();
    bool changed = false;
    for (const auto& entry : namesIn (parent))
    {
        const auto holder = childOf (parent, entry);
        if (!isNumberedName (entry.toStdString(), kReplacing) || !isRealFolder (holder))
            continue;
        for (const auto& name : namesIn (holder))
        {
            const auto old = childOf (holder, name);
            if (const auto target = childOf (library, name); existsAsAnything (target))
                old.deleteRecursively();
            else
                renameFile (old, target);
        }
        ::rmdir (native (holder).c_str());
        changed = true;
    }
    for (const auto& entry : namesIn (parent))
    {
        if (const auto folder = childOf (parent, entry);
            isNumberedName (entry.toStdString(), kUnpacking) && isRealFolder (folder))
        {
            folder.deleteRecursively();
            changed = true;
        }
    }
    if (changed)
    {
        syncFolder (library);
        syncFolder (parent);
    }
}

} // namespace

juce::File importKit (const juce::File& package, juce::String& error)
{
    Package p;
    if (!p.open (package, error))
        return {};
    return installKitFolder (
        [&p] (const juce::File& folder, juce::String& why) { return p.unpackInto (folder, why, true); }, error);
}

juce::File installKitFolder (const std::function<bool (const juce::File&, juce::String&)>& fill, juce::String& error)
{
    const auto library = libraryFolder();
    const auto parent = library.getParentDirectory();
    const auto cannotMove = [&]
    {
        error = "cannot move the kit into " + library.getFullPathName();
        return juce::File();
    };

    // Unpacked beside the library, never inside it, so that no listing sees a half-written kit.
    if (!library.createDirectory() || !library.isDirectory())
        return cannotMove();
    const LibraryLock lock (library, true);
    if (!lock.held())
        return cannotMove();
    recoverBeside (library);
    const auto unpacked = makeFreshFolder (parent, kUnpacking);
    if (unpacked == juce::File())
        return cannotMove();

    if (!fill (unpacked, error))
    {
        unpacked.deleteRecursively();
        return {};
    }

    std::string kitText; // the text the kit was loaded from, hashed below when it has no id
    const auto loaded = loadKitFolder (native (unpacked), &kitText);
    if (!loaded.ok)
    {
        error = "not a usable kit: " + juce::String::fromUTF8 (loaded.errors.empty() ? "" : loaded.errors[0].c_str());
        unpacked.deleteRecursively();
        return {};
    }

    const auto name = juce::String::fromUTF8 (loaded.kit.name.c_str());
    const auto id = juce::String::fromUTF8 (loaded.kit.id.c_str());
    const auto folderName =
        id.isNotEmpty()
            ? folderNameFor (name, id)
            : folderNameFor (name, {}) + " "
                  + juce::String::toHexString (
                        juce::String::createStringFromData (kitText.data(), (int) kitText.size()).hashCode64())
                        .substring (0, 8);
    const auto destination = destinationFor (library, folderName, id, name);
    if (destination == juce::File() || !moveIn (unpacked, destination, parent))
    {
        unpacked.deleteRecursively();
        return cannotMove();
    }
    // After an exchange the old kit is here; after a plain rename nothing is.
    unpacked.deleteRecursively();
    syncFolder (library);
    syncFolder (parent);

    error.clear();
    return destination;
}

bool recoverImports()
{
    const auto library = libraryFolder();
    if (!library.isDirectory())
        return true;
    const LibraryLock lock (library, false);
    if (!lock.held())
        return false;
    recoverBeside (library);
    return true;
}

} // namespace vk
