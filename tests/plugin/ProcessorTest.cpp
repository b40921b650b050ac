// The processor's host-facing answers, its buses and how kits are installed.
#include "PluginTestSupport.h"
#include "ProcessorProbe.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

namespace
{

using Set = juce::AudioChannelSet;

// Holds only the folders. Each test makes its own processor, because some must first write kits or
// set the environment that its constructor reads.
class Processor : public testing::Test
{
protected:
    vktest::TestFolders folders;
};

TEST_F (Processor, HostFacingAnswers)
{
    VortakiProcessor p;
    EXPECT_EQ (p.getName(), "Vortaki");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 2.0);
    EXPECT_TRUE (p.hasEditor());
    // The programs are the library listing: here only the built-in kit.
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String ("Hull Breach"));
}

TEST_F (Processor, NineStereoOutputsWithOnlyMainEnabled)
{
    VortakiProcessor p;
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 9);
    for (int i = 0; i < 9; ++i)
    {
        auto* bus = p.getBus (false, i);
        // Outputs are numbered from one with Main as the first, so bus index 1 is "Out 2" and
        // index 8 is "Out 9".
        EXPECT_EQ (bus->getName(), i == 0 ? juce::String ("Main") : "Out " + juce::String (i + 1));
        EXPECT_EQ (bus->getDefaultLayout(), Set::stereo());
        EXPECT_EQ (bus->isEnabled(), i == 0) << i;
    }
    // Disabled buses add no channels, which leaves Main's two although all nine default to stereo.
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST_F (Processor, SupportedBusLayouts)
{
    VortakiProcessor p;
    // A set's place in the list is its bus index, so the first output is Main; leaving out the
    // second argument means no input buses.
    const auto layout = [] (std::initializer_list<Set> outputs, std::initializer_list<Set> inputs = {})
    {
        juce::AudioProcessor::BusesLayout l;
        for (const auto& s : outputs)
            l.outputBuses.add (s);
        for (const auto& s : inputs)
            l.inputBuses.add (s);
        return l;
    };
    const auto off = Set::disabled();
    const struct
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool supported;
    } rows[] = {
        { "main stereo, the rest disabled", layout ({ Set::stereo(), off, off, off, off, off, off, off, off }), true },
        { "all nine stereo",
          layout ({ Set::stereo(), Set::stereo(), Set::stereo(), Set::stereo(), Set::stereo(), Set::stereo(),
                    Set::stereo(), Set::stereo(), Set::stereo() }),
          true },
        { "main mono", layout ({ Set::mono(), off }), false },
        { "main disabled", layout ({ off, Set::stereo() }), false },
        { "a mono aux bus", layout ({ Set::stereo(), Set::mono() }), false },
        { "a 5.1 aux bus", layout ({ Set::stereo(), Set::create5point1() }), false },
        { "no outputs at all", layout ({}), false },
        { "an input bus", layout ({ Set::stereo() }, { Set::stereo() }), false },
    };
    for (const auto& row : rows)
        EXPECT_EQ (p.checkBusesLayoutSupported (row.layout), row.supported) << row.what;
}

TEST_F (Processor, WithAnEmptyLibraryTheBuiltInKitIsInstalled)
{
    VortakiProcessor p;
    const auto info = p.kitInfo();
    EXPECT_EQ (info.name, "Hull Breach");
    // An empty folder marks a kit that is kept by its text instead of by its place on disk.
    EXPECT_EQ (info.folder, juce::File());
    EXPECT_FALSE (info.usesSamples);
    // The per-pad arrays run in parallel: one index means the same pad in each, so their sizes
    // must agree.
    EXPECT_EQ (info.padNames.size(), info.padSweeps.size());
    EXPECT_EQ (info.padNames.size(), info.padLayered.size());
    EXPECT_EQ (info.padNames[0], "KICK");
    EXPECT_TRUE (info.padSweeps[0]); // a pitch glide from 170 Hz to 46 Hz
    EXPECT_TRUE (info.padLayered[0]);
    juce::File folder;
    std::string text;
    // Fills both arguments, and only one of them carries the kit: the folder for a kit with
    // samples, the text for one without.
    p.kitSource (folder, text);
    EXPECT_EQ (text, std::string (BinaryData::hullbreach_json, (size_t) BinaryData::hullbreach_jsonSize));
    EXPECT_TRUE (p.kitStatus().isEmpty());
    // No block has run yet, so the kit installed by the constructor is still waiting for the audio
    // thread. The temporary probe is enough, as it only holds references into the processor.
    EXPECT_NE (ProcessorProbe (p).pendingKit.load(), nullptr);
}

TEST_F (Processor, TheFirstLibraryKitIsInstalledAndTheWatchedKitFileWinsOverIt)
{
    // Written before the processor is made, since the kit is chosen during construction.
    vktest::writeKit (folders.library.getChildFile ("Alpha"), vktest::synthKit ("Alpha", "a-1", 3));
    {
        VortakiProcessor p;
        EXPECT_EQ (p.kitInfo().name, "Alpha");
        EXPECT_EQ (p.kitInfo().padNames.size(), 3);
    }

    // Kept outside the library folder, so the watched file can only be found through the
    // environment variable. Alpha is still in the library and would be installed otherwise.
    const auto watched = vktest::writeKit (folders.root.getChildFile ("elsewhere"), vktest::synthKit ("Watched"));
    setenv ("VORTAKI_KIT_FILE", watched.getFullPathName().toRawUTF8(), 1);
    VortakiProcessor p;
    EXPECT_EQ (p.kitInfo().name, "Watched");
}

