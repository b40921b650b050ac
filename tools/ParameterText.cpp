/*
 * Turns parameter ranges and defaults into text and rounded numbers, with choices shown as index
 * and text and everything else in plain units. Both number forms go through the same six-digit
 * format, so they agree.
 */
#include "ParameterText.h"

#include <cmath>
#include <cstdio>

namespace vk::cli
{

double roundedValue (float value)
{
    // Six significant digits: 12345.678 becomes 12345.7, and 1234567 becomes 1.23457e+06.
    char text[32];
    std::snprintf (text, sizeof (text), "%.6g", (double) value);
    return std::strtod (text, nullptr);
}

juce::String numberText (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.6g", (double) value);
    return text;
}

// The parameter stores its default normalised to 0..1; this maps it back to the range's units.
float plainDefault (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getDefaultValue()); }

// Rounded, since a cast would truncate: index 2 of four choices is stored as 2/3 and may convert
// back to just under 2.
int choiceDefault (const juce::RangedAudioParameter& p) { return (int) std::lround (plainDefault (p)); }

juce::String valuesText (const juce::RangedAudioParameter& p)
{
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
    {
        juce::StringArray items;
        for (int i = 0; i < choice->choices.size(); ++i)
            items.add (juce::String (i) + " " + choice->choices[i]);
        return "choices " + items.joinIntoString (", ");
    }
    const auto& range = p.getNormalisableRange();
    const auto label = p.getLabel().isEmpty() ? juce::String() : " " + p.getLabel();
    return numberText (range.start) + " to " + numberText (range.end) + label + ", step " + numberText (range.interval);
}

juce::String defaultText (const juce::RangedAudioParameter& p)
{
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
        return juce::String (choiceDefault (p)) + " " + choice->choices[choiceDefault (p)];
    return numberText (plainDefault (p)) + (p.getLabel().isEmpty() ? juce::String() : " " + p.getLabel());
}

} // namespace vk::cli
