// The readouts and controls, drawn afresh into the canvas every frame from the current state.
#include "Screen.h"

#include "Layout.h"

#include "Controls.h"
#include "Lfo.h"
#include "Parameters.h"

#include <cmath>
#include <cstring>

namespace
{

namespace layout = vk::layout;

const auto left = juce::Justification::left;
const auto right = juce::Justification::right;
const auto centred = juce::Justification::horizontallyCentred;

// The three signs are given as UTF-8 bytes, so the source stays plain ASCII and its own encoding
// doesn't matter.
const juce::String kDot = juce::String::fromUTF8 ("\xc2\xb7");      // middle dot
const juce::String kLeft = juce::String::fromUTF8 ("\xe2\x80\xb9"); // single left angle quote
const juce::String kRight = juce::String::fromUTF8 ("\xe2\x80\xba");

juce::Colour colour (uint32_t argb) { return juce::Colour (argb); }

void fill (juce::Graphics& g, uint32_t argb, int x, int y, int w, int h)
{
    g.setColour (colour (argb));
    g.fillRect (x, y, w, h);
}

// y is the text's baseline, not its top; x is its left edge, right edge or middle, as j says. The
// colour stays set in g afterwards.
void text (juce::Graphics& g, const juce::String& s, int x, int y, juce::Justification j, uint32_t argb)
{
    g.setColour (colour (argb));
    g.drawSingleLineText (s, x, y, j);
}

// Both values are normalised. Within 0.004 of the default counts as untouched and gives the dim
// grey: with a default of 0.5, 0.503 stays dim and 0.505 turns bright.
uint32_t greyOf (float value, float defaultValue)
{
    return std::abs (value - defaultValue) > 0.004f ? 0xfff2f2f2u : 0xff999999u;
}

// Lays the text out from x = 0 and takes the right edge of all its glyphs (0, -1), blanks
// included, rounded up so that a part pixel counts as a whole one.
int textWidth (const juce::Font& font, const juce::String& s)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, s, 0.0f, 0.0f);
    return (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getRight());
}

// The keyboard's focus: a line under the focused item's text.
void underline (juce::Graphics& g, const juce::Font& font, const juce::String& s, int x, int baseline)
{
    fill (g, Screen::kMint, x, baseline + 2, textWidth (font, s), 1);
}

// A lit pad's steps: the meter's level in twentieths, and how far the lit pad goes towards its lamp's colour.
constexpr int kLightSteps = 20;
// Even a fully lit pad stops short of its lamp's colour, so the lamp still stands out on it.
constexpr float kLightReach = 0.8f;

// Positions and percentages round halves up (12.5 -> 13), as written in the layout.
int roundHalfUp (float v) { return (int) std::floor (v + 0.5f); }

void fill (juce::Graphics& g, uint32_t argb, const vk::layout::Rect& r) { fill (g, argb, r.x, r.y, r.w, r.h); }

// The parameter's plain value rounded to a whole choice. A missing parameter reads as choice 0,
// which callers take as off for an LFO's target and as the main output for a pad.
int choiceIndex (juce::RangedAudioParameter* p)
{
    return p != nullptr ? juce::roundToInt (p->convertFrom0to1 (p->getValue())) : 0;
}

} // namespace

// The text is drawn eight times in the outline's colour, one pixel away in each direction, then
// once in its own colour. The last pass has to come last, or the outline would cover the letters.
// The result reaches one pixel further each way than the plain text.
void Screen::drawOutlined (juce::Graphics& g, const juce::String& s, int x, int y, juce::Justification j,
                           juce::Colour textColour, juce::Colour outline)
{
    static constexpr int kOffsets[8][2] = { { -1, 0 },  { 1, 0 },  { 0, -1 }, { 0, 1 },
                                            { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } };
    g.setColour (outline);
    for (const auto& o : kOffsets)
        g.drawSingleLineText (s, x + o[0], y + o[1], j);
    g.setColour (textColour);
    g.drawSingleLineText (s, x, y, j);
}

