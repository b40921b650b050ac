#include "VortakiEditor.h"

VortakiEditor::VortakiEditor (VortakiProcessor& p)
    : juce::AudioProcessorEditor (p)
    , screen (p)
{
    addAndMakeVisible (screen);
    setOpaque (true); // the screen covers it
    setSize (Screen::kScreenWidth, Screen::kScreenHeight);
}

void VortakiEditor::resized() { screen.setBounds (getLocalBounds()); }

// The processor's editor is made here, in the layer above it: the plug-in layer declares it and knows no
// editor's header.
juce::AudioProcessorEditor* VortakiProcessor::createEditor() { return new VortakiEditor (*this); }
