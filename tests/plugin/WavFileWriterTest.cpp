// The render's WAV writer: the same bytes as JUCE's WAV writer for the same audio, for every channel
// count and however the frames arrive.
#include "WavFileWriter.h"
#include "SafeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace
{

// Planar audio in which every sample is different, so that a channel or frame out of place shows.
juce::AudioBuffer<float> distinctAudio (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    // Steps of 0.01 per channel and 0.000001 per frame, with frames 0, 3, 6 and so on moved down
    // by 0.5 so that both signs occur: in channel 1, frame 4 is 0.020004 and frame 3 is -0.479997.
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < frames; ++n)
            audio.setSample (c, n, (float) (c + 1) * 0.01f + (float) n * 1.0e-6f - (n % 3 == 0 ? 0.5f : 0.0f));
    return audio;
}

juce::MemoryBlock juceWav (const juce::AudioBuffer<float>& audio, double rate)
{
    juce::MemoryBlock bytes;
    {
        // The inner scope ends the writer, and the stream it owns, before the block is returned:
        // JUCE fills in the header's final lengths and trims the block only on destruction.
        juce::WavAudioFormat wav;
        // At 32 bits JUCE's WAV writer stores floating point samples, not integers.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::MemoryOutputStream (bytes, false), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
        {
            EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        }
    }
    return bytes;
}

// Gives each test an open descriptor on a temporary file of its own. An fd of -1 means nothing is
// left to close, so a test that closes the descriptor itself must set that. Tests that loop over
// cases call TearDown and SetUp by hand to get a new file for each.
class WavFileWriter : public testing::Test
{
protected:
    void SetUp() override
    {
        // This only picks an unused name; the open below creates the file.
        path = juce::File::createTempFile ("wav").getFullPathName().toStdString();
        fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);
    }

    void TearDown() override
    {
        if (fd >= 0)
            ::close (fd);
        std::remove (path.c_str());
    }

    // Ends the writing: the descriptor is closed before the file is read back, so a writer on it
    // can't be used afterwards and the next case needs SetUp again.
    juce::MemoryBlock written()
    {
        ::close (fd);
        fd = -1;
        juce::MemoryBlock bytes;
        juce::File (path).loadFileAsData (bytes);
        return bytes;
    }

    std::string path;
    int fd = -1;
};

TEST_F (WavFileWriter, WritesTheBytesOfJucesWriterForEveryChannelCount)
{
    // Odd pieces that cross the writer's own blocks of a quarter mebibyte, at several rates.
    struct Case
    {
        int channels;
        int frames;
        double rate;
        // Frames per write; the last piece takes what is left, so 500 frames in sevens are 71 full
        // pieces and one of 3.
        int piece;
    };
    // The last case has no frames: the loop below never runs, finish follows start directly, and
    // the expected peak is 0.
    for (const auto& c : { Case{ 1, 1000, 48000.0, 1000 }, Case{ 2, 100000, 48000.0, 512 }, Case{ 3, 500, 22050.7, 7 },
                           Case{ 4, 70000, 44100.0, 4095 }, Case{ 5, 900, 96000.0, 64 }, Case{ 6, 50000, 48000.0, 333 },
                           Case{ 7, 100, 8000.0, 1 }, Case{ 8, 40000, 192000.0, 1024 }, Case{ 10, 30000, 48000.0, 777 },
                           Case{ 18, 60000, 48000.0, 512 }, Case{ 2, 0, 48000.0, 1 } })
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, " << c.frames << " frames");
        TearDown();
        SetUp();
        const auto audio = distinctAudio (c.channels, c.frames);
        vk::cli::FloatWavWriter writer (fd, c.rate, c.channels, (std::uint64_t) c.frames);
        ASSERT_TRUE (writer.start());
        std::vector<const float*> pointers ((size_t) c.channels);
        for (int first = 0; first < c.frames; first += c.piece)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                pointers[(size_t) ch] = audio.getReadPointer (ch, first);
            ASSERT_TRUE (writer.write (pointers.data(), std::min (c.piece, c.frames - first)));
        }
        ASSERT_TRUE (writer.finish());
        float magnitude = 0.0f;
        for (int ch = 0; ch < c.channels; ++ch)
            magnitude = std::max (magnitude, audio.getMagnitude (ch, 0, c.frames));
        // Exact equality is right here, as a peak is one of the samples with its sign dropped, not
        // a rounded sum.
        EXPECT_EQ (writer.peak(), magnitude);
        const auto expected = juceWav (audio, c.rate);
        const auto actual = written();
        ASSERT_EQ (actual.getSize(), expected.getSize());
        EXPECT_TRUE (actual.matches (expected.getData(), expected.getSize()));
    }
}