// The browser is drawn here and not at the end of drawPanels, because that returns early when the
// lower panel is unchanged. Coming second, it lies over the panels.
void Screen::drawScene()
{
    drawPanels();
    if (browser.isOpen())
    {
        juce::Graphics g (canvas);
        browser.draw (g, font, kMint);
    }
}

void Screen::drawPanels()
{
    // Three bands, each kept while what it shows stays the same (its key below): the title, the voices and the
    // signal line; the pads; the lower panel. Nothing drawn in one band reaches another (texts are 10 high with
    // their outline), and each is drawn clipped to its rows.
    const int count = padCount();
    // Clipping has two thresholds: above 0.15 the header warns, above 0.3 the pads change to the
    // heat colour too. At 0.2 the warning shows while lit pads are still mint.
    const bool clipping = clipLevel > 0.15f;
    static const juce::String kClean ("SIGNAL CLEAN"), kClipped ("SIGNAL CLIPPED " + kDot + " READOUTS UNRELIABLE");
    // Clipping goes before an event, and an event line shows only while it is under 5 old by the
    // world's count; otherwise the line says the signal is clean.
    const juce::String& signalLine = clipping                                                    ? kClipped
                                     : (world.sinceEvent < 5.0f && world.eventLine.isNotEmpty()) ? world.eventLine
                                                                                                 : kClean;
    // A relaxed load is enough: the number is only shown, and nothing else is read on the strength
    // of it.
    const int voices = processor.voiceCount.load (std::memory_order_relaxed);

    // The keys share the texts (juce::String counts references), so that making and comparing them allocates
    // nothing.
    HeaderKey header{ kit.name, signalLine, voices, clipping };
    // Whatever drawPads shows has to be in this key, or a change in it would leave the old pads on
    // the canvas. The meter goes in as whole steps, so a change too small to alter the step does
    // not cause a redraw.
    PadsKey pads;
    pads.count = count;
    pads.selected = selectedPad;
    pads.focused = focus.kind == focusPad;
    pads.hot = clipLevel > 0.3f;
    for (int j = 0; j < count && j < vk::kMaxPads; ++j)
    {
        pads.names[j] = kit.padNames[j];
        // 0 is an unlit lamp, 1 a mint one, 2 a heat one. drawPads works the lamp out again from
        // the same two thresholds, so they have to be changed together.
        pads.lamps[j] = padFlash[j] > 0.15f ? (clipLevel > 0.3f ? 2 : 1) : 0;
        // The pad lights with its meter: as loud as it was hit, fading as the sound does.
        pads.lights[j] = (int) std::lround (juce::jlimit (0.0f, 1.0f, lastPadLevel[j]) * (float) kLightSteps);
    }
    // The drawn flags force a band to be drawn the first time, when there is no earlier drawing
    // for its key to stand for.
    const bool headerKept = headerDrawn && header == headerPanelKey;
    const bool padsKept = padsDrawn && pads == padsPanelKey;
    // The comparisons above need the old keys, so these are replaced only now, but before any
    // drawing, since drawPads reads padsPanelKey.
    headerPanelKey = header;
    padsPanelKey = pads;
    headerDrawn = padsDrawn = true;
    // Clearing sets the pixels to transparent, which lets the world show through where nothing is
    // drawn over them. Filling with a transparent colour would blend and leave the old pixels.
    auto clear = [this] (const layout::Rect& r) { canvas.clear ({ r.x, r.y, r.w, r.h }); };
    if (!headerKept)
        clear (layout::kHeaderBand);
    if (!padsKept)
        clear (layout::kPadBand);

    juce::Graphics g (canvas);
    g.setFont (font);
    // Each call needs a restoreState after the band is drawn. A clip can only shrink, so without
    // it the next band would be cut to what is left of this one.
    auto clipped = [&g] (const layout::Rect& band)
    {
        g.saveState();
        g.reduceClipRegion (band.x, band.y, band.w, band.h);
    };
    if (!padsKept)
    {
        clipped (layout::kPadBand);
        drawPads (g, count);
        g.restoreState();
    }
    if (!headerKept)
    {
        clipped (layout::kHeaderBand);
        drawHeader (g, signalLine, voices, clipping);
        g.restoreState();
    }

    uint32_t bottomColour = 0;
    const auto bottom = bottomLine (bottomColour);
    // A line too long for its row scrolls, from when its text (after the clock) came; a status stays until
    // its end has been shown once.
    const double now = juce::Time::getMillisecondCounterHiRes();
    // The text is compared from after its first space, so the clock is left out: when 12:34
    // becomes 12:35 the scroll carries on instead of starting over.
    if (const auto line = bottom.fromFirstOccurrenceOf (" ", false, false); line != scrolledLine)
    {
        scrolledLine = line;
        scrolledSince = now;
    }
    // Pixels by which the line is too long for its row; zero or less means that it fits and stands
    // still.
    const int overflow = textWidth (font, bottom) - kBottomRoom;
    const int scroll = overflow > 0 ? statusScroll (now - scrolledSince, overflow) : 0;
    // The time needed is a hold at the start, the run and a hold at the end, counted from when the
    // text came. At 30 pixels a second, 60 pixels over would make a run of 2000 ms. std::max means
    // a status is only ever prolonged, and as scrolledSince stays put, repeating this each frame
    // gives the same end.
    if (overflow > 0 && statusUntil > now)
        statusUntil = std::max (statusUntil, scrolledSince + 2.0 * kScrollHoldMs + 1000.0 * overflow / kScrollSpeed);
    juce::MemoryOutputStream key (512);
    lowerPanelState (key, bottom, bottomColour, scroll);
    // The sizes are compared first, since memcmp reads that many bytes from both. When the keys
    // agree, the lower band keeps its last drawing and the rest is skipped.
    if (key.getDataSize() == lowerPanelKey.getSize()
        && std::memcmp (key.getData(), lowerPanelKey.getData(), key.getDataSize()) == 0)
        return;
    lowerPanelKey.replaceAll (key.getData(), key.getDataSize());

    // Unlike the two bands above, this one is filled with opaque black, so it hides both its old
    // drawing and the world.
    fill (g, 0xff000000, layout::kLowerBand);
    drawButtons (g);
    drawDescription (g);
    // Read once, so that the marks of all the controls are worked out for the same beat.
    const double beat = processor.beatPosition.load (std::memory_order_relaxed);
    // The selection can lie past the pads of the present kit. The pad's controls and LFOs are then
    // left out, while the kit's own alien control is still drawn.
    if (selectedPad < count)
        for (int c = 0; c < vk::kNumControls; ++c)
            drawControl (g, c, beat);
    drawAlien (g);
    if (selectedPad < count)
        for (int n = 0; n < layout::kNumLfos; ++n)
            drawLfo (g, n);
    const auto at = layout::kBottomLine;
    if (overflow > 0)
    {
        // The scrolled text starts left of its usual place, so it is clipped to the row's room;
        // otherwise it would run out over the edge. The clip ends with this block.
        juce::Graphics::ScopedSaveState row (g);
        g.reduceClipRegion (at.x, layout::kLowerBand.bottom() - 15, kBottomRoom, 15);
        text (g, bottom, at.x - scroll, at.y, left, bottomColour);
    }
    else
        text (g, bottom, at.x, at.y, left, bottomColour);
}

