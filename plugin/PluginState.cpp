// What the host saves in its project: the kit (its text, or a reference to its folder) and the parameters.
#include "VortakiProcessor.h"

#include "SafeFile.h"
#include "SafeJson.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

namespace
{

// The state is three levels deep (VORTAKI, PARAMS, PARAM, and VORTAKI, LEARNED, CC); juce's XML reader
// recurses once per level.
constexpr int kMaxStateDepth = 16;
// A state holds at most one kit text as large as a kit.json on disk may be, which juce's XML writer makes up to
// six times longer (each '"' becomes &quot;), and parameters and a kit reference of a few kilobytes.
constexpr int kMaxStateBytes = 6 * (int) vk::kMaxKitFileBytes + (1 << 20);

// Whether `text`, an XML document, nests its elements at most `maxDepth` deep and holds nothing a
// state of ours never holds: no comments, CDATA, DTDs or processing instructions past the header.
bool isPlainShallowXml (const juce::String& text, int maxDepth)
{
    auto p = text.getCharPointer();
    p.incrementToEndOfWhitespace();
    if (p.compareUpTo (juce::CharPointer_ASCII ("<?xml"), 5) == 0)
    {
        const auto end = juce::CharacterFunctions::find (p, juce::CharPointer_ASCII ("?>"));
        if (end.isEmpty())
            return false;
        p = end + 2;
    }

    int depth = 0;
    for (;;)
    {
        auto c = p.getAndAdvance();
        if (c == 0)
            return true;
        if (c != '<')
            continue;

        c = *p;
        if (c == '!' || c == '?')
            return false;
        const bool closing = c == '/';
        if (!closing && ++depth > maxDepth)
            return false;

        // To the end of the tag; a '>' inside a quoted attribute value does not end it.
        juce::juce_wchar quote = 0, last = 0;
        for (;;)
        {
            c = p.getAndAdvance();
            if (c == 0)
                return true;
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
            if (!juce::CharacterFunctions::isWhitespace (c))
                last = c;
        }
        if (closing || last == '/')
            depth = std::max (0, depth - 1);
    }
}

// getXmlFromBinary, with the text checked before juce's recursive reader sees it.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int size)
{
    constexpr juce::uint32 kMagic = 0x21324356; // "VC2!", as copyXmlToBinary writes it
    if (data == nullptr || size <= 8 || juce::ByteOrder::littleEndianInt (data) != kMagic)
        return {};
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};
    const auto* bytes = static_cast<const char*> (data) + 8;
    const int byteCount = std::min (size - 8, length);
    if (byteCount > kMaxStateBytes)
        return {};
    // juce's XML reader steps over a malformed UTF-8 sequence without looking for the text's end.
    if (!juce::CharPointer_UTF8::isValidString (bytes, byteCount))
        return {};
    const auto text = juce::String::fromUTF8 (bytes, byteCount);
    if (!isPlainShallowXml (text, kMaxStateDepth))
        return {};
    return juce::parseXML (text);
}

} // namespace

void VortakiProcessor::getStateInformation (juce::MemoryBlock& dest)
{
    juce::XmlElement root ("VORTAKI");
    root.setAttribute ("version", "1");
    // Written only when off, so a song that never turned it off saves what it always did.
    if (!programChangesOn.load())
        root.setAttribute ("programChanges", "off");
    {
        const juce::ScopedLock lock (kitLock);
        if (missingKitPart != nullptr)
        {
            // The song's kit is not on this computer: its reference goes back as it came, not the kit playing.
            for (const auto* part : missingKitPart->getChildIterator())
                root.addChildElement (new juce::XmlElement (*part));
        }
        else if (info.folder != juce::File())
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
    if (auto learned = learning.toXml())
        root.addChildElement (learned.release());
    copyXmlToBinary (root, dest);
}

void VortakiProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Whatever a state holds, the host's thread comes back from here: a state that cannot be applied
    // (say, it needs more memory than there is) leaves the rest as it was.
    try
    {
        restoreState (data, sizeInBytes);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "Vortaki: the saved state was not restored: %s\n", e.what());
    }
}

