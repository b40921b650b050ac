// The float WAV output of `vortaki render`. The length is known before the first sample, so the header is
// written first with its final sizes and the file is never sought back: the frames go out interleaved in
// large blocks, one checked write each, to a file, a device or a pipe alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vk::cli
{

// The header of a 32-bit float WAV file of `frames` frames: byte for byte the one JUCE's WAV writer gives
// (a JUNK chunk that an RF64 header can replace, the extensible format for 3 to 8 channels, RF64 from
// 4 GiB of samples on).
std::vector<unsigned char> floatWavHeader (double sampleRate, int channels, std::uint64_t frames);

class FloatWavWriter
{
public:
    // Writes to an open descriptor, which stays the caller's to close.
    FloatWavWriter (int fileDescriptor, double sampleRate, int channels, std::uint64_t frames);

    // The header; false when it could not be written.
    bool start();

    // `numFrames` frames of `channels` planar channels. False once any write has failed; a
    // render past the announced length is refused too, as the header would then be wrong.
    bool write (const float* const* channelData, int numFrames);

    // Writes what is still buffered. False when a write failed or fewer frames came than announced.
    bool finish();

    // The largest magnitude of the frames taken so far, or NaN when any of them is not a finite number
    // (NaN or an infinity): measured while the frames are interleaved, so the render takes no pass of
    // its own over the audio.
    float peak() const;

private:
    bool flushBlock();

    int fd;
    double rate;
    int channels;
    std::uint64_t frames;
    std::uint64_t framesTaken = 0;
    std::size_t blockFloats;        // whole frames, at most a quarter mebibyte, no more than the file needs
    std::unique_ptr<float[]> block; // interleaved frames waiting to be written
    std::size_t used = 0;           // floats of `block` in use
    std::int32_t largest = 0;       // the largest magnitude taken, as the bits of a float
    bool failed = false;
};

} // namespace vk::cli