// Goes through every pad slot, also those the kit doesn't fill: these get a plain face and its top
// edge, but no lamp, frame or name.
void Screen::drawPads (juce::Graphics& g, int count)
{
    const auto& pads = padsPanelKey; // what this drawing is of
    fill (g, 0xff333333, layout::kPadDeck);
    fill (g, 0xff454545, layout::kPadDeckEdge);
    for (int j = 0; j < vk::kMaxPads; ++j)
    {
        const auto face = layout::padFace (j);
        uint32_t body = j < count ? 0xff0a0a0a : 0xff242424;
        // The face moves from near black towards the lamp's colour in proportion to its light: at
        // 10 of 20 steps it goes 0.8 x 0.5 = 0.4 of the way.
        if (j < count && pads.lights[j] > 0)
            body = colour (body)
                       .interpolatedWith (colour (pads.hot ? kHeat : kMint),
                                          kLightReach * (float) pads.lights[j] / (float) kLightSteps)
                       .getARGB();
        fill (g, body, face);
        fill (g, 0xff1f1f1f, face.x, face.y, face.w, 1);
        if (j >= count)
            continue;
        // Has to agree with the lamps in PadsKey: a lamp decided otherwise here could change
        // without the band being drawn again.
        const bool lit = padFlash[j] > 0.15f;
        const uint32_t lamp = lit ? (clipLevel > 0.3f ? kHeat : kMint) : 0xff8c8c8c;
        fill (g, lamp, layout::padLamp (j));
        if (j == selectedPad)
        {
            const auto frame = layout::padFrame (j);
            g.setColour (colour (pads.focused ? kMint : 0xffbfbfbf));
            g.drawRect (frame.x, frame.y, frame.w, frame.h, 1);
        }
        const auto name = layout::padName (j);
        // Only the first seven characters are shown; shorter names are kept whole. A lit lamp's
        // colour goes before the white of the selected pad.
        text (g, kit.padNames[j].toUpperCase().substring (0, 7), name.x, name.y, centred,
              lit ? lamp : (j == selectedPad ? 0xffffffff : 0xffb2b2b2));
    }
}

