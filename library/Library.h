// The kit library: the user and factory folders and the one ordered listing of every kit.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace vk
{

// One entry of the listing.
struct LibraryKit
{
    juce::String name;
    juce::File folder; // empty for a built-in kit
    int builtIn = -1;  // index into builtIns() for a built-in kit, -1 for a kit in a folder
    bool factory = false;
};

// The kit.json texts of the built-in kits. Assigned once by the processor's constructor, before any listing.
juce::StringArray& builtIns();

// The user's kit folder (VORTAKI_LIBRARY, else the platform's per-user data folder). Not created here.
juce::File libraryFolder();
// The read-only factory folder (VORTAKI_FACTORY, else the one installed with the instrument).
juce::File factoryFolder();
// The shared base beside the user library that holds requests/ and instances/.
inline juce::File sharedBase() { return libraryFolder().getParentDirectory(); }

// Scans both folders afresh and returns every kit in listing order.
juce::Array<LibraryKit> listKits();

// The entry of `listing` that is the kit playing, found by what identifies it: a kit kept by its folder by that
// folder; a kit kept as its text by a built-in kit of that text, else a folder whose kit.json is that text,
// else one whose kit.json has the kit's (non-empty) id. -1 when none is.
int indexOfKit (const juce::Array<LibraryKit>& listing, const juce::File& folder, const juce::String& id,
                const std::string& text);

// The folder name under which an import first stores a kit of this name and id in the user library: the name
// made fit for a file system and, for a kit with an id, a short hash of the whole id.
juce::String folderNameFor (const juce::String& name, const juce::String& id);

} // namespace vk
