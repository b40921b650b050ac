// The kit browser's list: what is shown, where the cursor and the view are, and its drawing.
#include "KitBrowser.h"

#include <cmath>

namespace
{

const juce::String kDot = juce::String::fromUTF8 ("\xc2\xb7");
const juce::String kRight = juce::String::fromUTF8 ("\xe2\x80\xba");

void fill (juce::Graphics& g, uint32_t argb, int x, int y, int w, int h)
{
    g.setColour (juce::Colour (argb));
    g.fillRect (x, y, w, h);
}

void text (juce::Graphics& g, const juce::String& s, int x, int y, juce::Justification j, uint32_t argb)
{
    g.setColour (juce::Colour (argb));
    g.drawSingleLineText (s, x, y, j);
}

// Measures all the glyphs (a count of -1), trailing spaces included.
float widthOf (const juce::Font& font, const juce::String& s)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, s, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

// `s` cut at the end until it is at most `width` wide. No glyph is narrower than 2 pixels: what lies beyond
// that many characters is cut unmeasured, so that a name of any length costs a few measurements.
juce::String fitted (const juce::Font& font, juce::String s, float width)
{
    s = s.substring (0, (int) width / 2);
    // Ends at the latest when `s` is empty. Spaces laid bare by a cut go with it, so the text
    // doesn't end in a gap.
    while (s.isNotEmpty() && widthOf (font, s) > width)
        s = s.dropLastCharacters (1).trimEnd();
    return s;
}

} // namespace

juce::String KitBrowser::originOf (const vk::LibraryKit& kit)
{
    // Asked first: a `builtIn` index of 0 or more wins whatever `factory` says.
    if (kit.builtIn >= 0)
        return "BUILT-IN";
    return kit.factory ? "FACTORY" : "USER";
}

void KitBrowser::show (juce::Array<vk::LibraryKit> entries, int currentIndex)
{
    listing = std::move (entries);
    current = currentIndex;
    text.clear();
    open = true;
    wheelRows = 0.0f;
    // With the filter just emptied this shows every entry. The cursor it leaves comes from the
    // previous list, so it is searched for again below; a `currentIndex` of -1 matches nothing and
    // leaves it at 0.
    narrow();
    cursor = 0;
    for (int i = 0; i < (int) shown.size(); ++i)
        if (shown[(size_t) i] == current)
            cursor = i;
    // The kit playing sits in the middle of the view where the list allows it.
    top = cursor - kRows / 2;
    // Moves nothing but clamps `top`: with 40 entries, cursor 3 gives -6, held to 0, and cursor 39
    // gives 30, held to 22.
    scroll (0);
}

void KitBrowser::close()
{
    open = false;
    listing.clear();
    shown.clear();
    text.clear();
}

void KitBrowser::narrow()
{
    // Taken before `shown` is rebuilt, since a position means nothing in the new list while a
    // listing index does. With the cursor on entry 4 and entries 1, 4 and 7 left, the cursor
    // becomes 1; if entry 4 drops out, it becomes 0.
    const int was = listingIndexAt (cursor);
    shown.clear();
    for (int i = 0; i < listing.size(); ++i)
        if (text.isEmpty() || listing.getReference (i).name.containsIgnoreCase (text))
            shown.push_back (i);
    cursor = 0;
    for (int i = 0; i < (int) shown.size(); ++i)
        if (shown[(size_t) i] == was)
            cursor = i;
    follow();
}

void KitBrowser::type (juce::juce_wchar character)
{
    if (character < ' ' || character == 0x7f || text.length() >= kMaxFilter)
        return;
    text += juce::String::charToString (character);
    narrow();
}

void KitBrowser::backspace()
{
    if (text.isEmpty())
        return;
    text = text.dropLastCharacters (1);
    narrow();
}

void KitBrowser::follow()
{
    if (cursor < top)
        top = cursor;
    // Scrolls just far enough to make the cursor's row the last: cursor 20 with top 2 gives top 3,
    // rows 3 to 20.
    if (cursor >= top + kRows)
        top = cursor - kRows + 1;
    // A narrowed list may be shorter than the view, so `top` is clamped again.
    scroll (0);
}

void KitBrowser::moveCursor (int delta) { cursorTo (cursor + delta); }

void KitBrowser::cursorTo (int position)
{
    // The inner limit keeps the range valid for an empty list, where the cursor rests at 0 and
    // entryAt() gives null.
    cursor = juce::jlimit (0, juce::jmax (0, shownCount() - 1), position);
    follow();
}

