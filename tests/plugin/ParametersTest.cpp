// The host's view of the parameters: identifiers in order, ranges, defaults, texts.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

namespace
{

// The path macro is defined outside this code and has to hold an absolute path, since juce::File
// does not accept relative ones.
juce::File dataFile (const char* name) { return juce::File (VORTAKI_PLUGIN_TEST_DATA).getChildFile (name); }

class Parameters : public testing::Test
{
protected:
    // Declared before the processor because members are built in this order: the environment must
    // already point at the throw-away folders when the processor's constructor runs.
    vktest::TestFolders folders;
    VortakiProcessor processor;

    // Throws on an unknown identifier, so a misspelt one fails its own test with the name in the
    // message. A gtest ASSERT can't be used here, as it needs a function returning void.
    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = processor.parameters.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error ("no parameter " + id.toStdString());
        return *p;
    }
};

// Hosts store automation by identifier and position: the list in host order is kept forever.
TEST_F (Parameters, IdentifiersInHostOrderMatchTheCommittedList)
{
    juce::StringArray expected;
    // Trimming drops the file's last newline, which addLines would otherwise turn into an empty
    // 155th entry.
    expected.addLines (dataFile ("parameter-ids.txt").loadFileAsString().trim());
    const auto& all = processor.getParameters();
    // Both counts are asserted before the loop pairs the lists by position. A new parameter means
    // changing both numbers and the committed list together.
    ASSERT_EQ (all.size(), 154);
    ASSERT_EQ (expected.size(), 154);
    for (int i = 0; i < all.size(); ++i)
    {
        // getParameters hands out the base class, which has no paramID; the cast reaches the
        // subclass that does.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (all[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, expected[i]) << "at position " << i;
        // JUCE orders Audio Unit parameters by version hint first, so a changed hint could move a
        // parameter there even with this list intact.
        EXPECT_EQ (withId->getVersionHint(), 1) << withId->paramID;
    }
}

struct FloatRow
{
    const char* id;
    const char* name;
    // In the control's own units, not the host's 0 to 1.
    float min, max, interval, defaultValue;
    const char* label;
};

TEST_F (Parameters, FloatRangesDefaultsAndLabels)
{
    const FloatRow rows[] = {
        { "master", "Master", -24.0f, 6.0f, 0.1f, -6.0f, "dB" },
        { "pad1_tune", "Pad 1 TUNE", -24.0f, 24.0f, 0.01f, 0.0f, "st" },
        { "pad3_decay", "Pad 3 DECAY", 0.25f, 4.0f, 0.01f, 1.0f, "x" },
        { "pad8_sweep", "Pad 8 SWEEP", 0.0f, 2.0f, 0.01f, 1.0f, "x" },
        { "pad2_tone", "Pad 2 TONE", -1.0f, 1.0f, 0.01f, 0.0f, "" },
        { "pad2_body", "Pad 2 BODY", -1.0f, 1.0f, 0.01f, 0.0f, "" },
        { "pad4_drive", "Pad 4 DRIVE", 0.0f, 1.0f, 0.01f, 0.0f, "" },
        { "pad5_crush", "Pad 5 CRUSH", 0.0f, 1.0f, 0.01f, 0.0f, "" },
        { "pad6_pan", "Pad 6 PAN", -1.0f, 1.0f, 0.01f, 0.0f, "" },
        { "pad7_level", "Pad 7 LEVEL", 0.0f, 2.0f, 0.01f, 1.0f, "x" },
        { "pad1_alien", "Pad 1 ALIEN", 0.0f, 1.0f, 0.01f, 0.0f, "" },
        { "pad1_lfo1_depth", "Pad 1 lfo 1 depth", -1.0f, 1.0f, 0.01f, 0.5f, "" },
        { "alien", "Alien (whole kit)", 0.0f, 1.0f, 0.01f, 0.0f, "" },
    };
    for (const auto& row : rows)
    {
        // The cast also checks the kind: a choice parameter would give null here.
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (&param (row.id));
        ASSERT_NE (p, nullptr) << row.id;
        // 100 is the longest name wanted, ample for these texts, so none is cut short.
        EXPECT_EQ (p->getName (100), row.name) << row.id;
        EXPECT_FLOAT_EQ (p->range.start, row.min) << row.id;
        EXPECT_FLOAT_EQ (p->range.end, row.max) << row.id;
        EXPECT_FLOAT_EQ (p->range.interval, row.interval) << row.id;
        EXPECT_FLOAT_EQ (p->get(), row.defaultValue) << row.id;
        EXPECT_EQ (p->getLabel(), row.label) << row.id;
    }
}

// DECAY's centre of 1 sits in the middle of its travel; every other control is linear.
TEST_F (Parameters, OnlyDecayIsSkewedAroundItsCentre)
{
    // getValue is the host's 0 to 1 position. On a linear range of 0.25 to 4, a value of 1 would
    // sit at 0.75 / 3.75 = 0.2; the skew moves it to 0.5.
    EXPECT_NEAR (param ("pad1_decay").getValue(), 0.5f, 1.0e-4f);
    EXPECT_NEAR (param ("pad1_decay").convertFrom0to1 (0.5f), 1.0f, 1.0e-3f);
    for (const auto& control : vk::kControls)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (&param (juce::String ("pad5_") + control.stem));
        ASSERT_NE (p, nullptr);
        // Decay is left out because its skew differs from 1, JUCE's value for a linear range.
        if (juce::String (control.stem) != "decay")
        {
            EXPECT_FLOAT_EQ (p->range.skew, 1.0f) << control.stem;
        }
    }
}

struct ChoiceRow
{
    const char* id;
    const char* name;
    int defaultIndex;
    const char* choices; // comma-separated
};

TEST_F (Parameters, ChoiceTextsAndDefaults)
{
    const ChoiceRow rows[] = {
        { "pad1_lfo1_target", "Pad 1 lfo 1 target", 0, "Off,tune,decay,sweep,tone,body,drive,crush,pan,level,alien" },
        { "pad1_lfo1_rate", "Pad 1 lfo 1 rate", 4, "1/16,1/8t,1/8,3/16,1/4,5/16,3/8,1/2,3/4,1 bar,2 bars,4 bars" },
        { "pad1_lfo2_rate", "Pad 1 lfo 2 rate", 9, "1/16,1/8t,1/8,3/16,1/4,5/16,3/8,1/2,3/4,1 bar,2 bars,4 bars" },
        { "pad8_lfo2_shape", "Pad 8 lfo 2 shape", 0, "sine,tri,rise,fall,square,random" },
        { "pad3_out", "Pad 3 output", 0, "Main,Out 2,Out 3,Out 4,Out 5,Out 6,Out 7,Out 8,Out 9" },
    };
    for (const auto& row : rows)
    {
        auto* p = dynamic_cast<juce::AudioParameterChoice*> (&param (row.id));
        ASSERT_NE (p, nullptr) << row.id;
        EXPECT_EQ (p->getName (100), row.name) << row.id;
        EXPECT_EQ (p->getIndex(), row.defaultIndex) << row.id;
        // Comparing the joined text pins the order and number of choices as well as their wording.
        // Hosts automate a choice as index / (count - 1): with twelve rates, "1/4" is 4/11, so an
        // added rate would shift recorded automation.
        EXPECT_EQ (p->choices.joinIntoString (","), row.choices) << row.id;
        // The audio thread reads the raw value as the choice's index.
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (row.id)->load(), (float) row.defaultIndex);
    }
}

} // namespace
