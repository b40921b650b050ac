#include "WavFileWriter.h"

#include "CpuFeatures.h"
#include "DspMath.h"
#include "SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace vk::cli
{
namespace
{

// A quarter mebibyte per write: large enough that the cost of each call is small, small enough to stay
// in the cache between the interleaving and the copy into the file.
constexpr std::size_t kBlockFloats = 1u << 16;

void put16 (std::vector<unsigned char>& out, std::uint32_t value)
{
    out.push_back ((unsigned char) (value & 0xff));
    out.push_back ((unsigned char) ((value >> 8) & 0xff));
}

void put32 (std::vector<unsigned char>& out, std::uint32_t value)
{
    put16 (out, value & 0xffff);
    put16 (out, value >> 16);
}

void put64 (std::vector<unsigned char>& out, std::uint64_t value)
{
    put32 (out, (std::uint32_t) value);
    put32 (out, (std::uint32_t) (value >> 32));
}

void putTag (std::vector<unsigned char>& out, const char* tag) { out.insert (out.end(), tag, tag + 4); }

// The speaker mask JUCE gives the channel counts it knows a surround layout for; 0 for mono, stereo
// and plain numbered channels, which then get the short format chunk.
std::uint32_t channelMask (int channels)
{
    switch (channels)
    {
        case 3:
            return 0x07; // L R C
        case 4:
            return 0x33; // L R Ls Rs
        case 5:
            return 0x37; // L R C Ls Rs
        case 6:
            return 0x3f; // L R C LFE Ls Rs
        case 7:
            return 0xf7; // L R C Ls Rs Lc Rc
        case 8:
            return 0xff; // L R C LFE Ls Rs Lc Rc
        default:
            return 0;
    }
}

// Interleaving and the peak in one pass. The peak works on the magnitudes' bit patterns, which order like
// the magnitudes themselves and put every infinity and NaN above the largest finite value: an integer
// maximum that the compiler takes over many samples at once, where a float one would have to keep NaN's
// order of operations. Built twice, for any x86-64 and for AVX2, which give the same bits.
VK_MATH std::int32_t magnitudeBits (float v)
{
    std::int32_t bits;
    std::memcpy (&bits, &v, 4);
    return bits & 0x7fffffff;
}

VK_MATH std::int32_t interleaveLoop (const float* const* in, std::size_t channels, std::size_t done, int count,
                                     float* out, std::int32_t largest)
{
    if (channels == 2)
    {
        // The common case, in a loop the compiler can keep in registers.
        const float* left = in[0] + done;
        const float* right = in[1] + done;
        for (int n = 0; n < count; ++n)
        {
            out[2 * n] = left[n];
            out[2 * n + 1] = right[n];
            const std::int32_t l = magnitudeBits (left[n]);
            const std::int32_t r = magnitudeBits (right[n]);
            largest = l > largest ? l : largest;
            largest = r > largest ? r : largest;
        }
        return largest;
    }
    for (std::size_t c = 0; c < channels; ++c)
    {
        const float* from = in[c] + done;
        for (int n = 0; n < count; ++n)
        {
            out[(std::size_t) n * channels + c] = from[n];
            const std::int32_t m = magnitudeBits (from[n]);
            largest = m > largest ? m : largest;
        }
    }
    return largest;
}

std::int32_t interleaveBaseline (const float* const* in, std::size_t channels, std::size_t done, int count, float* out,
                                 std::int32_t largest)
{
    return interleaveLoop (in, channels, done, count, out, largest);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__ ((target ("avx2"))) std::int32_t interleaveAvx2 (const float* const* in, std::size_t channels,
                                                               std::size_t done, int count, float* out,
                                                               std::int32_t largest)
{
    return interleaveLoop (in, channels, done, count, out, largest);
}

// Decided once, before main.
const auto interleave = vk::cpuHasAvx2() ? interleaveAvx2 : interleaveBaseline;
#else
const auto interleave = interleaveBaseline;
#endif

bool littleEndian()
{
    const std::uint32_t one = 1;
    unsigned char first = 0;
    std::memcpy (&first, &one, 1);
    return first == 1;
}

} // namespace

std::vector<unsigned char> floatWavHeader (double sampleRate, int channels, std::uint64_t frames)
{
    const std::uint32_t bytesPerFrame = (std::uint32_t) channels * 4u;
    const std::uint64_t dataBytes = frames * bytesPerFrame;
    const std::uint32_t mask = channelMask (channels);
    const bool rf64 = dataBytes >= 0x100000000ull;
    const bool extensible = rf64 || mask != 0;
    // RIFF size: the form type, a 40-byte format chunk, the data and the 36 bytes kept for a ds64 chunk.
    std::uint64_t riffSize = 4 + 8 + 40 + 8 + dataBytes + (dataBytes & 1) + (8 + 28);
    riffSize += riffSize & 1;

    std::vector<unsigned char> h;
    h.reserve (104);
    if (rf64)
    {
        putTag (h, "RF64");
        put32 (h, 0xffffffffu);
        putTag (h, "WAVE");
        putTag (h, "ds64");
        put32 (h, 28);
        put64 (h, riffSize);
        put64 (h, dataBytes);
        h.insert (h.end(), 12, 0);
    }
    else
    {
        putTag (h, "RIFF");
        put32 (h, (std::uint32_t) riffSize);
        putTag (h, "WAVE");
        // Padding that keeps the header one size whether it is RIFF or RF64.
        const std::uint32_t junk = 28 + (extensible ? 0 : 24);
        putTag (h, "JUNK");
        put32 (h, junk);
        h.insert (h.end(), junk, 0);
    }
    putTag (h, "fmt ");
    put32 (h, extensible ? 40 : 16);
    put16 (h, extensible ? 0xfffe : 3); // WAVE_FORMAT_EXTENSIBLE or WAVE_FORMAT_IEEE_FLOAT
    put16 (h, (std::uint32_t) channels);
    put32 (h, (std::uint32_t) (std::int32_t) sampleRate);
    put32 (h, (std::uint32_t) (std::int32_t) ((double) bytesPerFrame * sampleRate));
    put16 (h, bytesPerFrame);
    put16 (h, 32);
    if (extensible)
    {
        put16 (h, 22);
        put16 (h, 32);
        put32 (h, mask);
        // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
        put32 (h, 3);
        put16 (h, 0);
        put16 (h, 0x10);
        for (const unsigned char b : { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 })
            h.push_back (b);
    }
    putTag (h, "data");
    put32 (h, rf64 ? 0xffffffffu : (std::uint32_t) dataBytes);
    return h;
}

FloatWavWriter::FloatWavWriter (int fileDescriptor, double sampleRate, int channelCount, std::uint64_t frameCount)
    : fd (fileDescriptor)
    , rate (sampleRate)
    , channels (std::max (1, channelCount))
    , frames (frameCount)
    , blockFloats ((std::size_t) std::clamp<std::uint64_t> (
                       frames, 1, std::max<std::size_t> (1, kBlockFloats / (std::size_t) channels))
                   * (std::size_t) channels)
    , block (std::make_unique_for_overwrite<float[]> (blockFloats))
{
}

bool FloatWavWriter::start()
{
    const auto header = floatWavHeader (rate, channels, frames);
#ifdef __linux__
    // The file's blocks taken in one step rather than block by block as the writes come: the kernel's
    // share of writing the file drops by about a quarter. The size stays what has been written, and
    // where this fails (a pipe, a device, a file system without it) the writes allocate as before.
    (void) ::fallocate (fd, FALLOC_FL_KEEP_SIZE, 0,
                        (off_t) (header.size() + frames * (std::uint64_t) channels * sizeof (float)));
#endif
    failed = failed || !writeAll (fd, header.data(), header.size());
    return !failed;
}

bool FloatWavWriter::flushBlock()
{
    if (used == 0)
        return !failed;
    if (!littleEndian())
        for (std::size_t i = 0; i < used; ++i)
        {
            unsigned char b[4];
            std::memcpy (b, &block[i], 4);
            std::swap (b[0], b[3]);
            std::swap (b[1], b[2]);
            std::memcpy (&block[i], b, 4);
        }
    failed = failed || !writeAll (fd, block.get(), used * sizeof (float));
    used = 0;
    return !failed;
}

bool FloatWavWriter::write (const float* const* channelData, int numFrames)
{
    if (failed || numFrames < 0 || framesTaken + (std::uint64_t) numFrames > frames)
    {
        failed = true;
        return false;
    }
    framesTaken += (std::uint64_t) numFrames;
    const std::size_t perFrame = (std::size_t) channels;
    for (int done = 0; done < numFrames;)
    {
        const int count =
            (int) std::min<std::size_t> ((std::size_t) (numFrames - done), (blockFloats - used) / perFrame);
        largest = interleave (channelData, perFrame, (std::size_t) done, count, block.get() + used, largest);
        used += (std::size_t) count * perFrame;
        done += count;
        if (used + perFrame > blockFloats && !flushBlock())
            return false;
    }
    return true;
}

bool FloatWavWriter::finish() { return flushBlock() && framesTaken == frames; }

float FloatWavWriter::peak() const
{
    if (largest >= 0x7f800000)
        return std::numeric_limits<float>::quiet_NaN();
    float value;
    std::memcpy (&value, &largest, 4);
    return value;
}

} // namespace vk::cli
