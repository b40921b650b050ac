// A RIFF/WAVE reader for the samples of kits, which may come from strangers: every size is checked in
// 64 bits before it is used, and nothing is allocated for audio that would be refused anyway.
#include "Kit.h"
#include "SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vk
{
namespace
{

constexpr double kMaxSeconds = 30.0;
constexpr std::uint64_t kMaxRate = 384000;
constexpr std::uint64_t kMaxChannels = 8;
// The largest legal file: 30 s at 384 kHz of 8 channels of 4 bytes, plus room for any headers.
constexpr std::uint64_t kMaxFileSize = 30 * kMaxRate * kMaxChannels * 4 + (1u << 20);

std::uint32_t le16 (const unsigned char* p) { return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8); }

std::uint32_t le32 (const unsigned char* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
           | ((std::uint32_t) p[3] << 24);
}

// NaN and the infinities would poison every voice that plays them; they become silence.
float clean (float v) { return std::isfinite (v) ? v : 0.0f; }

// The sub-format GUID of an extensible header is the format tag followed by this fixed tail.
constexpr unsigned char kSubFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

// One sample of one channel, as a float at full scale +-1.
float decodeSample (const unsigned char* p, int tag, int bits)
{
    if (tag == 3)
    {
        float f;
        std::memcpy (&f, p, 4);
        return clean (f);
    }
    switch (bits)
    {
        case 16:
            return (float) (std::int16_t) le16 (p) / 32768.0f;
        case 24:
        {
            std::int32_t v = (std::int32_t) (le16 (p) | ((std::uint32_t) p[2] << 16));
            if (v & 0x800000)
                v -= 0x1000000;
            return (float) v / 8388608.0f;
        }
        default:
            return (float) ((double) (std::int32_t) le32 (p) / 2147483648.0);
    }
}

// What the headers of a file say: the last format and the last data chunk.
struct Format
{
    std::uint32_t tag = 0, channels = 0, rate = 0, bits = 0;
    std::uint64_t dataOffset = 0, dataSize = 0;
    std::uint64_t frames = 0;
};

// Walks the chunks of a file of `length` bytes and checks what they describe; `at (pos, count)` gives the
// `count` (at most 40) bytes at `pos`, all inside the file, or nullptr when they cannot be read. The same
// walk serves bytes in memory and a file read header by header, so both reach one verdict.
template <typename At>
bool readFormat (std::uint64_t length, At&& at, Format& format, std::string& error)
{
    const unsigned char* head = length < 12 ? nullptr : at (0, 12);
    if (head == nullptr || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0)
    {
        error = "not a WAV file";
        return false;
    }

    bool haveFormat = false, haveData = false;
    std::uint32_t tag = 0, channels = 0, rate = 0, bits = 0;
    std::uint64_t dataOffset = 0, dataSize = 0;

    // Each step advances by at least the 8-byte header, so the walk always ends.
    for (std::uint64_t pos = 12; pos + 8 <= length;)
    {
        const unsigned char* header = at (pos, 8);
        if (header == nullptr)
        {
            error = "truncated";
            return false;
        }
        char id[4];
        std::memcpy (id, header, 4);
        const std::uint64_t chunkSize = le32 (header + 4);
        const std::uint64_t body = pos + 8;
        if (chunkSize > length - body)
        {
            error = "truncated";
            return false;
        }

        if (std::memcmp (id, "fmt ", 4) == 0 && chunkSize >= 16)
        {
            const unsigned char* f = at (body, (size_t) std::min<std::uint64_t> (chunkSize, 40));
            if (f == nullptr)
            {
                error = "truncated";
                return false;
            }
            tag = le16 (f);
            channels = le16 (f + 2);
            rate = le32 (f + 4);
            bits = le16 (f + 14);
            if (chunkSize > 25 && tag == 0xFFFE)
            {
                // Only the standard GUIDs name PCM or float; any other sub-format is not ours to read.
                const bool standard = chunkSize >= 40 && std::memcmp (f + 26, kSubFormatTail, 14) == 0;
                tag = standard ? le16 (f + 24) : 0;
            }
            haveFormat = true;
        }
        else if (std::memcmp (id, "data", 4) == 0)
        {
            dataOffset = body;
            dataSize = chunkSize;
            haveData = true;
        }

        pos = body + chunkSize + (chunkSize & 1);
    }

    const bool supported =
        haveFormat && ((tag == 1 && (bits == 16 || bits == 24 || bits == 32)) || (tag == 3 && bits == 32));
    if (!supported)
    {
        error = "unsupported format (use 16/24/32-bit PCM or 32-bit float)";
        return false;
    }
    if (channels < 1 || channels > kMaxChannels || rate < 8000 || rate > kMaxRate)
    {
        // Which of the two is out, and what is allowed, after the words kit authors already know.
        error = channels < 1 || channels > kMaxChannels
                    ? "unsupported channels or rate: " + std::to_string (channels) + " channels (use 1 to "
                          + std::to_string (kMaxChannels) + ")"
                    : "unsupported channels or rate: " + std::to_string (rate) + " Hz (use 8000 to "
                          + std::to_string (kMaxRate) + ")";
        return false;
    }
    if (!haveData)
    {
        error = "no audio data";
        return false;
    }

    const std::uint64_t frames = dataSize / (channels * (bits / 8));
    if (frames < 1)
    {
        error = "empty";
        return false;
    }
    if ((double) frames / (double) rate > kMaxSeconds)
    {
        error = "longer than 30 seconds";
        return false;
    }

    format.tag = tag;
    format.channels = channels;
    format.rate = rate;
    format.bits = bits;
    format.dataOffset = dataOffset;
    format.dataSize = dataSize;
    format.frames = frames;
    return true;
}

size_t readAll (int fd, unsigned char* into, size_t count)
{
    size_t got = 0;
    while (got < count)
    {
        const auto n = ::read (fd, into + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t) n;
    }
    return got;
}

// A file larger than any legal WAV is refused before it is read into memory, by what its first bytes say.
bool oversized (int fd, std::uint64_t size, std::string& error)
{
    if (size <= kMaxFileSize)
        return false;
    unsigned char head[12] = {};
    const bool isWav = readAll (fd, head, sizeof (head)) == sizeof (head) && std::memcmp (head, "RIFF", 4) == 0
                       && std::memcmp (head + 8, "WAVE", 4) == 0;
    error = isWav ? "longer than 30 seconds" : "not a WAV file";
    return true;
}

} // namespace

