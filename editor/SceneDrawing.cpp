// The readouts and controls, drawn afresh into the canvas every frame from the current state.
#include "Screen.h"

#include "Controls.h"
#include "Lfo.h"
#include "Parameters.h"

#include <cmath>
#include <cstring>

namespace
{

const juce::String kDot = juce::String::fromUTF8 ("\xc2\xb7");      // middle dot
const juce::String kLeft = juce::String::fromUTF8 ("\xe2\x80\xb9"); // single left angle quote
const juce::String kRight = juce::String::fromUTF8 ("\xe2\x80\xba");

juce::Colour colour (uint32_t argb) { return juce::Colour (argb); }

void fill (juce::Graphics& g, uint32_t argb, int x, int y, int w, int h)
{
    g.setColour (colour (argb));
    g.fillRect (x, y, w, h);
}

void text (juce::Graphics& g, const juce::String& s, int x, int y, juce::Justification j, uint32_t argb)
{
    g.setColour (colour (argb));
    g.drawSingleLineText (s, x, y, j);
}

uint32_t greyOf (float value, float defaultValue)
{
    return std::abs (value - defaultValue) > 0.004f ? 0xfff2f2f2u : 0xff999999u;
}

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
constexpr float kLightReach = 0.8f;

// Positions and percentages round halves up (12.5 -> 13), as written in the layout.
int roundHalfUp (float v) { return (int) std::floor (v + 0.5f); }

int choiceIndex (juce::RangedAudioParameter* p)
{
    return p != nullptr ? juce::roundToInt (p->convertFrom0to1 (p->getValue())) : 0;
}

} // namespace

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

