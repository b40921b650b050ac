// Archives of other kit formats (a Hydrogen .h2drumkit is a gzip-compressed tar; zip is read too), unpacked
// under the rules of a kit package: regular files only, no name that climbs out, and bounded in entries and
// in the bytes really written.
#pragma once

#include <juce_core/juce_core.h>

namespace vk
{

// Unpacks the archive at `archive` into `folder`, which must exist and be empty. False with the reason in
// `error`; what was written is then left for the caller to remove with the folder.
bool unpackKitArchive (const juce::File& archive, const juce::File& folder, juce::String& error);

} // namespace vk