bool decodeWav (const unsigned char* data, size_t size, Sample& out, std::string& error)
{
    Format format;
    if (!readFormat ((std::uint64_t) size, [data] (std::uint64_t pos, size_t) { return data + pos; }, format, error))
        return false;

    const std::uint32_t tag = format.tag, channels = format.channels, bits = format.bits;
    const std::uint64_t bytesPerSample = bits / 8;
    const std::uint64_t frameBytes = channels * bytesPerSample;
    const std::uint64_t frames = format.frames;
    const std::uint64_t dataOffset = format.dataOffset;
    const std::uint32_t rate = format.rate;

    out.rate = (float) rate;
    out.left.assign (frames, 0.0f);
    out.right.clear();
    if (channels == 2)
        out.right.assign (frames, 0.0f);

    const unsigned char* p = data + dataOffset;
    if (tag == 1 && bits == 16 && channels <= 2)
    {
        // The common kind of sample file, in loops the compiler can run over several samples at once;
        // the same values as below (a mono sum of one 16-bit sample is that sample).
        float* left = out.left.data();
        if (channels == 1)
            for (std::uint64_t i = 0; i < frames; ++i)
                left[i] = (float) (std::int16_t) le16 (p + 2 * i) / 32768.0f;
        else
        {
            float* right = out.right.data();
            for (std::uint64_t i = 0; i < frames; ++i)
            {
                left[i] = (float) (std::int16_t) le16 (p + 4 * i) / 32768.0f;
                right[i] = (float) (std::int16_t) le16 (p + 4 * i + 2) / 32768.0f;
            }
        }
        return true;
    }
    for (std::uint64_t i = 0; i < frames; ++i, p += frameBytes)
    {
        if (channels == 2)
        {
            out.left[i] = decodeSample (p, (int) tag, (int) bits);
            out.right[i] = decodeSample (p + bytesPerSample, (int) tag, (int) bits);
            continue;
        }
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < channels; ++c)
            sum += decodeSample (p + c * bytesPerSample, (int) tag, (int) bits);
        out.left[i] = clean (sum / (float) channels);
    }
    return true;
}

bool readWav (const std::string& path, Sample& out, std::string& error)
{
    // Only regular files: a link to a device or a fifo is refused without being read.
    std::uint64_t size = 0;
    const int fd = openRegularFile (path, size);
    if (fd < 0)
    {
        error = "cannot open";
        return false;
    }
    if (oversized (fd, size, error))
    {
        ::close (fd);
        return false;
    }

    std::vector<unsigned char> bytes;
    try
    {
        bytes.resize ((size_t) size);
    }
    catch (const std::bad_alloc&)
    {
        ::close (fd);
        error = "not enough memory to load it";
        return false;
    }
    bytes.resize (bytes.empty() ? 0 : readAll (fd, bytes.data(), bytes.size()));
    ::close (fd);

    try
    {
        return decodeWav (bytes.data(), bytes.size(), out, error);
    }
    catch (const std::bad_alloc&)
    {
        out = Sample();
        error = "not enough memory to load it";
        return false;
    }
}

bool probeWav (const std::string& path, WavProbe& probe, std::string& error)
{
    std::uint64_t size = 0;
    const int fd = openRegularFile (path, size);
    struct stat info;
    if (fd < 0 || ::fstat (fd, &info) != 0)
    {
        if (fd >= 0)
            ::close (fd);
        error = "cannot open";
        return false;
    }
    probe.device = (std::uint64_t) info.st_dev;
    probe.inode = (std::uint64_t) info.st_ino;
    if (oversized (fd, size, error))
    {
        ::close (fd);
        return false;
    }

    // The headers are read through a window onto the file; the bodies of chunks are skipped unread, so
    // nothing is held for the audio, nor for bytes a header claims that the file does not have.
    unsigned char window[16384];
    std::uint64_t start = 0, filled = 0;
    const auto at = [&] (std::uint64_t pos, size_t count) -> const unsigned char*
    {
        if (pos >= start && pos + count <= start + filled)
            return window + (pos - start);
        start = pos;
        filled = 0;
        while (filled < sizeof (window))
        {
            const auto n = ::pread (fd, window + filled, sizeof (window) - (size_t) filled, (off_t) (pos + filled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            filled += (std::uint64_t) n;
        }
        return filled >= count ? window : nullptr;
    };
    Format format;
    const bool ok = readFormat (size, at, format, error);
    ::close (fd);
    if (ok)
        probe.decodedBytes = format.frames * (format.channels == 2 ? 2 : 1) * sizeof (float);
    return ok;
}

} // namespace vk
