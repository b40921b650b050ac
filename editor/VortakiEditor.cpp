#include "VortakiEditor.h"

#include "ScreenScale.h"

VortakiEditor::VortakiEditor (VortakiProcessor& p)
    : juce::AudioProcessorEditor (p)
    , screen (p)
{
    addAndMakeVisible (screen);
    setOpaque (true); // the screen covers it, but while a host's odd size is snapped
    // A host may resize the window between the smallest scale and the largest, at the picture's proportions;
    // resized() then snaps it to the nearest scale.
    setResizable (true, false);
    setResizeLimits (vk::look::screenWidth (vk::look::kMinScale), vk::look::screenHeight (vk::look::kMinScale),
                     vk::look::screenWidth (vk::look::kMaxScale), vk::look::screenHeight (vk::look::kMaxScale));
    getConstrainer()->setFixedAspectRatio ((double) vk::look::kWidth / (double) vk::look::kCanvasHeight);
    screen.setScale (vk::scale::opening());
    setSize (screen.getWidth(), screen.getHeight());
}

VortakiEditor::~VortakiEditor() { cancelPendingUpdate(); }

void VortakiEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void VortakiEditor::resized()
{
    const juce::ScopedValueSetter<bool> laying (layingOut, true);
    screen.setScale (vk::scale::nearest (getWidth(), getHeight()));
    screen.setTopLeftPosition (0, 0);
    // Told within the host's own resize, a host may take no new size (JUCE's VST3 wrapper ignores it there):
    // the snapped size is asked for once that has returned.
    if (getWidth() != screen.getWidth() || getHeight() != screen.getHeight())
        triggerAsyncUpdate();
}

void VortakiEditor::childBoundsChanged (juce::Component* child)
{
    if (child == &screen && !layingOut)
        setSize (screen.getWidth(), screen.getHeight());
}

void VortakiEditor::handleAsyncUpdate() { setSize (screen.getWidth(), screen.getHeight()); }

// The processor's editor is made here, in the layer above it: the plug-in layer declares it and knows no
// editor's header.
juce::AudioProcessorEditor* VortakiProcessor::createEditor() { return new VortakiEditor (*this); }