// Drawn only when HeaderKey changes, so anything more shown here has to be added to that key as
// well.
void Screen::drawHeader (juce::Graphics& g, const juce::String& signalLine, int voices, bool clipping)
{
    drawOutlined (g, "VORTAKI " + kDot + " " + kit.name.toUpperCase(), layout::kTitleText.x, layout::kTitleText.y, left,
                  colour (0xff0f0f0f), colour (0xffc7c7c7));
    drawOutlined (g, "VOICES " + juce::String (voices) + "/" + juce::String (vk::Engine::kVoices),
                  layout::kVoicesText.x, layout::kVoicesText.y, right, colour (0xff0f0f0f), colour (0xffc7c7c7));

    // A diamond while the signal is clean, a warning triangle while it clips.
    const auto m = layout::kSignalMark;
    // The middles are worked out in floating point, so the mark's point stays centred when its
    // width or height is odd.
    const float x0 = (float) m.x, x1 = (float) m.right(), xm = (float) m.x + (float) m.w / 2.0f;
    const float y0 = (float) m.y, y1 = (float) m.bottom(), ym = (float) m.y + (float) m.h / 2.0f;
    juce::Path mark;
    if (clipping)
        mark.addTriangle (x0, y1, x1, y1, xm, y0);
    else
    {
        mark.startNewSubPath (xm, y0);
        mark.lineTo (x1, ym);
        mark.lineTo (xm, y1);
        mark.lineTo (x0, ym);
        mark.closeSubPath();
    }
    const uint32_t signal = clipping ? kHeat : kMint;
    g.setColour (colour (signal));
    g.fillPath (mark);
    g.setColour (colour (0xff141414));
    g.strokePath (mark, juce::PathStrokeType (1.0f));
    drawOutlined (g, signalLine, layout::kSignalText.x, layout::kSignalText.y, left, colour (signal),
                  colour (0xff141414));
}

