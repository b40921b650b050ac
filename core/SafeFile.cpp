// Regular-file-only reads with size limits, and the real paths that containment checks compare.
#include "SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace vk
{

// On success the caller owns the descriptor and must close it; on -1 nothing stays open and `size`
// is left as it was.
int openRegularFile (const std::string& path, std::uint64_t& size)
{
    // c_str() ends at the first NUL for the system call, so a path holding one would open a
    // different, shorter name.
    if (path.empty() || path.find ('\0') != std::string::npos)
        return -1;

    // Non-blocking, so that opening a fifo returns at once instead of waiting for a writer; the type
    // is then checked on the open descriptor, so nothing can be swapped in between.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;

    struct stat info;
    if (::fstat (fd, &info) != 0 || !S_ISREG (info.st_mode))
    {
        ::close (fd);
        return -1;
    }
    size = (std::uint64_t) info.st_size;
    return fd;
}

FileRead readRegularFile (const std::string& path, std::uint64_t maxBytes, std::string& out)
{
    out.clear();
    std::uint64_t size = 0;
    const int fd = openRegularFile (path, size);
    if (fd < 0)
        return FileRead::cannotOpen;
    if (size > maxBytes)
    {
        ::close (fd);
        return FileRead::tooLarge;
    }

    FileRead status = FileRead::ok;
    try
    {
        // One byte more than the limit is asked for, so that a file grown since fstat is noticed.
        out.resize ((size_t) size + 1);
        std::uint64_t got = 0;
        for (;;)
        {
            // A file that kept its size never fills the buffer, thanks to the extra byte, so it
            // ends at the zero read below without growing.
            if (got == out.size())
            {
                if (got > maxBytes)
                {
                    status = FileRead::tooLarge;
                    break;
                }
                // Here got <= maxBytes, so the buffer gains at least one byte: a read of zero
                // bytes would look like the end of the file. With 11 bytes read and a large limit
                // it grows to 11 * 2 + 4096 = 4118.
                out.resize ((size_t) std::min<std::uint64_t> (maxBytes + 1, got * 2 + 4096));
            }
            const auto n = ::read (fd, out.data() + got, out.size() - (size_t) got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                status = FileRead::cannotOpen;
                break;
            }
            if (n == 0)
                break;
            got += (std::uint64_t) n;
        }
        if (status == FileRead::ok && got > maxBytes)
            status = FileRead::tooLarge;
        // Cuts the buffer to the bytes that arrived, which are fewer than fstat reported if the
        // file shrank.
        out.resize (status == FileRead::ok ? (size_t) got : 0);
    }
    catch (const std::bad_alloc&)
    {
        status = FileRead::tooLarge;
    }
    ::close (fd);
    // Swapping with an empty string gives up the buffer, where clear() may keep its capacity.
    if (status != FileRead::ok)
        std::string().swap (out);
    return status;
}

bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure too, since retrying it could loop forever.
        if (n <= 0)
            return false;
        bytes += n;
        size -= (size_t) n;
    }
    return true;
}

std::string describe (FileRead status, std::uint64_t maxBytes)
{
    if (status != FileRead::tooLarge)
        return "cannot open";
    // The shift rounds down: 4u << 20 gives "4 MB", and a limit of 1.5 MB reads "1 MB".
    if (maxBytes >= (1u << 20))
        return "larger than " + std::to_string (maxBytes >> 20) + " MB";
    return "larger than " + std::to_string (maxBytes >> 10) + " KB";
}

std::string realPath (const std::string& path)
{
    if (path.empty() || path.find ('\0') != std::string::npos)
        return {};
    // Given a null buffer, realpath allocates the result with malloc, hence the free below.
    char* resolved = ::realpath (path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string result (resolved);
    std::free (resolved);
    return result;
}

bool isBelow (const std::string& inner, const std::string& outer)
{
    // The length test also keeps inner[outer.size()] below within the string.
    if (inner.empty() || outer.empty() || inner.size() <= outer.size())
        return false;
    // The root already ends in its slash, so the general test would look for a second one and
    // reject "/tmp".
    if (outer == "/")
        return inner[0] == '/';
    // The slash keeps siblings out: "/kits/ab" starts with "/kits/a", but has 'b' at index 7.
    return inner.compare (0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

FileStamp fileStamp (const std::string& path)
{
    struct stat info;
    if (path.empty() || path.find ('\0') != std::string::npos || ::stat (path.c_str(), &info) != 0)
        return {};
#ifdef __APPLE__
    const auto& modified = info.st_mtimespec;
    const auto& changed = info.st_ctimespec;
#else
    const auto& modified = info.st_mtim;
    const auto& changed = info.st_ctim;
#endif
    // The values follow the field order of FileStamp. Seconds are widened before multiplying, so 2
    // s and 5 ns become 2000000005.
    return { (std::int64_t) info.st_dev, (std::int64_t) info.st_ino, (std::int64_t) info.st_size,
             (std::int64_t) modified.tv_sec * 1'000'000'000 + modified.tv_nsec,
             (std::int64_t) changed.tv_sec * 1'000'000'000 + changed.tv_nsec };
}

} // namespace vk
