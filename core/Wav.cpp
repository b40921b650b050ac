// A RIFF/WAVE reader for the samples of kits, which may come from strangers: every size is checked in
// 64 bits before it is used, and nothing is allocated for audio that would be refused anyway.
#include "Kit.h"
#include "SafeFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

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

// One sample of one channel, as a float at full scale +-1, one type per format. Each is a few integer and
// float operations without branches, so that the loops below run over several samples at once. The scales
// are powers of two, so a product gives the same float as a division (the 32-bit one rounds once either
// way, from the exact value).
struct Pcm16
{
    static constexpr size_t bytes = 2;
    static float at (const unsigned char* p) { return (float) (std::int16_t) le16 (p) * (1.0f / 32768.0f); }
};

struct Pcm24
{
    static constexpr size_t bytes = 3;
    static float at (const unsigned char* p)
    {
        // The three bytes at the top of a 32-bit word, shifted down with their sign.
        const auto word = ((std::uint32_t) p[0] << 8) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 24);
        return (float) ((std::int32_t) word >> 8) * (1.0f / 8388608.0f);
    }
};

struct Pcm32
{
    static constexpr size_t bytes = 4;
    static float at (const unsigned char* p) { return (float) (std::int32_t) le32 (p) * (1.0f / 2147483648.0f); }
};

// NaN and the infinities (every exponent bit set) become silence, as `clean` makes them.
struct Float32
{
    static constexpr size_t bytes = 4;
    static float at (const unsigned char* p)
    {
        const std::uint32_t word = le32 (p);
        float f;
        std::memcpy (&f, &word, 4);
        return (word & 0x7F800000u) == 0x7F800000u ? 0.0f : f;
    }
};

// 24-bit samples widened to 32-bit words in native order, the three bytes at the top: the form the 24-bit
// decoder works on, since loops over three-byte steps do not run in vector registers.
struct Top24
{
    static constexpr size_t bytes = 4;
    static float at (const unsigned char* p)
    {
        std::int32_t word;
        std::memcpy (&word, p, 4);
        return (float) (word >> 8) * (1.0f / 8388608.0f);
    }
};

// Widens `count` 24-bit samples at `p` into `words`. Four samples at a time: two 8-byte loads, bytes 0 to 7
// and 6 to 13, put two samples (at bytes 0 and 3) in each 64-bit lane, which two shifts take to the tops of
// its two words. Without SSE2, four samples from two overlapping 8-byte loads.
void widen24 (const unsigned char* p, size_t count, std::uint32_t* words)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lowWord = _mm_set_epi32 (0, -1, 0, -1);
    const __m128i highWord = _mm_set_epi32 ((int) 0xFFFFFF00u, 0, (int) 0xFFFFFF00u, 0);
    // The second load reads two bytes past the fourth sample: a fifth is there.
    for (; i + 5 <= count; i += 4, p += 12)
    {
        const __m128i pairs =
            _mm_unpacklo_epi64 (_mm_loadl_epi64 ((const __m128i*) p), _mm_loadl_epi64 ((const __m128i*) (p + 6)));
        const __m128i tops = _mm_or_si128 (_mm_and_si128 (_mm_slli_epi64 (pairs, 8), lowWord),
                                           _mm_and_si128 (_mm_slli_epi64 (pairs, 16), highWord));
        _mm_storeu_si128 ((__m128i*) (words + i), tops);
    }
#else
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 4 <= count; i += 4, p += 12)
        {
            std::uint64_t low, high;
            std::memcpy (&low, p, 8);      // bytes 0 to 7
            std::memcpy (&high, p + 4, 8); // bytes 4 to 11
            words[i] = (std::uint32_t) (low << 8);
            words[i + 1] = (std::uint32_t) (low >> 16) & 0xFFFFFF00u;
            words[i + 2] = (std::uint32_t) (high >> 8) & 0xFFFFFF00u;
            words[i + 3] = (std::uint32_t) (high >> 32) & 0xFFFFFF00u;
        }
#endif
    for (; i < count; ++i, p += 3)
        words[i] = ((std::uint32_t) p[0] << 8) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 24);
}

// Decodes `n` frames of `channels` channels of `Kind` samples at `at` into `left` (and `right` for two).
// Two channels stay stereo; one or more than two are summed into one and divided by their count, the sum
// starting from 0.0f (which turns a float file's -0.0 into +0.0: kept, so that every file decodes as before).
template <typename Kind>
void decodeBlock (const unsigned char* at, size_t n, std::uint32_t channels, float* left, float* right)
{
    constexpr size_t Bytes = Kind::bytes;
    constexpr auto decode = Kind::at;
    if (channels == 2)
        for (size_t i = 0; i < n; ++i)
        {
            left[i] = decode (at + 2 * Bytes * i);
            right[i] = decode (at + 2 * Bytes * i + Bytes);
        }
    else if (channels == 1)
    {
        if constexpr (std::is_same_v<Kind, Float32>)
            for (size_t i = 0; i < n; ++i)
                left[i] = 0.0f + decode (at + Bytes * i);
        else
            for (size_t i = 0; i < n; ++i)
                left[i] = decode (at + Bytes * i);
    }
    else
        for (size_t i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (std::uint32_t c = 0; c < channels; ++c)
                sum += decode (at + Bytes * (channels * i + c));
            left[i] = clean (sum / (float) channels);
        }
}

