// The kit library: the user and factory folders and the one ordered listing of every kit.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vk
{

// One entry of the listing.
struct LibraryKit
{
    juce::String name;
    juce::File folder; // empty for a built-in kit
    int builtIn = -1;  // index into builtIns() for a built-in kit, -1 for a kit in a folder
    bool factory = false;
    juce::String id;            // a folder kit's id, as its kit.json said when listed
    std::uint64_t textHash = 0; // of that kit.json's bytes (0 when it could not be read)
    int level = 99;             // its strangeness rating (vort_level), 99 when it gives none
};

// The kit.json texts of the built-in kits. Assigned once by the processor's constructor, before any listing.
juce::StringArray& builtIns();

// The user's kit folder (VORTAKI_LIBRARY, else the platform's per-user data folder). Not created here.
juce::File libraryFolder();
// The read-only factory folder (VORTAKI_FACTORY, else the one installed with the instrument).
juce::File factoryFolder();
// The shared base beside the user library that holds requests/ and instances/.
inline juce::File sharedBase() { return libraryFolder().getParentDirectory(); }

// Scans both folders afresh and returns every kit in listing order. Only kit.json files whose size, times or
// inode changed since the last scan of their folder are read (a cache shared by the whole process); the
// listing made is kept as the last one. Never on the audio thread.
juce::Array<LibraryKit> listKits();

// The last listing made in this process, without a scan (one is made if there is none yet): what a click
// steps through and a new instance starts from, at the cost of a copy. The housekeeping thread keeps it
// fresh (refreshListing), and every listKits() renews it.
juce::Array<LibraryKit> lastListing();

// Makes the listing afresh (listKits) when the last one is older than this; for the housekeeping thread,
// whose passes in every instance then scan the library about once in that time between them.
void refreshListing (int olderThanMilliseconds);

// The entry of `listing` that is the kit playing, found by what identifies it: a kit kept by its folder by that
// folder; a kit kept as its text by a built-in kit of that text, else a folder whose kit.json is that text,
// else one whose kit.json has the kit's (non-empty) id. -1 when none is.
int indexOfKit (const juce::Array<LibraryKit>& listing, const juce::File& folder, const juce::String& id,
                const std::string& text);

// What a listing takes from the bytes of a kit.json: its name (else `folderName`), id and level (99 when it
// has none). kitFields reads plain JSON quickly, without building the values it skips, and hands anything
// else to the full parse; kitFieldsParsed always parses the whole text with juce::JSON, and the two agree on
// every text.
struct KitFields
{
    juce::String name, id;
    int level = 99;
    bool operator== (const KitFields&) const = default;
};
KitFields kitFields (std::string_view bytes, const juce::String& folderName);
KitFields kitFieldsParsed (std::string_view bytes, const juce::String& folderName);

// The folder name under which an import first stores a kit of this name and id in the user library: the name
// made fit for a file system and, for a kit with an id, a short hash of the whole id.
juce::String folderNameFor (const juce::String& name, const juce::String& id);

} // namespace vk
