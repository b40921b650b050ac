// Decoding through libsndfile, from a descriptor this file opened as a regular file, so that a fifo or a
// device named like a sample never blocks the import.
#include "AudioDecode.h"

#include "SafeFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace vk
{
namespace
{

// Closes the sound file on every way out of the decoder, early returns included.
struct SoundFile
{
    SNDFILE* file = nullptr;
    ~SoundFile()
    {
        if (file != nullptr)
            sf_close (file);
    }
};

// Picks the bit depth for writing the audio back as WAV. 8-bit sources widen to 16, because the
// writer has no 8-bit form.
int bitsOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        default:
            return 32; // 32-bit PCM, float, double and every compressed format: float keeps what they hold
    }
}

} // namespace

bool decodeAudioFile (const std::string& path, DecodedAudio& out, std::string& error, double maxSeconds)
{
    // Cleared first, and again on later failures, so a caller never sees half-decoded audio beside
    // an error.
    out = {};
    std::uint64_t size = 0;
    const int fd = openRegularFile (path, size);
    if (fd < 0)
    {
        error = "cannot open";
        return false;
    }

    SF_INFO info{};
    SoundFile sound;
    // SF_TRUE hands the descriptor over to libsndfile, so sf_close closes it too and nothing here
    // may close it again.
    sound.file = sf_open_fd (fd, SFM_READ, &info, SF_TRUE);
    if (sound.file == nullptr)
    {
        error = "not a sound file libsndfile reads (WAV, FLAC, AIFF, Ogg Vorbis)";
        return false;
    }
    // These bounds also cap the read block below: 16384 frames of 64 channels are 1048576 floats,
    // or 4 MiB.
    if (info.channels < 1 || info.channels > 64 || info.samplerate < 8000 || info.samplerate > 384000)
    {
        error = "unsupported channels or rate";
        return false;
    }

    const auto limit = (sf_count_t) std::floor (maxSeconds * info.samplerate);
    // The header's frame count is not trusted for the allocation: frames are read in blocks until the end.
    constexpr sf_count_t kBlock = 16384;
    std::vector<float> block ((size_t) (kBlock * info.channels));
    const int outChannels = info.channels > 2 ? 1 : info.channels;
    try
    {
        for (sf_count_t total = 0;;)
        {
            // Asks for one frame past the limit to tell a file that just fits from one that is too
            // long. With a limit of 20000, the second read wants 3617 frames: a file of exactly
            // 20000 gives 3616 and is not cut, a longer one gives 3617, of which 3616 are kept and
            // `cut` is set.
            const auto want = std::min (kBlock, limit + 1 - total);
            if (want <= 0)
                break;
            const auto got = sf_readf_float (sound.file, block.data(), want);
            if (got <= 0)
                break;
            const auto keep = std::min (got, limit - total);
            if (keep < got)
                out.cut = true;
            for (sf_count_t f = 0; f < keep; ++f)
            {
                if (outChannels == info.channels)
                    for (int c = 0; c < info.channels; ++c)
                        out.samples.push_back (block[(size_t) (f * info.channels + c)]);
                else
                {
                    // More than two channels become mono by averaging. Dividing by the channel
                    // count keeps the mix in the range of its inputs: six channels at 1.0 give
                    // 1.0, not 6.0.
                    float sum = 0;
                    for (int c = 0; c < info.channels; ++c)
                        sum += block[(size_t) (f * info.channels + c)];
                    out.samples.push_back (sum / (float) info.channels);
                }
            }
            total += keep;
            if (out.cut)
                break;
        }
    }
    catch (const std::bad_alloc&)
    {
        out = {};
        error = "not enough memory to load it";
        return false;
    }
    // A short or zero read ends the loop both at the end of the file and on a decoding error; only
    // the error state tells them apart.
    if (sf_error (sound.file) != SF_ERR_NO_ERROR)
    {
        out = {};
        error = "damaged (" + std::string (sf_strerror (sound.file)) + ")";
        return false;
    }
    out.channels = outChannels;
    out.sampleRate = info.samplerate;
    out.bitsPerSample = bitsOf (info.format);
    if (out.samples.empty())
    {
        out = {};
        error = "empty";
        return false;
    }
    // NaN or infinite samples (a float file can hold them) would poison the mix; silence them.
    for (auto& s : out.samples)
        if (!std::isfinite (s))
            s = 0.0f;
    return true;
}

