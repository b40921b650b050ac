// Kits as the host's programs and as MIDI program changes: chosen on any thread, loaded by housekeeping.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace
{

using vktest::eventually;

// Captures what the processor writes to the standard error stream.
struct StderrCapture
{
    StderrCapture()
    {
        file = juce::File::createTempFile (".log");
        std::fflush (stderr);
        saved = dup (fileno (stderr));
        std::freopen (file.getFullPathName().toRawUTF8(), "w", stderr);
    }
    ~StderrCapture()
    {
        std::fflush (stderr);
        dup2 (saved, fileno (stderr));
        close (saved);
        file.deleteFile();
    }
    juce::String text() const
    {
        std::fflush (stderr);
        return file.loadFileAsString();
    }
    juce::File file;
    int saved = -1;
};

class Programs : public testing::Test
{
protected:
    // The listing: the built-in kit, then Alpha, Bravo and Charlie (a sample kit, kept by its folder).
    void SetUp() override
    {
        vktest::writeKit (folders.library.getChildFile ("alpha"), vktest::synthKit ("Alpha", "kit-alpha"));
        vktest::writeKit (folders.library.getChildFile ("bravo"), vktest::synthKit ("Bravo", "kit-bravo"));
        vktest::writeSampleKit (folders.library.getChildFile ("charlie"), "Charlie", "kit-charlie");
    }

    static juce::String playing (VortakiProcessor& p) { return p.kitInfo().name; }

    // Runs blocks, as a host does, until `name` plays or a generous limit passes.
    static bool plays (VortakiProcessor& p, const juce::String& name)
    {
        vktest::BlockRunner blocks (p);
        return eventually (
            [&]
            {
                blocks.run (64, 64);
                return playing (p) == name;
            });
    }

    static void sendMidi (VortakiProcessor& p, std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        int offset = 0;
        for (const auto& m : messages)
            midi.addEvent (m, offset++);
        vktest::BlockRunner (p).run (64, 64, midi);
    }

    vktest::TestFolders folders;
};

TEST_F (Programs, AreTheLibraryListingAndChoosingOneLoadsItsKitOffTheCallersThread)
{
    VortakiProcessor p;
    p.prepareToPlay (48000.0, 64);
    ASSERT_EQ (p.getNumPrograms(), 4);
    const char* names[] = { "Hull Breach", "Alpha", "Bravo", "Charlie" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (p.getProgramName (i), juce::String (names[i])) << i;
    EXPECT_EQ (p.getProgramName (4), juce::String());
    // The first library kit plays, and the host is told its program.
    EXPECT_EQ (playing (p), "Alpha");
    EXPECT_EQ (p.getCurrentProgram(), 1);

    const int noticesBefore = p.kitNoticeCount();
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 3); // answered at once, though the kit comes with the next pass
    ASSERT_TRUE (plays (p, "Charlie"));
    bool error = true;
    int count = 0;
    EXPECT_EQ (p.kitNotice (error, count), "LOADED CHARLIE. 1/8 PADS");
    EXPECT_FALSE (error);
    EXPECT_EQ (count, noticesBefore + 1);

    // A program outside the list changes nothing.
    p.setCurrentProgram (4);
    p.setCurrentProgram (-1);
    EXPECT_EQ (p.getCurrentProgram(), 3);

    // A kit loaded another way moves the current program with it.
    ASSERT_TRUE (p.loadKitFolder (folders.library.getChildFile ("bravo")));
    EXPECT_EQ (p.getCurrentProgram(), 2);
}

TEST_F (Programs, AreFixedWhenTheInstanceIsMadeAndASongFindsItsKitByReferenceNotByNumber)
{
    juce::MemoryBlock song;
    {
        VortakiProcessor p;
        p.setCurrentProgram (2);
        ASSERT_TRUE (plays (p, "Bravo"));
        p.getStateInformation (song);
    }

    // A kit installed later sorts before Bravo: its number changes, the song's kit does not.
    vktest::writeKit (folders.library.getChildFile ("aardvark"), vktest::synthKit ("Aardvark", "kit-aardvark"));
    VortakiProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 5);
    p.setStateInformation (song.getData(), (int) song.getSize());
    EXPECT_EQ (playing (p), "Bravo");
    // Known as soon as the restore returns: a VST3 host reads it right then, and a different answer would
    // make it choose that program.
    EXPECT_EQ (p.getCurrentProgram(), 3);
    EXPECT_EQ (p.getProgramName (3), juce::String ("Bravo"));

    // The programs stay as they were when the instance was made; a kit installed since is reached by program
    // change (and on the screen).
    vktest::writeKit (folders.library.getChildFile ("zulu"), vktest::synthKit ("Zulu", "kit-zulu"));
    EXPECT_EQ (p.getNumPrograms(), 5);
    sendMidi (p, { juce::MidiMessage::programChange (1, 5) });
    EXPECT_TRUE (plays (p, "Zulu"));
}

