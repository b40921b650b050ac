// What the host saves in its project: the kit (its text, or a reference to its folder) and the parameters.
#include "VortakiProcessor.h"

#include "JsonText.h"

void VortakiProcessor::getStateInformation (juce::MemoryBlock& dest)
{
    juce::XmlElement root ("VORTAKI");
    root.setAttribute ("version", "1");
    {
        const juce::ScopedLock lock (kitLock);
        if (info.folder != juce::File())
        {
            auto* ref = root.createNewChildElement ("KITREF");
            ref->setAttribute ("folder", info.folder.getFullPathName());
            ref->setAttribute ("id", info.id);
            ref->setAttribute ("name", info.name);
        }
        else
            root.createNewChildElement ("KIT")->addTextElement (juce::String::fromUTF8 (kitJson.c_str()));
    }
    if (auto params = parameters.copyState().createXml())
        root.addChildElement (params.release());
    copyXmlToBinary (root, dest);
}

void VortakiProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto root = getXmlFromBinary (data, sizeInBytes);
    if (root == nullptr || !root->getTagName().equalsIgnoreCase ("VORTAKI"))
        return;

    if (const auto* params = root->getChildByName (parameters.state.getType()))
        parameters.replaceState (juce::ValueTree::fromXml (*params));

    // A kit named by VORTAKI_KIT_FILE that exists always wins over the saved one.
    if (watchedFile != juce::File() && watchedFile.exists())
        return;

    if (const auto* kit = root->getChildByName ("KIT"))
        loadKit (kit->getAllSubText().toStdString());

    const auto* ref = root->getChildByName ("KITREF");
    if (ref == nullptr)
        return;

    const auto path = ref->getStringAttribute ("folder");
    if (juce::File::isAbsolutePath (path))
    {
        const juce::File folder (path);
        if (folder.getChildFile ("kit.json").existsAsFile() && loadKitFolder (folder))
            return;
    }

    // The folder moved: look for a kit with the same id in the library.
    const auto id = ref->getStringAttribute ("id");
    if (id.isNotEmpty())
        for (const auto& entry : vk::listKits())
        {
            if (entry.folder == juce::File())
                continue;
            const auto json = vk::parseJson (entry.folder.getChildFile ("kit.json").loadFileAsString());
            if (json.getProperty ("id", {}).toString() == id && loadKitFolder (entry.folder))
                return;
        }

    const juce::ScopedLock lock (kitLock);
    kitError = "Vortaki: kit not loaded:\n  \"" + ref->getStringAttribute ("name")
               + "\" isn't on this computer; open its .vortaki file";
}