TEST_F (Processor, AFailedInstallReportsEveryErrorAndKeepsTheKit)
{
    VortakiProcessor p;
    const ProcessorProbe probe (p);
    // Remembered to show that a failed install leaves the very same kit waiting. No block runs in
    // this test, so the audio thread can't take it in between.
    auto* pending = probe.pendingKit.load();
    vk::ParseResult bad;
    bad.errors = { "pads[0].note: expected a whole number", "name: expected a string" };
    EXPECT_FALSE (p.install (bad, "{}"));
    EXPECT_EQ (p.kitInfo().name, "Hull Breach");
    EXPECT_EQ (probe.pendingKit.load(), pending);
    // The status has one heading, then each error on its own line, indented by two spaces and in
    // the order given.
    EXPECT_EQ (p.kitStatus(),
               "Vortaki: kit not loaded:\n  pads[0].note: expected a whole number\n  name: expected a string");

    EXPECT_FALSE (p.loadKit ("not json"));
    // Only the heading and indent are checked, which leaves the parser free to word its own
    // message.
    EXPECT_TRUE (p.kitStatus().startsWith ("Vortaki: kit not loaded:\n  "));
}

TEST_F (Processor, KitsWithSamplesAreKeptByFolderAndSampleFreeKitsByText)
{
    VortakiProcessor p;
    const auto sampled = folders.library.getChildFile ("Sampled");
    vktest::writeSampleKit (sampled, "Sampled", "s-1");
    ASSERT_TRUE (p.loadKitFolder (sampled));
    {
        const auto info = p.kitInfo();
        // The samples lie beside kit.json, so the kit's text alone could not bring them back; the
        // folder is kept and the text stays empty.
        EXPECT_EQ (info.folder, sampled);
        EXPECT_TRUE (info.usesSamples);
        // The sample layer has no pitch entry, unlike the built-in kick with its glide.
        EXPECT_FALSE (info.padSweeps[0]);
        juce::File folder;
        std::string text;
        p.kitSource (folder, text);
        EXPECT_EQ (folder, sampled);
        EXPECT_TRUE (text.empty());
    }

    const auto text = vktest::synthKit ("Plain");
    const auto file = vktest::writeKit (folders.library.getChildFile ("Plain"), text);
    ASSERT_TRUE (p.loadKitFolder (file)); // the kit.json itself will do as well as its folder
    const auto info = p.kitInfo();
    // Although this kit was read from disk, its folder is not kept, and the one of the sampled kit
    // before it must not linger.
    EXPECT_EQ (info.folder, juce::File());
    EXPECT_FALSE (info.usesSamples);
    juce::File folder;
    std::string saved;
    p.kitSource (folder, saved);
    // The text comes back exactly as written, not rebuilt from the parsed kit.
    EXPECT_EQ (saved, text);
}

TEST_F (Processor, LibraryEntriesLoadByFolderOrBuiltInIndex)
{
    VortakiProcessor p;
    vktest::writeKit (folders.library.getChildFile ("Beta"), vktest::synthKit ("Beta"));
    // An entry with a folder loads from there and has -1 as its built-in index.
    EXPECT_TRUE (p.loadLibraryKit ({ "Beta", folders.library.getChildFile ("Beta"), -1, false, {}, 0 }));
    EXPECT_EQ (p.kitInfo().name, "Beta");
    // Without a folder, the third value picks the built-in kit; 0 is Hull Breach.
    EXPECT_TRUE (p.loadLibraryKit ({ "Hull Breach", {}, 0, false, {}, 0 }));
    EXPECT_EQ (p.kitInfo().name, "Hull Breach");
    // Index 5 is past the built-in kits, so the load is refused and the kit in use stays.
    EXPECT_FALSE (p.loadLibraryKit ({ "Gone", {}, 5, false, {}, 0 }));
    EXPECT_EQ (p.kitInfo().name, "Hull Breach");
}

// The audio thread takes a pending kit only once the retired one has been freed; until then a newer
// install replaces the pending kit.
TEST_F (Processor, KitHandOverThroughPendingAndRetired)
{
    VortakiProcessor p;
    const ProcessorProbe probe (p);
    p.prepareToPlay (48000.0, 64);
    vktest::BlockRunner runner (p);
    // 64 samples in blocks of 64 make exactly one processBlock call, the one chance for the audio
    // thread to take a kit.
    runner.run (64, 64);
    EXPECT_EQ (probe.pendingKit.load(), nullptr); // taken by the first block

    // Waits up to 500 * 20 ms = 10 s for the retired slot to empty. With a kit still in it, the
    // next block would leave "One" pending and the check after it would fail.
    for (int i = 0; i < 500 && probe.retiredKit.load() != nullptr; ++i)
        juce::Thread::sleep (20);
    ASSERT_TRUE (p.loadKit (vktest::synthKit ("One")));
    runner.run (64, 64);
    EXPECT_EQ (probe.pendingKit.load(), nullptr);
    ASSERT_TRUE (p.loadKit (vktest::synthKit ("Two")));
    // No block runs between these two installs, so "Three" takes the place of "Two", which is
    // never played.
    ASSERT_TRUE (p.loadKit (vktest::synthKit ("Three")));
    // kitInfo describes the newest install at once, even while that kit is still waiting for the
    // audio thread.
    EXPECT_EQ (p.kitInfo().name, "Three");
    EXPECT_NE (probe.pendingKit.load(), nullptr);

    // The housekeeping thread frees the retired kit within a pass or two; the pending one then goes live.
    for (int i = 0; i < 500 && probe.pendingKit.load() != nullptr; ++i)
    {
        juce::Thread::sleep (20);
        // Sleeping alone would not do: housekeeping only empties the retired slot, and it takes a
        // block to move the pending kit on.
        runner.run (64, 64);
    }
    EXPECT_EQ (probe.pendingKit.load(), nullptr);
}

} // namespace
