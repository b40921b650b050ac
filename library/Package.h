// Kit packages: one kit folder as a single .vortaki file (a ZIP archive), and back into the user library.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vk
{

// Writes the kit folder's kit.json, samples/ and source/ into `target`. The package is written beside the
// target and renamed over it only when complete, so a failed export leaves an earlier file as it was.
bool exportKit (const juce::File& kitFolder, const juce::File& target, juce::String& error);

// Checks a package, unpacks it beside the user library, proves that it loads and moves it into the library.
// Returns the new kit folder, or an empty file with the reason in `error`; a failed import changes nothing.
juce::File importKit (const juce::File& package, juce::String& error);

// The import's last step, for every kind of kit: `fill` writes a kit into a fresh empty folder beside the
// library; the kit is proven to load and moved into the library as importKit moves it.
juce::File installKitFolder (const std::function<bool (const juce::File&, juce::String&)>& fill, juce::String& error);

// The import's checks and unpacking without the library: unpacks into `folder`, which must not exist yet.
// On failure `folder` is gone again and `error` says why. For looking at a package without installing it.
bool unpackPackage (const juce::File& package, const juce::File& folder, juce::String& error);

} // namespace vk
