// SFZ drum kits: the headers, opcodes and preprocessor an SFZ drum kit uses, read into the import model.
#pragma once

#include "KitImport.h"

namespace vk
{

constexpr std::uint64_t kMaxSfzBytes = 4u << 20;
constexpr int kMaxSfzIncludeDepth = 8;

// Reads the kit `sfzFile` describes; its samples and #include files must lie inside its folder.
bool readSfzKit (const juce::File& sfzFile, ImportedKit& kit, juce::String& error);

// The same from text already read, with samples and includes looked up in `folder` (what the fuzzer drives).
bool readSfzKitText (const std::string& text, const juce::File& folder, const std::string& name, ImportedKit& kit,
                     juce::String& error);

} // namespace vk
