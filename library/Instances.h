// The instance files beside the user library, as the tool reads them and as a starting instance tidies them.
#pragma once

#include <juce_core/juce_core.h>

namespace vk
{

// A running instance rewrites its file about every 2 seconds; a file not rewritten for this long was
// left behind by an instance that ended without removing it (killed, or its host crashed).
constexpr int kStaleInstanceSeconds = 10;

// The instances that are running, from their files.
struct InstanceList
{
    juce::Array<juce::var> live; // each file's object, by file name
    int stale = 0;               // files left out because they are stale
};

// sharedBase()/"instances".
juce::File instanceFolder();

// Whether a file in that folder was not rewritten for kStaleInstanceSeconds at `now`.
bool isStaleInstanceFile (const juce::File& file, juce::Time now);

// Reads the instance files, leaving out the stale ones and the ones that are not a JSON object.
InstanceList readInstances();

// Deletes the stale instance files (and the stale halves of interrupted writes). Returns how many.
int removeStaleInstanceFiles();

} // namespace vk
