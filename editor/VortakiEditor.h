// The instrument's editor: one window filled by the screen, as large as its scale draws it. A host's resize
// snaps to the nearest scale; a scale chosen on the screen resizes the window.
#pragma once

#include "Screen.h"

class VortakiEditor : public juce::AudioProcessorEditor, private juce::AsyncUpdater
{
public:
    explicit VortakiEditor (VortakiProcessor& processor);
    ~VortakiEditor() override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    Screen screen;
    // The snap a resize has asked for, at once rather than from the message loop (a test's seam).
    using juce::AsyncUpdater::handleUpdateNowIfNeeded;

private:
    // The window to the screen's size, once the host's resize that asked for another has returned.
    void handleAsyncUpdate() override;

    bool layingOut = false; // within resized(): the screen's new size is the editor's business there

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VortakiEditor)
};
