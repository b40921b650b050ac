// The audio thread's promise, checked by the RealtimeSanitizer when this binary is built with
// -fsanitize=realtime (`make test-rtsan`): every block goes through a nonblocking function, so any
// allocation, free, lock or wait inside processBlock stops the program with its stack. In other builds it
// runs the same blocks as a plain test. VORTAKI_RTSAN_BLOCKS sets the number of blocks.
#include "Parameters.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

namespace
{

int blocksFromEnvironment (int fallback)
{
    const char* value = std::getenv ("VORTAKI_RTSAN_BLOCKS");
    const int n = value != nullptr ? std::atoi (value) : 0;
    return n > 0 ? n : fallback;
}

// The one place the harness enters the real-time context: the host's call into the processor.
void renderBlock (VortakiProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) VK_NONBLOCKING
{
    p.processBlock (buffer, midi);
}

// Some hosts ask for and choose programs on the audio thread.
void chooseProgram (VortakiProcessor& p, int index) VK_NONBLOCKING
{
    if (p.getCurrentProgram() != index && index < p.getNumPrograms())
        p.setCurrentProgram (index);
}

void setParameter (VortakiProcessor& p, const juce::String& id, float normalised)
{
    p.parameters.getParameter (id)->setValueNotifyingHost (normalised);
}

} // namespace

