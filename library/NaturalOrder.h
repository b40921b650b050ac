// The order of kit names: natural (runs of digits by value) and case-ignoring in every script, with the
// same answer under every process locale, so a host that sets one steps through the library as the tool lists it.
#pragma once

#include <juce_core/juce_core.h>

namespace vk
{

// Negative, zero or positive as a sorts before, with or after b. Kit 2 before kit 10, Éclair with éclair.
int compareNatural (const juce::String& a, const juce::String& b);

// The character both cases of a letter fold to (its upper case); other characters unchanged.
juce::juce_wchar foldCase (juce::juce_wchar c);

// Letters, marks and numbers of any script; these sort after spaces, punctuation and symbols.
bool isLetterOrDigit (juce::juce_wchar c);

} // namespace vk
