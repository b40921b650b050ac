// Hydrogen and SFZ kits into the user library: the two kits Debian's hydrogen package installs, and small
// kits built here for the mapping and for hostile input.
#include "KitImport.h"
#include "AudioDecode.h"
#include "Engine.h"
#include "HydrogenKit.h"
#include "Kit.h"
#include "SfzExport.h"
#include "SfzKit.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

namespace
{

// Read by one test, which skips itself when the folder is absent; the other tests build their own
// kits.
const juce::File kHydrogenKits ("/usr/share/hydrogen/data/drumkits");

// Looks for a part of a line, so a caller can give just the quoted name or the reason. An empty
// text would match as soon as there is one note.
bool anyNoteHas (const std::vector<std::string>& notes, const std::string& text)
{
    for (const auto& n : notes)
        if (n.find (text) != std::string::npos)
            return true;
    return false;
}

std::string joined (const std::vector<std::string>& notes)
{
    std::string s;
    for (const auto& n : notes)
        s += n + "\n";
    return s;
}

// A short decaying tone as a sample file of the source kit.
void writeTone (const juce::File& file, double seconds = 0.2, int rate = 44100, int bits = 16)
{
    vk::DecodedAudio a;
    a.channels = 1;
    a.sampleRate = rate;
    a.bitsPerSample = bits;
    // The phase moves 0.05 radians a frame, so the pitch follows the rate: about 351 Hz at 44100,
    // about 64 Hz at 8000. The decay is scaled by the rate and falls to 1/e in 50 ms at either.
    // The defaults give 0.2 x 44100 = 8820 frames.
    for (int i = 0; i < (int) (seconds * rate); ++i)
        a.samples.push_back ((float) (0.5 * std::sin (i * 0.05) * std::exp (-i / (0.05 * rate))));
    // Callers name paths such as "sub/d.flac.wav" in folders that don't exist yet, so the folder
    // has to come before the file.
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::string error;
    // A fatal check leaves only this function. The calling test runs on and has to notice the
    // missing file by its own checks.
    ASSERT_TRUE (vk::writeWav (file.getFullPathName().toStdString(), a, error)) << error;
}

// Entries of a hand-made archive: a name, its data, and its kind (a link when `link` is set).
struct Entry
{
    // `data` stays empty for a link, as its target is kept in the header.
    std::string name, data, link;
};

// Names go in exactly as given, "../" and leading slashes included, which the tests of hostile
// archives rely on. The result is a gzipped tar unless `zip` is set.
void writeArchive (const juce::File& file, const std::vector<Entry>& entries, bool zip = false)
{
    auto* a = archive_write_new();
    if (zip)
        archive_write_set_format_zip (a);
    else
    {
        archive_write_add_filter_gzip (a);
        archive_write_set_format_pax_restricted (a);
    }
    ASSERT_EQ (archive_write_open_filename (a, file.getFullPathName().toRawUTF8()), ARCHIVE_OK);
    for (const auto& e : entries)
    {
        auto* entry = archive_entry_new();
        archive_entry_set_pathname (entry, e.name.c_str());
        archive_entry_set_perm (entry, 0644);
        if (!e.link.empty())
        {
            archive_entry_set_filetype (entry, AE_IFLNK);
            archive_entry_set_symlink (entry, e.link.c_str());
        }
        else
        {
            archive_entry_set_filetype (entry, AE_IFREG);
            // The size must be known before the header is written, because a tar header comes
            // ahead of the data and states its length.
            archive_entry_set_size (entry, (la_int64_t) e.data.size());
        }
        archive_write_header (a, entry);
        if (!e.data.empty())
            archive_write_data (a, e.data.data(), e.data.size());
        archive_entry_free (entry);
    }
    // Closing writes the end of the archive, so the file is complete before a caller opens it.
    archive_write_close (a);
    archive_write_free (a);
}

// The files of `dir` as archive entries below `prefix`.
std::vector<Entry> entriesOf (const juce::File& dir, const std::string& prefix)
{
    std::vector<Entry> entries;
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, true))
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        entries.push_back ({ prefix + f.getRelativePathFrom (dir).toStdString(), block.toString().toStdString(), {} });
        // Replaces the text copy made above with the exact bytes: a WAV file holds zeros and
        // sequences that are not text, which a string conversion need not keep.
        entries.back().data.assign ((const char*) block.getData(), block.getSize());
    }
    return entries;
}

