// The processor under the conditions hosts and users create: every thread at once, block sizes and rates
// that change all the time, parameter values that are not numbers, many processors on one library.
// The counts of the threaded test come from the environment (VORTAKI_STRESS_BLOCKS, _KITS, _STATES) so
// that a long run can be asked for; the defaults keep it to seconds.
#include "LiveKits.h"
#include "Parameters.h"
#include "PluginTestSupport.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{

int countFromEnvironment (const char* name, int fallback)
{
    const char* value = std::getenv (name);
    const int n = value != nullptr ? std::atoi (value) : 0;
    return n > 0 ? n : fallback;
}

int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool eventually (const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (done())
            return true;
        juce::Thread::sleep (10);
    }
    return done();
}

void setParameter (VortakiProcessor& p, const juce::String& id, float normalised)
{
    p.parameters.getParameter (id)->setValueNotifyingHost (normalised);
}

juce::MidiBuffer someNotes (std::mt19937& random, int samples)
{
    juce::MidiBuffer midi;
    const int count = (int) (random() % 4);
    for (int i = 0; i < count; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (int) (random() % 8), (juce::uint8) (1 + random() % 127)),
                       samples > 0 ? (int) (random() % (unsigned) samples) : 0);
    if (random() % 50 == 0)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), samples / 2);
    return midi;
}

// The audio thread renders 64-sample blocks while one thread installs kits (with and without samples),
// one saves and restores the state, one moves all 154 parameters and the message thread queues pad hits
// and reads the kit's description. Every block stays finite, never more than three kits are alive (the
// one playing, the one waiting and the retired one), and afterwards the description, the saved text and
// the kit that plays agree.
TEST (Stress, EveryThreadAtOnce)
{
    const int blocks = countFromEnvironment ("VORTAKI_STRESS_BLOCKS", 20000);
    const int kits = countFromEnvironment ("VORTAKI_STRESS_KITS", 400);
    const int states = countFromEnvironment ("VORTAKI_STRESS_STATES", 100);

    vktest::TestFolders folders;
    const auto sampled = folders.library.getChildFile ("Sampled");
    vktest::writeSampleKit (sampled, "Sampled", "s-1");
    VortakiProcessor p;
    p.prepareToPlay (48000.0, 64);
    auto layout = p.getBusesLayout();
    for (auto& bus : layout.outputBuses)
        bus = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (p.setBusesLayout (layout));
    for (int pad = 0; pad < vk::kMaxPads; ++pad)
        setParameter (p, vk::lfoId (pad, 0, 0), 0.1f * (float) (1 + pad % 9));

    juce::MemoryBlock savedSynth;
    p.getStateInformation (savedSynth);

    ASSERT_GE (livekits::now(), 1) << "the processor's kit is counted";
    livekits::restart();

    std::atomic<int> busy{ 2 }; // the installer and the state thread
    std::atomic<bool> audioDone{ false };
    std::atomic<int> dirtyBlocks{ 0 };
    std::atomic<int> blocksRun{ 0 };

    std::thread audio (
        [&]
        {
            std::mt19937 random (1);
            juce::AudioBuffer<float> buffer (18, 64);
            for (int b = 0; b < blocks || busy.load() > 0; ++b)
            {
                auto midi = someNotes (random, 64);
                p.processBlock (buffer, midi);
                if (!vktest::allClean (buffer))
                    dirtyBlocks.fetch_add (1);
                blocksRun.fetch_add (1, std::memory_order_relaxed);
            }
            audioDone = true;
        });

    std::thread installer (
        [&]
        {
            const auto synth = vktest::synthKit ("Synth", "synth", 8);
            const auto parsed = vk::parseKit (synth);
            for (int i = 0; i < kits; ++i)
            {
                if (i % 2 == 0)
                    p.loadKitFolder (sampled);
                else
                    p.install (parsed, synth);
            }
            busy.fetch_sub (1);
        });

    std::thread stateThread (
        [&]
        {
            for (int i = 0; i < states; ++i)
            {
                juce::MemoryBlock state;
                p.getStateInformation (state);
                const auto& restore = i % 3 == 0 ? savedSynth : state;
                p.setStateInformation (restore.getData(), (int) restore.getSize());
            }
            busy.fetch_sub (1);
        });

    std::thread mover (
        [&]
        {
            std::mt19937 random (2);
            auto& all = p.getParameters();
            while (!audioDone.load())
                for (auto* parameter : all)
                    parameter->setValueNotifyingHost ((float) (random() % 1001) / 1000.0f);
        });

    // The message thread: hits from the screen and the description the editor polls.
    int reads = 0;
    while (!audioDone.load())
    {
        p.triggerPad (reads % 8, 0.8f);
        const auto info = p.kitInfo();
        EXPECT_EQ (info.padNames.size(), info.padSweeps.size());
        ++reads;
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    for (auto* t : { &audio, &installer, &stateThread, &mover })
        t->join();

    EXPECT_EQ (dirtyBlocks.load(), 0);
    EXPECT_GE (blocksRun.load(), blocks);
    RecordProperty ("most_kits_alive", livekits::most());
    EXPECT_LE (livekits::most(), 3);

    // Settled: the last install goes live once the retired kit is freed, and it is what the text says.
    juce::AudioBuffer<float> buffer (18, 64);
    juce::MidiBuffer none;
    ASSERT_TRUE (eventually (
        [&]
        {
            p.processBlock (buffer, none);
            return ProcessorProbe (p).pendingKit.load() == nullptr;
        }));
    const auto info = p.kitInfo();
    juce::File folder;
    std::string text;
    p.kitSource (folder, text);
    EXPECT_EQ (folder, info.folder);
    if (info.folder == juce::File())
        EXPECT_EQ (vk::parseKit (text).kit.name, info.name.toStdString());
    else
        EXPECT_EQ (info.name, "Sampled");
}

// Ten thousand installs while blocks run: the audio thread takes what it can, never waits, and the last
// kit installed is the one that plays in the end.
TEST (Stress, TenThousandInstallsWhileRendering)
{
    vktest::TestFolders folders;
    VortakiProcessor p;
    p.prepareToPlay (44100.0, 128);
    const std::string texts[] = { vktest::synthKit ("Even", "even", 8), vktest::synthKit ("Odd", "odd", 2) };
    const vk::ParseResult parsed[] = { vk::parseKit (texts[0]), vk::parseKit (texts[1]) };

    std::atomic<bool> done{ false };
    std::atomic<int> dirty{ 0 };
    std::thread audio (
        [&]
        {
            std::mt19937 random (3);
            juce::AudioBuffer<float> buffer (2, 128);
            while (!done.load())
            {
                auto midi = someNotes (random, 128);
                p.processBlock (buffer, midi);
                dirty += vktest::allClean (buffer) ? 0 : 1;
            }
        });
    constexpr int kInstalls = 10000;
    for (int i = 0; i < kInstalls; ++i)
        ASSERT_TRUE (p.install (parsed[i % 2], texts[i % 2]));
    ASSERT_TRUE (eventually ([&] { return ProcessorProbe (p).pendingKit.load() == nullptr; }));
    done = true;
    audio.join();

    EXPECT_EQ (dirty.load(), 0);
    EXPECT_EQ (p.kitInfo().name, "Odd");
    // Only the kit that went live sounds: its two pads, not the eight of the other kit.
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + 5, (juce::uint8) 100), 0);
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.voiceCount.load(), 0);
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 100), 0);
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.voiceCount.load(), 1);
}

