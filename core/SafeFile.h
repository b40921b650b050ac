// Reading files that come from outside: regular files only, never more than their kind may hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vk
{

// The largest kit.json read; a kit of eight pads of four layers is a few kilobytes.
constexpr std::uint64_t kMaxKitFileBytes = 4u << 20;

enum class FileRead
{
    ok,
    cannotOpen, // missing, unreadable, or not a regular file (a folder, a fifo, a device)
    tooLarge
};

// Opens `path` for reading as a regular file only, without ever blocking on a fifo or a device.
// Symbolic links are followed. Returns the descriptor, or -1; `size` is the file's size at opening.
int openRegularFile (const std::string& path, std::uint64_t& size);

// Reads a whole regular file of at most `maxBytes` bytes into `out`. A file that grows past the
// limit while it is read is refused too. Never throws: an allocation failure is reported as tooLarge.
FileRead readRegularFile (const std::string& path, std::uint64_t maxBytes, std::string& out);

// Writes all `size` bytes to `fd`, going on after an interrupted or partial write; false on any failure.
bool writeAll (int fd, const void* data, size_t size);

// What a read refusal says in a message: "cannot open" or "larger than N MB" / "larger than N KB".
std::string describe (FileRead status, std::uint64_t maxBytes);

// The path with every symbolic link, "." and ".." resolved; empty when it does not exist.
std::string realPath (const std::string& path);

// Whether `inner` lies below `outer`, both real paths (as realPath gives them), outer itself excluded.
bool isBelow (const std::string& inner, const std::string& outer);

// What identifies one version of a file: a rewrite changes at least one field, even within the second
// that a time in whole seconds would show (a second save at once, a file replaced by one of the same time).
struct FileStamp
{
    std::int64_t device = 0, inode = 0, size = -1, modified = 0, changed = 0; // times in ns since 1970
    bool operator== (const FileStamp&) const = default;
};

// The stamp of the file at `path`, links followed; the default stamp (size -1) when there is none.
FileStamp fileStamp (const std::string& path);

} // namespace vk
