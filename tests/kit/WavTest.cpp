/*
 * Checks the WAV decoder both from memory, through vk::decodeWav, and from disk, through
 * vk::readWav. Small files built with WavBuilder.h pin exact values, channel handling, chunk rules
 * and error messages. A second decoder written as a plain loop supplies the expected result for
 * large random inputs, which must match bit for bit however the bytes were read. The last test
 * covers which paths can be opened at all.
 */
#include "Kit.h"
#include "WavBuilder.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace vktest;

namespace
{

bool decode (const Bytes& b, vk::Sample& s, std::string& e) { return vk::decodeWav (b.data(), b.size(), s, e); }

// Turns a decode into one string, the error text or "ok", so that refusals and acceptances can be
// checked in the same way.
std::string failure (const Bytes& b)
{
    vk::Sample s;
    std::string e;
    return decode (b, s, e) ? "ok" : e;
}

// One frame for each accepted format, small enough to work out by hand. The extensible rows must
// decode by the tag inside the sub-format, not by the outer one.
TEST (Wav, DecodesEveryAcceptedFormatToFullScale)
{
    struct Row
    {
        uint32_t tag, bits;
        bool extensible;
        Bytes frame; // one mono frame
        float expected;
    };
    Bytes f32 (4);
    const float half = -0.5f;
    // Copies the float's bytes in the host's order, which matches the file format on a
    // little-endian machine.
    std::memcpy (f32.data(), &half, 4);
    Bytes nan (4);
    const float n = std::nanf ("");
    std::memcpy (nan.data(), &n, 4);

    // The bytes are little-endian: 00 40 is 16384, and 16384 / 32768 = 0.5. In 24 bits 00 00 C0 is
    // -4194304, and divided by 8388608 that is -0.5. The largest 24-bit value stays just below 1,
    // while the smallest 16-bit value reaches -1 exactly. NaN must come out as 0.
    const Row rows[] = {
        { 1, 16, false, { 0x00, 0x40 }, 0.5f },
        { 1, 16, false, { 0x00, 0x80 }, -1.0f },
        { 1, 24, false, { 0x00, 0x00, 0xC0 }, -0.5f },
        { 1, 24, true, { 0xFF, 0xFF, 0x7F }, 8388607.0f / 8388608.0f },
        { 1, 32, false, { 0x00, 0x00, 0x00, 0x40 }, 0.5f },
        { 3, 32, false, f32, -0.5f },
        { 3, 32, true, f32, -0.5f },
        { 3, 32, false, nan, 0.0f },
    };
    for (const auto& r : rows)
    {
        Bytes c;
        chunk (c, "fmt ", fmtChunk (r.tag, 1, 44100, r.bits, r.extensible));
        chunk (c, "data", r.frame);
        vk::Sample s;
        std::string e;
        ASSERT_TRUE (decode (riff (c), s, e)) << e << " tag " << r.tag << " bits " << r.bits;
        ASSERT_EQ (s.left.size(), 1u);
        EXPECT_FLOAT_EQ (s.left[0], r.expected) << "tag " << r.tag << " bits " << r.bits;
        EXPECT_TRUE (s.right.empty());
        EXPECT_EQ (s.rate, 44100.0f);
    }
}

TEST (Wav, TwoChannelsStayStereoOthersMixToMono)
{
    vk::Sample stereo;
    std::string e;
    // Samples alternate left and right, so 16384 and 0 go left while -16384 and 8192 go right.
    ASSERT_TRUE (decode (simpleWav (1, 2, 48000, 16, pcm16 ({ 16384, -16384, 0, 8192 })), stereo, e));
    EXPECT_EQ (stereo.left, (vk::AudioBuffer{ 0.5f, 0.0f }));
    EXPECT_EQ (stereo.right, (vk::AudioBuffer{ -0.5f, 0.25f }));

    vk::Sample six;
    // The mix is a plain average: (5 * 6000 + 18000) / 6 = 8000. The one different channel shows
    // that the last is counted too.
    ASSERT_TRUE (decode (simpleWav (1, 6, 48000, 16, pcm16 ({ 6000, 6000, 6000, 6000, 6000, 18000 })), six, e));
    ASSERT_EQ (six.left.size(), 1u);
    EXPECT_FLOAT_EQ (six.left[0], 8000.0f / 32768.0f);
    EXPECT_TRUE (six.right.empty());
}

// Uses all 65536 values, as one channel and then as 32768 stereo frames.
TEST (Wav, EverySixteenBitValueDecodesExactlyInMonoAndStereo)
{
    std::vector<int16_t> values;
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end.
    for (int v = -32768; v <= 32767; ++v)
        values.push_back ((int16_t) v);
    const auto data = pcm16 (values);
    for (const uint32_t channels : { 1u, 2u })
    {
        vk::Sample s;
        std::string e;
        ASSERT_TRUE (decode (simpleWav (1, channels, 48000, 16, data), s, e)) << e;
        ASSERT_EQ (s.frames(), values.size() / channels);
        for (size_t i = 0; i < values.size(); ++i)
        {
            const float got = channels == 1 ? s.left[i] : (i % 2 == 0 ? s.left[i / 2] : s.right[i / 2]);
            // Exact comparison is right here: a float holds every 16-bit integer, and dividing by
            // a power of two loses nothing.
            ASSERT_EQ (got, (float) values[i] / 32768.0f) << values[i] << ", " << channels << " channels";
        }
    }
}

// The decoder as a plain loop, one sample and one frame at a time, in the arithmetic the format defines:
// what the decoder's block loops must give, float for float.
float referenceSample (const uint8_t* p, uint32_t tag, uint32_t bits)
{
    // Tag 3 is 32-bit float. The copy avoids an unaligned read, and infinities and NaN become 0.
    if (tag == 3)
    {
        float f;
        std::memcpy (&f, p, 4);
        return std::isfinite (f) ? f : 0.0f;
    }
    if (bits == 16)
        return (float) (int16_t) (p[0] | (p[1] << 8)) / 32768.0f;
    if (bits == 24)
    {
        int32_t v = (int32_t) (p[0] | (p[1] << 8) | ((uint32_t) p[2] << 16));
        // Extends the sign from bit 23: 0xC00000 is 12582912, less 16777216 gives -4194304.
        if (v & 0x800000)
            v -= 0x1000000;
        return (float) v / 8388608.0f;
    }
    // Each byte is widened to unsigned first, since shifting a set top bit into a signed int must
    // be avoided.
    const auto u = (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    // A double holds every 32-bit integer exactly, so the only rounding is the final cast to
    // float.
    return (float) ((double) (int32_t) u / 2147483648.0);
}

vk::Sample referenceDecode (const Bytes& data, uint32_t tag, uint32_t channels, uint32_t bits, uint32_t rate)
{
    vk::Sample s;
    s.rate = (float) rate;
    // Integer division drops an incomplete frame at the end.
    const size_t bytes = bits / 8, frames = data.size() / (bytes * channels);
    for (size_t i = 0; i < frames; ++i)
    {
        const uint8_t* frame = data.data() + i * bytes * channels;
        if (channels == 2)
        {
            s.left.push_back (referenceSample (frame, tag, bits));
            s.right.push_back (referenceSample (frame + bytes, tag, bits));
            continue;
        }
        // The order of additions and the start at 0.0f are part of the expected result. Mono
        // passes through here as well, so -0.0 becomes +0.0, while the stereo branch above keeps
        // it.
        float sum = 0.0f;
        for (uint32_t c = 0; c < channels; ++c)
            sum += referenceSample (frame + c * bytes, tag, bits);
        const float mixed = sum / (float) channels;
        // Finite samples can still sum to infinity, as two of the largest floats do; such a frame
        // becomes 0.
        s.left.push_back (std::isfinite (mixed) ? mixed : 0.0f);
    }
    return s;
}

// Compares bytes rather than values, so -0.0 and +0.0 count as different. The check for empty
// buffers keeps possible null pointers away from memcmp.
bool sameBits (const vk::AudioBuffer& a, const vk::AudioBuffer& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

// For each format, length and channel count, random bytes are decoded by referenceDecode, then
// once from a file and four times from memory. All five results must equal the reference.
TEST (Wav, EveryFormatDecodesAsThePlainLoopDoesFromMemoryAndFile)
{
    // Random bytes reach every bit pattern of each format; float data also gets -0.0, infinities, NaN and the
    // largest values, whose sum in a mix overflows. The lengths leave a remainder after every block and
    // part the reader works in and around each vector step, the long ones cross a part of the file read, and
    // the longest take buffers of 2 MiB and more: exactly that, a little over it, and with a last huge page
    // mostly filled. In memory the audio starts at each offset from a word's start.
    const auto dir = std::filesystem::temp_directory_path() / ("vk-wav-ref-" + std::to_string (::getpid()));
    std::filesystem::create_directories (dir);
    const auto path = (dir / "ref.wav").string();
    // A fixed seed gives the same data on every run, so a failure can be repeated.
    uint32_t state = 12345;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    const uint32_t specials[] = { 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00001u, 0x7F7FFFFFu, 0x00000001u };
    // 2097152 bytes / 4 = 524288 frames.
    constexpr size_t kHuge = (size_t (2) << 20) / sizeof (float); // frames of one channel in 2 MiB

    struct Format
    {
        uint32_t tag, bits;
    };
    // Each length lists its own channel counts, so that the longest buffers run with only one or
    // two channels.
    struct Length
    {
        size_t frames;
        std::vector<uint32_t> channels;
    };
    const std::vector<uint32_t> every = { 1, 2, 3, 8 };
    const Length lengths[] = {
        { 1, every },    { 3, every },     { 4, every },        { 5, every },         { 2047, every },
        { 2049, every }, { 40001, every }, { kHuge, { 1, 2 } }, { kHuge + 1, { 1 } }, { kHuge * 7 / 4 + 3, { 2 } }
    };
    for (const Format f : { Format{ 1, 16 }, Format{ 1, 24 }, Format{ 1, 32 }, Format{ 3, 32 } })
        for (const auto& length : lengths)
            for (const uint32_t channels : length.channels)
            {
                const size_t frames = length.frames;
                Bytes data (frames * channels * f.bits / 8);
                // Takes the top byte of each step because the low bits of such a generator repeat
                // after short periods.
                for (auto& b : data)
                    b = (uint8_t) (next() >> 24);
                // Overwrites every fifth float. Five shares no factor with 2, 3 or 8 channels, so
                // over a long run the special values reach every channel.
                if (f.tag == 3)
                    for (size_t i = 0; i + 4 <= data.size(); i += 4 * 5)
                        std::memcpy (&data[i], &specials[next() % 6], 4);
                const auto expected = referenceDecode (data, f.tag, channels, f.bits, 48000);
                const auto file = simpleWav (f.tag, channels, 48000, f.bits, data);
                writeFile (path, file);

                // Slot 0 is for the file and slots 1 to 4 for memory offsets 0 to 3, which is why
                // the message below prints k - 1.
                std::vector<vk::Sample> got (5);
                std::string e;
                ASSERT_TRUE (vk::readWav (path, got[0], e)) << e;
                for (size_t offset = 0; offset < 4; ++offset)
                {
                    // Only the file's bytes are there to read: a read past them is a fault under ASan.
                    const auto shifted = std::make_unique<uint8_t[]> (offset + file.size());
                    std::memcpy (shifted.get() + offset, file.data(), file.size());
                    ASSERT_TRUE (vk::decodeWav (shifted.get() + offset, file.size(), got[offset + 1], e)) << e;
                }
                for (size_t k = 0; k < got.size(); ++k)
                {
                    EXPECT_TRUE (sameBits (got[k].left, expected.left) && sameBits (got[k].right, expected.right))
                        << "tag " << f.tag << ", " << f.bits << " bits, " << channels << " channels, " << frames
                        << " frames, "
                        << (k == 0 ? "from the file" : "from memory at offset " + std::to_string (k - 1));
                    EXPECT_EQ (got[k].rate, 48000.0f);
                }
            }
    std::filesystem::remove_all (dir);
}

// The second fmt chunk wins over the first, and the 2-byte one after it is ignored, so the rate
// stays 22050. The last data chunk replaces the earlier one, leaving a single sample of 16384 /
// 32768 = 0.5.
TEST (Wav, WalksOddChunksAndTakesTheLastOfEach)
{
    Bytes c;
    chunk (c, "LIST", { 1, 2, 3 }); // odd size: one pad byte follows
    chunk (c, "fmt ", fmtChunk (3, 1, 8000, 32));
    chunk (c, "fmt ", fmtChunk (1, 1, 22050, 16));
    chunk (c, "data", pcm16 ({ 1, 2, 3 }));
    chunk (c, "data", pcm16 ({ 16384 }));
    chunk (c, "fmt ", { 1, 0 });           // too short to count
    c.insert (c.end(), { 'x', 'y', 'z' }); // trailing bytes shorter than a chunk header
    vk::Sample s;
    std::string e;
    ASSERT_TRUE (decode (riff (c), s, e)) << e;
    EXPECT_EQ (s.rate, 22050.0f);
    EXPECT_EQ (s.left, (vk::AudioBuffer{ 0.5f }));
}

TEST (Wav, RefusesWhatItCannotPlay)
{
    const std::string unsupported = "unsupported format (use 16/24/32-bit PCM or 32-bit float)";
    // Claims 0xFFFFFFFF bytes with two present, a size that would wrap if it were added to a
    // 32-bit position.
    Bytes lying;
    chunk (lying, "fmt ", fmtChunk (1, 1, 48000, 16));
    lying.insert (lying.end(), { 'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0 });
    // The same mismatch without extreme numbers: 8 bytes claimed, two present.
    Bytes lyingSmall;
    chunk (lyingSmall, "fmt ", fmtChunk (1, 1, 48000, 16));
    lyingSmall.insert (lyingSmall.end(), { 'd', 'a', 't', 'a', 8, 0, 0, 0, 0, 0 });
    Bytes shortFmt;
    chunk (shortFmt, "fmt ", { 1, 0, 1, 0 });
    chunk (shortFmt, "data", pcm16 ({ 1 }));
    Bytes noData;
    chunk (noData, "fmt ", fmtChunk (1, 1, 48000, 16));
    Bytes extensibleShort; // an extensible tag without room for its sub-format stays unsupported
    const auto extensible = fmtChunk (1, 1, 48000, 16, true);
    // Keeps the 16 basic bytes and the extension's size field, and cuts off the rest, including
    // the real tag.
    chunk (extensibleShort, "fmt ", Bytes (extensible.begin(), extensible.begin() + 18));
    chunk (extensibleShort, "data", pcm16 ({ 1 }));

    // Each row pairs a file with its exact message. One 16-bit value in a stereo file is half a
    // frame, so the result is "empty". The rates 7999 and 384001 lie one step outside the range on
    // each side.
    const std::pair<Bytes, std::string> rows[] = {
        { { 'R', 'I', 'F', 'F' }, "not a WAV file" },
        { Bytes (40, 0), "not a WAV file" },
        { riff (lying), "truncated" },
        { riff (lyingSmall), "truncated" },
        { riff (shortFmt), unsupported },
        { riff (noData), "no audio data" },
        { riff (extensibleShort), unsupported },
        { simpleWav (1, 1, 48000, 8, { 1, 2 }), unsupported },
        { simpleWav (3, 1, 48000, 64, Bytes (8)), unsupported },
        { simpleWav (2, 1, 48000, 16, pcm16 ({ 1 })), unsupported },
        { simpleWav (1, 0, 48000, 16, pcm16 ({ 1 })), "unsupported channels or rate: 0 channels (use 1 to 8)" },
        { simpleWav (1, 9, 48000, 16, pcm16 ({ 1 })), "unsupported channels or rate: 9 channels (use 1 to 8)" },
        { simpleWav (1, 1, 7999, 16, pcm16 ({ 1 })), "unsupported channels or rate: 7999 Hz (use 8000 to 384000)" },
        { simpleWav (1, 1, 384001, 16, pcm16 ({ 1 })), "unsupported channels or rate: 384001 Hz (use 8000 to 384000)" },
        { simpleWav (1, 2, 48000, 16, pcm16 ({ 1 })), "empty" },
        { simpleWav (1, 1, 8000, 16, Bytes (2 * 8000 * 31)), "longer than 30 seconds" },
    };
    for (const auto& [bytes, message] : rows)
        EXPECT_EQ (failure (bytes), message) << "expected " << message;

    // The limits themselves are accepted: exactly 30 seconds, and a rate of 384000.
    EXPECT_EQ (failure (simpleWav (1, 1, 8000, 16, Bytes (2 * 8000 * 30))), "ok");
    EXPECT_EQ (failure (simpleWav (1, 1, 384000, 16, pcm16 ({ 1 }))), "ok");
}

TEST (Wav, OpensOnlyRegularFiles)
{
    const auto dir = std::filesystem::temp_directory_path() / ("vk-wav-" + std::to_string (::getpid()));
    std::filesystem::create_directories (dir);
    const auto good = (dir / "good.wav").string();
    writeFile (good, simpleWav (1, 1, 48000, 16, pcm16 ({ 16384, 0 })));

    vk::Sample s;
    std::string e;
    EXPECT_TRUE (vk::readWav (good, s, e)) << e;
    EXPECT_EQ (s.left.size(), 2u);

    // A missing file, a folder and a device all give the same message. /dev/zero can be opened but
    // never ends, so it has to be refused before its content is read to the end.
    for (const std::string& path : { (dir / "missing.wav").string(), dir.string(), std::string ("/dev/zero") })
    {
        EXPECT_FALSE (vk::readWav (path, s, e)) << path;
        EXPECT_EQ (e, "cannot open") << path;
    }
    std::filesystem::remove_all (dir);
}

} // namespace
