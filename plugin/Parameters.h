// Identifiers and names of the processor's parameters, shared by the layout, the processor and the editor.
#pragma once

#include <juce_core/juce_core.h>

namespace vk
{

// "Main", then "Out 2" ... "Out 9": the output buses and the choices of the pad output parameters.
juce::StringArray outputNames();

// pad and lfo count from 0; the identifiers count from 1 ("pad1_tune", "pad3_lfo2_rate", "pad8_out").
juce::String controlId (int pad, int control);
juce::String lfoId (int pad, int lfo, int field);
juce::String outputId (int pad);

} // namespace vk
