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

// Adds what tells a reader whether the writer still runs: "pid", "start" and "machine" where the system
// tells them (this process, its start time and the running system), and "heartbeat", the time of this
// write in nanoseconds since 1970.
void addInstanceHeartbeat (juce::DynamicObject& object);

// Whether an instance file's object (void for a file that is not one), last modified at `modified`, was
// left behind at `now`: its heartbeat (or, without one, its modification time) is more than
// kStaleInstanceSeconds away from `now`, before or after it, or the process it names on this machine has
// ended.
bool isStaleInstance (const juce::var& object, juce::Time modified, juce::Time now);

// isStaleInstance for a file in that folder.
bool isStaleInstanceFile (const juce::File& file, juce::Time now);

// Reads the instance files, leaving out the stale ones and the ones that are not a JSON object.
InstanceList readInstances();

// Deletes the stale instance files (and the stale halves of interrupted writes). Returns how many.
int removeStaleInstanceFiles();

} // namespace vk
