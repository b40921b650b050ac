// A natural, case-ignoring comparison built on tables of its own instead of the C library's character
// functions, whose answers for anything beyond ASCII follow the process locale.
#include "NaturalOrder.h"

#include <algorithm>

namespace vk
{
namespace
{

struct CaseRun
{
    juce::juce_wchar first, last;
    int offset, stride;
};

struct WordRange
{
    juce::juce_wchar first, last;
};

#include "UnicodeTables.inc"

using Text = juce::String::CharPointerType;

bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

// The breaking spaces; the no-break ones belong to the word they join.
bool isSpace (juce::juce_wchar c)
{
    return c == ' ' || (c >= 9 && c <= 13) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A && c != 0x2007) || c == 0x2028
           || c == 0x2029 || c == 0x205F || c == 0x3000;
}

Text skipSpaces (Text t)
{
    while (isSpace (*t))
        ++t;
    return t;
}

// Two runs of digits without a leading zero: the longer is the larger number, else the first digit that differs.
int compareWholeNumbers (Text a, Text b)
{
    for (int firstDifference = 0;;)
    {
        const auto ca = a.getAndAdvance(), cb = b.getAndAdvance();
        const bool digitA = isDigit (ca), digitB = isDigit (cb);
        if (!digitA && !digitB)
            return firstDifference;
        if (!digitA)
            return -1;
        if (!digitB)
            return 1;
        if (ca != cb && firstDifference == 0)
            firstDifference = ca < cb ? -1 : 1;
    }
}

// Runs of which one starts with a zero compare digit by digit from the left, like decimal fractions.
int compareFractions (Text a, Text b)
{
    for (;;)
    {
        const auto ca = a.getAndAdvance(), cb = b.getAndAdvance();
        const bool digitA = isDigit (ca), digitB = isDigit (cb);
        if (!digitA && !digitB)
            return 0;
        if (!digitA)
            return -1;
        if (!digitB)
            return 1;
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
}

} // namespace

juce::juce_wchar foldCase (juce::juce_wchar c)
{
    const auto* end = std::end (kCaseRuns);
    const auto* run = std::upper_bound (std::begin (kCaseRuns), end, c,
                                        [] (juce::juce_wchar x, const CaseRun& r) { return x < r.first; });
    if (run == std::begin (kCaseRuns))
        return c;
    --run;
    if (c > run->last || (c - run->first) % (juce::juce_wchar) run->stride != 0)
        return c;
    return (juce::juce_wchar) ((int) c + run->offset);
}

bool isLetterOrDigit (juce::juce_wchar c)
{
    const auto* range = std::upper_bound (std::begin (kWordRanges), std::end (kWordRanges), c,
                                          [] (juce::juce_wchar x, const WordRange& r) { return x < r.first; });
    return range != std::begin (kWordRanges) && c <= (range - 1)->last;
}

int compareNatural (const juce::String& first, const juce::String& second)
{
    auto a = first.getCharPointer(), b = second.getCharPointer();
    for (bool start = true;; start = false)
    {
        // Past the start, a space on one side only ends that side's word first: "kit 2" before "kit2".
        const bool spaceA = isSpace (*a), spaceB = isSpace (*b);
        if (!start && spaceA != spaceB)
        {
            if (a.isEmpty())
                return -1;
            if (b.isEmpty())
                return 1;
            return spaceB ? 1 : -1;
        }
        a = skipSpaces (a);
        b = skipSpaces (b);

        if (isDigit (*a) && isDigit (*b))
        {
            const int numbers = (*a == '0' || *b == '0') ? compareFractions (a, b) : compareWholeNumbers (a, b);
            if (numbers != 0)
                return numbers;
        }

        auto ca = a.getAndAdvance(), cb = b.getAndAdvance();
        if (ca != cb)
        {
            ca = foldCase (ca);
            cb = foldCase (cb);
        }
        if (ca == cb)
        {
            if (ca == 0)
                return 0;
            continue;
        }
        const bool wordA = isLetterOrDigit (ca), wordB = isLetterOrDigit (cb);
        if (wordA != wordB)
            return wordA ? 1 : -1;
        return ca < cb ? -1 : 1;
    }
}

} // namespace vk
