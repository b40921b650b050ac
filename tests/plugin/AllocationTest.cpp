// The audio thread's promise, measured: processBlock never allocates or frees. This binary replaces
// malloc and friends with counting versions that forward to glibc's own; the count runs only while the
// calling thread is inside processBlock, called directly (the plug-in wrappers add locks of their own).
#include "Parameters.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

extern "C"
{
    void* __libc_malloc (size_t);
    void __libc_free (void*);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
}

namespace
{

__attribute__ ((tls_model ("initial-exec"))) thread_local bool insideBlock = false;
std::atomic<long> allocations{ 0 };
std::atomic<long> frees{ 0 };

inline void countAllocation()
{
    if (insideBlock)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

} // namespace

extern "C"
{
    void* malloc (size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void free (void* p)
    {
        if (insideBlock && p != nullptr)
            frees.fetch_add (1, std::memory_order_relaxed);
        __libc_free (p);
    }

    void* calloc (size_t n, size_t size)
    {
        countAllocation();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t size)
    {
        countAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        countAllocation();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : 12; // ENOMEM
    }
}

namespace
{

TEST (AudioThread, TheCountersSeeAnAllocationInsideTheFlaggedRegion)
{
    // Called through volatile pointers, so the compiler cannot drop the pair.
    void* (*volatile allocate) (size_t) = &malloc;
    void (*volatile release) (void*) = &free;
    insideBlock = true;
    release (allocate (64));
    insideBlock = false;
    EXPECT_EQ (allocations.exchange (0), 1);
    EXPECT_EQ (frees.exchange (0), 1);
}

TEST (AudioThread, ProcessBlockNeverAllocatesOrFrees)
{
    vktest::TestFolders folders;
    const auto sampled = folders.library.getChildFile ("Sampled");
    vktest::writeSampleKit (sampled, "Sampled", "s-1");

    VortakiProcessor processor;
    auto layout = processor.getBusesLayout();
    for (auto& bus : layout.outputBuses)
        bus = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor.setBusesLayout (layout));

    // LFOs on every pad, pads spread over all nine buses, some alien.
    const auto set = [&] (const juce::String& id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    };
    for (int pad = 0; pad < vk::kMaxPads; ++pad)
    {
        set (vk::lfoId (pad, 0, 0), (float) (1 + pad));
        set (vk::lfoId (pad, 1, 0), 10.0f);
        set (vk::lfoId (pad, 1, 2), 5.0f);
        set (vk::outputId (pad), (float) (pad + 1));
    }
    set ("alien", 0.4f);
    // Sixteen controllers bound, moved in every block, and learning under way now and then (below).
    for (int c = 0; c < 16; ++c)
        ASSERT_TRUE (processor.midiLearn().add ({ c % 3, 1 + c, vk::controlId (c % 8, c / 8 + 2) }));

    constexpr int kBlock = 64;
    constexpr int kBlocks = 100000;
    processor.prepareToPlay (48000.0, kBlock);
    juce::AudioBuffer<float> buffer (18, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    // Kits change hands from another thread all the while, with and without samples.
    std::atomic<bool> done{ false };
    std::thread installer (
        [&]
        {
            for (int i = 0; !done.load(); ++i)
            {
                if (i % 2 == 0)
                    processor.loadKitFolder (sampled);
                else
                    processor.loadKit (vktest::synthKit ("Kit " + std::to_string (i), {}, 8));
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });

    const int notes[] = { 36, 37, 38, 39, 40, 41, 42, 43 };
    for (int b = 0; b < kBlocks; ++b)
    {
        midi.clear();
        if (b % 3 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, notes[b % 8], (juce::uint8) (20 + b % 100)), b % kBlock);
        if (b % 7 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (2, notes[(b / 7) % 8], (juce::uint8) 127), 0);
        if (b % 997 == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), kBlock / 2);
        if (b % 1499 == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (3, 120, 0), kBlock - 1);
        if (b % 1201 == 0)
        {
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 0, 0), 0);
            midi.addEvent (juce::MidiMessage::programChange (10, b % 3), 1);
        }
        if (b % 5 == 0)
            processor.triggerPad (b % 8, 0.9f);
        for (int c = 0; c < 16; ++c)
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + c % 2, 1 + c, (b + c) % 128), (c * 5) % kBlock);
        if (b % 2003 == 0)
            processor.midiLearn().learn (vk::lfoId (b % 8, 1, 3), b % 2 == 0);
        if (b % 3001 == 0)
            processor.midiLearn().learnNote (b % 8);
        if (b % 4001 == 0)
            processor.midiLearn().resetNote ((b / 4001) % 8);

        insideBlock = true;
        processor.processBlock (buffer, midi);
        if (b % 1201 == 600) // as a host that chooses programs on the audio thread
            processor.setCurrentProgram ((b / 1201) % processor.getNumPrograms());
        insideBlock = false;
    }
    done = true;
    installer.join();

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
    EXPECT_GT (processor.outputPeak.load(), 0.0f);
}

// A source of MIDI beside the host's (the standalone's JACK MIDI input) that fills the room it is given.
void fillingSource (juce::MidiBuffer& into, int numSamples, size_t room) noexcept
{
    const juce::uint8 note[] = { 0x90, 36, 100 };
    for (size_t used = (size_t) into.data.size(); used + 9 <= room; used += 9)
        into.addEvent (note, 3, (int) (used / 9) % numSamples);
}

// Merging a source's events with the host's stays in the room reserved for them, however many either has.
TEST (AudioThread, MergingASourcesMidiNeverAllocates)
{
    vktest::TestFolders folders;
    VortakiProcessor processor;
    processor.loadKit (vktest::synthKit ("Kit", {}, 4));
    constexpr int kBlock = 64;
    processor.prepareToPlay (48000.0, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer few, many;
    few.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 90), 3);
    for (int i = 0; i < 4000; ++i) // more than the room
        many.addEvent (juce::MidiMessage::controllerEvent (1, 7, i % 128), i % kBlock);

    VortakiProcessor::setMidiSource (fillingSource);
    for (int b = 0; b < 200; ++b)
    {
        insideBlock = true;
        processor.processBlock (buffer, b % 2 == 0 ? few : many);
        insideBlock = false;
    }
    VortakiProcessor::setMidiSource (nullptr);

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
    EXPECT_GT (processor.voiceCount.load(), 0);
}

} // namespace