// Decodes `frames` frames of `channels` channels of `Kind` samples onto the end of `out`, whose vectors have
// room reserved. The audio is decoded a block at a time into buffers on the stack and appended, so that each
// float of the sample is written once (a vector resized first would be zeroed and then overwritten).
template <typename Kind>
void decodeFrames (const unsigned char* p, std::uint64_t frames, std::uint32_t channels, Sample& out)
{
    constexpr std::uint64_t kBlock = 512;
    float left[kBlock], right[kBlock];
    [[maybe_unused]] std::uint32_t words[kBlock * kMaxChannels];
    const std::uint64_t frameBytes = Kind::bytes * channels;
    for (std::uint64_t first = 0; first < frames; first += kBlock)
    {
        const auto n = (size_t) std::min (kBlock, frames - first);
        const unsigned char* at = p + first * frameBytes;
        if constexpr (std::is_same_v<Kind, Pcm24>)
        {
            widen24 (at, n * channels, words);
            decodeBlock<Top24> ((const unsigned char*) words, n, channels, left, right);
        }
        else
            decodeBlock<Kind> (at, n, channels, left, right);
        out.left.insert (out.left.end(), left, left + n);
        if (channels == 2)
            out.right.insert (out.right.end(), right, right + n);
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

// Up to `count` bytes at `pos` of the file; fewer only at its end or on an error.
size_t readAt (int fd, unsigned char* into, size_t count, std::uint64_t pos)
{
    size_t got = 0;
    while (got < count)
    {
        const auto n = ::pread (fd, into + got, count - got, (off_t) (pos + got));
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

// The audio of `frames` frames at `p`, in the format the headers gave, onto the end of `out`.
void decodeData (const unsigned char* p, std::uint64_t frames, const Format& format, Sample& out)
{
    if (format.tag == 3)
        decodeFrames<Float32> (p, frames, format.channels, out);
    else if (format.bits == 16)
        decodeFrames<Pcm16> (p, frames, format.channels, out);
    else if (format.bits == 24)
        decodeFrames<Pcm24> (p, frames, format.channels, out);
    else
        decodeFrames<Pcm32> (p, frames, format.channels, out);
}

// Maps all the pages of a buffer below kAudioHugePage, which come 4 KiB at a time, in one call instead of one
// fault each, as every page is about to be written (a kernel without the call refuses, and the pages fault in
// as they are written). A larger buffer is backed by huge pages, each mapped at its first write, where the
// decoder's writes find it in the cache.
void populate ([[maybe_unused]] float* data, [[maybe_unused]] size_t count)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (count * sizeof (float) >= kAudioHugePage)
        return;
    constexpr std::uintptr_t kPage = 4096;
    const auto first = ((std::uintptr_t) data + kPage - 1) & ~(kPage - 1);
    const auto last = ((std::uintptr_t) (data + count)) & ~(kPage - 1);
    if (last > first)
        ::madvise ((void*) first, last - first, MADV_POPULATE_WRITE);
#endif
}

// An empty sample of the format's rate with room for all of its frames, so that appending never moves it.
void prepare (const Format& format, Sample& out)
{
    out.rate = (float) format.rate;
    out.left.clear();
    out.right.clear();
    out.left.reserve (format.frames);
    populate (out.left.data(), out.left.capacity());
    if (format.channels == 2)
    {
        out.right.reserve (format.frames);
        populate (out.right.data(), out.right.capacity());
    }
}

// A window onto an open file for readFormat: the headers are read a window at a time and the bodies of
// chunks are skipped unread, so nothing is held for the audio, nor for bytes a header claims that the file
// does not have.
class FileWindow
{
public:
    explicit FileWindow (int fd)
        : fd (fd)
    {
    }

    const unsigned char* operator() (std::uint64_t pos, size_t count)
    {
        if (pos >= start && pos + count <= start + filled)
            return window + (pos - start);
        start = pos;
        filled = readAt (fd, window, sizeof (window), pos);
        return filled >= count ? window : nullptr;
    }

private:
    int fd;
    unsigned char window[16384];
    std::uint64_t start = 0, filled = 0;
};

} // namespace

bool decodeWav (const unsigned char* data, size_t size, Sample& out, std::string& error)
{
    Format format;
    if (!readFormat ((std::uint64_t) size, [data] (std::uint64_t pos, size_t) { return data + pos; }, format, error))
        return false;
    prepare (format, out);
    decodeData (data + format.dataOffset, format.frames, format, out);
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

    // The headers first, as a probe reads them; then the audio a part at a time through one buffer, decoded
    // straight into the sample, so that the file is never held whole beside its decoded copy.
    Format format;
    FileWindow window (fd);
    bool ok = readFormat (size, window, format, error);
    try
    {
        if (ok)
        {
            prepare (format, out);
            const std::uint64_t frameBytes = format.channels * (format.bits / 8);
            const std::uint64_t partFrames = std::max<std::uint64_t> (1, (1u << 18) / frameBytes);
            std::unique_ptr<unsigned char[]> part (new unsigned char[partFrames * frameBytes]);
            for (std::uint64_t first = 0; ok && first < format.frames; first += partFrames)
            {
                const std::uint64_t n = std::min (partFrames, format.frames - first);
                // A file cut short since its headers were read.
                ok = readAt (fd, part.get(), (size_t) (n * frameBytes), format.dataOffset + first * frameBytes)
                     == n * frameBytes;
                if (ok)
                    decodeData (part.get(), n, format, out);
                else
                    error = "truncated";
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
        error = "not enough memory to load it";
    }
    ::close (fd);
    if (!ok)
        out = Sample();
    return ok;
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

    Format format;
    FileWindow window (fd);
    const bool ok = readFormat (size, window, format, error);
    ::close (fd);
    if (ok)
        probe.decodedBytes = format.frames * (format.channels == 2 ? 2 : 1) * sizeof (float);
    return ok;
}

} // namespace vk
