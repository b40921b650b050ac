// Samples from other kit formats: WAV, FLAC, AIFF and Ogg Vorbis decoded with libsndfile, and written
// again as WAV files a kit can name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vk
{

// What a sample may become in a kit: 30 seconds (the kit format's limit), 1 to 8 channels, 8 to 384 kHz.
constexpr double kMaxImportedSeconds = 30.0;

struct DecodedAudio
{
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 16;     // 16, 24, or 32 for float: what the source holds, so nothing is lost or bloated
    std::vector<float> samples; // interleaved
    bool cut = false;           // the source was longer than kMaxImportedSeconds and was cut there
    std::int64_t frames() const { return channels > 0 ? (std::int64_t) samples.size() / channels : 0; }
};

// Decodes the regular file at `path` (links followed), at most `maxSeconds` of it; more than two channels are
// mixed to one. False with the reason in `error` (without the file's name).
bool decodeAudioFile (const std::string& path, DecodedAudio& out, std::string& error,
                      double maxSeconds = kMaxImportedSeconds);

// The bytes writeWav writes for `audio` (header included), to count against a kit's size before writing.
std::int64_t wavBytes (const DecodedAudio& audio);

// Writes `audio` as a new WAV file at `path` (which must not exist, and is never followed as a link), with
// `audio.sampleRate` in its header. False with the reason when anything fails; a partial file is removed.
bool writeWav (const std::string& path, const DecodedAudio& audio, std::string& error);

} // namespace vk