TEST_F (Programs, MidiProgramChangesLoadListingEntriesInBanksOf128)
{
    // Entry n + 1 of the listing for program change n, on any channel, in the bank last selected.
    struct Case
    {
        const char* what;
        std::vector<juce::MidiMessage> midi;
        const char* kit;    // what plays after it
        const char* logged; // what the log says, if anything
    } cases[] = {
        { "program 2 on channel 10", { juce::MidiMessage::programChange (10, 2) }, "Bravo", nullptr },
        { "program 0 on channel 1", { juce::MidiMessage::programChange (1, 0) }, "Hull Breach", nullptr },
        { "the last change of a block wins",
          { juce::MidiMessage::programChange (1, 1), juce::MidiMessage::programChange (2, 3) },
          "Charlie",
          nullptr },
        { "past the listing", { juce::MidiMessage::programChange (1, 4) }, "Charlie", "ignored program change 4" },
        { "bank 1 (LSB) starts at entry 129",
          { juce::MidiMessage::controllerEvent (1, 32, 1), juce::MidiMessage::programChange (1, 1) },
          "Charlie",
          "ignored program change 1 (bank 1)" },
        { "bank 128 (MSB) starts at entry 16385",
          { juce::MidiMessage::controllerEvent (1, 0, 1), juce::MidiMessage::controllerEvent (1, 32, 0),
            juce::MidiMessage::programChange (1, 0) },
          "Charlie",
          "ignored program change 0 (bank 128)" },
        { "back to bank 0",
          { juce::MidiMessage::controllerEvent (1, 0, 0), juce::MidiMessage::programChange (1, 1) },
          "Alpha",
          nullptr },
    };

    VortakiProcessor p;
    for (const auto& c : cases)
    {
        StderrCapture log;
        juce::MidiBuffer midi;
        int offset = 0;
        for (const auto& m : c.midi)
            midi.addEvent (m, offset++);
        vktest::BlockRunner (p).run (64, 64, midi);
        if (c.logged != nullptr)
        {
            EXPECT_TRUE (eventually ([&] { return log.text().contains (c.logged); })) << c.what << ": " << log.text();
            EXPECT_EQ (playing (p), c.kit) << c.what;
        }
        else
            EXPECT_TRUE (plays (p, c.kit)) << c.what << ": " << playing (p);
    }
}

TEST_F (Programs, TheSongsOptionTurnsProgramChangesOffAndStatesWithoutItKeepThemOn)
{
    juce::MemoryBlock before, off;
    {
        VortakiProcessor p;
        EXPECT_TRUE (p.followsProgramChanges());
        p.getStateInformation (before);
        EXPECT_FALSE (before.toString().contains ("programChanges")); // saved as it always was
        p.setFollowsProgramChanges (false);
        p.getStateInformation (off);
    }

    VortakiProcessor p;
    p.setStateInformation (off.getData(), (int) off.getSize());
    EXPECT_FALSE (p.followsProgramChanges());
    sendMidi (p, { juce::MidiMessage::programChange (1, 3) });
    // Several passes go by: the kit stays.
    juce::Thread::sleep (700);
    EXPECT_EQ (playing (p), "Alpha");

    p.setStateInformation (before.getData(), (int) before.getSize());
    EXPECT_TRUE (p.followsProgramChanges());
    sendMidi (p, { juce::MidiMessage::programChange (1, 3) });
    EXPECT_TRUE (plays (p, "Charlie"));
}

TEST_F (Programs, AChoiceMadeBeforeASongIsRestoredDoesNotOverrideIt)
{
    juce::MemoryBlock song;
    {
        VortakiProcessor p;
        p.setCurrentProgram (2);
        ASSERT_TRUE (plays (p, "Bravo"));
        p.getStateInformation (song);
    }
    VortakiProcessor p;
    // Both arrive before the next housekeeping pass, then the song: the song's kit plays.
    p.setCurrentProgram (3);
    sendMidi (p, { juce::MidiMessage::programChange (1, 3) });
    p.setStateInformation (song.getData(), (int) song.getSize());
    juce::Thread::sleep (700);
    EXPECT_EQ (playing (p), "Bravo");
}

} // namespace