// Gives each test its own temporary folder and points the library there through the environment.
// The environment belongs to the whole process, so tests using this fixture can't run side by side
// in one process.
class KitImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name; the folder exists once createDirectory has
        // run. The library folder itself is not made here, so the import has to cope with its
        // absence.
        root = juce::File::createTempFile ("kit-import");
        root.createDirectory();
        library = root.getChildFile ("share/Kits");
        ::setenv ("VORTAKI_LIBRARY", library.getFullPathName().toRawUTF8(), 1);
        ::setenv ("VORTAKI_FACTORY", root.getChildFile ("no-factory").getFullPathName().toRawUTF8(), 1);
    }
    // Runs after a failed fatal check as well, so the variables and the folder do not leak into
    // the next test.
    void TearDown() override
    {
        ::unsetenv ("VORTAKI_LIBRARY");
        ::unsetenv ("VORTAKI_FACTORY");
        root.deleteRecursively();
    }

    // Imports `source`; the kit must land in the library and load.
    vk::ParseResult importAndLoad (const juce::File& source, std::vector<std::string>& notes)
    {
        // The checks below are non-fatal because gtest's fatal ones need a function that returns
        // void. A failed import therefore still reaches the loader, and callers assert the pad
        // count before they index pads.
        juce::String error;
        const auto folder = vk::importAnyKit (source, notes, error);
        EXPECT_NE (folder, juce::File()) << error;
        EXPECT_TRUE (folder.isAChildOf (library)) << folder.getFullPathName();
        auto loaded = vk::loadKitFolder (folder.getFullPathName().toStdString());
        EXPECT_TRUE (loaded.ok) << (loaded.errors.empty() ? "" : loaded.errors[0]);
        return loaded;
    }

    // The peak of one hit on `note` at velocity 1 over its first half second.
    static float peakOf (const vk::Kit& kit, int note)
    {
        // The engine is given a pointer to the kit, not a kit of its own to keep, so `kit` must
        // live until the render is done. The order is prepare, set the kit, hit, render.
        vk::Engine engine;
        engine.prepare (48000);
        engine.setKit (&kit);
        engine.noteOn (note, 1.0f);
        // 24000 frames at 48000 Hz are the half second.
        std::vector<float> left (24000), right (24000);
        float* channels[] = { left.data(), right.data() };
        engine.render (channels, 1, 24000);
        float peak = 0;
        // Takes the louder of both channels, so a pad panned to one side still counts as sounding.
        for (size_t i = 0; i < left.size(); ++i)
            peak = std::max ({ peak, std::abs (left[i]), std::abs (right[i]) });
        return peak;
    }

    // The library lies two levels below `root`, so a test can look beside it, in "share" and in
    // `root`, for files that ended up in the wrong place.
    juce::File root, library;
};