// Block sizes from 1 to 8192 changing every block and rates from 8 kHz to 384 kHz, a first block before
// any prepareToPlay and new rates while in use: with a synthesised and a sample kit, every block finite
// and every rate audible.
TEST (Stress, BlockSizesAndRatesChangingAllTheTime)
{
    vktest::TestFolders folders;
    const auto sampled = folders.library.getChildFile ("Sampled");
    vktest::writeSampleKit (sampled, "Sampled", "s-1");
    const double rates[] = { 8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 96000.0, 192000.0, 384000.0 };

    for (const bool withSamples : { false, true })
    {
        VortakiProcessor p;
        ASSERT_TRUE (withSamples ? p.loadKitFolder (sampled) : p.loadKit (vktest::synthKit ("Synth", "s", 8, 1.0)));
        for (int pad = 0; pad < vk::kMaxPads; ++pad)
        {
            setParameter (p, vk::lfoId (pad, 0, 0), 0.1f * (float) (1 + pad % 9)); // an LFO on some control
            setParameter (p, vk::controlId (pad, vk::controlAlien), 0.6f);
        }
        std::mt19937 random (4);
        juce::AudioBuffer<float> buffer (2, 8192);
        for (int r = -1; r < (int) std::size (rates); ++r)
        {
            if (r >= 0)
                p.prepareToPlay (rates[r], 8192); // never released in between
            float loudest = 0.0f;
            for (int b = 0; b < 40; ++b)
            {
                const int size = 1 + (int) (random() % 8192);
                buffer.setSize (2, size, false, false, true);
                auto midi = someNotes (random, size);
                midi.addEvent (juce::MidiMessage::noteOn (1, withSamples ? 36 : 36 + b % 8, (juce::uint8) 100), 0);
                p.processBlock (buffer, midi);
                ASSERT_TRUE (vktest::allClean (buffer)) << (withSamples ? "samples" : "synth") << ", rate "
                                                        << (r >= 0 ? rates[r] : 0.0) << ", block " << size;
                loudest = std::max (loudest, buffer.getMagnitude (0, size));
            }
            EXPECT_GT (loudest, 0.0f) << (r >= 0 ? rates[r] : 0.0);
            EXPECT_LT (loudest, 16.0f) << (r >= 0 ? rates[r] : 0.0);
        }
    }
}

