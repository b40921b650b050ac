// Block processing: hit timing, MIDI handling, screen hits, routing, gain, published values, the clock,
// and the odd things hosts do with block sizes and rates.
#include "Parameters.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using vktest::firstSound;

class Block : public testing::Test
{
protected:
    Block()
    {
        processor.loadKit (vktest::synthKit ("Four", "four", 4));
        processor.prepareToPlay (48000.0, 512);
    }

    juce::AudioBuffer<float> block (juce::MidiBuffer midi, int samples = 512)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        processor.processBlock (buffer, midi);
        return buffer;
    }

    // Where the sound of this block's events starts, looking into the following block as well; -1 for none.
    int onset (juce::MidiBuffer midi)
    {
        const int first = firstSound (block (midi));
        if (first >= 0)
            return first;
        const int next = firstSound (block ({}));
        return next >= 0 ? 512 + next : -1;
    }

    // The engine's own delay from a note-on to its first audible sample, measured on a fresh voice.
    int engineDelay()
    {
        processor.prepareToPlay (48000.0, 512);
        block ({});
        const int delay = onset (notes ({ { 36, 0 } }));
        processor.prepareToPlay (48000.0, 512);
        return delay;
    }

    static juce::MidiBuffer notes (std::initializer_list<std::pair<int, int>> noteAtOffset, int velocity = 100)
    {
        juce::MidiBuffer midi;
        for (const auto& [note, offset] : noteAtOffset)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), offset);
        return midi;
    }

    vktest::TestFolders folders;
    VortakiProcessor processor;
};

TEST_F (Block, NoteOnsStartAtTheirOffsetClampedIntoTheBlock)
{
    const struct
    {
        int position, expectedStart;
    } rows[] = { { 0, 0 }, { 100, 100 }, { 511, 511 }, { 600, 511 }, { -5, 0 } };
    const int delay = engineDelay();
    ASSERT_GE (delay, 0);
    ASSERT_LT (delay, 8);
    for (const auto& row : rows)
    {
        processor.prepareToPlay (48000.0, 512); // silences what the last row left sounding
        block ({});
        EXPECT_EQ (onset (notes ({ { 36, row.position } })), row.expectedStart + delay)
            << "note-on at " << row.position;
    }
}

// What a MIDI source (the standalone's JACK MIDI input) adds to the next block, once, and the block size asked.
juce::MidiBuffer sourceEvents;
int sourceAsked = -1;
void testSource (juce::MidiBuffer& into, int numSamples, size_t) noexcept
{
    into.addEvents (sourceEvents, 0, numSamples, 0);
    sourceEvents.clear();
    sourceAsked = numSamples;
}

// A source's events play at their offsets, with the host's and in the same block, and a block without them
// plays the host's alone.
TEST_F (Block, MidiSourceEventsPlayAtTheirOffsetsBesideTheHosts)
{
    const struct
    {
        std::initializer_list<std::pair<int, int>> fromSource, fromHost;
        int expectedStart, voices;
    } rows[] = {
        { { { 36, 100 } }, {}, 100, 1 },
        { {}, { { 36, 50 } }, 50, 1 },
        { { { 37, 300 } }, { { 36, 20 } }, 20, 2 },
        { { { 36, 7 }, { 37, 511 } }, { { 38, 200 } }, 7, 3 },
    };
    const int delay = engineDelay();
    VortakiProcessor::setMidiSource (testSource);
    for (const auto& row : rows)
    {
        processor.prepareToPlay (48000.0, 512);
        block ({});
        sourceEvents = notes (row.fromSource);
        EXPECT_EQ (firstSound (block (notes (row.fromHost))), row.expectedStart + delay);
        EXPECT_EQ (processor.voiceCount.load(), row.voices);
        EXPECT_EQ (sourceAsked, 512);
    }
    VortakiProcessor::setMidiSource (nullptr);
}

TEST_F (Block, OnlyNoteOnsWithVelocityStartSound)
{
    block ({});
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 0), 10);
    midi.addEvent (juce::MidiMessage::noteOff (1, 37, (juce::uint8) 64), 20);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 30);
    midi.addEvent (juce::MidiMessage::noteOn (1, 100, (juce::uint8) 100), 40); // no pad plays note 100
    EXPECT_EQ (onset (midi), -1);
    EXPECT_EQ (processor.voiceCount.load(), 0);

    // A note-off does not stop a hit.
    block (notes ({ { 36, 0 } }));
    const auto voices = processor.voiceCount.load();
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 36, (juce::uint8) 64), 0);
    block (off);
    EXPECT_EQ (processor.voiceCount.load(), voices);
}

