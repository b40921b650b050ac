// A kit out again as an SFZ drum kit, for any SFZ player or hardware sampler: sample pads as regions over
// copies of their files, every other pad bounced to WAV one-shots at five velocities.
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace vk
{

// The velocities a bounced pad is rendered at: the middles of five equal MIDI velocity ranges.
constexpr int kBounceVelocities = 5;

// Writes the kit in `kitFolder` into `folder` as NAME.sfz and samples/. The folder is written beside the
// target and renamed over it only when complete (an existing folder is replaced then). Returns the .sfz
// file, or an empty file with the reason in `error`; `notes` gets what an SFZ cannot hold.
juce::File exportSfz (const juce::File& kitFolder, const juce::File& folder, std::vector<std::string>& notes,
                      juce::String& error);

} // namespace vk
