#include "VortakiEditor.h"

VortakiEditor::VortakiEditor (VortakiProcessor& p)
    : juce::AudioProcessorEditor (p)
    , screen (p)
{
    addAndMakeVisible (screen);
    setSize (Screen::kScreenWidth, Screen::kScreenHeight);
}

void VortakiEditor::resized() { screen.setBounds (getLocalBounds()); }