// The size writeWav produces: 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header, then
// the samples. `samples` counts interleaved values, not frames, so one second of 16-bit stereo at
// 44100 Hz is 44 + 88200 * 2 = 176444 bytes.
std::int64_t wavBytes (const DecodedAudio& audio)
{
    return 44 + (std::int64_t) audio.samples.size() * (audio.bitsPerSample / 8);
}

// A plain RIFF/WAVE file: PCM for 16 and 24 bits, IEEE float for 32, a 16-byte fmt chunk and the data.
bool writeWav (const std::string& path, const DecodedAudio& audio, std::string& error)
{
    // O_EXCL refuses a path that already exists, so the unlink after a failed write removes only a
    // file this call created.
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        error = "cannot create the file";
        return false;
    }
    const int bytes = audio.bitsPerSample / 8;
    const auto dataBytes = (std::uint64_t) audio.samples.size() * (std::uint64_t) bytes;
    std::vector<unsigned char> buffer;
    // Appends the low n bytes, least significant first, as RIFF requires: 44100 in 4 bytes becomes
    // 44 AC 00 00.
    const auto put = [&buffer] (std::uint64_t value, int n)
    {
        for (int i = 0; i < n; ++i)
            buffer.push_back ((unsigned char) ((value >> (8 * i)) & 0xFF));
    };
    const auto tag = [&buffer] (const char* t) { buffer.insert (buffer.end(), t, t + 4); };
    tag ("RIFF");
    // The RIFF size leaves out its own tag and size field, hence 44 - 8 = 36 plus the data.
    put (36 + dataBytes, 4);
    tag ("WAVE");
    tag ("fmt ");
    put (16, 4);
    // Format tag 3 is IEEE float, 1 is integer PCM.
    put (bytes == 4 ? 3 : 1, 2);
    put ((std::uint64_t) audio.channels, 2);
    put ((std::uint64_t) audio.sampleRate, 4);
    put ((std::uint64_t) audio.sampleRate * (std::uint64_t) (audio.channels * bytes), 4);
    put ((std::uint64_t) (audio.channels * bytes), 2);
    put ((std::uint64_t) audio.bitsPerSample, 2);
    tag ("data");
    put (dataBytes, 4);

    bool ok = writeAll (fd, buffer.data(), buffer.size());
    constexpr size_t kChunk = 16384;
    // Converting 16384 values at a time keeps the buffer at 64 KiB or less, however long the audio
    // is. The first failed write ends the loop.
    for (size_t start = 0; ok && start < audio.samples.size(); start += kChunk)
    {
        buffer.clear();
        const auto end = std::min (audio.samples.size(), start + kChunk);
        for (size_t i = start; i < end; ++i)
        {
            const float s = audio.samples[i];
            if (bytes == 4)
            {
                std::uint32_t bits;
                static_assert (sizeof bits == sizeof s);
                std::memcpy (&bits, &s, sizeof bits);
                put (bits, 4);
            }
            else
            {
                // Clamping comes before scaling so that samples beyond full scale don't wrap
                // around. The scale is symmetric: -1.0 becomes -32767 in 16 bits, whose two's
                // complement low bytes are stored as 01 80.
                const double full = bytes == 2 ? 32767.0 : 8388607.0;
                const auto v = (std::int64_t) std::lround (std::clamp ((double) s, -1.0, 1.0) * full);
                put ((std::uint64_t) v, bytes);
            }
        }
        ok = writeAll (fd, buffer.data(), buffer.size());
    }
    // Some write errors only surface on close, so its result counts as well. It runs even after a
    // failed write, to release the descriptor.
    if (::close (fd) != 0)
        ok = false;
    if (!ok)
    {
        ::unlink (path.c_str());
        error = "cannot write the file";
    }
    return ok;
}

} // namespace vk
