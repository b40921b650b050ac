// The editor's settings that outlive a run, such as the screen's scale: one small JSON object in
// settings.json of Vortaki's folder in the XDG config home ($XDG_CONFIG_HOME, else ~/.config). Message
// thread only.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vk::settings
{

// A settings file holds a few short properties; anything larger is not one.
constexpr std::uint64_t kMaxSettingsBytes = 16u << 10;

// The file, whether or not it exists.
juce::File file();

// The settings: the file's object, or an empty one when the file is missing, not a regular file, larger than
// kMaxSettingsBytes, nested too deeply or not a JSON object.
juce::var read();

// Sets one property and keeps the others, written beside the file and renamed over it (the folder made where
// missing). False when it could not be written; the file is then as it was.
bool write (const juce::String& name, const juce::var& value);

} // namespace vk::settings
