// The steps of the screen's undo history: one gesture on one parameter, and one kit change with the control
// values around it. Each is made after its change has happened, so its first perform() changes nothing.
// Message thread only.
#pragma once

#include "VortakiProcessor.h"

#include <juce_data_structures/juce_data_structures.h>

#include <string>
#include <utility>
#include <vector>

namespace vk::undo
{

// Sets a parameter as one host gesture.
void setInGesture (juce::RangedAudioParameter& p, float value);

class ParameterStep : public juce::UndoableAction
{
public:
    ParameterStep (juce::RangedAudioParameter& p, float before, float after);
    bool perform() override;
    bool undo() override;

private:
    juce::RangedAudioParameter& parameter;
    const float before, after;
    bool done = true;
};

// What a kit change can go back to: the kit by its folder, or its text for a kit kept as text, and the
// screen's control values.
struct KitSnapshot
{
    juce::File folder;
    std::string text;
    std::vector<std::pair<juce::RangedAudioParameter*, float>> values;
};

class KitStep : public juce::UndoableAction
{
public:
    KitStep (VortakiProcessor& processor, KitSnapshot before, KitSnapshot after);
    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

    static KitSnapshot take (VortakiProcessor& processor, const std::vector<juce::RangedAudioParameter*>& controls);

private:
    // False when the kit no longer loads (its folder is gone or broken): the history then ends there.
    bool restore (const KitSnapshot& snapshot);

    VortakiProcessor& processor;
    const KitSnapshot before, after;
    bool done = true;
};

} // namespace vk::undo