// Puts the clock and one space first, then the first that applies: a status still running, the
// reason a kit was rejected, or the kit and the pad being edited. drawPanels cuts the clock off at
// that space, so the clock's own text must hold none.
juce::String Screen::bottomLine (uint32_t& colour) const
{
    juce::String bottom = (clock ? clock() : juce::Time::getCurrentTime().formatted ("%H:%M")) + " ";
    colour = 0xff999999;
    // statusUntil is on the same millisecond counter that drawPanels uses when it prolongs a
    // status.
    if (statusUntil > juce::Time::getMillisecondCounterHiRes())
    {
        bottom << status;
        colour = statusIsError ? kHeat : kMint;
    }
    else if (kitStatus.isNotEmpty())
    {
        // Only what follows the first line break is shown: "name\nno pads" would read KIT
        // REJECTED: NO PADS. With no line break nothing follows the colon.
        bottom << "KIT REJECTED: " << kitStatus.fromFirstOccurrenceOf ("\n", false, false).trim().toUpperCase();
        colour = kHeat;
    }
    else
    {
        bottom << "KIT LOADED. " << padCount() << "/" << vk::kMaxPads << " PADS. ";
        if (selectedPad < padCount())
            bottom << "EDITING " << kit.padNames[selectedPad].toUpperCase();
        // A note learned for this instance in place of the kit's.
        if (const int note = processor.midiLearn().padNote (selectedPad); selectedPad < padCount() && note >= 0)
            bottom << " ON NOTE " << note;
    }
    return bottom;
}

// Writes down what the lower panel's drawing depends on, to be compared byte by byte with the last
// key. Anything new drawn in that panel has to be written here too, or it will go stale on screen.
void Screen::lowerPanelState (juce::MemoryOutputStream& key, const juce::String& bottom, uint32_t bottomColour,
                              int scroll) const
{
    key.writeString (bottom);
    key.writeInt (scroll);
    key.writeInt ((int) bottomColour);
    key.writeString (kit.description);
    key.writeBool (showCredits);
    key.writeString (kit.credits);
    key.writeInt (selectedPad);
    key.writeInt (dragTarget);
    key.writeInt (focus.kind);
    key.writeInt (focus.index);
    key.writeInt (padCount());
    if (selectedPad < padCount())
    {
        key.writeBool (kit.padSweeps[selectedPad]);
        key.writeBool (kit.padLayered[selectedPad]);
        bool lfoOn = false;
        for (int c = 0; c < vk::kNumControls; ++c)
            if (auto* p = controlParam (selectedPad, c))
                key.writeFloat (p->getValue());
        for (int n = 0; n < layout::kNumLfos; ++n)
            for (int f = 0; f < vk::kNumLfoFields; ++f)
                if (auto* p = lfoParam (selectedPad, n, f))
                {
                    key.writeFloat (p->getValue());
                    // Field 0 is the LFO's target, and choice 0 there means off; one LFO with a
                    // target is enough to set lfoOn.
                    lfoOn = lfoOn || (f == 0 && choiceIndex (p) != 0);
                }
        if (auto* out = outputParam (selectedPad))
        {
            const int k = choiceIndex (out);
            key.writeInt (k);
            // Whether an output is live can change while its parameter stays the same, and the
            // button's text and colour depend on it, so it is written beside the choice.
            key.writeBool (k == 0 || outputLive (k));
        }
        // Written only when needed: the beat changes constantly while it runs, and would otherwise
        // have the whole panel drawn again for nothing.
        if (lfoOn) // the modulation marks move with the beat
            key.writeDouble (processor.beatPosition.load (std::memory_order_relaxed));
    }
    if (alienParam != nullptr)
        key.writeFloat (alienParam->getValue());
}

