// Fuzz target: WAV bytes from strangers, as a file and as bytes, must never crash, hang or read out of
// bounds; what decodes is finite audio of at most 30 seconds, its two channels of one length, and reading
// the headers alone gives the same verdict and the decoded size.
#include "FuzzSupport.h"
#include "Kit.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

void checkDecoded (bool ok, const vk::Sample& sample, const std::string& error)
{
    if (!ok)
    {
        vkfuzz::require (!error.empty(), "a refusal says why");
        return;
    }
    vkfuzz::require (!sample.left.empty(), "success yields audio");
    vkfuzz::require (sample.right.empty() || sample.right.size() == sample.left.size(), "channels of one length");
    vkfuzz::require (sample.rate >= 8000.0f && sample.rate <= 384000.0f, "a legal rate");
    vkfuzz::require ((double) sample.left.size() <= 30.0 * sample.rate + 1.0, "at most 30 seconds");
    for (const auto* channel : { &sample.left, &sample.right })
        for (const float v : *channel)
            vkfuzz::require (std::isfinite (v), "finite samples");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    {
        vk::Sample sample;
        std::string error;
        checkDecoded (vk::decodeWav (data, size, sample, error), sample, error);
    }
    static const std::string path = vkfuzz::scratch() + "/fuzzed.wav";
    vkfuzz::writeFile (path, data, size);
    vk::Sample sample;
    std::string error;
    const bool read = vk::readWav (path, sample, error);
    checkDecoded (read, sample, error);

    // The headers alone give the same verdict, and the very memory that decoding takes.
    vk::WavProbe probe;
    std::string probeError;
    const bool probed = vk::probeWav (path, probe, probeError);
    vkfuzz::require (probed == read && probeError == (read ? std::string() : error),
                     "the probe agrees with the reader");
    vkfuzz::require (!read || probe.decodedBytes == (sample.left.size() + sample.right.size()) * sizeof (float),
                     "the probe tells the decoded size");
    return 0;
}

// A 16-bit mono file and a 24-bit extensible stereo one, for the replay driver to mutate.
std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    const std::vector<uint8_t> mono = { 'R', 'I', 'F', 'F',  44, 0, 0, 0, 'W', 'A', 'V', 'E',  'f',
                                        'm', 't', ' ', 16,   0,  0, 0, 1, 0,   1,   0,   0x80, 0xBB,
                                        0,   0,   0,   0x77, 1,  0, 2, 0, 16,  0,   'd', 'a',  't',
                                        'a', 8,   0,   0,    0,  1, 2, 3, 4,   5,   6,   7,    8 };
    std::vector<uint8_t> ext = { 'R', 'I', 'F', 'F', 0,    0,    0,  0, 'W',  'A',  'V', 'E', 'f', 'm', 't', ' ',
                                 40,  0,   0,   0,   0xFE, 0xFF, 2,  0, 0x44, 0xAC, 0,   0,   0,   0,   0,   0,
                                 6,   0,   24,  0,   22,   0,    24, 0, 3,    0,    0,   0,   1,   0 };
    ext.resize (ext.size() + 14, 0);
    ext.insert (ext.end(), { 'd', 'a', 't', 'a', 12, 0, 0, 0 });
    ext.resize (ext.size() + 12, 0x55);
    return { mono, ext };
}
