/*
 * Keeps the settings without a cache: each read parses the file afresh, and each write reads the
 * whole object, changes one property and replaces the file.
 */
#include "UserSettings.h"

#include "SafeJson.h"

namespace vk::settings
{

juce::File file()
{
    // The XDG base directory rule: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    auto config = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (!juce::File::isAbsolutePath (config))
        config =
            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config").getFullPathName();
    return juce::File (config).getChildFile ("Vortaki/settings.json");
}

juce::var read()
{
    const auto json = readJsonFile (file(), kMaxSettingsBytes);
    // An array or a plain value has no DynamicObject, so write() can count on a non-null one.
    if (json.getDynamicObject() != nullptr)
        return json;
    return new juce::DynamicObject();
}

bool write (const juce::String& name, const juce::var& value)
{
    const auto target = file();
    if (!target.getParentDirectory().createDirectory())
        return false;
    // For an unusable file this is an empty object, and the replacement then holds just this
    // property.
    auto settings = read();
    settings.getDynamicObject()->setProperty (name, value);
    return replaceFileAtomically (target, juce::JSON::toString (settings) + "\n");
}

} // namespace vk::settings
