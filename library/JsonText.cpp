#include "JsonText.h"

namespace vk
{
namespace
{

using Text = juce::String::CharPointerType;

bool isHighSurrogate (int unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate (int unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// After a backslash: reads "uXXXX" and returns its value, or -1 (and reads nothing) for any other escape.
int readUnit (Text& t)
{
    // Advances a copy, so t stays just after the backslash unless all four digits parse.
    auto p = t;
    if (p.getAndAdvance() != 'u')
        return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
        // The terminating null is no hex digit either, so a truncated escape stops here.
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    t = p;
    return unit;
}

void writeUnit (juce::MemoryOutputStream& out, int unit)
{
    out << "\\u" << juce::String::toHexString (unit).paddedLeft ('0', 4);
}

} // namespace

juce::String joinSurrogateEscapes (const juce::String& jsonText)
{
    if (!jsonText.containsIgnoreCase ("\\ud"))
        return jsonText;

    juce::MemoryOutputStream out ((size_t) jsonText.getNumBytesAsUTF8());
    for (auto t = jsonText.getCharPointer(); !t.isEmpty();)
    {
        const auto c = t.getAndAdvance();
        if (c != '\\')
        {
            out.appendUTF8Char (c);
            continue;
        }

        const int unit = readUnit (t);
        if (unit < 0)
        {
            // Any other escape is copied whole, so that the backslash of "\\" never starts a new one.
            out << '\\';
            if (!t.isEmpty())
                out.appendUTF8Char (t.getAndAdvance());
            continue;
        }
        if (isHighSurrogate (unit) && *t == '\\')
        {
            auto next = t + 1;
            const int low = readUnit (next);
            if (isLowSurrogate (low))
            {
                out.appendUTF8Char ((juce::juce_wchar) (0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00)));
                t = next;
                continue;
            }
        }
        writeUnit (out, isHighSurrogate (unit) || isLowSurrogate (unit) ? 0xfffd : unit);
    }
    return out.toUTF8();
}

juce::String toJson (const juce::var& value, bool allOnOneLine)
{
    return joinSurrogateEscapes (juce::JSON::toString (value, allOnOneLine));
}

} // namespace vk
