// Kit packages: one kit folder as a single .vortaki file (a ZIP archive), and back into the user library.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace vk
{

// Writes the kit folder's kit.json, samples/ and source/ into `target`, with every file the kit names (a link
// as the file it points at), so that the package imports as this kit. A kit that does not load, or that names a
// file outside samples/ and source/, is refused with the reason. The package is written beside the target
// and renamed over it only when complete, so a failed export leaves an earlier file as it was.
bool exportKit (const juce::File& kitFolder, const juce::File& target, juce::String& error);

// Checks a package, unpacks it beside the user library, proves that it loads and moves it into the library.
// Only a folder holding the same kit (the same id, or for a kit without one the same name and no id) is
// replaced; any other taken name gets a number. Returns the new kit folder, or an empty file with the reason
// in `error`; a failed import changes nothing, and one interrupted at any moment leaves the old or the new kit.
juce::File importKit (const juce::File& package, juce::String& error);

// Finishes or undoes what interrupted imports left beside the user library, as every import does first: a
// replaced kit set aside goes back unless its successor is in, and unpacking folders are deleted. Returns false,
// doing nothing, while an import runs. For an instance's start, off the audio thread.
bool recoverImports();

// The import's last step, for every kind of kit: `fill` writes a kit into a fresh empty folder beside the
// library; the kit is proven to load and moved into the library as importKit moves it.
juce::File installKitFolder (const std::function<bool (const juce::File&, juce::String&)>& fill, juce::String& error);

// The import's checks and unpacking without the library: unpacks into `folder`, which must not exist yet.
// On failure `folder` is gone again and `error` says why. For looking at a package without installing it.
bool unpackPackage (const juce::File& package, const juce::File& folder, juce::String& error);

} // namespace vk