TEST_F (WavFileWriter, ThePeakIsTheLargestMagnitudeAndNaNOnceAnySampleIsNotFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float odd;  // a sample of the second channel, in the second of two pieces
        float peak; // NaN: expected NaN
    };
    // With 0.25 the peak must come from the -0.5 in the first piece, so it has to survive the
    // second write; with -0.75 the second piece has to raise it.
    for (const auto& c : { Case{ -0.75f, 0.75f }, Case{ 0.25f, 0.5f }, Case{ -3.0e38f, 3.0e38f }, Case{ inf, nan },
                           Case{ -inf, nan }, Case{ nan, nan }, Case{ -nan, nan } })
    {
        SCOPED_TRACE (testing::Message() << "odd sample " << c.odd);
        TearDown();
        SetUp();
        juce::AudioBuffer<float> audio (2, 64);
        audio.clear();
        audio.setSample (0, 3, -0.5f);
        // Frame 40 is index 8 of the second piece, which starts at frame 32.
        audio.setSample (1, 40, c.odd);
        vk::cli::FloatWavWriter writer (fd, 48000.0, 2, 64);
        ASSERT_TRUE (writer.start());
        ASSERT_TRUE (writer.write (audio.getArrayOfReadPointers(), 32));
        const float* const rest[] = { audio.getReadPointer (0, 32), audio.getReadPointer (1, 32) };
        ASSERT_TRUE (writer.write (rest, 32));
        ASSERT_TRUE (writer.finish());
        // NaN never equals itself, so EXPECT_EQ could not confirm it.
        if (std::isnan (c.peak))
            EXPECT_TRUE (std::isnan (writer.peak())) << writer.peak();
        else
            EXPECT_EQ (writer.peak(), c.peak);
    }
}

TEST_F (WavFileWriter, TheAnnouncedLengthIsHeld)
{
    const auto audio = distinctAudio (2, 100);
    {
        vk::cli::FloatWavWriter shortOne (fd, 48000.0, 2, 200);
        ASSERT_TRUE (shortOne.start());
        ASSERT_TRUE (shortOne.write (audio.getArrayOfReadPointers(), 100));
        EXPECT_FALSE (shortOne.finish()); // a header that promises more than the file holds
    }
    // This writer goes on in the same file behind the first one's bytes, which does no harm as
    // only the return values are checked.
    vk::cli::FloatWavWriter longOne (fd, 48000.0, 2, 150);
    ASSERT_TRUE (longOne.start());
    ASSERT_TRUE (longOne.write (audio.getArrayOfReadPointers(), 100));
    // 100 frames are in and 50 remain of the announced 150, so another 100 are refused, and finish
    // fails as well.
    EXPECT_FALSE (longOne.write (audio.getArrayOfReadPointers(), 100));
    EXPECT_FALSE (longOne.finish());
}

TEST_F (WavFileWriter, AWriteThatFailsIsReported)
{
    const int full = ::open ("/dev/full", O_WRONLY);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full here";
    const auto audio = distinctAudio (2, 1000);
    vk::cli::FloatWavWriter writer (full, 48000.0, 2, 1000);
    // Any of the three steps may be the one that reports the full device, since a writer that
    // collects blocks may not touch it before finish.
    EXPECT_FALSE (writer.start() && writer.write (audio.getArrayOfReadPointers(), 1000) && writer.finish());
    ::close (full);
}

TEST_F (WavFileWriter, PastFourGibibytesTheHeaderIsRf64)
{
    // Nine stereo buses for an hour at 768 kHz: far past what a RIFF size field holds.
    const std::uint64_t frames = 3600ull * 768000ull;
    // 2,764,800,000 frames of 72 bytes are 199,065,600,000 bytes, while a 32-bit size ends at
    // 4,294,967,295.
    const auto header = vk::cli::floatWavHeader (768000.0, 18, frames);
    EXPECT_EQ (header.size(), 104u);
    EXPECT_EQ (std::string (header.begin(), header.begin() + 4), "RF64");
    // Only the header goes to disk, so the length read back below comes from its fields and not
    // from audio data.
    ASSERT_TRUE (vk::writeAll (fd, header.data(), header.size()));
    ::close (fd);
    // Keeps TearDown from closing the descriptor a second time.
    fd = -1;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (juce::File (path)), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 18u);
    EXPECT_EQ (reader->sampleRate, 768000.0);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ ((std::uint64_t) reader->lengthInSamples, frames);
}

} // namespace
