// The screen's layout: every area of the canvas that the scene's drawing, hit-testing and the menus use, in
// canvas pixels, and the canvas itself. Drawing places its texts and marks from these areas, a click is
// looked up in the same ones, and a menu opens over the area that was clicked; the checks below say at
// compile time when two of them collide or one leaves its band.
#pragma once

#include "Controls.h"
#include "Kit.h"

namespace vk::layout
{

// An area of the canvas: columns x to x + w - 1, rows y to y + h - 1.
struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;

    constexpr int right() const { return x + w; } // the first column past it
    constexpr int bottom() const { return y + h; }
    constexpr bool contains (int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    constexpr bool within (const Rect& o) const
    {
        return x >= o.x && y >= o.y && right() <= o.right() && bottom() <= o.bottom();
    }
    constexpr bool overlaps (const Rect& o) const
    {
        return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
    }
    constexpr Rect scaled (int s) const { return { x * s, y * s, w * s, h * s }; }
    constexpr bool operator== (const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// A text's anchor: its left end (or right end or centre, as drawn) on its baseline.
struct Point
{
    int x = 0, y = 0;
};

// The canvas: 300 x 299, the world behind its top 96 rows.
inline constexpr int kCanvasWidth = 300;
inline constexpr int kCanvasHeight = 299;
inline constexpr int kWorldHeight = 96;
inline constexpr Rect kCanvas{ 0, 0, kCanvasWidth, kCanvasHeight };
inline constexpr Rect kWorld{ 0, 0, kCanvasWidth, kWorldHeight };

// The scene's three bands, each drawn and kept on its own.
inline constexpr Rect kHeaderBand{ 0, 0, kCanvasWidth, 60 }; // the title, the voices, the signal line
inline constexpr Rect kPadBand{ 0, 60, kCanvasWidth, 92 };   // the pads
inline constexpr Rect kLowerBand{ 0, 152, kCanvasWidth, 147 };
static_assert (kHeaderBand.bottom() == kPadBand.y && kPadBand.bottom() == kLowerBand.y
                   && kLowerBand.bottom() == kCanvasHeight,
               "the bands tile the canvas");
static_assert (kWorld.within (kCanvas) && kWorld.bottom() > kPadBand.y, "the world shows behind the pads' names");

//------------------------------------------------------------------------------
// The header band.
inline constexpr Rect kTitleLine{ 0, 0, kCanvasWidth, 15 }; // a click opens the title menu
inline constexpr Point kTitleText{ 8, 12 };
inline constexpr Point kVoicesText{ 292, 12 };    // right-aligned
inline constexpr Rect kSignalMark{ 8, 18, 6, 6 }; // the diamond or, clipping, the triangle
inline constexpr Point kSignalText{ 18, 24 };
static_assert (kTitleLine.within (kHeaderBand) && kSignalMark.within (kHeaderBand), "the header leaves its band");

//------------------------------------------------------------------------------
// The pad band: eight pads side by side on a deck, each as tall as kPadHeight, standing on one floor line.
inline constexpr int kPadPitch = 36;
inline constexpr int kPadFloor = 144;
inline constexpr int kPadHeight[kMaxPads] = { 37, 31, 23, 16, 20, 33, 26, 29 };
inline constexpr Rect kPadDeck{ 0, 96, kCanvasWidth, 56 };
inline constexpr Rect kPadDeckEdge{ 0, 96, kCanvasWidth, 2 };

// Pad j's face (its top row is its rim), its lamp, the frame of the selected pad and the centre of its name.
constexpr Rect padFace (int j) { return { kPadPitch * j + 10, kPadFloor - kPadHeight[j], 28, kPadHeight[j] }; }
constexpr Rect padLamp (int j) { return { kPadPitch * j + 22, kPadFloor + 4 - kPadHeight[j], 4, 3 }; }
constexpr Rect padFrame (int j) { return { kPadPitch * j + 8, kPadFloor - 2 - kPadHeight[j], 32, kPadHeight[j] + 4 }; }
constexpr Point padName (int j) { return { kPadPitch * j + 24, kPadFloor - 4 - kPadHeight[j] }; }
// Where a click plays pad j: its frame, its name above and the deck below down to the buttons' top.
constexpr Rect padTarget (int j)
{
    return { kPadPitch * j + 8, kPadFloor - 12 - kPadHeight[j], 32, kPadHeight[j] + 24 };
}

//------------------------------------------------------------------------------
// The lower panel: its buttons, the selected pad's output, the description, the controls, the LFOs and the
// bottom line. A label stands 10 rows under its button's top.
inline constexpr int kButtonBaseline = 10;
inline constexpr Rect kOutButton{ 8, 154, 138, 14 };
inline constexpr Rect kPrevButton{ 150, 154, 32, 14 };
inline constexpr Rect kNextButton{ 184, 154, 32, 14 };
inline constexpr Rect kOpenButton{ 222, 154, 30, 14 };
inline constexpr Rect kShareButton{ 256, 154, 40, 14 };
inline constexpr Rect kDescription{ 0, 176, kCanvasWidth, 20 }; // a click shows the credits
inline constexpr Point kDescriptionLines[2] = { { 8, 180 }, { 8, 190 } };
inline constexpr float kDescriptionWidth = 280.0f; // a line's text stays narrower
inline constexpr Point kBottomLine{ 8, 293 };

// The pad controls' grid, in kControls order, three to a row; the last row has room for one control beside
// KIT ALIEN, which takes the last two cells.
inline constexpr int kControlColumns = 3;
inline constexpr int kControlRows = 4;
// Control c's cell; its text line stands 8 rows under the cell's top.
constexpr Rect cell (int c) { return { 98 * (c % kControlColumns) + 6, 15 * (c / kControlColumns) + 196, 94, 12 }; }
constexpr int cellBaseline (int c) { return cell (c).y + 8; }
inline constexpr Rect kKitAlien{ 104, 241, 192, 12 };
constexpr int kAlienCell = (kControlRows - 1) * kControlColumns + 1;
static_assert (kNumControls <= kAlienCell, "the controls' grid has no cell left for a control");
static_assert (kKitAlien.x == cell (kAlienCell).x && kKitAlien.y == cell (kAlienCell).y
                   && kKitAlien.right() == cell (kAlienCell + 1).right() && kKitAlien.h == cell (kAlienCell).h,
               "KIT ALIEN takes the grid's last two cells");

// A slider: a one-pixel track `width` wide from `x`, 3 rows over its text line; a drag across its width covers
// the whole range.
struct Track
{
    int x = 0, width = 0;
};
// Within a control's cell, from its left end: the track, and the right end of the value.
inline constexpr Track kCellTrack{ 34, 26 };
inline constexpr int kCellValue = 92;
// KIT ALIEN's text, track and value.
inline constexpr Point kAlienText{ kKitAlien.x, kKitAlien.y + 8 };
inline constexpr Track kAlienTrack{ 174, 80 };
inline constexpr int kAlienValue = 294;

// The two LFO rows, and their fields: target, rate and shape (each opens a menu over itself) and depth (a
// bipolar slider with the value at the field's right end).
inline constexpr int kNumLfos = 2;
constexpr Rect lfoRow (int n) { return { 0, 260 + 12 * n, kCanvasWidth, 11 }; }
constexpr int lfoBaseline (int n) { return lfoRow (n).y + 8; }
inline constexpr int kLfoLabel = 6;
inline constexpr Rect kLfoFieldColumns[kNumLfoFields] = { { 34, 0, 48, 0 },
                                                          { 86, 0, 44, 0 },
                                                          { 134, 0, 48, 0 },
                                                          { 186, 0, 104, 0 } };
constexpr Rect lfoField (int n, int f)
{
    return { kLfoFieldColumns[f].x, lfoRow (n).y, kLfoFieldColumns[f].w, lfoRow (n).h };
}
inline constexpr int kLfoDepthField = 3;
inline constexpr Track kLfoDepthTrack{ 186, 50 };
static_assert (kLfoDepthTrack.x == kLfoFieldColumns[kLfoDepthField].x, "the depth's track starts its field");

//------------------------------------------------------------------------------
// The kit browser, over everything below the signal line and above the bottom line, which both stay in view
// (a text stands 9 rows above its baseline).
inline constexpr Rect kBrowser{ 0, 28, kCanvasWidth, 255 };
static_assert (kBrowser.y > kSignalText.y + 1 && kBrowser.bottom() <= kBottomLine.y - 10,
               "the kit browser covers the signal line or the bottom line");

//------------------------------------------------------------------------------
// What is checked of the whole: every area in its band, and no two clickable ones overlapping, so that the
// order in which hit-testing asks them does not matter but for the pads' reach into the buttons' rows.
namespace detail
{
constexpr Rect kButtons[] = { kOutButton, kPrevButton, kNextButton, kOpenButton, kShareButton };

constexpr bool padsFit()
{
    for (int j = 0; j < kMaxPads; ++j)
    {
        if (!padFrame (j).within (kPadBand) || !padFace (j).within (padFrame (j)) || !padLamp (j).within (kPadBand)
            || padFace (j).bottom() != kPadFloor)
            return false;
        if (j > 0 && padTarget (j - 1).overlaps (padTarget (j)))
            return false;
    }
    return padTarget (kMaxPads - 1).within (kCanvas);
}

constexpr bool lowerPanelFits()
{
    const Rect areas[] = { kOutButton,   kPrevButton, kNextButton, kOpenButton, kShareButton,
                           kDescription, kKitAlien,   lfoRow (0),  lfoRow (1) };
    for (const auto& a : areas)
        if (!a.within (kLowerBand))
            return false;
    for (const auto& a : areas)
        for (const auto& b : areas)
            if (&a != &b && a.overlaps (b))
                return false;
    for (int c = 0; c < kAlienCell + 2; ++c)
    {
        if (!cell (c).within (kLowerBand) || (c < kAlienCell && cell (c).overlaps (kKitAlien)))
            return false;
        for (const auto& a : areas)
            if (!(a == kKitAlien) && cell (c).overlaps (a))
                return false;
    }
    for (int n = 0; n < kNumLfos; ++n)
        for (int f = 0; f < kNumLfoFields; ++f)
            if (!lfoField (n, f).within (lfoRow (n)) || (f > 0 && lfoField (n, f - 1).overlaps (lfoField (n, f))))
                return false;
    return kCellTrack.x + kCellTrack.width < kCellValue && kAlienTrack.x + kAlienTrack.width < kAlienValue
           && kLfoDepthTrack.width < kLfoFieldColumns[kLfoDepthField].w;
}

} // namespace detail
static_assert (detail::padsFit(), "a pad leaves its band or reaches into its neighbour");
static_assert (detail::lowerPanelFits(), "an area of the lower panel leaves it or overlaps another");

} // namespace vk::layout
