// The 154 host parameters, built in loops over the control and LFO tables.
#include "Parameters.h"
#include "VortakiProcessor.h"

#include <cmath>

namespace vk
{

juce::StringArray outputNames()
{
    // The position is the stored choice: 0 is "Main" and 1 is "Out 2", up to 8 for "Out 9".
    juce::StringArray names{ "Main" };
    for (int bus = 2; bus <= 9; ++bus)
        names.add ("Out " + juce::String (bus));
    return names;
}

// Saved states and learned bindings find a parameter by this text, so changing a stem cuts them
// off from it.
juce::String controlId (int pad, int control) { return "pad" + juce::String (pad + 1) + "_" + kControls[control].stem; }

// `field` is a position in kLfoFields; 3 is the depth, the one MidiLearn lets a controller move.
juce::String lfoId (int pad, int lfo, int field)
{
    return "pad" + juce::String (pad + 1) + "_lfo" + juce::String (lfo + 1) + "_" + kLfoFields[field];
}

juce::String outputId (int pad) { return "pad" + juce::String (pad + 1) + "_out"; }

} // namespace vk

namespace
{

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// The 1 is juce's version hint, which Audio Unit hosts' parameter order depends on.
juce::ParameterID paramId (const juce::String& id) { return { id, 1 }; }

// A float control whose centre sits at the middle of its travel: only DECAY needs the skew.
std::unique_ptr<juce::AudioParameterFloat> control (int pad, int row)
{
    const auto& entry = vk::kControls[row];
    juce::NormalisableRange<float> range (entry.min, entry.max, 0.01f, 1.0f);
    // juce raises the 0 to 1 proportion to the power of the skew, so this solves for the power
    // that sends the centre to 0.5. With a range of 0 to 1 and a centre of 0.25, log 0.5 / log
    // 0.25 is 0.5, and 0.25 to that power is 0.5. The centre must lie strictly between min and
    // max, or the logarithms break down.
    if (std::abs (entry.centre - (entry.min + entry.max) / 2.0f) > 0.000001f)
        range.skew = (float) (-std::log (2.0) / std::log ((entry.centre - entry.min) / (entry.max - entry.min)));

    return std::make_unique<juce::AudioParameterFloat> (
        paramId (vk::controlId (pad, row)), "Pad " + juce::String (pad + 1) + " " + entry.name, range,
        entry.defaultValue, juce::AudioParameterFloatAttributes().withLabel (juce::String (entry.label).toLowerCase()));
}

juce::StringArray lowerCase (juce::StringArray names)
{
    for (auto& name : names)
        name = name.toLowerCase();
    return names;
}

// Adds four parameters in the order of kLfoFields, and that order becomes part of the host's.
void addLfos (Layout& layout, int pad, int lfo)
{
    const auto name = "Pad " + juce::String (pad + 1) + " lfo " + juce::String (lfo + 1) + " ";

    // "Off" takes choice 0, so the control in row r is choice r + 1. A row inserted into kControls
    // would shift the targets that saved songs hold.
    juce::StringArray targets{ "Off" };
    for (const auto& entry : vk::kControls)
        targets.add (juce::String (entry.name).toLowerCase());
    juce::StringArray rates;
    for (const auto& rate : vk::kLfoRates)
        rates.add (rate.name);
    juce::StringArray shapes (vk::kLfoShapes, vk::kNumLfoShapes);

    // Positions in kLfoRates, so reordering that table changes these defaults.
    const int defaultRate = lfo == 0 ? 4 : 9; // 1/4 and 1 bar
    layout.add (std::make_unique<juce::AudioParameterChoice> (paramId (vk::lfoId (pad, lfo, 0)),
                                                              name + vk::kLfoFields[0], targets, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        paramId (vk::lfoId (pad, lfo, 1)), name + vk::kLfoFields[1], lowerCase (rates), defaultRate));
    layout.add (std::make_unique<juce::AudioParameterChoice> (paramId (vk::lfoId (pad, lfo, 2)),
                                                              name + vk::kLfoFields[2], lowerCase (shapes), 0));
    // The depth is signed: a bound controller at 0 gives -1 and at 127 gives 1.
    layout.add (
        std::make_unique<juce::AudioParameterFloat> (paramId (vk::lfoId (pad, lfo, 3)), name + vk::kLfoFields[3],
                                                     juce::NormalisableRange<float> (-1.0f, 1.0f, 0.01f), 0.5f));
}

} // namespace

// The order of the add calls sets each parameter's host index. A parameter put in the middle moves
// all those after it, and the total must stay within the 256 that MidiLearn's slots can address.
juce::AudioProcessorValueTreeState::ParameterLayout VortakiProcessor::makeLayout()
{
    Layout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (paramId ("master"), "Master",
                                                             juce::NormalisableRange<float> (-24.0f, 6.0f, 0.1f), -6.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("dB")));

    // The pad controls by their place in kControls' host column: most of them pad by pad before all the
    // LFOs, the rest (ALIEN) pad by pad after them. The host's order is what saved songs and automation
    // rely on.
    const auto addControls = [&layout] (vk::HostPlace place)
    {
        // Pads are the outer loop, so one pad's controls stay next to each other.
        for (int pad = 0; pad < vk::kMaxPads; ++pad)
            for (int row = 0; row < vk::kNumControls; ++row)
                if (vk::kControls[row].host == place)
                    layout.add (control (pad, row));
    };

    addControls (vk::HostPlace::withPads);
    for (int pad = 0; pad < vk::kMaxPads; ++pad)
        for (int lfo = 0; lfo < 2; ++lfo)
            addLfos (layout, pad, lfo);
    addControls (vk::HostPlace::afterLfos);

    layout.add (std::make_unique<juce::AudioParameterFloat> (paramId ("alien"), "Alien (whole kit)",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 0.0f));

    // The outputs come last, after the kit-wide alien, and start at choice 0, "Main".
    for (int pad = 0; pad < vk::kMaxPads; ++pad)
        layout.add (std::make_unique<juce::AudioParameterChoice> (
            paramId (vk::outputId (pad)), "Pad " + juce::String (pad + 1) + " output", vk::outputNames(), 0));

    return layout;
}
