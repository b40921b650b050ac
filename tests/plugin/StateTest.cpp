// The state a host saves in its project, and how it comes back.
#include "PluginTestSupport.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

namespace
{

// The name is resolved against VORTAKI_PLUGIN_TEST_DATA, which is fixed when the test is built, so
// the working directory of the run does not matter.
juce::File dataFile (const char* name) { return juce::File (VORTAKI_PLUGIN_TEST_DATA).getChildFile (name); }

// The tests share one pattern: a processor is set up and saved, then the bytes go to another
// processor, whose kit, status and parameters are compared. What one test puts on disk goes under
// its own folders member, since gtest builds a new fixture for each test.
class State : public testing::Test
{
protected:
    // Returns the bytes a host would store. Tests compare whole blocks, so a difference in element
    // order or number formatting counts as a change too.
    static juce::MemoryBlock save (VortakiProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Undoes copyXmlToBinary. The result is null when the block does not have that layout, so
    // check it before use.
    static std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    // Takes the value in the parameter's own units and normalises it, because
    // setValueNotifyingHost expects 0 to 1. For a choice parameter the value is the index of the
    // choice. An unknown id gives a null pointer here, so the ids must exist.
    static void set (VortakiProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // Reads the value in the parameter's own units, not normalised, so it compares directly with
    // what set was given.
    static float get (VortakiProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    // A fixture member, so it outlives the processors, which are locals of the test bodies.
    vktest::TestFolders folders;
};

TEST_F (State, ASampleFreeKitTravelsAsTextAndRestoresByteForByte)
{
    VortakiProcessor a;
    const auto text = vktest::synthKit ("Travelling", "t-1", 2);
    ASSERT_TRUE (a.loadKit (text));
    set (a, "master", -12.5f);
    set (a, "pad2_decay", 2.5f);
    set (a, "pad1_lfo2_target", 4.0f);
    const auto saved = save (a);

    const auto xml = xmlOf (saved);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VORTAKI");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1");
    ASSERT_NE (xml->getChildByName ("KIT"), nullptr);
    EXPECT_EQ (xml->getChildByName ("KIT")->getAllSubText(), juce::String (text));
    EXPECT_EQ (xml->getChildByName ("KITREF"), nullptr);
    ASSERT_NE (xml->getChildByName ("PARAMS"), nullptr);
    // Pins the number of saved entries: a change that adds or drops one fails here.
    EXPECT_EQ (xml->getChildByName ("PARAMS")->getNumChildElements(), 154);

    VortakiProcessor b; // plays the built-in kit
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (b.kitInfo().name, "Travelling");
    EXPECT_FLOAT_EQ (get (b, "master"), -12.5f);
    EXPECT_FLOAT_EQ (get (b, "pad2_decay"), 2.5f);
    EXPECT_FLOAT_EQ (get (b, "pad1_lfo2_target"), 4.0f);
    // Saving again must give the same bytes, which also covers the parameters not checked one by
    // one above.
    EXPECT_EQ (save (b), saved);
}

// A state saved by this version, kept forever: later versions must still read it.
TEST_F (State, TheKeptStateOfVersionOneStillRestores)
{
    juce::MemoryBlock kept;
    ASSERT_TRUE (dataFile ("state-v1-builtin.bin").loadFileAsData (kept));
    VortakiProcessor p;
    // A new processor already plays Hull Breach, so another kit is loaded first; otherwise the
    // name check below would pass even if the restore did nothing.
    p.loadKit (vktest::synthKit ("Other"));
    p.setStateInformation (kept.getData(), (int) kept.getSize());
    EXPECT_EQ (p.kitInfo().name, "Hull Breach");
    EXPECT_FLOAT_EQ (get (p, "master"), -3.0f);
    EXPECT_FLOAT_EQ (get (p, "pad3_tune"), -7.0f);
    EXPECT_FLOAT_EQ (get (p, "pad8_out"), 5.0f);
    EXPECT_FLOAT_EQ (get (p, "pad1_lfo1_rate"), 11.0f);
    EXPECT_FLOAT_EQ (get (p, "alien"), 0.25f);
    // The disabled test that writes this file does not set pad4_decay, so this checks a value that
    // was saved without being moved.
    EXPECT_FLOAT_EQ (get (p, "pad4_decay"), 1.0f);
    EXPECT_TRUE (p.kitStatus().isEmpty());
}

TEST_F (State, ASampleKitIsReferencedAndFoundByIdWhenItMoved)
{
    const auto original = folders.root.getChildFile ("elsewhere/Sampled");
    vktest::writeSampleKit (original, "Sampled", "smp-7");
    VortakiProcessor a;
    ASSERT_TRUE (a.loadKitFolder (original));
    const auto saved = save (a);
    const auto xml = xmlOf (saved);
    const auto* ref = xml->getChildByName ("KITREF");
    ASSERT_NE (ref, nullptr);
    EXPECT_EQ (xml->getChildByName ("KIT"), nullptr);
    EXPECT_EQ (ref->getStringAttribute ("folder"), original.getFullPathName());
    EXPECT_EQ (ref->getStringAttribute ("id"), "smp-7");
    EXPECT_EQ (ref->getStringAttribute ("name"), "Sampled");

    // On "another machine" the folder is gone but the library has the kit, under another folder name.
    original.deleteRecursively();
    // A kit with a different id in the same library: a search that took whichever kit it met first
    // could end up here.
    vktest::writeKit (folders.library.getChildFile ("Decoy"), vktest::synthKit ("Decoy", "other-id"));
    const auto moved = folders.library.getChildFile ("Sampled smp-7");
    vktest::writeSampleKit (moved, "Sampled", "smp-7");
    VortakiProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (b.kitInfo().folder, moved);
    EXPECT_TRUE (b.kitStatus().isEmpty());
}

TEST_F (State, AMissingReferencedKitKeepsThePlayingKitAndSaysWhy)
{
    const auto folder = folders.root.getChildFile ("gone/Sampled");
    vktest::writeSampleKit (folder, "Lost Kit", "lost-1");
    VortakiProcessor a;
    ASSERT_TRUE (a.loadKitFolder (folder));
    const auto saved = save (a);
    folder.deleteRecursively();

    VortakiProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (b.kitInfo().name, "Hull Breach");
    // The folder is gone, so the name in the message can only come from the saved reference.
    EXPECT_EQ (b.kitStatus(),
               "Vortaki: kit not loaded:\n  \"Lost Kit\" isn't on this computer; open its .vortaki file");
}

// A song opened where its kit is not, and saved, still names its own kit: the state keeps the reference as it
// came (and the kit text beside it) while another kit plays, until a kit is loaded, and the kit plays again
// when its folder comes back.
TEST_F (State, ASongWhoseKitIsMissingKeepsItUntilAnotherKitIsLoaded)
{
    const auto folder = folders.root.getChildFile ("away/Sampled");
    vktest::writeSampleKit (folder, "Lost Kit", "lost-1");
    VortakiProcessor a;
    ASSERT_TRUE (a.loadKitFolder (folder));
    const auto saved = save (a);

    // The reference beside a kit text, to a folder that never comes back.
    auto both = xmlOf (saved);
    // This path is never created, so putting the first folder back later gives c nothing at its
    // saved path and c still has its reference to lose.
    both->getChildByName ("KITREF")->setAttribute ("folder",
                                                   folders.root.getChildFile ("never/Here").getFullPathName());
    // Index 0 puts KIT ahead of KITREF. The order matters because the save of c is compared with
    // these bytes. The parent element takes ownership of the new child.
    both->insertChildElement (new juce::XmlElement ("KIT"), 0);
    both->getChildByName ("KIT")->addTextElement (vktest::synthKit ("Text Kit"));
    juce::MemoryBlock withText;
    juce::AudioProcessor::copyXmlToBinary (*both, withText);

    folder.deleteRecursively();
    VortakiProcessor b, c;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    c.setStateInformation (withText.getData(), (int) withText.getSize());
    EXPECT_EQ (b.kitInfo().name, "Hull Breach");
    EXPECT_EQ (c.kitInfo().name, "Text Kit");
    // Hull Breach is playing, yet the save must hold the missing kit's reference; writing the
    // playing kit instead would lose the song's own kit.
    EXPECT_EQ (save (b), saved);
    EXPECT_EQ (save (c), withText);

    // Put back, the folder plays in the song opened again, and in the instance that waited for it.
    vktest::writeSampleKit (folder, "Lost Kit", "lost-1");
    // By now b may still be waiting or may already have found the folder; in both cases its save
    // has to lead d to that folder.
    const auto resaved = save (b);
    VortakiProcessor d;
    d.setStateInformation (resaved.getData(), (int) resaved.getSize());
    EXPECT_EQ (d.kitInfo().folder, folder);
    // No call here loads the kit into b, so the switch is waited for, whereas d is checked
    // straight after its restore.
    EXPECT_TRUE (vktest::eventually ([&] { return b.kitInfo().folder == folder; }));
    EXPECT_TRUE (b.kitStatus().isEmpty());

    // A kit loaded ends the wait: it is what the song saves.
    ASSERT_TRUE (c.loadKit (vktest::synthKit ("Chosen")));
    // Until now c saved both elements. A KITREF left behind would bring the lost kit back when the
    // song is reopened.
    const auto chosen = xmlOf (save (c));
    EXPECT_EQ (chosen->getChildByName ("KITREF"), nullptr);
    EXPECT_EQ (chosen->getChildByName ("KIT")->getAllSubText(), juce::String (vktest::synthKit ("Chosen")));
}

TEST_F (State, AKitTextAndAReferenceAreBothApplied)
{
    const auto folder = folders.root.getChildFile ("both/Sampled");
    vktest::writeSampleKit (folder, "Referenced", "ref-1");
    juce::XmlElement root ("vortaki"); // the tag is read ignoring case
    root.setAttribute ("version", "1");
    root.createNewChildElement ("KIT")->addTextElement (vktest::synthKit ("Text Kit"));
    auto* ref = root.createNewChildElement ("KITREF");
    ref->setAttribute ("folder", folder.getFullPathName());
    ref->setAttribute ("id", "ref-1");
    ref->setAttribute ("name", "Referenced");
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (root, state);

    VortakiProcessor p;
    set (p, "master", 2.0f);
    p.setStateInformation (state.getData(), (int) state.getSize());
    // With both elements present the referenced kit is the one left playing, not the text.
    EXPECT_EQ (p.kitInfo().name, "Referenced");
    EXPECT_FLOAT_EQ (get (p, "master"), 2.0f); // no PARAMS: parameters keep their values
}

TEST_F (State, TheWatchedKitFileWinsOverTheSavedKit)
{
    VortakiProcessor a;
    ASSERT_TRUE (a.loadKit (vktest::synthKit ("Saved")));
    set (a, "pad1_tune", 5.0f);
    const auto saved = save (a);

    const auto watched = vktest::writeKit (folders.root.getChildFile ("watched"), vktest::synthKit ("Watched"));
    // Set only after a has loaded and saved, so the saved state holds the kit named Saved and only
    // b meets the watched file.
    setenv ("VORTAKI_KIT_FILE", watched.getFullPathName().toRawUTF8(), 1);
    VortakiProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (b.kitInfo().name, "Watched");
    // The watched file replaces just the kit; the parameters still come from the state.
    EXPECT_FLOAT_EQ (get (b, "pad1_tune"), 5.0f);
}

TEST_F (State, UnreadableStatesChangeNothing)
{
    VortakiProcessor p;
    set (p, "master", 1.0f);
    // The snapshot holds kit and parameters together, so the one comparison at the end covers all
    // four bad inputs.
    const auto before = save (p);

    juce::XmlElement other ("SOMETHING");
    // A valid kit under the wrong root tag: reading the children without checking the root would
    // load it.
    other.createNewChildElement ("KIT")->addTextElement (vktest::synthKit ("Intruder"));
    juce::MemoryBlock wrongRoot;
    juce::AudioProcessor::copyXmlToBinary (other, wrongRoot);
    // Begins with the same four bytes as a block from copyXmlToBinary, so a check of that marker
    // alone would let it through.
    const char garbage[] = "VC2! but not really";

    p.setStateInformation (wrongRoot.getData(), (int) wrongRoot.getSize());
    p.setStateInformation (garbage, (int) sizeof (garbage));
    p.setStateInformation (nullptr, 0);
    // Seven bytes end inside the eight-byte header, which is the marker followed by a four-byte
    // length.
    p.setStateInformation (before.getData(), 7); // cut short
    EXPECT_EQ (save (p), before);
}

} // namespace

namespace
{

// Wrote data/state-v1-builtin.bin once; kept for the record of how that state was made.
TEST_F (State, DISABLED_WriteTheKeptState)
{
    // gtest skips tests with the DISABLED_ prefix unless told to run them. Running this one
    // overwrites the kept file with the current format, and the version-one test would then no
    // longer read an old state. The values set here are the ones that test expects.
    VortakiProcessor p;
    set (p, "master", -3.0f);
    set (p, "pad3_tune", -7.0f);
    set (p, "pad8_out", 5.0f);
    set (p, "pad1_lfo1_rate", 11.0f);
    set (p, "alien", 0.25f);
    const auto state = save (p);
    ASSERT_TRUE (dataFile ("state-v1-builtin.bin").replaceWithData (state.getData(), state.getSize()));
}

} // namespace