// A host (or a broken automation lane) may hand a parameter NaN or an infinity, through the parameter
// or straight into its raw value: the audio stays finite and nothing reads outside a table.
TEST (Stress, NonFiniteParameterValuesKeepTheOutputFinite)
{
    vktest::TestFolders folders;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (const float value : bad)
        for (const bool raw : { false, true })
        {
            VortakiProcessor p;
            p.loadKit (vktest::synthKit ("Synth", "s", 8, 1.0));
            p.prepareToPlay (48000.0, 256);
            for (auto* parameter : p.getParameters())
            {
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                ASSERT_NE (ranged, nullptr);
                if (raw)
                    p.parameters.getRawParameterValue (ranged->getParameterID())->store (value);
                else
                    ranged->setValueNotifyingHost (value);
            }
            juce::AudioBuffer<float> buffer (2, 256);
            for (int b = 0; b < 20; ++b)
            {
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + b % 8, (juce::uint8) 100), b);
                p.processBlock (buffer, midi);
                ASSERT_TRUE (vktest::allClean (buffer)) << value << (raw ? " raw" : " through the parameter");
            }
            EXPECT_TRUE (std::isfinite (p.outputPeak.load()));
        }
}

// Two and eight processors on one library and request folder, each rendering on its own thread: every
// one publishes its own instance file, all of them serve the shared request, and each its own.
TEST (Stress, ProcessorsSharingOneLibraryAndRequestFolder)
{
    for (const int count : { 2, 8 })
    {
        vktest::TestFolders folders;
        const auto shared = folders.library.getChildFile ("Shared");
        vktest::writeKit (shared, vktest::synthKit ("Shared", "shared"));
        std::vector<std::unique_ptr<VortakiProcessor>> processors;
        for (int i = 0; i < count; ++i)
        {
            processors.push_back (std::make_unique<VortakiProcessor>());
            processors.back()->prepareToPlay (48000.0, 256);
        }

        std::atomic<bool> done{ false };
        std::vector<std::thread> audio;
        for (auto& p : processors)
            audio.emplace_back (
                [&done, &p]
                {
                    juce::AudioBuffer<float> buffer (2, 256);
                    juce::MidiBuffer midi;
                    while (!done.load())
                    {
                        p->processBlock (buffer, midi);
                        std::this_thread::sleep_for (std::chrono::microseconds (200));
                    }
                });

        const auto writeRequest = [] (const juce::File& file, const juce::File& kit, int64_t seq)
        {
            file.getParentDirectory().createDirectory();
            auto* object = new juce::DynamicObject();
            object->setProperty ("load", kit.getFullPathName());
            object->setProperty ("seq", (juce::int64) seq);
            return file.replaceWithText (juce::JSON::toString (juce::var (object)));
        };
        const auto requests = folders.base.getChildFile ("requests");
        ASSERT_TRUE (writeRequest (requests.getChildFile ("all.json"), shared, nowNanoseconds()));
        for (auto& p : processors)
            EXPECT_TRUE (eventually ([&] { return p->kitInfo().name == "Shared"; })) << count;

        const auto own = folders.library.getChildFile ("Own");
        vktest::writeKit (own, vktest::synthKit ("Own", "own"));
        auto& last = *processors.back();
        ASSERT_TRUE (writeRequest (requests.getChildFile (last.getInstanceId() + ".json"), own, 1));
        EXPECT_TRUE (eventually ([&] { return last.kitInfo().name == "Own"; })) << count;

        juce::StringArray ids;
        for (auto& p : processors)
        {
            EXPECT_TRUE (eventually ([&] { return p->instanceFile().existsAsFile(); })) << count;
            ids.addIfNotAlreadyThere (p->getInstanceId());
            if (p.get() != &last)
            {
                EXPECT_EQ (p->kitInfo().name, "Shared");
            }
        }
        EXPECT_EQ (ids.size(), count);

        done = true;
        for (auto& t : audio)
            t.join();
        const auto instances = processors.front()->instancesFolder();
        processors.clear();
        EXPECT_EQ (instances.getNumberOfChildFiles (juce::File::findFiles, "*.json"), 0) << count;
    }
}

} // namespace