void VortakiProcessor::restoreState (const void* data, int sizeInBytes)
{
    const auto root = readStateXml (data, sizeInBytes);
    if (root == nullptr || !root->getTagName().equalsIgnoreCase ("VORTAKI"))
        return;

    if (const auto* params = root->getChildByName (parameters.state.getType()))
    {
        // A value that is not a finite number would silence or poison the sound: it takes its default.
        auto tree = juce::ValueTree::fromXml (*params);
        for (auto child : tree)
        {
            if (!child.hasProperty ("value"))
                continue;
            const auto value = (double) child.getProperty ("value");
            auto* parameter = parameters.getParameter (child.getProperty ("id").toString());
            if (parameter != nullptr && !std::isfinite (value))
                child.setProperty ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        }
        parameters.replaceState (tree);
    }

    // What this instance learned is the song's: a state without it learned nothing.
    learning.restore (root->getChildByName ("LEARNED"));

    // The host's state wins over every load request written before it (see serveRequest): the time is taken
    // under the install lock, which the request's load holds too.
    const juce::ScopedLock oneAtATime (installLock);
    // A program chosen before the song was restored is older than the song's kit, which wins.
    requestedProgram.store (-1);
    programChange.store (-1);
    programChangesOn.store (root->getStringAttribute ("programChanges") != "off");
    restoredAt.store (
        std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::system_clock::now().time_since_epoch())
            .count());

    const auto* kit = root->getChildByName ("KIT");
    const auto* ref = root->getChildByName ("KITREF");
    if (kit != nullptr || ref != nullptr)
    {
        const juce::ScopedLock lock (kitLock);
        missingKitPart.reset();
    }

    // A kit named by VORTAKI_KIT_FILE that exists always wins over the saved one.
    if (watchedFile != juce::File() && watchedFile.exists())
        return;

    if (kit != nullptr)
    {
        // Refused before it is parsed when a kit.json of that size would be: parsing costs many times the text.
        const auto text = kit->getAllSubText().toStdString();
        if (text.size() > vk::kMaxKitFileBytes)
        {
            vk::ParseResult refused;
            refused.errors.push_back ("saved kit: " + vk::describe (vk::FileRead::tooLarge, vk::kMaxKitFileBytes));
            install (std::move (refused), {});
        }
        else
            loadKit (text);
    }

    if (ref == nullptr)
        return;

    const auto path = ref->getStringAttribute ("folder");
    const auto folder = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    if (folder != juce::File() && folder.getChildFile ("kit.json").existsAsFile() && loadKitFolder (folder))
        return;

    // The folder moved: look for a kit with the same id in the library.
    const auto id = ref->getStringAttribute ("id");
    if (id.isNotEmpty())
        for (const auto& entry : vk::listKits()) // only kit.json files changed since the last scan are read
            if (entry.folder != juce::File() && entry.id == id && loadKitFolder (entry.folder))
                return;

    // Whatever plays instead, the state keeps the song's kit as it came (its reference, and the kit text
    // beside it if any) until a kit is loaded, and housekeeping loads the kit when its folder comes back.
    auto part = std::make_unique<juce::XmlElement> ("KITPART");
    for (const auto* child : root->getChildIterator())
        if (child == kit || child == ref)
            part->addChildElement (new juce::XmlElement (*child));
    missingFolder = folder;
    // A kit.json there that did not load is tried again only once it changes.
    const auto kitFile = folder.getChildFile ("kit.json");
    missingStamp = folder != juce::File() && kitFile.existsAsFile() ? sourceStamp (folder) : SourceStamp{};

    const juce::ScopedLock lock (kitLock);
    missingKitPart = std::move (part);
    kitError = "Vortaki: kit not loaded:\n  \"" + ref->getStringAttribute ("name")
               + "\" isn't on this computer; open its .vortaki file";
}
