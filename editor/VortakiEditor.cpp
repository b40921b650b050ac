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
