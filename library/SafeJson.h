// JSON from outside (kit listings, request and instance files) read with bounded size and depth.
// juce::JSON recurses once per level of nesting; a few tens of thousands of brackets would exhaust
// the stack, so deeper text is refused before it reaches the parser.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace vk
{

// Far deeper than any file of ours nests (a kit.json is seven levels deep).
constexpr int kMaxJsonDepth = 64;
// Request and instance files hold a handful of short properties.
constexpr std::uint64_t kMaxRequestBytes = 64u << 10;

// Whether every array and object of `text` is nested at most `maxDepth` levels, as juce::JSON reads it.
bool jsonDepthWithin (const juce::String& text, int maxDepth = kMaxJsonDepth);

// juce::JSON::parse of `text`, or a void value when the text is nested too deeply.
juce::var parseJson (const juce::String& text, int maxDepth = kMaxJsonDepth);

// Reads a regular file of at most `maxBytes` bytes (see SafeFile.h) and parses it as parseJson does.
// A file that is refused, missing or not valid JSON gives a void value.
juce::var readJsonFile (const juce::File& file, std::uint64_t maxBytes, int maxDepth = kMaxJsonDepth);

// The file's text, as juce::File::loadFileAsString would give it, when it is a regular file of at most
// `maxBytes` bytes; false otherwise.
bool readTextFile (const juce::File& file, std::uint64_t maxBytes, juce::String& text);

// Replaces `target` with `text` in one atomic rename(2): the text goes to a temporary file of a name
// no other writer uses, beside the target, so a reader sees the old file or the new one, never none
// and never half of one. False (and no temporary left behind) when anything fails.
bool replaceFileAtomically (const juce::File& target, const juce::String& text);

} // namespace vk