void Screen::drawButtons (juce::Graphics& g)
{
    auto label = [&g] (const juce::String& s, const layout::Rect& button, uint32_t argb)
    { text (g, s, button.x, button.y + layout::kButtonBaseline, left, argb); };
    label (kLeft + " PREV", layout::kPrevButton, 0xffbfbfbf);
    label ("NEXT " + kRight, layout::kNextButton, 0xffbfbfbf);
    label ("OPEN", layout::kOpenButton, 0xffbfbfbf);
    label ("SHARE", layout::kShareButton, 0xffbfbfbf);

    if (selectedPad < padCount())
    {
        auto* out = outputParam (selectedPad);
        const int k = out != nullptr ? choiceIndex (out) : 0;
        // Choice 0 is the main output and counts as live without asking. Any other that is not
        // live is labelled as sounding in the main one, in the heat colour.
        const bool live = k == 0 || outputLive (k);
        static const auto names = vk::outputNames();
        juce::String s = "TO " + (out != nullptr ? names[k].toUpperCase() : juce::String ("MAIN"));
        if (!live)
            s << " " << kDot << " OFF, IN MAIN";
        label (s, layout::kOutButton, k == 0 ? 0xffbfbfbf : (live ? kMint : kHeat));
        if (focus.kind == focusOutput)
            underline (g, font, s, layout::kOutButton.x, layout::kOutButton.y + layout::kButtonBaseline);
    }
}

// Fills the first line word by word, then the second. A word that fits neither is left out.
// Credits take the description's place only when asked for and not empty.
void Screen::drawDescription (juce::Graphics& g)
{
    // The description in two lines.
    const auto description = showCredits && kit.credits.isNotEmpty() ? kit.credits.toUpperCase()
                             : kit.description.isEmpty()             ? juce::String ("NO DESCRIPTION")
                                                                     : kit.description.toUpperCase();
    const auto words = juce::StringArray::fromTokens (description, " ", "");
    auto width = [this] (const juce::String& s)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, s, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    };
    // The second line starts with two blanks to sit under the text after the arrow, which is why
    // only the ends of the lines are trimmed.
    juce::String line1 = kRight + " ", line2 = "  ";
    // Once a word has gone to the second line, no later and shorter one may go back to the first,
    // which would break the word order.
    bool line2Used = false;
    for (const auto& word : words)
    {
        if (!line2Used && width (line1 + word) < layout::kDescriptionWidth)
            line1 << word << " ";
        else if (width (line2 + word) < layout::kDescriptionWidth)
        {
            line2 << word << " ";
            line2Used = true;
        }
    }
    const auto* at = layout::kDescriptionLines;
    text (g, line1.trimEnd(), at[0].x, at[0].y, left, kMint);
    text (g, line2.trimEnd(), at[1].x, at[1].y, left, kMint);
}