// Block sizes from 0 to 4096 (each once per 4097 blocks, in a scrambled order), MIDI notes and all-notes-off,
// screen hits, every LFO shape and every bus, the alien effect, a sample kit and synthesised kits installed
// from another thread while the blocks run, and the parameters moved by a third.
TEST (Realtime, BlocksNeverBlock)
{
    const int blocks = blocksFromEnvironment (3000);
    constexpr int kMaxBlock = 4096;

    vktest::TestFolders folders;
    const auto sampled = folders.library.getChildFile ("Sampled");
    vktest::writeSampleKit (sampled, "Sampled", "s-1");
    VortakiProcessor p (false);
    p.prepareToPlay (48000.0, kMaxBlock);
    auto layout = p.getBusesLayout();
    for (auto& bus : layout.outputBuses)
        bus = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (p.setBusesLayout (layout));
    const int channels = 2 * layout.outputBuses.size();

    const std::string synth = vktest::synthKit ("Synth", "synth", 8, 0.3);
    const std::string small = vktest::synthKit ("Small", "small", 3, 0.05);
    ASSERT_TRUE (p.loadKit (small));
    // The alien effect, kit-wide and on every pad (the last of the pad controls).
    setParameter (p, "alien", 0.8f);
    // Sixteen controllers bound to controls; the blocks move them, and learn more now and then.
    for (int c = 0; c < 16; ++c)
        ASSERT_TRUE (p.midiLearn().add ({ c % 2, 1 + c, vk::controlId (c % 8, c / 8) }));

    std::atomic<bool> done{ false };
    std::atomic<int> installs{ 0 };
    std::thread installer (
        [&]
        {
            const auto parsedSynth = vk::parseKit (synth);
            for (int i = 0; !done.load(); ++i)
            {
                if (i % 3 == 0)
                    p.loadKitFolder (sampled);
                else if (i % 3 == 1)
                    p.install (parsedSynth, synth);
                else
                    p.loadKit (small);
                installs.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    std::thread mover (
        [&]
        {
            std::mt19937 random (7);
            auto& all = p.getParameters();
            while (!done.load())
            {
                for (auto* parameter : all)
                    parameter->setValueNotifyingHost ((float) (random() % 1001) / 1000.0f);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    std::thread screen (
        [&]
        {
            for (int i = 0; !done.load(); ++i)
            {
                p.triggerPad (i % vk::kMaxPads, 0.9f);
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });

    juce::AudioBuffer<float> buffer (channels, kMaxBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    std::mt19937 random (1);
    int dirty = 0;
    for (int b = 0; b < blocks; ++b)
    {
        // Every 4097 blocks, each pad's first LFO steps to the next shape and the pads move to other buses;
        // the mover thread scrambles everything in between.
        if (b % 4097 == 0)
        {
            const int round = b / 4097;
            for (int pad = 0; pad < vk::kMaxPads; ++pad)
            {
                setParameter (p, vk::lfoId (pad, 0, 0), 0.1f * (float) (1 + pad % 9));
                setParameter (p, vk::lfoId (pad, 0, 2),
                              (float) ((pad + round) % vk::kNumLfoShapes) / (float) (vk::kNumLfoShapes - 1));
                setParameter (p, vk::outputId (pad), (float) ((pad + round) % 9) / 8.0f);
                setParameter (p, vk::controlId (pad, vk::kNumControls - 1), 0.7f);
            }
        }
        const int size = (int) (((int64_t) b * 1031) % (kMaxBlock + 1));
        buffer.setSize (channels, size, false, false, true);
        midi.clear();
        for (int n = (int) (random() % 5); n > 0; --n)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (int) (random() % 8), (juce::uint8) (1 + random() % 127)),
                           size > 0 ? (int) (random() % (unsigned) size) : 0);
        if (random() % 64 == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), size / 2);
        if (random() % 512 == 0)
        {
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 32, (int) (random() % 2)), 0);
            midi.addEvent (juce::MidiMessage::programChange (1 + (int) (random() % 16), (int) (random() % 4)), 0);
        }
        if (random() % 512 == 0)
            chooseProgram (p, (int) (random() % 3));
        for (int c = 0; c < 16; ++c)
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + (int) (random() % 2), 1 + (int) (random() % 40),
                                                               (int) (random() % 128)),
                           size > 0 ? (int) (random() % (unsigned) size) : 0);
        if (random() % 256 == 0)
            p.midiLearn().learn (vk::lfoId ((int) (random() % 8), 0, 3), random() % 2 == 0);
        if (random() % 256 == 0)
            p.midiLearn().learnNote ((int) (random() % 8));
        renderBlock (p, buffer, midi);
        if (!vktest::allClean (buffer))
            ++dirty;
    }
    done = true;
    for (auto* t : { &installer, &mover, &screen })
        t->join();

    EXPECT_EQ (dirty, 0);
    EXPECT_GT (installs.load(), 0);
    std::printf ("%d blocks of 0 to %d samples, %d kits installed meanwhile\n", blocks, kMaxBlock, installs.load());
}

// A source of MIDI beside the host's (the standalone's JACK MIDI input): a note each block, and a block now
// and then that fills the room it is given.
void noteSource (juce::MidiBuffer& into, int numSamples, size_t room) noexcept
{
    static int calls = 0;
    const juce::uint8 note[] = { 0x90, (juce::uint8) (36 + calls % 4), 100 };
    const size_t end = ++calls % 50 == 0 ? room : (size_t) into.data.size() + 9;
    for (size_t used = (size_t) into.data.size(); used + 9 <= end; used += 9)
        into.addEvent (note, 3, numSamples > 0 ? calls % numSamples : 0);
}

// The source's events merged with the host's, in blocks of every size up to 4096.
TEST (Realtime, MidiSourceBlocksNeverBlock)
{
    const int blocks = blocksFromEnvironment (3000);
    constexpr int kMaxBlock = 4096;
    vktest::TestFolders folders;
    VortakiProcessor p (false);
    p.prepareToPlay (48000.0, kMaxBlock);
    ASSERT_TRUE (p.loadKit (vktest::synthKit ("Small", "small", 4, 0.05)));
    juce::AudioBuffer<float> buffer (2, kMaxBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    VortakiProcessor::setMidiSource (noteSource);
    for (int b = 0; b < blocks; ++b)
    {
        const int size = (b * 1031) % (kMaxBlock + 1);
        buffer.setSize (2, size, false, false, true);
        midi.clear();
        if (b % 3 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 90), size / 2);
        renderBlock (p, buffer, midi);
    }
    VortakiProcessor::setMidiSource (nullptr);
    EXPECT_GT (p.voiceCount.load(), 0);
}

#if defined(__has_feature)
    #if __has_feature(realtime_sanitizer)
// The sanitizer is really watching: an allocation inside a nonblocking function ends the program.
void allocateInside (int size) VK_NONBLOCKING
{
    auto block = std::make_unique<float[]> ((size_t) size);
    block[0] = 1.0f;
}

TEST (Realtime, SanitizerStopsAnAllocation)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_DEATH (allocateInside (64), "RealtimeSanitizer");
}
    #endif
#endif