void Screen::drawScene()
{
    // Three bands, each kept while what it shows stays the same (its key below): rows 0-59 the title, the
    // voices and the signal line; rows 60-151 the pads; rows 152-298 the lower panel. Nothing drawn in one
    // band reaches another (texts are 10 high with their outline), and each is drawn clipped to its rows.
    const auto left = juce::Justification::left;
    const auto right = juce::Justification::right;
    const auto centred = juce::Justification::horizontallyCentred;

    const int count = padCount();
    const bool padShown = selectedPad < count;
    const float* padGlow = padFlash;

    const bool clipping = clipLevel > 0.15f;
    const uint32_t signal = clipping ? kHeat : kMint;
    static const juce::String kClean ("SIGNAL CLEAN"), kClipped ("SIGNAL CLIPPED " + kDot + " READOUTS UNRELIABLE");
    const juce::String& signalLine = clipping                                                    ? kClipped
                                     : (world.sinceEvent < 5.0f && world.eventLine.isNotEmpty()) ? world.eventLine
                                                                                                 : kClean;
    const int voices = processor.voiceCount.load (std::memory_order_relaxed);

    // The keys share the texts (juce::String counts references), so that making and comparing them allocates
    // nothing.
    HeaderKey header{ kit.name, signalLine, voices, clipping };
    PadsKey pads;
    pads.count = count;
    pads.selected = selectedPad;
    pads.focused = focus.kind == focusPad;
    pads.hot = clipLevel > 0.3f;
    for (int j = 0; j < count && j < 8; ++j)
    {
        pads.names[j] = kit.padNames[j];
        pads.lamps[j] = padGlow[j] > 0.15f ? (clipLevel > 0.3f ? 2 : 1) : 0;
        // The pad lights with its meter: as loud as it was hit, fading as the sound does.
        pads.lights[j] = (int) std::lround (juce::jlimit (0.0f, 1.0f, lastPadLevel[j]) * (float) kLightSteps);
    }
    const bool headerKept = headerDrawn && header == headerPanelKey;
    const bool padsKept = padsDrawn && pads == padsPanelKey;
    headerPanelKey = header;
    padsPanelKey = pads;
    headerDrawn = padsDrawn = true;
    if (!headerKept)
        canvas.clear ({ 0, 0, kCanvasWidth, 60 });
    if (!padsKept)
        canvas.clear ({ 0, 60, kCanvasWidth, 92 });

    juce::Graphics g (canvas);
    g.setFont (font);

    // Pads.
    if (!padsKept)
    {
        juce::Graphics::ScopedSaveState band (g);
        g.reduceClipRegion (0, 60, kCanvasWidth, 92);
        fill (g, 0xff333333, 0, 96, 300, 56);
        fill (g, 0xff454545, 0, 96, 300, 2);
        for (int j = 0; j < 8; ++j)
        {
            const int h = kPadHeight[j], x = 36 * j;
            uint32_t body = j < count ? 0xff0a0a0a : 0xff242424;
            if (j < count && pads.lights[j] > 0)
                body = colour (body)
                           .interpolatedWith (colour (pads.hot ? kHeat : kMint),
                                              kLightReach * (float) pads.lights[j] / (float) kLightSteps)
                           .getARGB();
            fill (g, body, x + 10, 144 - h, 28, h);
            fill (g, 0xff1f1f1f, x + 10, 144 - h, 28, 1);
            if (j >= count)
                continue;
            const bool lit = padGlow[j] > 0.15f;
            const uint32_t lamp = lit ? (clipLevel > 0.3f ? kHeat : kMint) : 0xff8c8c8c;
            fill (g, lamp, x + 22, 148 - h, 4, 3);
            if (j == selectedPad)
            {
                g.setColour (colour (pads.focused ? kMint : 0xffbfbfbf));
                g.drawRect (x + 8, 142 - h, 32, h + 4, 1);
            }
            text (g, kit.padNames[j].toUpperCase().substring (0, 7), x + 24, 140 - h, centred,
                  lit ? lamp : (j == selectedPad ? 0xffffffff : 0xffb2b2b2));
        }
    }

    // Title, voices and the signal line over the world.
    if (!headerKept)
    {
        juce::Graphics::ScopedSaveState band (g);
        g.reduceClipRegion (0, 0, kCanvasWidth, 60);
        drawOutlined (g, "VORTAKI " + kDot + " " + kit.name.toUpperCase(), 8, 12, left, colour (0xff0f0f0f),
                      colour (0xffc7c7c7));
        drawOutlined (g, "VOICES " + juce::String (voices) + "/24", 292, 12, right, colour (0xff0f0f0f),
                      colour (0xffc7c7c7));

        juce::Path mark;
        if (clipping)
            mark.addTriangle (8.0f, 24.0f, 14.0f, 24.0f, 11.0f, 18.0f);
        else
        {
            mark.startNewSubPath (11.0f, 18.0f);
            mark.lineTo (14.0f, 21.0f);
            mark.lineTo (11.0f, 24.0f);
            mark.lineTo (8.0f, 21.0f);
            mark.closeSubPath();
        }
        g.setColour (colour (signal));
        g.fillPath (mark);
        g.setColour (colour (0xff141414));
        g.strokePath (mark, juce::PathStrokeType (1.0f));
        drawOutlined (g, signalLine, 18, 24, left, colour (signal), colour (0xff141414));
    }

    // The bottom line's text, needed for the key.
    juce::String bottom = (clock ? clock() : juce::Time::getCurrentTime().formatted ("%H:%M")) + " ";
    const int clockLength = bottom.length();
    const double now = juce::Time::getMillisecondCounterHiRes();
    const bool statusShown = statusUntil > now;
    uint32_t bottomColour = 0xff999999;
    if (statusShown)
    {
        bottom << status;
        bottomColour = statusIsError ? kHeat : kMint;
    }
    else if (kitStatus.isNotEmpty())
    {
        bottom << "KIT REJECTED: " << kitStatus.fromFirstOccurrenceOf ("\n", false, false).trim().toUpperCase();
        bottomColour = kHeat;
    }
    else
    {
        bottom << (kit.usesSamples ? "RENDERED KIT. " : "KIT LOADED. ") << count << "/8 PADS. ";
        if (padShown)
            bottom << "EDITING " << kit.padNames[selectedPad].toUpperCase();
    }

    // A line too long for its row scrolls, from when its text (after the clock) came; a status stays until
    // its end has been shown once.
    if (const auto line = bottom.substring (clockLength); line != scrolledLine)
    {
        scrolledLine = line;
        scrolledSince = now;
    }
    const int overflow = textWidth (font, bottom) - kBottomRoom;
    const int scroll = overflow > 0 ? statusScroll (now - scrolledSince, overflow) : 0;
    if (overflow > 0 && statusShown)
        statusUntil = std::max (statusUntil, scrolledSince + 2.0 * kScrollHoldMs + 1000.0 * overflow / kScrollSpeed);

    // Everything the lower panel shows.
    juce::MemoryOutputStream key (512);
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
    key.writeInt (count);
    if (padShown)
    {
        key.writeBool (kit.padSweeps[selectedPad]);
        key.writeBool (kit.padLayered[selectedPad]);
        bool lfoOn = false;
        for (int c = 0; c < vk::kNumControls; ++c)
            if (auto* p = controlParam (selectedPad, c))
                key.writeFloat (p->getValue());
        for (int n = 0; n < 2; ++n)
            for (int f = 0; f < vk::kNumLfoFields; ++f)
                if (auto* p = lfoParam (selectedPad, n, f))
                {
                    key.writeFloat (p->getValue());
                    lfoOn = lfoOn || (f == 0 && choiceIndex (p) != 0);
                }
        if (auto* out = outputParam (selectedPad))
        {
            const int k = choiceIndex (out);
            key.writeInt (k);
            key.writeBool (k == 0 || outputLive (k));
        }
        if (lfoOn) // the modulation marks move with the beat
            key.writeDouble (processor.beatPosition.load (std::memory_order_relaxed));
    }
    if (alienParam != nullptr)
        key.writeFloat (alienParam->getValue());
    if (key.getDataSize() == lowerPanelKey.getSize()
        && std::memcmp (key.getData(), lowerPanelKey.getData(), key.getDataSize()) == 0)
        return;
    lowerPanelKey.replaceAll (key.getData(), key.getDataSize());

    // The lower panel and its buttons.
    fill (g, 0xff000000, 0, 152, 300, 147);
    text (g, kLeft + " PREV", kPrevButton.getX(), 164, left, 0xffbfbfbf);
    text (g, "NEXT " + kRight, kNextButton.getX(), 164, left, 0xffbfbfbf);
    text (g, "OPEN", kOpenButton.getX(), 164, left, 0xffbfbfbf);
    text (g, "SHARE", kShareButton.getX(), 164, left, 0xffbfbfbf);

    if (padShown)
    {
        auto* out = outputParam (selectedPad);
        const int k = out != nullptr ? choiceIndex (out) : 0;
        const bool live = k == 0 || outputLive (k);
        static const auto names = vk::outputNames();
        juce::String label = "TO " + (out != nullptr ? names[k].toUpperCase() : juce::String ("MAIN"));
        if (!live)
            label << " " << kDot << " OFF, IN MAIN";
        text (g, label, 8, 164, left, k == 0 ? 0xffbfbfbf : (live ? kMint : kHeat));
        if (focus.kind == focusOutput)
            underline (g, font, label, 8, 164);
    }

    // The description in two lines.
    {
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
        juce::String line1 = kRight + " ", line2 = "  ";
        bool line2Used = false;
        for (const auto& word : words)
        {
            if (!line2Used && width (line1 + word) < 280.0f)
                line1 << word << " ";
            else if (width (line2 + word) < 280.0f)
            {
                line2 << word << " ";
                line2Used = true;
            }
        }
        text (g, line1.trimEnd(), 8, 180, left, kMint);
        text (g, line2.trimEnd(), 8, 190, left, kMint);
    }

    // The selected pad's controls.
    const double beat = processor.beatPosition.load (std::memory_order_relaxed);
    if (padShown)
        for (int c = 0; c < vk::kNumControls; ++c)
        {
            const int x0 = controlX (c), y0 = controlY (c);
            const auto& row = vk::kControls[c];
            auto* p = controlParam (selectedPad, c);
            if (p == nullptr)
                continue;
            const bool disabled = (c == vk::controlSweep && !kit.padSweeps[selectedPad])
                                  || (c == vk::controlBody && !kit.padLayered[selectedPad]);
            if (disabled)
            {
                text (g, row.name, x0, y0, left, 0xff4c4c4c);
                fill (g, 0xff4c4c4c, x0 + 34, y0 - 3, 26, 1);
                text (g, "--", x0 + 92, y0, right, 0xff4c4c4c);
                continue;
            }
            const float v = p->getValue(), d = p->getDefaultValue();
            const float plain = p->convertFrom0to1 (v);
            const uint32_t grey = greyOf (v, d);
            const bool focused = focus == Focus{ focusControl, c };
            text (g, row.name, x0, y0, left, c == dragTarget || focused ? kMint : grey);
            if (focused)
                underline (g, font, row.name, x0, y0);
            fill (g, 0xff404040, x0 + 34, y0 - 3, 26, 1);
            const int dx = x0 + 34 + roundHalfUp (25.0f * d), vx = x0 + 34 + roundHalfUp (25.0f * v);
            fill (g, 0xff808080, dx, y0 - 5, 1, 5);
            const uint32_t bar = std::abs (v - d) > 0.004f ? kMint : 0xff999999u;
            fill (g, bar, std::min (dx, vx), y0 - 4, std::abs (vx - dx) + 1, 3);
            fill (g, bar, vx, y0 - 6, 1, 7);

            float modulated = plain;
            bool modulatedAny = false;
            for (int n = 0; n < 2; ++n)
            {
                if (choiceIndex (lfoParam (selectedPad, n, 0)) != c + 1)
                    continue;
                const int rate = choiceIndex (lfoParam (selectedPad, n, 1));
                const int shape = choiceIndex (lfoParam (selectedPad, n, 2));
                auto* depthParam = lfoParam (selectedPad, n, 3);
                const float depth = depthParam != nullptr ? depthParam->convertFrom0to1 (depthParam->getValue()) : 0;
                modulated = vk::lfoMove (c, modulated, vk::lfoValue (shape, rate, beat), depth);
                modulatedAny = true;
            }
            if (modulatedAny)
            {
                const float m = p->convertTo0to1 (juce::jlimit (row.min, row.max, modulated));
                fill (g, kMint, x0 + 33 + roundHalfUp (25.0f * m), y0 - 5, 3, 5);
            }

            const float shown = std::abs (plain) < 0.005f ? 0.0f : plain;
            juce::String value (shown, row.max >= 10.0f ? 1 : 2);
            if (juce::String (row.label) == "X")
                value << "X";
            text (g, value, x0 + 92, y0, right, grey);
        }

    // The kit-wide ALIEN.
    if (auto* alien = alienParam)
    {
        const float v = alien->getValue();
        const uint32_t grey = greyOf (v, alien->getDefaultValue());
        const bool focused = focus.kind == focusAlien;
        text (g, "KIT ALIEN", 104, 249, left, dragTarget == kDragAlien || focused ? kMint : grey);
        if (focused)
            underline (g, font, "KIT ALIEN", 104, 249);
        fill (g, 0xff404040, 174, 246, 80, 1);
        fill (g, 0xff808080, 174, 244, 1, 5);
        const uint32_t bar = v > 0.004f ? kMint : 0xff999999u;
        const int reach = roundHalfUp (79.0f * v);
        fill (g, bar, 174, 245, reach + 1, 3);
        fill (g, bar, 174 + reach, 243, 1, 7);
        text (g, juce::String (alien->convertFrom0to1 (v), 2), 294, 249, right, grey);
    }

    // The selected pad's two LFOs.
    if (padShown)
        for (int n = 0; n < 2; ++n)
        {
            const int y = n == 0 ? 268 : 280;
            const int target = choiceIndex (lfoParam (selectedPad, n, 0));
            const int rate = juce::jlimit (0, vk::kNumLfoRates - 1, choiceIndex (lfoParam (selectedPad, n, 1)));
            const int shape = juce::jlimit (0, vk::kNumLfoShapes - 1, choiceIndex (lfoParam (selectedPad, n, 2)));
            auto* depthParam = lfoParam (selectedPad, n, 3);
            const float depth = depthParam != nullptr ? depthParam->convertFrom0to1 (depthParam->getValue()) : 0.0f;
            const bool off = target <= 0 || target > vk::kNumControls;
            const uint32_t rateColour = off ? 0xff737373 : 0xfff2f2f2;
            text (g, "LFO " + juce::String (n + 1), 6, y, left, off ? 0xff999999 : 0xfff2f2f2);
            text (g, off ? juce::String ("OFF") : juce::String (vk::kControls[target - 1].name), 34, y, left,
                  off ? 0xffbfbfbf : kMint);
            text (g, vk::kLfoRates[rate].name, 86, y, left, rateColour);
            text (g, vk::kLfoShapes[shape], 134, y, left, rateColour);
            fill (g, 0xff404040, 186, y - 3, 50, 1);
            fill (g, 0xff808080, 211, y - 5, 1, 5);
            const int end = 211 + roundHalfUp (24.0f * depth);
            fill (g, off ? 0xff737373 : kMint, std::min (211, end), y - 4, std::abs (end - 211) + 1, 3);
            const auto depthText = "DEPTH " + juce::String (roundHalfUp (100.0f * depth)) + "%";
            text (g, depthText, 290, y, right, rateColour);
            if (focus.kind == focusLfo && focus.index / vk::kNumLfoFields == n)
            {
                // The field's own text, the depth's slider and figure together.
                const int field = focus.index % vk::kNumLfoFields;
                const juce::String texts[3] = { off ? juce::String ("OFF")
                                                    : juce::String (vk::kControls[target - 1].name),
                                                vk::kLfoRates[rate].name, vk::kLfoShapes[shape] };
                static constexpr int kFieldX[3] = { 34, 86, 134 };
                if (field < 3)
                    underline (g, font, texts[field], kFieldX[field], y);
                else
                    fill (g, kMint, 186, y + 2, 290 - 186, 1);
            }
        }

    // The bottom line.
    if (overflow > 0)
    {
        juce::Graphics::ScopedSaveState row (g);
        g.reduceClipRegion (8, 284, kBottomRoom, 15);
        text (g, bottom, 8 - scroll, 293, left, bottomColour);
    }
    else
        text (g, bottom, 8, 293, left, bottomColour);
}

int Screen::statusScroll (double elapsedMs, int overflow)
{
    if (overflow <= 0)
        return 0;
    const double run = 1000.0 * overflow / kScrollSpeed;
    const double t = std::fmod (std::max (0.0, elapsedMs), 2.0 * kScrollHoldMs + run);
    if (t < kScrollHoldMs)
        return 0;
    if (t < kScrollHoldMs + run)
        return std::min (overflow, (int) std::floor ((t - kScrollHoldMs) * kScrollSpeed / 1000.0));
    return overflow;
}
