// libarchive reads the formats; every entry is judged here before a byte of it is written, and the files are
// created one level at a time with O_EXCL | O_NOFOLLOW, so that no entry can write through another.
#include "KitArchive.h"

#include "KitImport.h"

#include "SafeFile.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vk
{
namespace
{

// The package rules (Package.cpp): as many entries and bytes as a kit package may hold.
constexpr int kMaxEntries = 1024;
// Limits what the entries unpack to, summed over the whole archive, not the size of a single file.
constexpr std::int64_t kMaxKitBytes = 536870912;
// The archive file itself may be 16 MiB larger than its contents, which leaves an uncompressed tar
// room for its headers and padding.
constexpr std::uint64_t kMaxArchiveBytes = kMaxKitBytes + 16 * 1024 * 1024;

// Frees the libarchive handle on each way out of the unpacking, early failures included. It is
// declared after the descriptor's closer, so it is destroyed first, while the descriptor is still
// open.
struct ArchiveReader
{
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free (a); }
};

// A relative name of plain parts: no leading '/', no '.' or '..' part, no '\\' or ':', no control character.
bool isAllowedName (const std::string& name)
{
    // The empty test must precede name[0], and the UTF-8 test must precede the conversion to
    // juce::String below.
    if (name.empty() || name[0] == '/' || !isUtf8Text (name.data(), name.size()))
        return false;
    // Read as unsigned, the bytes of a multi-byte character are 0x80 or more and pass. As signed
    // values they would be negative and count as control characters.
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\' || c == ':')
            return false;
    // Only whole parts count: "a/../b" is refused, "a/..b" is not. An empty part, as in "a//b",
    // passes here and is skipped when the folders are made.
    for (const auto& part : juce::StringArray::fromTokens (juce::String::fromUTF8 (name.c_str()), "/", ""))
        if (part == "." || part == "..")
            return false;
    return true;
}

} // namespace

bool unpackKitArchive (const juce::File& archiveFile, const juce::File& folder, juce::String& error)
{
    const auto fail = [&error] (const juce::String& why)
    {
        error = why;
        return false;
    };

    std::uint64_t size = 0;
    const int fd = openRegularFile (archiveFile.getFullPathName().toStdString(), size);
    if (fd < 0)
        return fail ("cannot open " + archiveFile.getFileName());
    // libarchive does not close a descriptor given to archive_read_open_fd, so this owner does it
    // on every return. The heap int exists only because unique_ptr needs a pointer to own.
    const std::unique_ptr<int, void (*) (int*)> closer (new int (fd),
                                                        [] (int* p)
                                                        {
                                                            ::close (*p);
                                                            delete p;
                                                        });
    if (size > kMaxArchiveBytes)
        return fail ("the kit is larger than 512 MB");

    ArchiveReader reader;
    if (reader.a == nullptr)
        return fail ("not enough memory");
    // Only the compressions and formats enabled here are recognised.
    archive_read_support_filter_gzip (reader.a);
    archive_read_support_filter_bzip2 (reader.a);
    archive_read_support_filter_xz (reader.a);
    archive_read_support_format_tar (reader.a);
    archive_read_support_format_gnutar (reader.a);
    archive_read_support_format_zip (reader.a);
    if (archive_read_open_fd (reader.a, fd, 65536) != ARCHIVE_OK)
        return fail ("not a kit archive (a tar, tar.gz or zip file)");

    const auto root = folder.getFullPathName().toStdString();
    std::set<std::string> names;
    std::vector<char> buffer (65536);
    std::int64_t written = 0;
    // The loop ends only by a return. Folder entries count too, since continue still runs ++count.
    for (int count = 0;; ++count)
    {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header (reader.a, &entry);
        if (status == ARCHIVE_EOF)
            return count > 0 ? true : fail ("not a kit archive (no entries)");
        // A warning still leaves a usable entry, so it is judged like the others.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return fail ("the archive is damaged");
        // count starts at 0, so 1024 entries pass and the header of the 1025th fails.
        if (count >= kMaxEntries)
            return fail ("too many files in the kit");

        const char* rawName = archive_entry_pathname (entry);
        std::string name = rawName != nullptr ? rawName : "";
        const auto type = archive_entry_filetype (entry);
        // "./a.wav" and "a.wav" become the same name, so the duplicate test sees both, and the
        // leading "." is not refused as a part.
        while (name.size() > 2 && name.compare (0, 2, "./") == 0)
            name.erase (0, 2);
        if (type == AE_IFDIR)
            continue; // folders are made as the files below them need them
        // A tar hard link can be reported as a regular file, hence the separate link tests.
        // isAllowedName refuses an empty name before back() is called, and insert comes last,
        // failing for a name already seen.
        if (type != AE_IFREG || archive_entry_hardlink (entry) != nullptr || archive_entry_symlink (entry) != nullptr
            || !isAllowedName (name) || name.back() == '/' || !names.insert (name).second)
            return fail ("the kit holds a file it shouldn't: "
                         + (isUtf8Text (name.data(), name.size()) ? juce::String::fromUTF8 (name.c_str())
                                                                  : juce::String ("(a name that is not UTF-8)")));

        const auto parts = juce::StringArray::fromTokens (juce::String::fromUTF8 (name.c_str()), "/", "");
        auto path = root;
        for (int p = 0; p < parts.size() - 1; ++p)
        {
            if (parts[p].isEmpty())
                continue;
            path.append ("/").append (parts[p].toRawUTF8());
            struct stat st
            {
            };
            // A folder left by an earlier entry is fine, but lstat must see a real directory
            // there: a symbolic link to one does not pass.
            if (::mkdir (path.c_str(), 0755) != 0
                && (errno != EEXIST || ::lstat (path.c_str(), &st) != 0 || !S_ISDIR (st.st_mode)))
                return fail ("cannot unpack " + juce::String::fromUTF8 (name.c_str()) + ": cannot create its folder");
        }
        path.append ("/").append (parts[parts.size() - 1].toRawUTF8());

        // O_EXCL also catches two spellings of one path: "a//b" and "a/b" differ in the set of
        // names but lead to the same file here.
        const int out = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0)
            return fail ("cannot unpack " + juce::String::fromUTF8 (name.c_str()) + ": cannot create the file");
        bool ok = true;
        for (;;)
        {
            const auto n = archive_read_data (reader.a, buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0)
            {
                ::close (out);
                return fail ("cannot unpack " + juce::String::fromUTF8 (name.c_str()) + ": the data is damaged");
            }
            // The bytes really written are counted; the headers' sizes are not trusted.
            if (written + n > kMaxKitBytes)
            {
                ::close (out);
                return fail ("the kit is larger than 512 MB");
            }
            written += n;
            if (!writeAll (out, buffer.data(), (size_t) n))
            {
                ok = false;
                break;
            }
        }
        // close runs first so that the descriptor is released even after a failed write, and its
        // own result counts because a write error may surface only there.
        if (::close (out) != 0 || !ok)
            return fail ("cannot unpack " + juce::String::fromUTF8 (name.c_str()) + ": cannot write the file");
    }
}

} // namespace vk
