// The instrument's editor: one fixed-size window filled by the screen.
#pragma once

#include "Screen.h"

class VortakiEditor : public juce::AudioProcessorEditor
{
public:
    explicit VortakiEditor (VortakiProcessor& processor);
    void resized() override;

    Screen screen;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VortakiEditor)
};