// The cursor stays where it is and may leave the view; its next move brings the view back through
// follow().
void KitBrowser::scroll (int rows) { top = juce::jlimit (0, juce::jmax (0, shownCount() - kRows), top + rows); }

void KitBrowser::wheel (float deltaY)
{
    // Upward motion is positive but lowers `top`, hence the minus. A delta of 0.2 makes -3.2:
    // three rows up now, -0.2 kept.
    wheelRows -= deltaY * 16.0f;
    const int whole = (int) wheelRows; // towards zero: a part row waits for the next motion
    wheelRows -= (float) whole;
    scroll (whole);
}

int KitBrowser::positionAt (int y) const
{
    const int rowTop = kFirstBaseline - 9;
    // Tested before dividing, because division rounds towards zero: y = 40 would otherwise land in
    // the first row, which starts at 47.
    if (y < rowTop || y >= rowTop + kRows * kRowHeight)
        return -1;
    const int position = top + (y - rowTop) / kRowHeight;
    return position < shownCount() ? position : -1;
}

int KitBrowser::listingIndexAt (int position) const
{
    return position >= 0 && position < shownCount() ? shown[(size_t) position] : -1;
}

// The pointer goes into `listing`, so it holds only until show() or close() changes that.
const vk::LibraryKit* KitBrowser::entryAt (int position) const
{
    const int i = listingIndexAt (position);
    return i >= 0 ? &listing.getReference (i) : nullptr;
}

void KitBrowser::draw (juce::Graphics& g, const juce::Font& font, uint32_t mint) const
{
    const auto left = juce::Justification::left;
    const auto right = juce::Justification::right;
    // Gives the caller back its clip region and font on return.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (kArea.x, kArea.y, kArea.w, kArea.h);
    g.setFont (font);

    fill (g, 0xff000000, kArea.x, kArea.y, kArea.w, kArea.h);
    fill (g, 0xff454545, kArea.x, kArea.y, kArea.w, 2);

    // The filter, and how many entries pass it.
    if (text.isEmpty())
        ::text (g, "TYPE TO FIND A KIT", 6, 40, left, 0xff999999);
    else
        ::text (g, fitted (font, "FIND " + text.toUpperCase(), 200.0f) + "_", 6, 40, left, mint);
    ::text (g, juce::String (shownCount()) + (shownCount() == 1 ? " KIT" : " KITS"), 294, 40, right, 0xffbfbfbf);
    fill (g, 0xff404040, 4, 44, 292, 1);

    if (shown.empty())
        ::text (g, "NO KIT NAME HOLDS " + text.toUpperCase(), 14, kFirstBaseline, left, 0xff999999);

    for (int row = 0; row < kRows; ++row)
    {
        const int position = top + row;
        const auto* kit = entryAt (position);
        // The entries have run out, so later rows are empty too. Past this check `position` is a
        // valid index into `shown`.
        if (kit == nullptr)
            break;
        const int y = kFirstBaseline + row * kRowHeight;
        // `current` is a listing index, so it is compared with the entry's index and not its
        // position.
        const bool playing = shown[(size_t) position] == current;
        const bool underCursor = position == cursor;
        if (underCursor)
            fill (g, 0xff333333, 2, y - 9, 296, kRowHeight - 1);
        if (playing)
            ::text (g, kRight, 6, y, left, mint);
        const uint32_t nameColour = playing ? mint : (underCursor ? 0xffffffff : 0xffbfbfbf);
        ::text (g, fitted (font, kit->name.toUpperCase(), 178.0f), 14, y, left, nameColour);
        ::text (g, originOf (*kit), 198, y, left, underCursor ? 0xffbfbfbf : 0xff808080);

        // The strangeness rating as ten pips, 0 plain to 10 far out; "--" for a kit that gives none.
        if (kit->level >= 0 && kit->level <= 10)
            for (int k = 0; k < 10; ++k)
                fill (g, k < kit->level ? mint : 0xff404040, 254 + 4 * k, y - 5, 3, 3);
        else
            ::text (g, "--", 294, y, right, 0xff808080);
    }

    // Where the view is, and the keys.
    fill (g, 0xff404040, 4, 266, 292, 1);
    ::text (g, "ENTER LOADS " + kDot + " ESC CLOSES", 6, 277, left, 0xff808080);
    // Counts from 1 for the reader: top 22 of 40 reads "23-40/40".
    if (shownCount() > kRows)
        ::text (g,
                juce::String (top + 1) + "-" + juce::String (juce::jmin (shownCount(), top + kRows)) + "/"
                    + juce::String (shownCount()),
                294, 277, right, 0xff808080);
}