// Draws one control of the selected pad: name, track, default mark, bar from the default to the
// value, modulation mark and figure. Positions use normalised values, the figure and the
// modulation plain ones.
void Screen::drawControl (juce::Graphics& g, int c, double beat)
{
    const int x0 = layout::cell (c).x, y0 = layout::cellBaseline (c);
    const int tx = x0 + layout::kCellTrack.x, tw = layout::kCellTrack.width;
    const auto& row = vk::kControls[c];
    auto* p = controlParam (selectedPad, c);
    if (p == nullptr)
        return;
    // Sweep needs a pad that sweeps and body a layered one. On other pads the control is greyed
    // out, with dashes for its value and no bar.
    const bool disabled = (c == vk::controlSweep && !kit.padSweeps[selectedPad])
                          || (c == vk::controlBody && !kit.padLayered[selectedPad]);
    if (disabled)
    {
        text (g, row.name, x0, y0, left, 0xff4c4c4c);
        fill (g, 0xff4c4c4c, tx, y0 - 3, tw, 1);
        text (g, "--", x0 + layout::kCellValue, y0, right, 0xff4c4c4c);
        return;
    }
    const float v = p->getValue(), d = p->getDefaultValue();
    const float plain = p->convertFrom0to1 (v);
    const uint32_t grey = greyOf (v, d);
    // One less than the track's width, so that the value 1 lands on its last pixel: a track of 51
    // gives a reach of 50.
    const float reach = (float) (tw - 1);
    const bool focused = focus == Focus{ focusControl, c };
    text (g, row.name, x0, y0, left, c == dragTarget || focused ? kMint : grey);
    if (focused)
        underline (g, font, row.name, x0, y0);
    fill (g, 0xff404040, tx, y0 - 3, tw, 1);
    const int dx = tx + roundHalfUp (reach * d), vx = tx + roundHalfUp (reach * v);
    fill (g, 0xff808080, dx, y0 - 5, 1, 5);
    const uint32_t bar = std::abs (v - d) > 0.004f ? kMint : 0xff999999u;
    // The bar covers both end pixels, whichever side of the default the value lies. With the
    // default at 13 and the value at 5 it starts at 5 and is 9 wide; with both equal it is 1 wide.
    fill (g, bar, std::min (dx, vx), y0 - 4, std::abs (vx - dx) + 1, 3);
    fill (g, bar, vx, y0 - 6, 1, 7);

    float modulated = plain;
    bool modulatedAny = false;
    for (int n = 0; n < layout::kNumLfos; ++n)
    {
        // Targets count from 1, as 0 means off, so control c is target c + 1.
        if (choiceIndex (lfoParam (selectedPad, n, 0)) != c + 1)
            continue;
        const int rate = choiceIndex (lfoParam (selectedPad, n, 1));
        const int shape = choiceIndex (lfoParam (selectedPad, n, 2));
        auto* depthParam = lfoParam (selectedPad, n, layout::kLfoDepthField);
        const float depth = depthParam != nullptr ? depthParam->convertFrom0to1 (depthParam->getValue()) : 0;
        // Each LFO moves the result of the one before, so several on one control add up in their
        // order, starting from the set value.
        modulated = vk::lfoMove (c, modulated, vk::lfoValue (shape, rate, beat), depth);
        modulatedAny = true;
    }
    if (modulatedAny)
    {
        // Limited in plain units to the control's range before it is normalised, so the mark never
        // leaves the track by more than its own half width.
        const float m = p->convertTo0to1 (juce::jlimit (row.min, row.max, modulated));
        fill (g, kMint, tx - 1 + roundHalfUp (reach * m), y0 - 5, 3, 5);
    }

    // Tiny values are shown as a clean zero: -0.004 would otherwise read -0.00.
    const float shown = std::abs (plain) < 0.005f ? 0.0f : plain;
    // Controls that reach 10 or more get one decimal, the others two.
    juce::String value (shown, row.max >= 10.0f ? 1 : 2);
    if (juce::String (row.label) == "X")
        value << "X";
    text (g, value, x0 + layout::kCellValue, y0, right, grey);
}

void Screen::drawAlien (juce::Graphics& g)
{
    auto* alien = alienParam;
    if (alien == nullptr)
        return;
    const auto at = layout::kAlienText;
    const int tx = layout::kAlienTrack.x, y = at.y;
    const float v = alien->getValue();
    const uint32_t grey = greyOf (v, alien->getDefaultValue());
    const bool focused = focus.kind == focusAlien;
    text (g, "KIT ALIEN", at.x, y, left, dragTarget == kDragAlien || focused ? kMint : grey);
    if (focused)
        underline (g, font, "KIT ALIEN", at.x, y);
    fill (g, 0xff404040, tx, y - 3, layout::kAlienTrack.width, 1);
    // Mark and bar both start at the track's left end, so the bar shows the distance from zero,
    // not from the default as in drawControl.
    fill (g, 0xff808080, tx, y - 5, 1, 5);
    const uint32_t bar = v > 0.004f ? kMint : 0xff999999u;
    const int reach = roundHalfUp ((float) (layout::kAlienTrack.width - 1) * v);
    fill (g, bar, tx, y - 4, reach + 1, 3);
    fill (g, bar, tx + reach, y - 6, 1, 7);
    text (g, juce::String (alien->convertFrom0to1 (v), 2), layout::kAlienValue, y, right, grey);
}

