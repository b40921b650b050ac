/*
 * Replays stored before and after states into the processor for undo and redo. A parameter step
 * writes one value, while a kit step loads a kit and then puts the control values back over it, in
 * that order. Both write through setInGesture, and take() builds the snapshots a kit step holds.
 */
#include "UndoSteps.h"

namespace vk::undo
{

void setInGesture (juce::RangedAudioParameter& p, float value)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (value);
    p.endChangeGesture();
}

ParameterStep::ParameterStep (juce::RangedAudioParameter& p, float b, float a)
    : parameter (p)
    , before (b)
    , after (a)
{
}

bool ParameterStep::perform()
{
    // exchange clears the flag as it reads it, so later calls, the redos, go on to write the
    // value.
    if (std::exchange (done, false))
        return true;
    setInGesture (parameter, after);
    return true;
}

bool ParameterStep::undo()
{
    setInGesture (parameter, before);
    return true;
}

KitStep::KitStep (VortakiProcessor& p, KitSnapshot b, KitSnapshot a)
    : processor (p)
    , before (std::move (b))
    , after (std::move (a))
{
}

bool KitStep::perform()
{
    if (std::exchange (done, false))
        return true;
    return restore (after);
}

bool KitStep::undo() { return restore (before); }

// Two texts of 2560 bytes each give 10 + 5120 / 256 = 30 units.
int KitStep::getSizeInUnits()
{
    // A parameter step counts 10; a kit kept as text counts its size too, so that a history of big texts
    // gives way sooner (never below the history's least number of steps).
    return 10 + (int) ((before.text.size() + after.text.size()) / 256);
}

KitSnapshot KitStep::take (VortakiProcessor& processor, const std::vector<juce::RangedAudioParameter*>& controls)
{
    KitSnapshot s;
    processor.kitSource (s.folder, s.text);
    s.values.reserve (controls.size());
    for (auto* p : controls)
        if (p != nullptr)
            s.values.emplace_back (p, p->getValue());
    return s;
}

bool KitStep::restore (const KitSnapshot& s)
{
    // A set folder wins over the text. A failed load returns before a control is touched.
    const bool loaded = s.folder != juce::File() ? processor.loadKitFolder (s.folder) : processor.loadKit (s.text);
    if (!loaded)
        return false;
    for (const auto& [p, value] : s.values)
        if (p->getValue() != value)
            setInGesture (*p, value);
    return true;
}

} // namespace vk::undo
