// Kit packages. Export zips a kit folder; import treats every package as a stranger's: all names are checked
// before anything is written, and the unpacking writes plain files only, counting what it really writes.
#include "Package.h"

#include "Kit.h"
#include "Library.h"
#include "SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <string>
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

// Shortest-form UTF-8 only: an overlong or broken sequence would decode to characters (a '.' or a '/') that
// the stored bytes do not hold, and the name rules must see what the file system will see.
bool isStrictUtf8 (const char* text)
{
    for (auto s = reinterpret_cast<const unsigned char*> (text); *s != 0;)
    {
        const unsigned lead = *s++;
        if (lead < 0x80)
            continue;

        int extra;
        uint32_t code, lowest;
        if ((lead & 0xE0) == 0xC0)
            extra = 1, code = lead & 0x1F, lowest = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2, code = lead & 0x0F, lowest = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3, code = lead & 0x07, lowest = 0x10000;
        else
            return false;

        for (; extra > 0; --extra, ++s)
        {
            if ((*s & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (*s & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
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
            if (!isStrictUtf8 (name.toRawUTF8()) || hasControlCharacter (name) || !isAllowedName (name)
                || entry->isSymbolicLink || !names.insert (name.toStdString()).second)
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
    // bytes actually written are counted, and the unpacking stops before they pass the limit.
    bool unpackInto (const juce::File& folder, juce::String& error)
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

} // namespace

bool exportKit (const juce::File& kitFolder, const juce::File& target, juce::String& error)
{
    const auto kitFile = kitFolder.getChildFile ("kit.json");
    if (!isRegularFile (kitFile, true))
    {
        error = "no kit.json in " + kitFolder.getFullPathName();
        return false;
    }

    juce::ZipFile::Builder builder;
    // By content, so a kit file that is a link travels as the file it points at.
    builder.addEntry (new juce::FileInputStream (kitFile), kCompression, "kit.json", kitFile.getLastModificationTime());

    for (const juce::String sub : { "samples", "source" })
    {
        const auto dir = kitFolder.getChildFile (sub);
        if (!dir.isDirectory())
            continue;
        auto files = dir.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
        files.sort();
        for (const auto& f : files)
        {
            // Links are not followed, and only plain files go in: an import refuses anything else.
            if (f.getFileName().startsWithChar ('.') || !isRegularFile (f, false))
                continue;
            builder.addFile (f, kCompression, sub + "/" + f.getRelativePathFrom (dir).replaceCharacter ('\\', '/'));
        }
    }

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

juce::File importKit (const juce::File& package, juce::String& error)
{
    Package p;
    if (!p.open (package, error))
        return {};
    return installKitFolder ([&p] (const juce::File& folder, juce::String& why) { return p.unpackInto (folder, why); },
                             error);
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
    const auto unpacked = makeFreshFolder (parent, ".importing");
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

    auto id = juce::String::fromUTF8 (loaded.kit.id.c_str());
    if (id.isEmpty())
        id = juce::String::toHexString (
            juce::String::createStringFromData (kitText.data(), (int) kitText.size()).hashCode64());
    // Joined by hand: File::getChildFile would take a kit named "~" for the home folder.
    const juce::File destination (library.getFullPathName() + "/"
                                  + folderNameFor (juce::String::fromUTF8 (loaded.kit.name.c_str()), id));

    // A kit already there is moved aside (beside the library, out of every listing) and deleted only once the
    // new one is in; if the new one cannot go in, the old one goes back.
    juce::File aside;
    if (existsAsAnything (destination))
    {
        aside = unusedChild (parent, ".replaced");
        if (aside == juce::File() || !renameFile (destination, aside))
        {
            unpacked.deleteRecursively();
            return cannotMove();
        }
    }
    if (!renameFile (unpacked, destination))
    {
        if (aside != juce::File())
            renameFile (aside, destination);
        unpacked.deleteRecursively();
        return cannotMove();
    }
    if (aside != juce::File())
        aside.deleteRecursively();

    error.clear();
    return destination;
}

} // namespace vk