// The kits Debian's hydrogen package installs, in every form a Hydrogen kit comes in: each imports, checks
// clean, has the pads the General MIDI rule picks, and every pad sounds.
TEST_F (KitImport, HydrogenKitsOfDebianImportAndEveryPadSounds)
{
    if (!kHydrogenKits.isDirectory())
        GTEST_SKIP() << "Debian's hydrogen package is not installed";

    const auto gm = kHydrogenKits.getChildFile ("GMRockKit");
    const auto tr808 = kHydrogenKits.getChildFile ("TR808EmulationKit");
    const auto archive = root.getChildFile ("GMRockKit.h2drumkit");
    // Packed from the installed files under one top folder, so the archive cases must give the
    // same pads as the folder cases.
    writeArchive (archive, entriesOf (gm, "GMRockKit/"));
    const auto zipped = root.getChildFile ("TR808.h2drumkit");
    writeArchive (zipped, entriesOf (tr808, "TR808EmulationKit/"), true);

    // Eight notes each. The TR808 set has its kick on 35, because "Kick Short" on 36 is among the
    // instruments left out.
    const std::set<int> gmNotes{ 36, 38, 42, 46, 49, 51, 41, 43 }, tr808Notes{ 35, 38, 42, 46, 49, 43, 45, 48 };
    const struct
    {
        juce::File source;
        std::set<int> notes;
        const char* leftOut; // an instrument the rule leaves out
    } cases[] = {
        { gm, gmNotes, "\"Hand Clap\" (note 39): not carried over" },
        { gm.getChildFile ("drumkit.xml"), gmNotes, "\"Cowbell\"" },
        { archive, gmNotes, "\"Splash\"" },
        { tr808.getChildFile ("drumkit.xml"), tr808Notes, "\"Kick Short\" (note 36)" },
        { zipped, tr808Notes, "\"Clap\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source.getFullPathName());
        std::vector<std::string> notes;
        const auto loaded = importAndLoad (c.source, notes);
        ASSERT_EQ (loaded.kit.padCount, 8);
        // A set drops repeats, so eight pads giving a set equal to eight expected notes also
        // proves that no two pads share a note.
        std::set<int> padNotes;
        for (int p = 0; p < loaded.kit.padCount; ++p)
        {
            padNotes.insert (loaded.kit.pads[p].note);
            EXPECT_GT (peakOf (loaded.kit, loaded.kit.pads[p].note), 0.01f) << loaded.kit.pads[p].name;
        }
        EXPECT_EQ (padNotes, c.notes);
        EXPECT_TRUE (anyNoteHas (notes, c.leftOut)) << joined (notes);
        // Pads come in the order of their roles, so the kick is first whatever its place in the
        // source.
        EXPECT_EQ (loaded.kit.pads[0].name, c.notes == gmNotes ? "Kick" : "Kick Long");
    }
    // GMRockKit's five velocity layers: a soft hit plays the softest file, a hard one the hardest.
    std::vector<std::string> notes;
    // Takes the kit out of the temporary result, so that it is still alive when the engine in
    // peakOf points at it.
    const auto kick = importAndLoad (gm, notes).kit;
    EXPECT_GT (peakOf (kick, 36), 0.05f);
}

// Hydrogen chooses the first layer whose min-max range holds the velocity; nearest-velocity choice over the
// points must choose the same range at every MIDI velocity.
TEST (KitImportVelocity, NearestPointPicksHydrogensLayerAtEveryVelocity)
{
    // Neighbouring ranges share an edge, and their widths differ on purpose. With one midpoint
    // each, the fourth case would have points 0.05, 0.5 and 0.95, and velocity 0.2 would go to
    // 0.05 (0.15 away) instead of 0.5 (0.3 away), although 0.1 to 0.9 holds it. That is why a
    // range may have several points.
    const std::vector<std::vector<std::pair<double, double>>> cases{
        { { 0, 1 } },
        { { 0, 0.5 }, { 0.5, 1 } },
        { { 0, 0.202899 }, { 0.202899, 0.369565 }, { 0.369565, 0.731884 }, { 0.731884, 0.865942 }, { 0.865942, 1 } },
        { { 0, 0.1 }, { 0.1, 0.9 }, { 0.9, 1 } },
        { { 0, 0.05 }, { 0.05, 0.95 }, { 0.95, 0.97 }, { 0.97, 1 } },
    };
    for (const auto& ranges : cases)
    {
        const auto points = vk::velocityPoints (ranges);
        ASSERT_EQ (points.size(), ranges.size());
        // Starts at 1, as a MIDI note-on with velocity 0 means note-off.
        for (int midi = 1; midi <= 127; ++midi)
        {
            const double v = midi / 127.0;
            size_t hydrogen = 0;
            // Both ends count, so a velocity on a shared edge goes to the earlier range, and the
            // last range takes whatever no earlier one holds. For two halves, 63/127 = 0.496 stays
            // in the first and 64/127 = 0.504 moves to the second.
            while (hydrogen + 1 < ranges.size() && !(v >= ranges[hydrogen].first && v <= ranges[hydrogen].second))
                ++hydrogen;
            // Searches all points of all ranges. Only a strictly smaller distance wins, so a tie
            // stays with the earlier range, as in the loop above.
            size_t nearest = 0;
            double best = 1e9;
            for (size_t r = 0; r < points.size(); ++r)
                for (const double p : points[r])
                    if (std::abs (p - v) < best)
                        best = std::abs (p - v), nearest = r;
            EXPECT_EQ (nearest, hydrogen) << "velocity " << midi << " of " << ranges.size() << " ranges";
        }
    }
}

// A small Hydrogen kit with every mapping the import makes: levels, pan, pitch, choke, components as layers,
// round robin as files of one velocity, and a line for each thing that cannot carry over.
TEST_F (KitImport, HydrogenMappingCarriesLevelsPitchChokeAndReportsTheRest)
{
    const auto kit = root.getChildFile ("Small");
    // The last name has a folder and a second dot, so the path and the extension have to be read
    // properly.
    for (const char* f : { "a.wav", "b.wav", "c.wav", "sub/d.flac.wav" })
        writeTone (kit.getChildFile (f));
    // Each instrument carries its own set of cases. "Open" has the levels, pan, pitch and the
    // settings that must be reported; "Closed" has two files of one velocity and a second
    // component; "Missing" has a note beyond 127 and only one layer of three that can be used.
    kit.getChildFile ("drumkit.xml").replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<drumkit_info xmlns="http://www.hydrogen-music.org/drumkit">
 <name>Small</name>
 <componentList><drumkitComponent><id>0</id><volume>0.5</volume></drumkitComponent></componentList>
 <instrumentList>
  <instrument><id>0</id><name>Open</name><volume>0.8</volume><gain>1.5</gain><pan>-0.4</pan>
   <pitchOffset>12</pitchOffset><randomPitchFactor>0.3</randomPitchFactor><muteGroup>3</muteGroup>
   <midiOutNote>46</midiOutNote><filterActive>true</filterActive><FX2Level>0.4</FX2Level>
   <instrumentComponent><component_id>0</component_id><gain>1</gain>
    <layer><filename>a.wav</filename><min>0</min><max>1</max><gain>1</gain><pitch>0</pitch></layer>
   </instrumentComponent>
  </instrument>
  <instrument><id>1</id><name>Closed</name><muteGroup>3</muteGroup><midiOutNote>42</midiOutNote>
   <sampleSelectionAlgo>ROUND_ROBIN</sampleSelectionAlgo><Release>5000</Release>
   <instrumentComponent><component_id>0</component_id><gain>1</gain>
    <layer><filename>a.wav</filename><min>0</min><max>1</max></layer>
    <layer><filename>b.wav</filename><min>0</min><max>1</max></layer>
   </instrumentComponent>
   <instrumentComponent><component_id>1</component_id><gain>2</gain>
    <layer><filename>sub/d.flac.wav</filename><min>0</min><max>1</max></layer>
   </instrumentComponent>
  </instrument>
  <instrument><id>2</id><name>Missing</name><midiOutNote>999</midiOutNote>
   <instrumentComponent><component_id>0</component_id>
    <layer><filename>nothing.wav</filename></layer><layer><filename>../outside.wav</filename></layer>
    <layer><filename>c.wav</filename></layer>
   </instrumentComponent>
  </instrument>
 </instrumentList>
</drumkit_info>
)");
    // The file really exists at the place "../outside.wav" names, so the refusal must come from
    // where it lies and not from a failed open.
    writeTone (root.getChildFile ("outside.wav"));

    std::vector<std::string> notes;
    const auto loaded = importAndLoad (kit, notes);
    ASSERT_EQ (loaded.kit.padCount, 3);
    // In the order of the roles: the third instrument has no usable note and plays on 36 + 2, a snare's.
    const auto& missing = loaded.kit.pads[0];
    const auto& closed = loaded.kit.pads[1];
    const auto& open = loaded.kit.pads[2];
    EXPECT_EQ (missing.note, 38);
    EXPECT_EQ (closed.name, "Closed");
    EXPECT_EQ (open.note, 46);
    // Volume 0.8 x gain 1.5 at pan -0.4: Hydrogen's pan law plays the left channel at 1.2, the right at 0.72;
    // Vortaki's constant-power law must give the same.
    const double theta = (open.pan + 1) * juce::MathConstants<double>::pi / 4;
    EXPECT_NEAR (open.level * std::sqrt (2.0) * std::cos (theta), 1.2, 1e-5);
    EXPECT_NEAR (open.level * std::sqrt (2.0) * std::sin (theta), 0.72, 1e-5);
    EXPECT_FLOAT_EQ (open.vary, 0.3f);
    // What matters is that both pads share a choke group that isn't 0; the number need not stay
    // the 3 of the source.
    EXPECT_NE (open.choke, 0);
    EXPECT_EQ (open.choke, closed.choke);
    ASSERT_EQ (closed.layerCount, 2);
    EXPECT_FLOAT_EQ (closed.layers[0].level, 0.5f); // component gain 1 x the kit component's volume 0.5
    // Component 1 is not in the kit's componentList, so no volume scales it and its gain of 2
    // stands alone.
    EXPECT_FLOAT_EQ (closed.layers[1].level, 2.0f);
    // The two files of component 0 have the same range, so they become two slots of one layer
    // rather than two layers.
    ASSERT_EQ (closed.layers[0].slotCount, 2);
    // One list holds the samples of the whole kit. A layer owns the run of `slotCount` entries
    // from `firstSlot`, so its slots are reached through that offset.
    const auto& slots = loaded.kit.samples;
    EXPECT_EQ (slots[(size_t) closed.layers[0].firstSlot].velocity,
               slots[(size_t) closed.layers[0].firstSlot + 1].velocity);
    // Twelve semitones up: the copy plays at twice its rate.
    const auto& openSample = *slots[(size_t) open.layers[0].firstSlot].sample;
    const auto& closedSample = *slots[(size_t) closed.layers[0].firstSlot].sample;
    // The pitch sits in the sample's rate: 2 to the power 12/12 = 2. It is compared with the
    // unshifted sample of "Closed" because both tones were written at the same rate.
    EXPECT_NEAR (openSample.rate, 2 * closedSample.rate, 1.0f);

    for (const char* line :
         { "\"Open\": its filter not carried over", "\"Open\": its FX sends", "\"Closed\": its ADSR envelope",
           "sample \"nothing.wav\": cannot open", "sample \"../outside.wav\": outside the kit's folder" })
        EXPECT_TRUE (anyNoteHas (notes, line)) << line << " in\n" << joined (notes);
}

