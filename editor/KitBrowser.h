// The kit browser: the library's listing as a list drawn over the screen's canvas, the playing kit marked,
// narrowed by what is typed and scrolled by the wheel and the keys. It holds the listing the screen gave it
// when it opened (the last one made, never a scan) and draws itself in the canvas's own pixels and font;
// loading the kit picked is the screen's. Message thread only.
#pragma once

#include "Layout.h"
#include "Library.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

class KitBrowser
{
public:
    // Where it lies on the 300 x 299 canvas: below the title and signal lines, above the bottom (status) line.
    static constexpr vk::layout::Rect kArea = vk::layout::kBrowser;
    static constexpr int kRows = 18;          // entries shown at once
    static constexpr int kFirstBaseline = 56; // of the first entry's text
    static constexpr int kRowHeight = 12;
    static constexpr int kMaxFilter = 40; // characters typed; a row shows about 30 of a name

    bool isOpen() const { return open; }
    // Opens on `listing` with entry `current` (-1 for none) marked as the kit playing, the filter empty and
    // that entry under the cursor.
    void show (juce::Array<vk::LibraryKit> listing, int current);
    void close();

    // Typing: a printable character narrows the list to names holding the filter (case aside), backspace
    // takes the last character back. The cursor stays on its entry where the entry stays shown.
    void type (juce::juce_wchar character);
    void backspace();
    const juce::String& filter() const { return text; }

    // The cursor, as a position in the shown entries, moved by `delta` and held within them; the view follows.
    void moveCursor (int delta);
    void cursorTo (int position);
    // The view alone, by whole rows (the wheel), held within the shown entries.
    void scroll (int rows);
    // The wheel's motion as JUCE gives it (positive up); about three rows a notch.
    void wheel (float deltaY);

    // The shown position of the entry whose row holds canvas row `y`; -1 for none.
    int positionAt (int y) const;
    // The listing entry at a shown position, or under the cursor; null for none.
    const vk::LibraryKit* entryAt (int position) const;
    const vk::LibraryKit* entryUnderCursor() const { return entryAt (cursor); }

    int shownCount() const { return (int) shown.size(); }
    int cursorPosition() const { return cursor; }
    int firstShown() const { return top; }
    // The listing index of the entry at a shown position, -1 for none; and of the kit playing.
    int listingIndexAt (int position) const;
    int currentIndex() const { return current; }
    // Marks another entry as the kit playing (a kit loaded meanwhile by the host or a program change).
    void markCurrent (int listingIndex) { current = listingIndex; }
    const juce::Array<vk::LibraryKit>& entries() const { return listing; }

    // Draws the browser over `g`'s canvas in `font`, with the screen's mint for the marks.
    void draw (juce::Graphics& g, const juce::Font& font, uint32_t mint) const;

    // The mark of an entry's origin: "BUILT-IN", "FACTORY" or "USER".
    static juce::String originOf (const vk::LibraryKit& kit);

private:
    void narrow();
    void follow();

    bool open = false;
    juce::Array<vk::LibraryKit> listing;
    int current = -1;
    juce::String text;
    std::vector<int> shown; // listing indices that pass the filter, in listing order
    int cursor = 0;         // position in shown
    int top = 0;            // position in shown of the first row
    float wheelRows = 0.0f; // the wheel's motion not yet a whole row
};
