#include "SfzKit.h"

namespace vk
{

bool readSfzKit (const juce::File& sfzFile, ImportedKit& kit, juce::String& error)
{
    return readSfzKitText ({}, sfzFile.getParentDirectory(), sfzFile.getFileNameWithoutExtension().toStdString(), kit,
                           error);
}

bool readSfzKitText (const std::string&, const juce::File&, const std::string&, ImportedKit&, juce::String& error)
{
    error = "SFZ kits are not read yet";
    return false;
}

} // namespace vk