TEST_F (Block, AllNotesOffAndAllSoundOffSilenceAtTheirOffsetOnAnyChannel)
{
    for (const auto& [controller, channel] : { std::pair{ 123, 1 }, std::pair{ 120, 16 } })
    {
        processor.prepareToPlay (48000.0, 512);
        block (notes ({ { 36, 0 }, { 37, 0 } }));
        ASSERT_GT (processor.voiceCount.load(), 0);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, 0), 200);
        const auto out = block (midi);
        EXPECT_EQ (processor.voiceCount.load(), 0) << "CC " << controller;
        EXPECT_GT (out.getMagnitude (0, 200), 0.0f);
        EXPECT_EQ (out.getMagnitude (200, 312), 0.0f) << "CC " << controller;
    }
}

// Events at one offset apply in their MIDI order, however many share it: an all-notes-off silences what
// came before it and nothing after it. Dozens of equal offsets are what an unstable sort reorders.
TEST_F (Block, SameOffsetEventsKeepTheirMidiOrder)
{
    const struct
    {
        int before, after; // note-ons of pad 1 before the all-notes-off, of pad 2 after it
    } rows[] = { { 40, 1 }, { 40, 0 }, { 1, 40 }, { 100, 60 }, { 0, 20 }, { 150, 40 } };
    for (const auto& row : rows)
        for (const int offset : { 0, 300 })
        {
            processor.prepareToPlay (48000.0, 512);
            block ({});
            juce::MidiBuffer midi;
            for (int i = 0; i < row.before; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, 36, (juce::uint8) 100), offset);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), offset);
            for (int i = 0; i < row.after; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1, 37, (juce::uint8) 100), offset);
            processor.triggerPad (2, 1.0f); // a screen hit: offset 0, after every MIDI event there
            block (midi);
            const auto what = std::to_string (row.before) + " before, " + std::to_string (row.after)
                              + " after, at offset " + std::to_string (offset);
            EXPECT_EQ (processor.hitLevels[0].load(), 0.0f) << what;
            EXPECT_EQ (processor.hitLevels[1].load() > 0.0f, row.after > 0) << what;
            EXPECT_EQ (processor.hitLevels[2].load() > 0.0f, offset == 0) << what;
        }
}

TEST_F (Block, ScreenHitsPlayAtTheStartOfTheNextBlockAndUnknownPadsAreDropped)
{
    const int delay = engineDelay();
    block ({});
    processor.triggerPad (4, 1.0f); // the kit has four pads
    processor.triggerPad (-1, 1.0f);
    EXPECT_EQ (onset ({}), -1);
    processor.triggerPad (3, 0.8f);
    EXPECT_EQ (onset ({}), delay);
    EXPECT_EQ (processor.voiceCount.load(), 1);
}

// The queue holds 63 hits: the 64th is dropped. Unknown pads fill it without sounding.
TEST_F (Block, TheScreenQueueHoldsSixtyThreeHits)
{
    for (const auto& [fillers, sounds] : { std::pair{ 62, true }, std::pair{ 63, false } })
    {
        processor.prepareToPlay (48000.0, 512);
        block ({});
        for (int i = 0; i < fillers; ++i)
            processor.triggerPad (7, 1.0f);
        processor.triggerPad (0, 1.0f);
        EXPECT_EQ (onset ({}) >= 0, sounds) << fillers << " hits queued before";
    }
}

// At most 192 hits a block, MIDI first: the rest is ignored, and queued screen hits are consumed anyway.
TEST_F (Block, AtMostOneHundredNinetyTwoHitsPerBlock)
{
    for (const auto& [fillers, sounds] : { std::pair{ 191, true }, std::pair{ 192, false } })
    {
        processor.prepareToPlay (48000.0, 512);
        block ({});
        juce::MidiBuffer midi;
        for (int i = 0; i < fillers; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 100, (juce::uint8) 100), 0);
        processor.triggerPad (1, 1.0f);
        EXPECT_EQ (onset (midi) >= 0, sounds) << fillers << " MIDI hits before";
        EXPECT_EQ (onset ({}) == -1, !sounds) << "the screen hit left over is gone";
    }
}