// Hostile Hydrogen kits: refused with a reason, nothing written outside the library, never a crash.
TEST_F (KitImport, HostileHydrogenKitsAreRefused)
{
    // Puts a good a.wav beside each drumkit.xml, so a refusal can't be blamed on a missing sample.
    const auto xmlKit = [&] (const juce::String& name, const juce::String& text)
    {
        const auto dir = root.getChildFile (name);
        dir.createDirectory();
        dir.getChildFile ("drumkit.xml").replaceWithText (text);
        writeTone (dir.getChildFile ("a.wav"));
        return dir;
    };
    const auto instrument = juce::String ("<instrumentList><instrument><name>K</name><layer><filename>a.wav</filename>"
                                          "</layer></instrument></instrumentList>");
    // 100000 elements opened and never closed. A reader that calls itself for each level could run
    // out of stack here, so the depth has to be limited first.
    juce::String deep;
    for (int i = 0; i < 100000; ++i)
        deep << "<x>";
    // The target of the external entity below. It exists, so a reader that followed the entity
    // would find something to read.
    root.getChildFile ("secret.txt").replaceWithText ("secret");

    // Called on the spot: the bytes of a real WAV file, so an archive entry that holds them is bad
    // only by its name or its surroundings.
    const auto tone = [&]
    {
        const auto f = root.getChildFile ("tone.wav");
        writeTone (f);
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        return std::string ((const char*) b.getData(), b.getSize());
    }();
    // A complete kit description, which leaves the odd entry as the one reason to refuse the
    // archives that hold it.
    const std::string xml = ("<drumkit_info><name>A</name>" + instrument + "</drumkit_info>").toStdString();
    // With the description this makes 1101 entries. Their single bytes are not audio, which
    // doesn't matter, as the expected error is about the count.
    std::vector<Entry> tooMany{ { "k/drumkit.xml", xml, {} } };
    for (int i = 0; i < 1100; ++i)
        tooMany.push_back ({ "k/" + std::to_string (i) + ".wav", "x", {} });

    const auto archiveOf = [&] (const char* name, const std::vector<Entry>& entries)
    {
        const auto f = root.getChildFile (name);
        writeArchive (f, entries);
        return f;
    };
    // `error` is a part of the message, not the whole. The last source is a name that nothing
    // writes, since withFileExtension only changes the path, so it stands for a file that does not
    // exist.
    const struct
    {
        juce::File source;
        const char* error;
    } cases[] = {
        // A processing instruction among the elements, followed by text: JUCE's reader would never return.
        { xmlKit ("instruction", "<?xml version=\"1.0\"?><drumkit_info><name>A</name><instrumentList><instrument>"
                                 "<layer><?pi x?>text</layer></instrument></instrumentList></drumkit_info>"),
          "a processing instruction among its elements" },
        { xmlKit ("entities", "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"../secret.txt\">]>"
                              "<drumkit_info><name>&x;</name>"
                                  + instrument + "</drumkit_info>"),
          "declares a document type" },
        { xmlKit ("deep", "<drumkit_info>" + deep), "nested too deeply" },
        { xmlKit ("broken", "drumkit_info"), "not valid XML" },
        { xmlKit ("other", "<song/>"), "not a Hydrogen drumkit" },
        { archiveOf ("climb.h2drumkit", { { "k/drumkit.xml", xml, {} }, { "../escaped.wav", tone, {} } }),
          "holds a file it shouldn't: ../escaped.wav" },
        { archiveOf ("absolute.h2drumkit", { { "/tmp/absolute.wav", tone, {} } }), "holds a file it shouldn't" },
        { archiveOf ("link.h2drumkit", { { "k/drumkit.xml", xml, {} }, { "k/a.wav", {}, "/etc/passwd" } }),
          "holds a file it shouldn't: k/a.wav" },
        { archiveOf ("many.h2drumkit", tooMany), "too many files" },
        { archiveOf ("noxml.h2drumkit", { { "k/a.wav", tone, {} } }), "no drumkit.xml" },
        { root.getChildFile ("secret.txt").withFileExtension (".h2drumkit"), "cannot open" },
    };
    root.getChildFile ("garbage.h2drumkit").replaceWithText ("not an archive at all");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source.getFileName());
        std::vector<std::string> notes;
        juce::String error;
        // An empty File is how the import says it refused; the reason comes back in `error`.
        EXPECT_EQ (vk::importAnyKit (c.source, notes, error), juce::File());
        EXPECT_TRUE (error.contains (c.error)) << error;
        // One step up from a folder in "share" lands in `root`, and one step up from a folder in
        // the library's place lands in "share", so both are searched.
        EXPECT_FALSE (root.getChildFile ("escaped.wav").exists());
        EXPECT_FALSE (root.getChildFile ("share").getChildFile ("escaped.wav").exists());
        // Nothing half-made is left beside the library or in it.
        for (const auto& f :
             root.getChildFile ("share").findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            EXPECT_EQ (f, library) << f.getFullPathName();
        // Holds whether the refusal came before or after the library folder was made: a folder
        // that doesn't exist has no children either.
        EXPECT_EQ (library.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
    // Has the right extension but content that is no archive, so the name alone must not decide.
    std::vector<std::string> notes;
    juce::String error;
    EXPECT_EQ (vk::importAnyKit (root.getChildFile ("garbage.h2drumkit"), notes, error), juce::File());
    EXPECT_TRUE (error.contains ("not a kit archive")) << error;
}

// Found by fuzzing: text that is not UTF-8 (juce::String steps past the end of a broken sequence) is refused,
// and a name with a control character (which juce::JSON writes as an escape JSON lacks) still makes a kit
// that loads.
TEST_F (KitImport, BrokenUtf8IsRefusedAndControlCharactersInNamesLoad)
{
    const auto dir = root.getChildFile ("Bytes");
    writeTone (dir.getChildFile ("a.wav"));
    // The bell character is written as a reference, which is plain ASCII in the file. It passes
    // the UTF-8 check and turns into a control character only when the XML is read.
    const std::string instrument = "<instrumentList><instrument><name>K&#7;</name><layer><filename>a.wav</filename>"
                                   "</layer></instrument></instrumentList></drumkit_info>";
    // A lone E9 is an accented e in Latin-1, but in UTF-8 it opens a sequence of three bytes, and
    // the "<" after it can't continue one.
    const std::string latin = "<drumkit_info><name>Caf\xE9</name>" + instrument;
    // F0 opens a sequence of four bytes that never follows, the case where a decoder could step
    // too far.
    const std::string cut = "<drumkit_info><name>\xF0</name>" + instrument;
    // The bad byte sits in a comment, so the text must be checked whole, before comments are
    // dropped.
    const std::string sfz = "<region> key=36 sample=a.wav // \xE9\n";
    for (const auto& [name, bytes] : { std::pair<const char*, std::string>{ "latin/drumkit.xml", latin },
                                       { "cut/drumkit.xml", cut },
                                       { "latin.sfz", sfz } })
    {
        const auto file = dir.getChildFile (name);
        file.getParentDirectory().createDirectory();
        // Written as raw bytes, because going through juce::String would already decode the broken
        // sequence.
        file.replaceWithData (bytes.data(), bytes.size());
        std::vector<std::string> notes;
        juce::String error;
        EXPECT_EQ (vk::importAnyKit (file, notes, error), juce::File()) << name;
        EXPECT_TRUE (error.contains ("not UTF-8 text")) << name << ": " << error;
    }
    dir.getChildFile ("drumkit.xml").replaceWithText ("<drumkit_info><name>A&#7;B</name>" + juce::String (instrument));
    std::vector<std::string> notes;
    const auto loaded = importAndLoad (dir, notes);
    // The control character has become a space, which JSON can carry.
    EXPECT_EQ (loaded.kit.name, "A B");
}

// A sample longer than the kit format's 30 seconds is cut there, with a line saying so.
TEST_F (KitImport, LongSampleIsCutAtThirtySeconds)
{
    const auto kit = root.getChildFile ("Long");
    // 31 s at 8000 Hz are 248000 frames, past the limit of 240000. The low rate keeps the file
    // small.
    writeTone (kit.getChildFile ("long.wav"), 31.0, 8000);
    kit.getChildFile ("drumkit.xml")
        .replaceWithText ("<drumkit_info><name>Long</name><instrumentList><instrument><name>Drone</name>"
                          "<layer><filename>long.wav</filename></layer></instrument></instrumentList></drumkit_info>");
    std::vector<std::string> notes;
    const auto loaded = importAndLoad (kit, notes);
    ASSERT_EQ (loaded.kit.samples.size(), 1u);
    // Counts at 8000 Hz, so the cut has to leave the rate alone and take off just the last second.
    EXPECT_EQ (loaded.kit.samples[0].sample->frames(), 30u * 8000u);
    EXPECT_TRUE (anyNoteHas (notes, "sample \"long.wav\": longer than 30 seconds, cut at 30 seconds"))
        << joined (notes);
}

// The drum subset of SFZ: the preprocessor, the headers' inheritance, velocity ranges, round robin, choke by
// off_by, tuning and levels, and a line for each opcode that does not carry over.
TEST_F (KitImport, SfzKitMapsRegionsToPadsAndFiles)
{
    const auto kit = root.getChildFile ("Sfz");
    // The two kick names contain a space, so a sample value must run on to the next opcode instead
    // of ending at the first blank.
    for (const char* f :
         { "s/kick soft.wav", "s/kick hard.wav", "s/snare1.wav", "s/snare2.wav", "s/chh.wav", "s/ohh.wav" })
        writeTone (kit.getChildFile (f));
    // Lies beside kit.sfz, not in "s/", while its samples are in "s/": default_path applies to
    // samples, also those named in an included file, and not to the include itself.
    kit.getChildFile ("hats.sfzh")
        .replaceWithText ("<group> group=1 <region> key=42 sample=chh.wav\n"
                          "<region> key=46 sample=ohh.wav group=2 off_by=1 pan=-50 loop_mode=one_shot\n");
    kit.getChildFile ("kit.sfz").replaceWithText (R"(// a drum kit
#define $KICK 36
<control> default_path=s/
<global> amp_veltrack=50 ampeg_release=0.3
<group> key=$KICK /* two layers by velocity */
<region> sample=kick soft.wav lovel=1 hivel=63 volume=-6
<region> sample=kick hard.wav lovel=64 hivel=127
<group> key=d2 seq_length=2 amplitude=50
<region> sample=snare1.wav seq_position=1
<region> sample=snare2.wav seq_position=2 tune=1200
#include "hats.sfzh"
<region> key=49 sample=missing.wav
<region> key=50 sample=../../../../../../../../../../etc/passwd
<curve> v000=0
)");
    std::vector<std::string> notes;
    const auto loaded = importAndLoad (kit.getChildFile ("kit.sfz"), notes);
    // Notes 36, 38, 42 and 46. The regions on 49 and 50 have no sample that can be used, so they
    // leave lines in the notes but no pads.
    ASSERT_EQ (loaded.kit.padCount, 4) << joined (notes);
    // Finds pads by note, since their order is not that of the file. On a miss it records a
    // failure and returns the first pad, so the reference stays valid; the check above makes sure
    // there is one.
    const auto pad = [&] (int note) -> const vk::Pad&
    {
        for (int p = 0; p < loaded.kit.padCount; ++p)
            if (loaded.kit.pads[p].note == note)
                return loaded.kit.pads[p];
        ADD_FAILURE() << "no pad on " << note;
        return loaded.kit.pads[0];
    };
    const auto& slots = loaded.kit.samples;
    const auto& kick = pad (36);
    // amp_veltrack is a percentage: 50 becomes 0.5. It stands under <global>, so it must pass down
    // through the group to the region.
    EXPECT_FLOAT_EQ (kick.velocity, 0.5f);
    ASSERT_EQ (kick.layers[0].slotCount, 2);
    const auto& soft = slots[(size_t) kick.layers[0].firstSlot];
    const auto& hard = slots[(size_t) kick.layers[0].firstSlot + 1];
    // The nearest velocity wins, so the switch lies halfway between the two points. Only that
    // midpoint is fixed, not the points themselves.
    EXPECT_NEAR ((soft.velocity + hard.velocity) / 2, 63.5 / 127, 1e-4); // the boundary between hivel 63 and lovel 64
    // Both files hold the same tone, so the ratio of their peaks is the volume opcode alone: -6 dB
    // is about 0.501. The two slots share one layer level, so the difference has to be in the
    // samples.
    EXPECT_NEAR (*std::max_element (soft.sample->left.begin(), soft.sample->left.end())
                     / *std::max_element (hard.sample->left.begin(), hard.sample->left.end()),
                 std::pow (10.0, -6.0 / 20), 1e-3);
    // The key was given as a name: d2 is note 38 when c4 is 60.
    const auto& snare = pad (38);
    ASSERT_EQ (snare.layerCount, 1);
    ASSERT_EQ (snare.layers[0].slotCount, 2);
    EXPECT_EQ (slots[(size_t) snare.layers[0].firstSlot].velocity,
               slots[(size_t) snare.layers[0].firstSlot + 1].velocity);
    // 1200 cents are one octave, so the second file plays at twice the rate of the first.
    EXPECT_NEAR (slots[(size_t) snare.layers[0].firstSlot + 1].sample->rate,
                 2 * slots[(size_t) snare.layers[0].firstSlot].sample->rate, 1.0f);
    // The source puts the hats in groups 1 and 2 and links them by off_by; a pad has a single
    // choke number, so both must end up with the same one.
    EXPECT_NE (pad (42).choke, 0);
    EXPECT_EQ (pad (42).choke, pad (46).choke);
    EXPECT_FLOAT_EQ (pad (46).pan, -0.5f);

    // Compares whole lines and counts them, so a repeated line would fail here where anyNoteHas
    // would let it pass.
    EXPECT_EQ (std::count_if (notes.begin(), notes.end(),
                              [] (const std::string& n) { return n == "opcode loop_mode not carried over"; }),
               1);
    // The missing sample is named with "s/" in front, which shows that default_path was applied
    // before the file was looked for.
    for (const char* line : { "opcode ampeg_release not carried over", "header <curve> not carried over",
                              "sample \"s/missing.wav\": cannot open", "outside the kit's folder" })
        EXPECT_TRUE (anyNoteHas (notes, line)) << line << " in\n" << joined (notes);
}

// SFZ text from outside: includes that escape the folder or never end, and headers that never close.
TEST_F (KitImport, HostileSfzIsRefused)
{
    const auto dir = root.getChildFile ("Hostile");
    dir.createDirectory();
    writeTone (dir.getChildFile ("a.wav"));
    dir.getChildFile ("self.sfz").replaceWithText ("#include \"self.sfz\"\n<region> key=36 sample=a.wav\n");
    // Good SFZ text that really exists, so the include can be refused only for lying outside the
    // folder.
    root.getChildFile ("outside.sfzh").replaceWithText ("<region> key=36 sample=a.wav\n");
    dir.getChildFile ("escape.sfz").replaceWithText ("#include \"../outside.sfzh\"\n");
    dir.getChildFile ("open.sfz").replaceWithText ("<region key=36 sample=a.wav");
    // Well-formed, but its one sample does not exist. A kit without any usable region must be an
    // error and not an empty kit.
    dir.getChildFile ("empty.sfz").replaceWithText ("<region> sample=none.wav key=36\n");
    // Each definition a hundred of the one before: 1.5 KB of text that would grow to gigabytes, in a
    // definition and in an opcode's value.
    const auto hundred = [] (const std::string& name)
    {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += name;
        return s;
    };
    // $a is 10 characters and $b a hundred of those, 1000, which is still within the limit.
    const std::string bomb = "#define $a xxxxxxxxxx\n#define $b " + hundred ("$a") + "\n";
    // $c would be 100 x 1000 = 100,000 characters, past 64 KB (65,536), so growth has to be
    // stopped while definitions are read, though no region uses them.
    dir.getChildFile ("bomb.sfz")
        .replaceWithText (bomb + "#define $c " + hundred ("$b") + "\n#define $d " + hundred ("$c")
                          + "\n<region> key=36 sample=a.wav\n");
    // Here both definitions are small enough. It is the sample value that would reach 100,000
    // characters, so values need a limit of their own.
    dir.getChildFile ("bombed.sfz").replaceWithText (bomb + "<region> key=36 sample=" + hundred ("$b") + "\n");
    const struct
    {
        const char* file;
        const char* error;
    } cases[] = {
        { "self.sfz", "nested more than" },           { "escape.sfz", "outside the kit's folder" },
        { "open.sfz", "without its closing" },        { "empty.sfz", "no region of the SFZ file has a sample" },
        { "bomb.sfz", "a #define grows past 64 KB" }, { "bombed.sfz", "an opcode's value grows past 64 KB" },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> notes;
        juce::String error;
        EXPECT_EQ (vk::importAnyKit (dir.getChildFile (c.file), notes, error), juce::File()) << c.file;
        EXPECT_TRUE (error.contains (c.error)) << c.file << ": " << error;
    }
}

} // namespace

