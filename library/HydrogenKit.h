// Hydrogen drumkits (drumkit.xml, as Hydrogen 0.9 to 1.2 write it) read into the import model.
#pragma once

#include "KitImport.h"

#include <memory>

namespace vk
{

// The largest drumkit.xml read; Hydrogen's own kits are a few tens of kilobytes.
constexpr std::uint64_t kMaxDrumkitXmlBytes = 8u << 20;
constexpr int kMaxXmlDepth = 32;

// XML text from outside parsed with bounded nesting, and refused outright when it declares a document type:
// a DTD is where entities and external files come in. Null with the reason in `error`.
std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, juce::String& error);

// Reads the kit `drumkitXml` describes; its samples are named relative to its folder and must lie inside it.
bool readHydrogenKit (const juce::File& drumkitXml, ImportedKit& kit, juce::String& error);

// The same from text already read, which must be UTF-8 as isUtf8Text checks it, with samples looked up in
// `folder` (what the fuzzer drives).
bool readHydrogenKitText (const juce::String& text, const juce::File& folder, ImportedKit& kit, juce::String& error);

} // namespace vk