TEST_F (Block, PadsRouteToEnabledBusesAndFallBackToMain)
{
    auto layout = processor.getBusesLayout();
    layout.outputBuses.getReference (2) = juce::AudioChannelSet::stereo(); // Out 3 on, Out 2 off
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (48000.0, 512);
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 4);

    const struct
    {
        int bus; // the pad's output choice
        bool onMain, onOut3;
    } rows[] = { { 0, true, false }, { 2, false, true }, { 1, true, false }, { 8, true, false } };
    for (const auto& row : rows)
    {
        processor.prepareToPlay (48000.0, 512);
        auto* out = processor.parameters.getParameter ("pad1_out");
        out->setValueNotifyingHost (out->convertTo0to1 ((float) row.bus));
        juce::AudioBuffer<float> buffer (4, 512);
        auto midi = notes ({ { 36, 0 } });
        processor.processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, 0, 512) > 0.0f, row.onMain) << "output " << row.bus;
        EXPECT_EQ (buffer.getMagnitude (2, 0, 512) > 0.0f, row.onOut3) << "output " << row.bus;
    }
}

TEST_F (Block, ALayoutChangeReachesTheNextBlockWithoutAPrepare)
{
    // Out 2 on, then Out 3 in its place: the same four channels, so only the new layout itself can say
    // that a pad sent to Out 3 now has channels of its own.
    auto layout = processor.getBusesLayout();
    layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (48000.0, 512);
    layout.outputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    layout.outputBuses.getReference (2) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 4);

    auto* out = processor.parameters.getParameter ("pad1_out");
    out->setValueNotifyingHost (out->convertTo0to1 (2.0f));
    juce::AudioBuffer<float> buffer (4, 512);
    auto midi = notes ({ { 36, 0 } });
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_GT (buffer.getMagnitude (2, 0, 512), 0.0f);
}

TEST_F (Block, MasterGainScalesTheOutput)
{
    const auto render = [] (float masterDb)
    {
        VortakiProcessor p;
        p.loadKit (vktest::synthKit ("Four", "four", 4));
        p.prepareToPlay (48000.0, 512);
        auto* master = p.parameters.getParameter ("master");
        master->setValueNotifyingHost (master->convertTo0to1 (masterDb));
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi = notes ({ { 36, 0 } });
        p.processBlock (buffer, midi);
        return buffer.getMagnitude (0, 512);
    };
    const float at0 = render (0.0f);
    ASSERT_GT (at0, 0.0f);
    EXPECT_NEAR (render (-24.0f) / at0, std::pow (10.0f, -1.2f), 1.0e-4f);
    EXPECT_NEAR (render (6.0f) / at0, std::pow (10.0f, 0.3f), 1.0e-4f);
}

TEST_F (Block, ControlsChangedBetweenBlocksPlayFromTheNextBlock)
{
    // A hit after a change, on each route a change takes, sounds like the same hit on a processor that
    // had the values all along; a level and an LFO stand for the other copied values.
    const auto set = [] (VortakiProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    };
    const auto change = [&] (VortakiProcessor& p)
    {
        set (p, "pad1_tune", 7.0f);
        set (p, "pad1_level", 0.5f);
        set (p, vk::lfoId (0, 0, 0).toRawUTF8(), 1.0f); // LFO 1 moves TUNE
        set (p, vk::lfoId (0, 0, 3).toRawUTF8(), 0.5f);
    };
    const auto hit = [] (VortakiProcessor& p)
    {
        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> out (2, 2048);
        for (int b = 0; b < 4; ++b)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, 512 * b, buffer, c, 0, 512);
        }
        return out;
    };
    const auto same = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < a.getNumSamples(); ++n)
                if (a.getSample (c, n) != b.getSample (c, n))
                    return false;
        return true;
    };
    const auto kit = vktest::synthKit ("Four", "four", 4);

    VortakiProcessor allAlong, plain, byHost, byState;
    change (allAlong);
    for (auto* p : { &allAlong, &plain, &byHost, &byState })
    {
        p->loadKit (kit);
        hit (*p);
    }
    juce::MemoryBlock state;
    allAlong.getStateInformation (state);
    change (byHost);
    byState.setStateInformation (state.getData(), (int) state.getSize());

    const auto expected = hit (allAlong);
    EXPECT_FALSE (same (hit (plain), expected)); // the change is audible
    EXPECT_TRUE (same (hit (byHost), expected));
    EXPECT_TRUE (same (hit (byState), expected));
}

TEST_F (Block, ThePeakKeepsTheLargestValueUntilTaken)
{
    block (notes ({ { 36, 0 }, { 37, 0 } }, 127));
    const float loud = processor.outputPeak.load();
    EXPECT_GT (loud, 0.0f);
    for (int i = 0; i < 200; ++i)
        block ({});
    EXPECT_FLOAT_EQ (processor.outputPeak.load(), loud);
    processor.outputPeak.exchange (0.0f);
    block ({});
    EXPECT_LT (processor.outputPeak.load(), loud);
    EXPECT_EQ (processor.hitLevels[3].load(), 0.0f);
}

class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

