// JSON text through juce::JSON with every character kept whole. juce::JSON writes a character beyond the
// Basic Multilingual Plane as two \u escapes (its UTF-16 surrogates), which is valid JSON, but its parser
// turns each escape of such a pair into a character of its own, which no UTF-8 text may hold. Both ways
// here the pair becomes the character itself: files written so read right even through the plain parser.
#pragma once

#include <juce_core/juce_core.h>

namespace vk
{

// The text with every \u escape of a surrogate pair replaced by the character it stands for, and a
// surrogate escape that has no partner by \ufffd. Everything else, other escapes too, is left as it is.
juce::String joinSurrogateEscapes (const juce::String& jsonText);

// juce::JSON::toString with the surrogate pairs it writes joined. (The bounded readers of SafeJson.h
// join them before they parse.)
juce::String toJson (const juce::var& value, bool allOnOneLine = false);

} // namespace vk
