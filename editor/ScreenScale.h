// Which scale the screen is drawn at: 2x (600 x 598), 3x (900 x 897) or 4x (1200 x 1196). A new editor opens
// at the scale the user last chose on the title line's menu, kept in the user's settings, where its window
// fits the display, else at the largest that fits; a host's resize snaps to the nearest scale.
#pragma once

#include "Look.h"

#include <juce_graphics/juce_graphics.h>

namespace vk::scale
{

// What a window adds around its content, its title bar and frame; a scale fits an area with room for them.
inline constexpr int kFrameWidth = 16;
inline constexpr int kFrameHeight = 40;

// The largest scale whose window fits `area`, the smallest when none does; 3x for an empty area (no display
// known).
int fitting (juce::Rectangle<int> area);

// The scale whose picture is nearest to `width` x `height` in size.
int nearest (int width, int height);

// The scale kept in the user's settings; 0 when none is (or what is kept is not a scale).
int saved();
// Keeps `s` in the user's settings; false when the file could not be written.
bool save (int s);

// The scale a new editor opens at: the saved one where it fits the main display's usable area, else the
// largest that fits.
int opening();

} // namespace vk::scale