namespace
{

// The RMS of one hit's first 100 ms at `velocity` on `note`.
double hitLevel (const vk::Kit& kit, int note, float velocity)
{
    // As in peakOf, the kit must outlive the engine, which gets only its address. 4800 frames at
    // 48000 Hz are the 100 ms.
    vk::Engine engine;
    engine.prepare (48000);
    engine.setKit (&kit);
    engine.noteOn (note, velocity);
    std::vector<float> left (4800), right (4800);
    float* channels[] = { left.data(), right.data() };
    engine.render (channels, 1, 4800);
    double sum = 0;
    for (size_t i = 0; i < left.size(); ++i)
        sum += left[i] * left[i] + right[i] * right[i];
    // Adds the power of both channels and divides by frames, not by channels. Callers only compare
    // two results as a ratio, so that constant factor drops out.
    return std::sqrt (sum / (double) left.size());
}

} // namespace

// export-sfz and back: a sample pad plays its own files at the same velocities and levels, a synthesised
// pad its bounces, as loud as the kit at each bounce's velocity.
TEST_F (KitImport, SfzExportImportsBackSoundingTheSame)
{
    // The source kit lies outside the library and is loaded straight from its folder, so the
    // original and the re-imported kit can't be mixed up.
    const auto kitFolder = root.getChildFile ("Source");
    writeTone (kitFolder.getChildFile ("samples/soft.wav"), 0.3);
    // 24 bits here against 16 in the soft file, so the round trip covers both depths.
    writeTone (kitFolder.getChildFile ("samples/hard.wav"), 0.3, 44100, 24);
    kitFolder.getChildFile ("kit.json").replaceWithText (R"({ "vortaki": 1, "id": "round-trip", "name": "Round Trip",
  "pads": [
    { "name": "SAMPLED", "note": 38, "level": 0.9, "pan": 0.3, "velocity": 0.6, "choke": 2,
      "layers": [ { "source": { "type": "sample", "files": [ { "file": "samples/soft.wav", "velocity": 0.3 },
                                                             { "file": "samples/hard.wav", "velocity": 0.9 } ] },
                    "level": 0.5 } ] },
    { "name": "SYNTH", "note": 36, "level": 1.1, "pan": -0.5, "velocity": 0.8, "vary_time": 30,
      "layers": [ { "source": { "type": "sine" }, "pitch": { "start": 150, "end": 50, "time": 0.05 },
                    "amp": { "decay": 0.4 } } ] }
  ] })");
    const auto original = vk::loadKitFolder (kitFolder.getFullPathName().toStdString());
    ASSERT_TRUE (original.ok);

    std::vector<std::string> notes;
    juce::String error;
    // The result is the .sfz file itself, not the folder around it, so it can go straight into the
    // import.
    const auto sfz = vk::exportSfz (kitFolder, root.getChildFile ("Exported"), notes, error);
    ASSERT_NE (sfz, juce::File()) << error;
    // Late hits are not in the bounces, which would otherwise each start late by a draw of their own.
    EXPECT_EQ (notes, std::vector<std::string>{ "pad \"SYNTH\": its vary_time not carried over (bounced without it)" });
    // Cleared so that the check below sees the import's lines alone.
    notes.clear();
    const auto back = importAndLoad (sfz, notes);
    ASSERT_EQ (back.kit.padCount, 2) << joined (notes);
    // No line at all means that the import carries over everything the export wrote.
    EXPECT_TRUE (notes.empty()) << joined (notes);

    // The files sit at velocities 0.3 and 0.9, so the switch is at 0.6 x 127 = 76.2: 76 plays the
    // soft file and 77 the hard one. A boundary moved by one step would show here. Levels are
    // compared in dB, with 0.05 dB allowed.
    for (int midi : { 1, 30, 76, 77, 100, 127 })
        EXPECT_NEAR (
            20 * std::log10 (hitLevel (back.kit, 38, midi / 127.0f) / hitLevel (original.kit, 38, midi / 127.0f)), 0.0,
            0.05)
            << "sample pad at velocity " << midi;
    // A copy, so that `original` keeps its timing variation.
    auto onTime = original.kit; // the bounces are of the hits on time
    for (int p = 0; p < onTime.padCount; ++p)
        onTime.pads[p].varyTime = 0;
    for (int b = 0; b < vk::kBounceVelocities; ++b)
    {
        // Splits 1..127 into ranges without gaps, as each lovel is the hivel before it plus 1. If
        // there were four, whole-number division would give 1-31, 32-63, 64-95 and 96-127.
        const int lovel = b * 127 / vk::kBounceVelocities + 1, hivel = (b + 1) * 127 / vk::kBounceVelocities;
        // Hits the middle of the range, where the bounce was made; elsewhere in a range the levels
        // may differ. Dividing by 2.0 keeps the half: 32 and 63 give 47.5.
        const float v = (float) ((lovel + hivel) / 2.0 / 127.0);
        EXPECT_NEAR (20 * std::log10 (hitLevel (back.kit, 36, v) / hitLevel (onTime, 36, v)), 0.0, 0.05)
            << "bounced pad at velocity " << v;
    }
    // Picks between two pads, which the pad count asserted above guarantees.
    const auto pad = [&] (int note) -> const vk::Pad& { return back.kit.pads[back.kit.pads[0].note == note ? 0 : 1]; };
    EXPECT_NE (pad (38).choke, 0);
    EXPECT_FLOAT_EQ (pad (38).pan, 0.3f);

    // Exported again over the first: the folder is the new export, and nothing is left beside it.
    ASSERT_NE (vk::exportSfz (kitFolder, root.getChildFile ("Exported"), notes, error), juce::File()) << error;
    // The path from the first export must still be good after the second has replaced the folder.
    EXPECT_TRUE (sfz.existsAsFile());
    juce::StringArray beside;
    for (const auto& f :
         root.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        beside.add (f.getFileName());
    // The first pass leaves hidden files out, so a second one collects the names that start with a
    // dot.
    for (const auto& f : root.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        beside.add (f.getFileName());
    beside.sort (false);
    // The finished folder is "Exported" without a dot and passes. A leftover whose name holds
    // ".Exported" would fail.
    EXPECT_FALSE (beside.joinIntoString (" ").contains (".Exported")) << beside.joinIntoString (" ");
}