void Screen::drawLfo (juce::Graphics& g, int n)
{
    const int y = layout::lfoBaseline (n);
    const int target = choiceIndex (lfoParam (selectedPad, n, 0));
    // Rate and shape are limited because they index the name tables below. The target is not; it
    // is checked against the number of controls instead, and one outside it counts as off.
    const int rate = juce::jlimit (0, vk::kNumLfoRates - 1, choiceIndex (lfoParam (selectedPad, n, 1)));
    const int shape = juce::jlimit (0, vk::kNumLfoShapes - 1, choiceIndex (lfoParam (selectedPad, n, 2)));
    auto* depthParam = lfoParam (selectedPad, n, layout::kLfoDepthField);
    const float depth = depthParam != nullptr ? depthParam->convertFrom0to1 (depthParam->getValue()) : 0.0f;
    const bool off = target <= 0 || target > vk::kNumControls;
    const uint32_t rateColour = off ? 0xff737373 : 0xfff2f2f2;
    auto field = [n] (int f) { return layout::lfoField (n, f); };
    text (g, "LFO " + juce::String (n + 1), layout::kLfoLabel, y, left, off ? 0xff999999 : 0xfff2f2f2);
    const juce::String texts[3] = { off ? juce::String ("OFF") : juce::String (vk::kControls[target - 1].name),
                                    vk::kLfoRates[rate].name, vk::kLfoShapes[shape] };
    for (int f = 0; f < 3; ++f)
        text (g, texts[f], field (f).x, y, left, f == 0 ? (off ? 0xffbfbfbf : kMint) : rateColour);
    // The focus counts the fields of all LFOs in one row: the quotient is the LFO, the remainder
    // its field. With 4 fields each, index 6 would be field 2 of the second LFO.
    if (focus.kind == focusLfo && focus.index / vk::kNumLfoFields == n)
    {
        // The field's own text; the depth's track and figure together.
        const int f = focus.index % vk::kNumLfoFields;
        if (f < layout::kLfoDepthField)
            underline (g, font, texts[f], field (f).x, y);
        else
            fill (g, kMint, field (f).x, y + 2, field (f).w, 1);
    }
    // The depth's track, its centre at no depth, and the bar out to either side.
    const auto track = layout::kLfoDepthTrack;
    const int centre = track.x + track.width / 2;
    fill (g, 0xff404040, track.x, y - 3, track.width, 1);
    fill (g, 0xff808080, centre, y - 5, 1, 5);
    // Depth runs to either side of the centre. On a track 41 wide the half reach is 19: a depth of
    // 0.5 gives 9.5, rounded to 10, and -0.5 gives -9.5, rounded up to -9.
    const int end = centre + roundHalfUp ((float) (track.width / 2 - 1) * depth);
    fill (g, off ? 0xff737373 : kMint, std::min (centre, end), y - 4, std::abs (end - centre) + 1, 3);
    text (g, "DEPTH " + juce::String (roundHalfUp (100.0f * depth)) + "%", field (layout::kLfoDepthField).right(), y,
          right, rateColour);
}

// One round is a hold at the start, the run to the line's end and a hold there; then it jumps back
// and repeats. The result is always from 0 to overflow.
int Screen::statusScroll (double elapsedMs, int overflow)
{
    if (overflow <= 0)
        return 0;
    const double run = 1000.0 * overflow / kScrollSpeed;
    // A negative elapsed time counts as zero, as fmod would keep its sign.
    const double t = std::fmod (std::max (0.0, elapsedMs), 2.0 * kScrollHoldMs + run);
    if (t < kScrollHoldMs)
        return 0;
    // Whole pixels only, so the lower panel's key changes just when the text moves. At 30 pixels a
    // second, 500 ms into the run gives 15.
    if (t < kScrollHoldMs + run)
        return std::min (overflow, (int) std::floor ((t - kScrollHoldMs) * kScrollSpeed / 1000.0));
    return overflow;
}
