#include "Library.h"

namespace vk
{
juce::StringArray& builtIns()
{
    static juce::StringArray texts;
    return texts;
}
juce::File libraryFolder() { return {}; }
juce::File factoryFolder() { return {}; }
juce::Array<LibraryKit> listKits()
{
    juce::Array<LibraryKit> kits;
    for (int i = 0; i < builtIns().size(); ++i)
        kits.add ({ "Hull Breach", {}, i, false });
    return kits;
}
juce::String folderNameFor (const juce::String& name, const juce::String&) { return name; }
} // namespace vk
