// vortaki params against the processor's own parameters, and render --set taking what it lists.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

namespace
{

TEST (ParamsTool, ListsEveryParameterOfTheProcessorAndRenderTakesEachAtItsDefault)
{
    // Set up before the tool starts, since the child process inherits these environment variables.
    vktest::TestFolders folders;
    // Standard output alone is read, so a message on the error stream can't end up among the JSON
    // lines.
    const auto run = vktest::runTool ({ "params", "--json" }, true);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto lines = juce::StringArray::fromLines (run.output.trim());

    VortakiProcessor processor (false);
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (lines.size(), parameters.size());

    juce::StringArray sets{ "render", "builtin", "--seconds",
                            "0.01",   "--out",   folders.root.getChildFile ("params.wav").getFullPathName() };
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = juce::JSON::parse (lines[i]);
        // A reference cast throws on the wrong type, so p needs no null check.
        auto& p = dynamic_cast<juce::RangedAudioParameter&> (*parameters[i]);
        const auto id = line["id"].toString();
        // Fatal on purpose: once the order differs, each later line would be held against the
        // wrong parameter.
        ASSERT_EQ (id, p.getParameterID()) << i;
        EXPECT_EQ (line["name"].toString(), p.getName (100)) << id;
        if (const auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p))
        {
            EXPECT_EQ (line["type"].toString(), "choice") << id;
            ASSERT_EQ (line["choices"].size(), choice->choices.size()) << id;
            EXPECT_EQ ((int) line["default"], choice->getIndex()) << id;
            // A choice is set by its text, not its index: default 9 of pad1_lfo2_rate becomes
            // "pad1_lfo2_rate=1 bar". The space does no harm, as every array element reaches the
            // tool as one argument.
            sets.addArray ({ "--set", id + "=" + line["choices"][(int) line["default"]].toString() });
        }
        else
        {
            const auto& range = p.getNormalisableRange();
            EXPECT_EQ (line["type"].toString(), "float") << id;
            EXPECT_NEAR ((double) line["min"], range.start, 1e-6) << id;
            EXPECT_NEAR ((double) line["max"], range.end, 1e-6) << id;
            // A tolerance is needed because the range holds floats, and 0.1f is not quite the 0.1
            // parsed from the text.
            EXPECT_NEAR ((double) line["step"], range.interval, 1e-6) << id;
            // getDefaultValue is on the 0 to 1 scale and must be converted: master's 0.6 becomes
            // -24 + 0.6 * 30 = -6 dB.
            EXPECT_NEAR ((double) line["default"], p.convertFrom0to1 (p.getDefaultValue()), 1e-6) << id;
            EXPECT_EQ (line["label"].toString(), p.getLabel()) << id;
            sets.addArray ({ "--set", id + "=" + line["default"].toString() });
        }
    }
    // The whole line is compared as text, which fixes the order of the fields and the number
    // format that parsing would let pass.
    EXPECT_EQ (lines[0], R"({"id": "master", "name": "Master", "type": "float", "min": -24.0, "max": 6.0, )"
                         R"("step": 0.1, "default": -6.0, "label": "dB"})");

    const auto render = vktest::runTool (sets);
    EXPECT_EQ (render.exitCode, 0) << render.output;

    const auto plain = vktest::runTool ({ "params" }, true);
    EXPECT_TRUE (plain.output.contains ("pad1_lfo2_rate     Pad 1 lfo 2 rate     choices 0 1/16, 1 1/8t"))
        << plain.output;
    // The newline shows that the default, given as index and text, ends its line.
    EXPECT_TRUE (plain.output.contains ("default 9 1 bar\n")) << plain.output;
}

} // namespace