// The beat published for a block is where the clock stood at its start; 512 samples at 48 kHz are
// 512 / 48000 * bpm / 60 beats.
TEST_F (Block, TheBeatClockFollowsTheHostOrRunsAtNinetyFour)
{
    const double perBlockAt = 512.0 / 48000.0 / 60.0;
    FakePlayHead head;
    const auto positionWith = [] (std::optional<double> bpm, bool playing, std::optional<double> ppq)
    {
        juce::AudioPlayHead::PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        info.setIsPlaying (playing);
        if (ppq)
            info.setPpqPosition (*ppq);
        return info;
    };
    const struct
    {
        const char* what;
        bool hasHead;
        std::optional<juce::AudioPlayHead::PositionInfo> position;
        double expectedStep; // beats per block, when the clock runs free
        std::optional<double> expectedBeat;
    } rows[] = {
        { "no play head", false, {}, 94.0 * perBlockAt, {} },
        { "a play head without a position", true, {}, 94.0 * perBlockAt, {} },
        { "a position without a tempo", true, positionWith ({}, true, 3.0), 94.0 * perBlockAt, {} },
        { "stopped at 140", true, positionWith (140.0, false, 8.0), 140.0 * perBlockAt, {} },
        { "tempo 0", true, positionWith (0.0, false, {}), 0.0, {} },
        { "playing at 120 from beat 8", true, positionWith (120.0, true, 8.0), 0.0, 8.0 },
    };
    for (const auto& row : rows)
    {
        VortakiProcessor p;
        p.prepareToPlay (48000.0, 512);
        if (row.position)
            head.position = *row.position;
        else
            head.position = {};
        p.setPlayHead (row.hasHead ? &head : nullptr);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        const double first = p.beatPosition.load();
        p.processBlock (buffer, midi);
        const double second = p.beatPosition.load();
        if (row.expectedBeat)
        {
            EXPECT_DOUBLE_EQ (first, *row.expectedBeat) << row.what;
            EXPECT_DOUBLE_EQ (second, *row.expectedBeat) << row.what;
        }
        else
            EXPECT_NEAR (second - first, row.expectedStep, 1.0e-12) << row.what;
    }
}

// Hosts pass empty blocks, change the size every call, skip prepareToPlay, prepare twice or change the
// rate without releasing: the output stays finite and hits still land.
TEST_F (Block, ZeroSampleBlocksApplyTheirHitsAndWriteNothing)
{
    const int delay = engineDelay();
    juce::AudioBuffer<float> empty (2, 0);
    auto midi = notes ({ { 36, 0 }, { 37, 5 } });
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.voiceCount.load(), 2);
    EXPECT_EQ (firstSound (block ({})), delay);

    juce::AudioBuffer<float> noChannels (0, 64);
    processor.processBlock (noChannels, midi);
}

TEST_F (Block, VaryingBlockSizesRatesAndPreparationsGiveCleanSound)
{
    const int sizes[] = { 1, 7, 64, 333, 512, 1024, 4096, 0, 2, 4095, 17 };
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        VortakiProcessor p; // not prepared before its first block
        p.loadKit (vktest::synthKit ("Four", "four", 4, 3.0));
        juce::AudioBuffer<float> buffer (2, 4096);
        for (int round = 0; round < 3; ++round)
        {
            if (round > 0)
                p.prepareToPlay (rate, 4096); // twice, and a new rate without releasing
            for (size_t i = 0; i < std::size (sizes); ++i)
            {
                buffer.setSize (2, sizes[i], false, false, true);
                auto midi = notes ({ { 36 + (int) (i % 4), sizes[i] / 2 } });
                p.processBlock (buffer, midi);
                ASSERT_TRUE (vktest::allClean (buffer)) << rate << " Hz, block " << sizes[i];
            }
        }
        EXPECT_GT (p.outputPeak.load(), 0.0f) << rate;
        EXPECT_LT (p.outputPeak.load(), 8.0f) << rate;
    }
}

// The same hits land on the same samples whatever the block size.
TEST_F (Block, HitTimingDoesNotDependOnTheBlockSize)
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 1000);
    std::vector<int> starts;
    for (const int size : { 1, 31, 256, 1000, 4096 })
    {
        VortakiProcessor p;
        p.loadKit (vktest::synthKit ("Four", "four", 4));
        p.prepareToPlay (48000.0, size);
        vktest::BlockRunner runner (p);
        const auto out = runner.run (8192, size, midi);
        starts.push_back (firstSound (out));
        EXPECT_TRUE (vktest::allClean (out));
    }
    EXPECT_GE (starts[0], 1000);
    EXPECT_LT (starts[0], 1008);
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_EQ (starts[i], starts[0]) << i;
}

} // namespace
