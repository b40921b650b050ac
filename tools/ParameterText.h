// How the tool shows a parameter's values, shared by `vortaki params` and the checks of `render --set`.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vk::cli
{

// A float as the parameter tables write it: 0.1, not the 0.100000001490116 of the float itself.
double roundedValue (float value);
juce::String numberText (float value);

float plainDefault (const juce::RangedAudioParameter& p);
int choiceDefault (const juce::RangedAudioParameter& p);

// "-24 to 6 dB, step 0.1" or "choices 0 Off, 1 tune, ..."
juce::String valuesText (const juce::RangedAudioParameter& p);
// "-6 dB" or "0 Off"
juce::String defaultText (const juce::RangedAudioParameter& p);

} // namespace vk::cli
