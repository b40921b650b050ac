// The screen's construction, painting and everything the mouse, the keys and dropped files do.
#include "Screen.h"

#include "Controls.h"
#include "FontData.h"
#include "Parameters.h"
#include "ScreenScale.h"
#include "UndoSteps.h"
#include "UserSettings.h"

#if __has_include("Package.h")
    #include "KitImport.h"
    #include "Package.h"
    // openKit and shareTo test this switch. With it at 0 both still compile, and they answer on
    // the status line that the build cannot read or write packages.
    #define VORTAKI_HAS_PACKAGES 1
#else
    #define VORTAKI_HAS_PACKAGES 0
#endif

#include <cmath>

namespace
{

// An unset or empty variable gives a default File, which the constructor's check against
// juce::File() reads as "not asked for". A relative path is resolved against the working
// directory, while an absolute one is taken as it stands.
juce::File fileFromEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    if (value == nullptr || *value == 0)
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (value));
}

namespace layout = vk::layout;

bool inside (const layout::Rect& r, int x, int y) { return r.contains (x, y); }

// The drag that covers a slider's range: its track's width in canvas pixels.
constexpr int kAlienSpan = layout::kAlienTrack.width;
// The span is in canvas pixels, so dragBy multiplies it by the scale. At scale 3, a drag of three
// times the track's width in screen pixels runs through the whole range.
constexpr int kLfoDepthSpan = layout::kLfoDepthTrack.width;
constexpr int kControlSpan = layout::kCellTrack.width;

// The second overload serves areas made as JUCE rectangles, such as kitNameArea's and the
// browser's, so pressAt can test both kinds in the same way.
bool inside (const juce::Rectangle<int>& r, int x, int y) { return r.contains (x, y); }

const juce::String kDot = juce::String::fromUTF8 ("\xc2\xb7"); // middle dot

} // namespace

// The buffers and parameter pointers are set up first, then setScale makes the images and gives
// the component its size, and the timer starts last.
Screen::Screen (VortakiProcessor& p)
    : processor (p)
    , canvas (juce::Image::ARGB, kCanvasWidth, kCanvasHeight, true)
    , worldKitName (juce::String::charToString ((juce::juce_wchar) 1))
    , postProcessor (std::make_unique<vk::look::PostProcessor>())
{
    pixelTypeface = juce::Typeface::createSystemTypefaceFor (VortakiFont::SilkscreenRegular_ttf,
                                                             (size_t) VortakiFont::SilkscreenRegular_ttfSize);
    // kitNameArea measures the title with this same font, so a change of height here also moves
    // the part of the title that opens the browser.
    font = juce::Font (pixelTypeface).withHeight (10.0f);

    // The colour buffers hold three values for a pixel and the mask holds one. Their sizes follow
    // the canvas and not the window, so setScale leaves them alone.
    canvasRgb.assign ((size_t) kCanvasWidth * kCanvasHeight * 3, 0);
    canvasAccum.assign ((size_t) kCanvasWidth * kCanvasHeight * 3, 0.0f);
    canvasMask.assign ((size_t) kCanvasWidth * kCanvasHeight, 1);
    worldRgb.assign ((size_t) kCanvasWidth * kWorldHeight * 3, 0);
    worldAccum.assign ((size_t) kCanvasWidth * kWorldHeight * 3, 0.0f);

    // The pointers are looked up by id once and then kept. The parameters belong to the processor,
    // so these stay usable just as long as the processor lives.
    for (int pad = 0; pad < vk::kMaxPads; ++pad)
    {
        for (int c = 0; c < vk::kNumControls; ++c)
            controlParams[pad][c] = param (vk::controlId (pad, c));
        for (int n = 0; n < layout::kNumLfos; ++n)
            for (int f = 0; f < vk::kNumLfoFields; ++f)
                lfoParams[pad][n][f] = param (vk::lfoId (pad, n, f));
        outputParams[pad] = param (vk::outputId (pad));
    }
    alienParam = param ("alien");
    // Both counts start from the processor's present ones, so what happened before this screen was
    // made counts as seen.
    noticesSeen = processor.kitNoticeCount();
    learnedSeen = processor.midiLearn().learnedCount();

    startMs = juce::Time::getMillisecondCounterHiRes();

    snapshotFile = fileFromEnvironment ("VORTAKI_SNAPSHOT");
    captureFolder = fileFromEnvironment ("VORTAKI_CAPTURE");
    // A default File means that no capture was asked for. The writers' pool then stays null, which
    // the destructor tests for.
    if (captureFolder != juce::File())
    {
        captureFolder.createDirectory();
        captureWriters = std::make_unique<juce::ThreadPool> (4);
    }

    setWantsKeyboardFocus (true);
    // Every pixel is painted: nothing behind the screen needs painting first.
    setOpaque (true);
    setScale (vk::look::kScale);
    // This asks for a tick about every 33 ms.
    startTimerHz (30);
}

Screen::~Screen()
{
    stopTimer();
    endGesture(); // a wheel's gesture the host would otherwise never see end
    if (captureWriters != nullptr)
        captureWriters->removeAllJobs (false, 10000); // the frames already taken are still written
}

// Painting just copies the finished image. The picture is made elsewhere, by look() for one, so a
// repaint costs the same whatever the screen shows.
void Screen::paint (juce::Graphics& g)
{
    if (shownImage.isValid() && !g.getClipBounds().isEmpty())
        g.drawImageAt (shownImage, 0, 0);
}

// The scale is clamped first and then compared, so a request beyond the largest scale while
// already at the largest changes nothing and keeps the images. The images have to match the
// component's size, so both are renewed together here.
void Screen::setScale (int newScale)
{
    newScale = juce::jlimit (vk::look::kMinScale, vk::look::kMaxScale, newScale);
    if (newScale == scale)
        return;
    scale = newScale;
    const int w = vk::look::screenWidth (scale), h = vk::look::screenHeight (scale);
    screenImage = juce::Image (juce::Image::ARGB, w, h, true);
    // This image has no alpha channel, in keeping with the component being opaque.
    shownImage = juce::Image (juce::Image::RGB, w, h, true);
    screenRgb.assign ((size_t) w * (size_t) h * 3, 0); // the persistence starts afresh
    setSize (w, h);
    if (frameCount > 0) // the last frame's canvas at the new size, rather than a black window until the next
    {
        look();
        repaint();
    }
}

// A later message replaces the text, its error state and the deadline together, so messages don't
// queue. The deadline is five seconds from now, on the same millisecond clock that startMs is
// taken from.
void Screen::setStatus (const juce::String& text, bool error)
{
    status = text.toUpperCase();
    statusIsError = error;
    statusUntil = juce::Time::getMillisecondCounterHiRes() + 5000.0;
}

//==============================================================================
juce::RangedAudioParameter* Screen::param (const juce::String& id) const
{
    // An id that names no parameter gives null. That is why beginDrag, beginGesture and
    // applyChoice test their pointer before using it.
    return processor.parameters.getParameter (id);
}

// dragTarget is a code: a plain control's number, kDragLfoDepth plus the LFO's row, or kDragAlien.
// It is resolved against the pad selected now, so if the selection changes during a drag the
// result no longer equals gestureParam, and dragBy then moves nothing.
juce::RangedAudioParameter* Screen::dragged() const
{
    if (dragTarget == kDragAlien)
        return param ("alien");
    if (dragTarget >= kDragLfoDepth && dragTarget < kDragLfoDepth + layout::kNumLfos)
        return param (vk::lfoId (selectedPad, dragTarget - kDragLfoDepth, layout::kLfoDepthField));
    if (dragTarget >= 0 && dragTarget < vk::kNumControls)
        return param (vk::controlId (selectedPad, dragTarget));
    return nullptr;
}

// The false asks for an output bus. A bus the host has switched off or given no channels counts as
// not live, and outputMenu marks it so.
bool Screen::outputLive (int bus) const
{
    const auto* b = processor.getBus (false, bus);
    return b != nullptr && b->isEnabled() && b->getNumberOfChannels() > 0;
}

// Menus are placed in desktop coordinates, so the canvas rectangle is scaled first and then moved
// by the component's own position. At scale 3, canvas x 10 lies 30 pixels to the right of the
// component's left edge.
juce::Rectangle<int> Screen::screenArea (const vk::layout::Rect& r) const
{
    const auto scaled = r.scaled (scale);
    return juce::Rectangle<int> (scaled.x, scaled.y, scaled.w, scaled.h).translated (getScreenX(), getScreenY());
}

// Where two targets overlap, the pad with the lower number wins. The result is -1 when no pad is
// hit.
int Screen::padAt (int x, int y)
{
    for (int j = 0; j < vk::kMaxPads; ++j)
        if (inside (layout::padTarget (j), x, y))
            return j;
    return -1;
}

int Screen::controlAt (int x, int y)
{
    for (int c = 0; c < vk::kNumControls; ++c)
        if (inside (layout::cell (c), x, y))
            return c;
    return -1;
}

// Just the height matters here: x is passed as 0, so this relies on the row rectangles reaching
// the canvas's left edge.
int Screen::lfoRowAt (int y)
{
    for (int n = 0; n < layout::kNumLfos; ++n)
        if (inside (layout::lfoRow (n), 0, y))
            return n;
    return -1;
}

int Screen::lfoFieldAt (int x)
{
    // The fields share out the gaps between them, and the target's reaches back over the row's "LFO 1"
    // label: a click anywhere on a field's words finds it.
    for (int f = 0; f < vk::kNumLfoFields; ++f)
    {
        const auto field = layout::lfoField (0, f);
        // Row 0 stands for every row, since just x is compared. Neighbours split a gap at its
        // midpoint: if one field ends at 40 and the next starts at 50, x 44 belongs to the first
        // and 45 to the second. The start is inclusive and the end exclusive, so no x falls to two
        // fields.
        const int from = f == 0 ? layout::kLfoLabel : (layout::lfoField (0, f - 1).right() + field.x) / 2;
        const int to = f == vk::kNumLfoFields - 1 ? field.right() : (field.right() + layout::lfoField (0, f + 1).x) / 2;
        if (x >= from && x < to)
            return f;
    }
    return -1;
}

// A hit near the pad's top is loud and one near its floor soft. For a pad 20 high, the top row
// gives 1.0 and y at the floor gives 1 - 0.7 * 20 / 21, about 0.33. A target that reaches beyond
// the pad is held within 0.3 to 1.0.
float Screen::padVelocity (int pad, int y)
{
    const float h = (float) layout::kPadHeight[pad];
    return juce::jlimit (0.3f, 1.0f, 1.0f - 0.7f * ((float) y + h - (float) layout::kPadFloor) / (h + 1.0f));
}

// The value at the press is kept because dragBy adds the whole distance since the press to it,
// rather than small steps to the current value. A null parameter starts no drag and leaves any
// open gesture as it was.
void Screen::beginDrag (int target, juce::RangedAudioParameter* p)
{
    if (p == nullptr)
        return;
    beginGesture (p);
    dragTarget = target;
    dragStartValue = p->getValue();
}

// The reset by a command-click, the one by a double-click and the wheel all share this test, so a
// control left out here takes none of them.
juce::RangedAudioParameter* Screen::resettableAt (int x, int y) const
{
    const bool padShown = selectedPad < padCount();
    if (inside (layout::kKitAlien, x, y))
        return alienParam;
    if (const int c = controlAt (x, y); c >= 0)
    {
        // A pad without a pitch sweep or a second layer has nothing for these two controls to act
        // on, so they are treated as absent. With no pad shown the test doesn't apply, and the
        // controls still answer.
        const bool lacks = padShown
                           && ((c == vk::controlSweep && !kit.padSweeps[selectedPad])
                               || (c == vk::controlBody && !kit.padLayered[selectedPad]));
        return lacks ? nullptr : controlParam (selectedPad, c);
    }
    // The LFO's depth can be reset, but its other fields cannot: a press on those opens a menu.
    if (const int n = lfoRowAt (y); n >= 0 && lfoFieldAt (x) == layout::kLfoDepthField)
        return lfoParam (selectedPad, n, layout::kLfoDepthField);
    return nullptr;
}

// changeKit hands this one list to the snapshots before and after a load, so both describe the
// same parameters in the same order. A parameter missing from the list is not passed to the kit's
// undo step.
std::vector<juce::RangedAudioParameter*> Screen::screenControls() const
{
    std::vector<juce::RangedAudioParameter*> all;
    for (int pad = 0; pad < vk::kMaxPads; ++pad)
    {
        for (auto* p : controlParams[pad])
            all.push_back (p);
        for (const auto& lfo : lfoParams[pad])
            for (auto* p : lfo)
                all.push_back (p);
        all.push_back (outputParams[pad]);
    }
    all.push_back (alienParam);
    return all;
}

//==============================================================================
void Screen::beginGesture (juce::RangedAudioParameter* p)
{
    // There is one gesture at a time. Closing the former first gives the host a matching end for
    // its begin, and gives the undo history its step.
    endGesture();
    if (p == nullptr)
        return;
    gestureParam = p;
    // endGesture compares against this value to decide whether there is anything to undo, and
    // nudge measures a wheel's roll from it.
    gestureStart = p->getValue();
    p->beginChangeGesture();
}

// Without an open gesture this does nothing, so a late drag cannot change a value outside a begin
// and end pair. The limit lets callers pass sums such as 0.9 + 0.3 without a check of their own.
void Screen::moveGesture (float value)
{
    if (gestureParam != nullptr)
        gestureParam->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
}

// This may be called at any time: with no gesture open it just clears the wheel's flag. The public
// actions that change kits, focus or history call it first, so that an unfinished roll becomes a
// step of its own.
void Screen::endGesture()
{
    wheeling = false;
    // The member is cleared before the host is told of the end, so a call that comes back here
    // meanwhile finds nothing left to close.
    auto* p = std::exchange (gestureParam, nullptr);
    if (p == nullptr)
        return;
    p->endChangeGesture();
    const float end = p->getValue();
    // A click without a move, or a drag brought back to where it began, leaves no entry in the
    // history.
    if (end == gestureStart)
        return;
    // A new transaction keeps two gestures from being undone as one.
    processor.undoManager.beginNewTransaction (p->getName (64).toUpperCase());
    // The undo manager takes ownership of the step and performs it at once, at a moment when the
    // parameter already has its end value.
    processor.undoManager.perform (new vk::undo::ParameterStep (*p, gestureStart, end));
}

// With a null parameter this ends the gesture in progress and changes nothing else.
void Screen::setInOneGesture (juce::RangedAudioParameter* p, float value)
{
    beginGesture (p);
    moveGesture (value);
    endGesture();
}

// The load runs between two snapshots, and the pair becomes one undo step. If the load fails, the
// first snapshot is dropped and the history is left without a new step.
bool Screen::changeKit (const std::function<bool()>& load)
{
    // An unfinished gesture is closed before the first snapshot, so its step comes before the
    // kit's in the history.
    endGesture();
    const auto controls = screenControls();
    auto before = vk::undo::KitStep::take (processor, controls);
    if (!load())
        return false;
    // The name is read after the load, so the transaction is called after the new kit and not the
    // one it replaced.
    processor.undoManager.beginNewTransaction ("KIT " + processor.kitInfo().name.toUpperCase());
    processor.undoManager.perform (
        new vk::undo::KitStep (processor, std::move (before), vk::undo::KitStep::take (processor, controls)));
    return true;
}

bool Screen::undo()
{
    // A wheel's roll still open becomes a step here, and is then the one undone.
    endGesture();
    auto& history = processor.undoManager;
    if (!history.canUndo())
    {
        setStatus ("NOTHING TO UNDO", false);
        return false;
    }
    // The description is read first: after the undo it would name the next older step.
    const auto name = history.getUndoDescription();
    history.undo();
    // A step that cannot be undone (a kit that no longer loads) ends the history.
    if (!history.canUndo() && !history.canRedo())
        setStatus ("CANNOT UNDO " + name, true);
    else
        setStatus ("UNDO " + name, false);
    pollKit();
    return true;
}

bool Screen::redo()
{
    endGesture();
    auto& history = processor.undoManager;
    if (!history.canRedo())
    {
        setStatus ("NOTHING TO REDO", false);
        return false;
    }
    const auto name = history.getRedoDescription();
    history.redo();
    // After a redo that worked there is something to undo. Both being false means that JUCE has
    // emptied the history because the step failed.
    if (!history.canUndo() && !history.canRedo())
        setStatus ("CANNOT REDO " + name, true);
    else
        setStatus ("REDO " + name, false);
    // The step may have brought another kit, so the kit is looked at again at once.
    pollKit();
    return true;
}

// One notch is a hundredth of the normalised range, counted from the start value. On a linear
// range from 0 to 10 with steps of 1, a notch from 5 reaches 5.1, which snaps back to 5, so the
// last rule moves it to 6 and the result is 0.6.
float Screen::stepped (const juce::RangedAudioParameter& p, float start, float notches)
{
    const auto& range = p.getNormalisableRange();
    const float moved = juce::jlimit (0.0f, 1.0f, start + notches * 0.01f);
    // The start is snapped as well, so the comparison below is between two legal values and a
    // start that lay between steps isn't taken for a move.
    const float from = range.snapToLegalValue (range.convertFrom0to1 (start));
    float plain = range.snapToLegalValue (range.convertFrom0to1 (moved));
    // A step finer than the parameter's own still moves it by that.
    if (plain == from && notches != 0.0f && range.interval > 0.0f)
        plain = juce::jlimit (range.start, range.end, from + (notches > 0.0f ? range.interval : -range.interval));
    return range.convertTo0to1 (plain);
}

void Screen::wheelAt (juce::Point<int> screenPos, float deltaY, bool finer)
{
    if (browser.isOpen())
        return browser.wheel (deltaY);
    // During a drag the wheel is ignored: nudge would begin a gesture of its own and so close the
    // drag's.
    if (dragTarget == -1)
    {
        const auto at = canvasPoint (screenPos);
        // Over an empty spot wheeledAt gives null, and nudge then ends a roll still in progress.
        nudge (wheeledAt (at.x, at.y), deltaY / kWheelNotch, finer);
    }
}

// The wheel reaches more than a reset does: the output and the LFO's menu fields are added, but
// just while the selected pad exists in the kit.
juce::RangedAudioParameter* Screen::wheeledAt (int x, int y) const
{
    if (auto* p = resettableAt (x, y))
        return p;
    if (selectedPad >= padCount())
        return nullptr;
    if (inside (layout::kOutButton, x, y))
        return outputParam (selectedPad);
    if (const int n = lfoRowAt (y); n >= 0)
        if (const int f = lfoFieldAt (x); f >= 0)
            return lfoParam (selectedPad, n, f);
    return nullptr;
}

// Wheel turns and arrow keys both come here. A run of them on one control is kept in one open
// gesture, and so in one undo step, until the control changes, the pause grows longer than
// kWheelPauseMs or something else calls endGesture.
void Screen::nudge (juce::RangedAudioParameter* p, float notches, bool finer)
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (wheeling && (p != gestureParam || now - lastWheelMs > kWheelPauseMs))
        endGesture();
    // A null parameter is turned away after the check above, so moving off a control still closes
    // its roll. A turn of zero doesn't renew the time of the last one.
    if (p == nullptr || notches == 0.0f)
        return;
    if (!wheeling)
    {
        beginGesture (p);
        wheeling = true;
        wheelNotches = 0.0f;
    }
    // The notches of one roll add up, in fifths while Shift is held, from where the roll began; a menu's
    // choice moves one item a whole notch.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
    // The condition covers the comparison with null too: Shift slows a continuous value to a
    // fifth, so five such notches make one, but leaves a menu's choice at full notches.
    wheelNotches += finer && choice == nullptr ? notches * 0.2f : notches;
    lastWheelMs = now;
    // The value is worked out from the roll's start and the whole sum, not from the current value.
    // Small turns that snap to the same step are therefore not lost.
    if (choice == nullptr)
        return moveGesture (stepped (*p, gestureStart, wheelNotches));
    const int from = juce::roundToInt (p->convertFrom0to1 (gestureStart));
    // Truncation asks for a whole notch in either direction. Three turns of 0.4 add up to 1.2 and
    // move one item, while a sum of -0.9 still moves none. The ends of the list stop the choice.
    const int index = juce::jlimit (0, choice->choices.size() - 1, from + (int) std::trunc (wheelNotches));
    moveGesture (p->convertTo0to1 ((float) index));
}

//==============================================================================
void Screen::mouseDown (const juce::MouseEvent& e)
{
    // When the first press opened or closed the browser, the further clicks of that multiple click
    // would land on whatever now lies under the pointer. They are dropped until a fresh single
    // click clears the flag.
    if (swallowClicks && e.getNumberOfClicks() > 1)
        return;
    swallowClicks = false;
    // The right button opens a menu, and starts no drag; over the open browser it does nothing.
    if (e.mods.isPopupMenu())
    {
        if (!browser.isOpen())
            menuAt (e.getPosition());
        return;
    }
    pressAt (e.getPosition(), e.mods.isCommandDown());
}

// The distance is measured from the press and not from the last event, as dragBy expects. Vertical
// movement plays no part.
void Screen::mouseDrag (const juce::MouseEvent& e)
{
    dragBy (e.getPosition().x - e.getMouseDownPosition().x, e.mods.isShiftDown());
}

void Screen::mouseUp (const juce::MouseEvent&) { release(); }

void Screen::mouseDoubleClick (const juce::MouseEvent& e)
{
    // A swallowed double-click must not reset a control that the closing browser has just
    // uncovered.
    if (!swallowClicks && !e.mods.isPopupMenu())
        doubleClickAt (e.getPosition());
}

void Screen::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The browser scrolls as the wheel turns; a control moves as JUCE's sliders do, the other way where the
    // system reverses the wheel, and by a sideways scroll as well.
    float delta = wheel.deltaY;
    if (!browser.isOpen())
    {
        if (delta == 0.0f)
            delta = wheel.deltaX;
        if (wheel.isReversed)
            delta = -delta;
    }
    wheelAt (e.getPosition(), delta, e.mods.isShiftDown());
}

// True means that the key was used here, and false lets it go on to the host. The open browser
// gets first refusal, so that digits and letters reach it instead of the pads.
bool Screen::keyPressed (const juce::KeyPress& key)
{
    if (browser.isOpen())
        return browserKey (key);
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    if (mods.isCommandDown())
    {
        // The letter is lowered before the comparison, so the key code matches in either case.
        const auto letter = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code);
        if (letter == 'z')
            mods.isShiftDown() ? redo() : undo();
        else if (letter == 'y')
            redo();
        else
            return false;
        return true;
    }
    if (code == juce::KeyPress::tabKey)
        return moveFocus (mods.isShiftDown() ? -1 : 1);
    // Without a focus to drop, Escape runs on to pressKey, which refuses it, and so it stays free
    // for the host.
    if (code == juce::KeyPress::escapeKey && focus.kind != focusNone)
    {
        focus = {};
        return true;
    }
    if (code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey)
        return changeFocused (1, mods.isShiftDown());
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey)
        return changeFocused (-1, mods.isShiftDown());
    if (code == juce::KeyPress::returnKey && focus.kind == focusPad && focus.index < padCount())
    {
        processor.triggerPad (focus.index, 0.9f);
        lastHitPad = focus.index;
        return true;
    }
    return pressKey (key.getTextCharacter());
}

// The list is built anew at each call because it depends on the selected pad: its output, controls
// and LFO fields are there just while the kit has that pad, and sweep or body is skipped where the
// pad lacks it. The alien control is in the list in either case, so Tab finds a place even without
// pads.
std::vector<Screen::Focus> Screen::focusOrder() const
{
    std::vector<Focus> order;
    const int count = padCount();
    for (int j = 0; j < count && j < vk::kMaxPads; ++j)
        order.push_back ({ focusPad, j });
    if (selectedPad < count)
    {
        order.push_back ({ focusOutput, 0 });
        for (int c = 0; c < vk::kNumControls; ++c)
            if (!((c == vk::controlSweep && !kit.padSweeps[selectedPad])
                  || (c == vk::controlBody && !kit.padLayered[selectedPad])))
                order.push_back ({ focusControl, c });
    }
    order.push_back ({ focusAlien, 0 });
    // Row and field are folded into one index, row * kNumLfoFields + field, which changeFocused
    // takes apart again. With four fields to a row, 5 would be row 1, field 1.
    if (selectedPad < count)
        for (int i = 0; i < layout::kNumLfos * vk::kNumLfoFields; ++i)
            order.push_back ({ focusLfo, i });
    return order;
}

// Tab goes round in a ring. Landing on a pad also selects it, without playing it, and so the next
// step's list is that pad's.
bool Screen::moveFocus (int direction)
{
    endGesture();
    const auto order = focusOrder();
    const int n = (int) order.size();
    if (n == 0)
        return false;
    // The focus may be missing from the list, either because there is none yet or because the pad
    // now selected lacks that control. Forward then starts at the first entry and backward at the
    // last.
    const auto at = std::find (order.begin(), order.end(), focus);
    const int from = (int) (at - order.begin());
    // Adding n keeps the remainder from going negative: with 10 entries, a step back from 0 gives
    // (0 - 1 + 10) % 10 = 9.
    focus =
        at == order.end() ? order[direction > 0 ? 0 : (size_t) n - 1] : order[(size_t) ((from + direction + n) % n)];
    if (focus.kind == focusPad)
        selectedPad = focus.index;
    return true;
}

// False is returned when nothing has the focus, so the arrow keys stay with the host until Tab has
// been used.
bool Screen::changeFocused (int direction, bool finer)
{
    juce::RangedAudioParameter* p = nullptr;
    switch (focus.kind)
    {
        case focusPad:
        {
            // Pads stop at either end rather than going round. The inner max keeps the upper limit
            // at 0 when the kit has no pads, since a limit of -1 would lie below the lower one.
            const int j = juce::jlimit (0, std::max (0, padCount() - 1), focus.index + direction);
            focus.index = selectedPad = j;
            return true;
        }
        case focusOutput:
            p = outputParam (selectedPad);
            break;
        case focusControl:
            p = controlParam (selectedPad, focus.index);
            break;
        case focusAlien:
            p = alienParam;
            break;
        case focusLfo:
            p = lfoParam (selectedPad, focus.index / vk::kNumLfoFields, focus.index % vk::kNumLfoFields);
            break;
        default:
            return false;
    }
    if (p == nullptr)
        return false;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
    {
        // A choice steps to its neighbour, as one gesture of its own.
        const int index = juce::jlimit (0, choice->choices.size() - 1, choice->getIndex() + direction);
        // At the end of the list there is no change and so no gesture, but the key still counts as
        // used and doesn't reach the host.
        if (index != choice->getIndex())
            setInOneGesture (p, p->convertTo0to1 ((float) index));
        return true;
    }
    // A key held down, or pressed again soon, is one gesture as a wheel's roll is.
    nudge (p, (float) direction, finer);
    return true;
}

// A menu or file dialog takes the keyboard away, and the shortcuts would stay dead without this.
// JUCE wants a component to be showing before it takes the focus, hence the test.
void Screen::dialogClosed()
{
    if (isShowing())
        grabKeyboardFocus();
}

// The first area that matches takes the press, so the order of the tests matters. The open browser
// comes before everything it covers, the kit's name before the title line it lies in, and a reset
// before the drag that the same control would start.
void Screen::pressAt (juce::Point<int> screenPos, bool reset)
{
    endGesture(); // a wheel's roll ends with a click
    // A press with the mouse drops the keyboard's focus, so the next Tab starts from an end of the
    // order.
    focus = {};
    pressPos = screenPos;
    const auto at = canvasPoint (screenPos);
    const int x = at.x, y = at.y;
    const int count = padCount();
    const bool padShown = selectedPad < count;

    if (browser.isOpen())
    {
        if (!inside (KitBrowser::kArea, x, y))
        {
            swallowClicks = true;
            return closeBrowser();
        }
        // A press inside the browser but not on an entry does nothing, and the browser stays open.
        if (const int position = browser.positionAt (y); position >= 0)
        {
            swallowClicks = true;
            pickFromBrowser (position);
        }
        return;
    }
    if (inside (kitNameArea(), x, y))
    {
        swallowClicks = true; // a double-click on the name leaves the browser open
        return openBrowser();
    }
    // With the command key down over something that has no default to return to, the press carries
    // on as an ordinary one.
    if (reset)
        if (auto* p = resettableAt (x, y))
            return setInOneGesture (p, p->getDefaultValue());

    if (inside (layout::kPrevButton, x, y))
        return stepKit (-1);
    if (inside (layout::kNextButton, x, y))
        return stepKit (+1);
    if (inside (layout::kOpenButton, x, y))
        return chooseKit();
    if (inside (layout::kShareButton, x, y))
        return shareKit();
    if (inside (layout::kOutButton, x, y) && padShown)
        return chooseOutput();
    if (inside (layout::kKitAlien, x, y))
        return beginDrag (kDragAlien, param ("alien"));
    if (inside (layout::kTitleLine, x, y))
        return chooseFromTitle();
    if (inside (layout::kDescription, x, y))
    {
        // The kit's credits in the description's place, and back; a kit without any says so.
        if (kit.credits.isEmpty())
            return setStatus ("THIS KIT NAMES NO AUTHOR, LICENCE OR LINK", false);
        showCredits = !showCredits;
        return;
    }

    if (const int c = controlAt (x, y); c >= 0)
    {
        // resettableAt refuses the same controls in silence. A press says why instead, so the
        // control doesn't seem broken.
        if (c == vk::controlSweep && padShown && !kit.padSweeps[selectedPad])
            return setStatus ("SWEEP: THIS PAD'S PITCH DOESN'T DROP, SO THERE'S NOTHING TO SWEEP", false);
        if (c == vk::controlBody && padShown && !kit.padLayered[selectedPad])
            return setStatus ("BODY: THIS PAD IS ONE LAYER, SO THERE'S NOTHING TO BALANCE", false);
        return beginDrag (c, param (vk::controlId (selectedPad, c)));
    }

    // An LFO row answers just while its pad exists. The depth is dragged and the other fields open
    // their menus.
    if (const int n = lfoRowAt (y); n >= 0 && padShown)
    {
        const int field = lfoFieldAt (x);
        if (field == layout::kLfoDepthField)
            return beginDrag (kDragLfoDepth + n, param (vk::lfoId (selectedPad, n, layout::kLfoDepthField)));
        if (field >= 0)
            return chooseLfo (n, field);
        return;
    }

    if (const int j = padAt (x, y); j >= 0 && j < count)
    {
        // A pad past the kit's count is silent and cannot be selected this way. The height of the
        // press sets how hard the pad is struck.
        processor.triggerPad (j, padVelocity (j, y));
        selectedPad = lastHitPad = j;
    }
}

// The distance is the whole one since the press. With a span of 100 at scale 3, 30 screen pixels
// move the value by 0.1, or by 0.02 with Shift held.
void Screen::dragBy (int screenDx, bool fine)
{
    if (dragTarget == -1)
        return;
    auto* p = dragged();
    if (p == nullptr)
        return;
    // The alien control is tested first. The LFO depths have codes from kDragLfoDepth upwards, so
    // what is left must be a pad's control.
    const int span =
        dragTarget == kDragAlien ? kAlienSpan : (dragTarget >= kDragLfoDepth ? kLfoDepthSpan : kControlSpan);
    const float d = (float) screenDx * (fine ? 0.2f : 1.0f) / (float) (span * scale);
    // Something else may have closed the drag's gesture meanwhile, a kit change for instance. The
    // rest of the drag then does nothing instead of writing into another gesture.
    if (p == gestureParam)
        moveGesture (dragStartValue + d);
}

// The gesture is closed just when a drag holds it, since a wheel's roll is ended by nudge or by
// the next action instead.
void Screen::release()
{
    if (dragTarget != -1)
        endGesture();
    dragTarget = -1;
}

void Screen::doubleClickAt (juce::Point<int> screenPos)
{
    if (browser.isOpen())
        return;
    const auto at = canvasPoint (screenPos);
    auto* p = resettableAt (at.x, at.y);
    if (p == nullptr)
        return;
    // The second press of the double click has begun a drag of the same control: the reset is part of that
    // gesture, which a move before the release then carries on from the default.
    if (p == gestureParam && dragTarget != -1)
    {
        // Moving the drag's starting value as well keeps the next movement from jumping back to
        // where the press found the control.
        moveGesture (p->getDefaultValue());
        dragStartValue = p->getDefaultValue();
        return;
    }
    setInOneGesture (p, p->getDefaultValue());
}

// The area is in canvas pixels and one pixel wider than the name at either side. A kit without a
// name gives an empty rectangle, which contains no point, so the press falls through to the title
// line.
juce::Rectangle<int> Screen::kitNameArea() const
{
    // The title is drawn as "VORTAKI · " and the name.
    const auto width = [this] (const juce::String& s)
    {
        juce::GlyphArrangement glyphs;
        // The bounding box is asked to count white space, so the space that ends the lead is
        // included and the name's left edge comes out right.
        glyphs.addLineOfText (font, s, 0.0f, 0.0f);
        return (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getRight());
    };
    if (kit.name.isEmpty())
        return {};
    const auto lead = "VORTAKI " + kDot + " ";
    const int x0 = layout::kTitleText.x + width (lead),
              x1 = layout::kTitleText.x + width (lead + kit.name.toUpperCase());
    return { x0 - 1, layout::kTitleLine.y, x1 - x0 + 2, layout::kTitleLine.h };
}

void Screen::openBrowser()
{
    // A drag in progress is closed first, because once the browser is open the mouse belongs to
    // it.
    release();
    // The last listing, as PREV and NEXT step through it: opening never waits on a scan.
    const auto listing = vk::lastListing();
    browser.show (listing, playingIndex (listing));
}

// A kit is looked up by its folder, id and text together. stepKit reads a negative result as a kit
// that isn't in the listing.
int Screen::playingIndex (const juce::Array<vk::LibraryKit>& listing) const
{
    juce::File folder;
    std::string text;
    processor.kitSource (folder, text);
    return vk::indexOfKit (listing, folder, processor.kitInfo().id, text);
}

void Screen::closeBrowser()
{
    browser.close();
    // Every band is drawn afresh where the browser lay.
    headerDrawn = padsDrawn = false;
    lowerPanelKey.reset();
}

void Screen::pickFromBrowser (int position)
{
    const auto* entry = browser.entryAt (position);
    if (entry == nullptr)
        return;
    // The entry is copied before the browser closes, because the pointer leads into the browser's
    // own list, which need not outlast it.
    const auto chosen = *entry;
    closeBrowser();
    loadEntry (chosen);
}

// While the browser is open it uses nearly every key, so typing doesn't play pads. Characters
// pressed together with Command or Ctrl are handed back as shortcuts.
bool Screen::browserKey (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
        closeBrowser();
    else if (code == juce::KeyPress::returnKey)
        pickFromBrowser (browser.cursorPosition());
    else if (code == juce::KeyPress::upKey)
        browser.moveCursor (-1);
    else if (code == juce::KeyPress::downKey)
        browser.moveCursor (+1);
    else if (code == juce::KeyPress::pageUpKey)
        browser.moveCursor (-KitBrowser::kRows);
    else if (code == juce::KeyPress::pageDownKey)
        browser.moveCursor (+KitBrowser::kRows);
    else if (code == juce::KeyPress::homeKey)
        browser.cursorTo (0);
    else if (code == juce::KeyPress::endKey)
        browser.cursorTo (browser.shownCount() - 1);
    else if (code == juce::KeyPress::backspaceKey)
        browser.backspace();
    else if (!key.getModifiers().isCommandDown() && !key.getModifiers().isCtrlDown())
        browser.type (key.getTextCharacter());
    else
        return false; // a host's or the system's shortcut
    return true;
}

// Key 1 strikes pad 0. A digit beyond the kit's pads is refused and so stays free for the host.
// Keys carry no force, so the strength is fixed.
bool Screen::pressKey (int character)
{
    if (character < '1' || character > '8')
        return false;
    const int pad = character - '1';
    if (pad >= padCount())
        return false;
    processor.triggerPad (pad, 0.9f);
    selectedPad = lastHitPad = pad;
    return true;
}

//==============================================================================
juce::PopupMenu Screen::lfoMenu (int lfo, int field)
{
    juce::PopupMenu menu;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param (vk::lfoId (selectedPad, lfo, field)));
    if (choice == nullptr)
        return menu;
    // Item ids are the choice's index plus one, because JUCE returns 0 for a menu closed without a
    // choice. applyChoice takes the one off again.
    for (int i = 0; i < choice->choices.size(); ++i)
        menu.addItem (i + 1, choice->choices[i].toUpperCase(), true, i == choice->getIndex());
    return menu;
}

juce::PopupMenu Screen::outputMenu()
{
    juce::PopupMenu menu;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param (vk::outputId (selectedPad)));
    const int current = choice != nullptr ? choice->getIndex() : 0;
    const auto names = vk::outputNames();
    for (int i = 0; i < names.size(); ++i)
    {
        auto text = names[i].toUpperCase();
        // The first output is not marked. The others can still be picked while they are off, and
        // the note tells why they may stay silent.
        if (i > 0 && !outputLive (i))
            text << " (OFF IN THE HOST)";
        menu.addItem (i + 1, text, true, i == current);
    }
    return menu;
}

juce::String Screen::shortInstanceId() const { return processor.getInstanceId().substring (0, 8); }

// One result number has to tell four kinds of item apart: the fixed ids 1 and 2, kScaleItem plus a
// scale, and the master's own ids shifted up by kTitleMasterItems. New items must keep out of
// those ranges.
juce::PopupMenu Screen::titleMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "INSTANCE " + shortInstanceId().toUpperCase() + " (COPY ID)");
    menu.addItem (2, "PROGRAM CHANGES LOAD KITS", true, processor.followsProgramChanges());
    // The master level has no control of its own on the screen: its menu is here.
    juce::PopupMenu master;
    const auto items = controlMenu ("master");
    for (juce::PopupMenu::MenuItemIterator it (items); it.next();)
    {
        auto item = it.getItem();
        // The shift keeps the master's items from clashing with this menu's own ids, and
        // applyTitleChoice subtracts it again. Separators carry no choice and stay as they are.
        if (!item.isSeparator)
            item.itemID += kTitleMasterItems;
        master.addItem (item);
    }
    menu.addSubMenu ("MASTER", master);
    menu.addSeparator();
    for (int s = vk::look::kMinScale; s <= vk::look::kMaxScale; ++s)
        menu.addItem (kScaleItem + s,
                      "SCREEN " + juce::String (s) + "X (" + juce::String (vk::look::screenWidth (s)) + " X "
                          + juce::String (vk::look::screenHeight (s)) + ")",
                      true, s == scale);
    return menu;
}

void Screen::applyTitleChoice (int itemId)
{
    // The master's ids lie above the rest, so they are sorted out first. A menu closed without a
    // choice gives 0, which matches no branch.
    if (itemId > kTitleMasterItems)
        applyControlChoice ("master", itemId - kTitleMasterItems);
    else if (itemId == 1)
    {
        juce::SystemClipboard::copyTextToClipboard (shortInstanceId());
        setStatus ("COPIED INSTANCE ID " + shortInstanceId(), false);
    }
    else if (itemId == 2)
    {
        const bool on = !processor.followsProgramChanges();
        processor.setFollowsProgramChanges (on);
        // The option is saved with the song: the host is told it has something new to save.
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
        setStatus (on ? "PROGRAM CHANGES LOAD KITS" : "PROGRAM CHANGES IGNORED", false);
    }
    else if (itemId >= kScaleItem + vk::look::kMinScale && itemId <= kScaleItem + vk::look::kMaxScale)
    {
        setScale (itemId - kScaleItem);
        const juce::String text = "SCREEN " + juce::String (scale) + "X";
        // The new size is already in use before it is saved. If the settings cannot be written, it
        // holds for this screen and the message says so.
        if (vk::scale::save (scale))
            setStatus (text, false);
        else
            setStatus (text + ", NOT KEPT: CANNOT WRITE " + vk::settings::file().getFullPathName(), true);
    }
}

void Screen::chooseFromTitle()
{
    const auto area = screenArea (layout::kTitleLine);
    // The menu is shown without waiting, and its answer comes later. The screen may have been
    // closed by then, and the safe pointer turns null instead of dangling.
    juce::Component::SafePointer<Screen> self (this);
    titleMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                               [self] (int result)
                               {
                                   if (self != nullptr)
                                   {
                                       self->applyTitleChoice (result);
                                       self->dialogClosed();
                                   }
                               });
}

// Id 0 is a menu closed without a choice and changes nothing. Otherwise item 3 sets index 2, as
// one gesture and so as one undo step.
void Screen::applyChoice (const juce::String& parameterId, int itemId)
{
    auto* p = param (parameterId);
    if (itemId <= 0 || p == nullptr)
        return;
    setInOneGesture (p, p->convertTo0to1 ((float) (itemId - 1)));
}

void Screen::chooseLfo (int lfo, int field)
{
    const auto area = screenArea (layout::lfoField (lfo, field));
    // The id is fixed when the menu opens. Selecting another pad before the answer comes doesn't
    // send the choice to that pad.
    const auto id = vk::lfoId (selectedPad, lfo, field);
    juce::Component::SafePointer<Screen> self (this);
    lfoMenu (lfo, field)
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                        [self, id] (int result)
                        {
                            if (self != nullptr)
                            {
                                self->applyChoice (id, result);
                                self->dialogClosed();
                            }
                        });
}

void Screen::chooseOutput()
{
    const auto area = screenArea (layout::kOutButton);
    const auto id = vk::outputId (selectedPad);
    juce::Component::SafePointer<Screen> self (this);
    outputMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                                [self, id] (int result)
                                {
                                    if (self != nullptr)
                                    {
                                        self->applyChoice (id, result);
                                        self->dialogClosed();
                                    }
                                });
}

//==============================================================================
void Screen::stepKit (int delta)
{
    // The last listing, without a scan: a click costs a copy of it whatever the library holds. The
    // housekeeping thread makes it afresh about once a second, so a kit added or removed is seen by then.
    const auto listing = vk::lastListing();
    const int count = listing.size();
    if (count == 0)
        return;
    const int current = playingIndex (listing);
    // A playing kit that isn't in the listing leads to the first entry, whichever button was
    // pressed.
    const int n = current < 0 ? 0 : current + delta;
    // C++ keeps the sign in a remainder, so count is added before the second one. With 5 kits, -1
    // becomes (5 - 1) % 5 = 4, the last, and 5 becomes 0, the first.
    const int index = (count + n % count) % count;
    loadEntry (listing.getReference (index));
}

// Loading goes through changeKit, so a kit picked in the browser or reached by PREV and NEXT can
// be undone. After a failure the name comes from the entry, since the processor's kit info isn't
// that of the rejected kit.
void Screen::loadEntry (const vk::LibraryKit& entry)
{
    if (changeKit ([&] { return processor.loadLibraryKit (entry); }))
        setStatus (VortakiProcessor::loadedNotice (processor.kitInfo()), false);
    else
        setStatus ("REJECTED " + entry.name, true);
}

// What OPEN and a drop import into the library rather than open where it lies: a package, a Hydrogen kit
// (.h2drumkit, its folder or its drumkit.xml) or an SFZ kit.
static bool isImported (const juce::File& file)
{
    // A folder that has its own kit.json is opened where it lies, even if a drumkit.xml is beside
    // it.
    if (file.isDirectory())
        return !file.getChildFile ("kit.json").existsAsFile() && file.getChildFile ("drumkit.xml").existsAsFile();
    return file.hasFileExtension (".vortaki;.h2drumkit;.sfz") || file.getFileName().equalsIgnoreCase ("drumkit.xml");
}

// An imported kit is first turned into a folder by importAnyKit and then loaded from there like
// any other, so both routes end in changeKit and leave the same kind of undo step.
void Screen::openKit (const juce::File& file)
{
    if (isImported (file))
    {
#if VORTAKI_HAS_PACKAGES
        juce::String message;
        std::vector<std::string> notCarried; // the command line lists them; the screen shows that it imported
        const auto folder = vk::importAnyKit (file, notCarried, message);
        if (folder == juce::File())
            setStatus ("CANNOT OPEN: " + message, true);
        else if (changeKit ([&] { return processor.loadKitFolder (folder); }))
        {
            const auto added = processor.kitInfo();
            setStatus ("ADDED " + added.name + " TO YOUR KITS. " + juce::String (added.padNames.size()) + "/8 PADS",
                       false);
        }
#else
        setStatus ("CANNOT OPEN: this build cannot read packages", true);
#endif
        return;
    }
    if (changeKit ([&] { return processor.loadKitFolder (file); }))
        setStatus (VortakiProcessor::loadedNotice (processor.kitInfo()), false);
    else
        setStatus ("NOT A KIT: " + file.getFileName(), true);
}

// Just a single item is accepted, and just the kinds that openKit can deal with: something to
// import, a kit.json, or a folder that holds one.
bool Screen::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (files.size() != 1)
        return false;
    const juce::File f (files[0]);
    return isImported (f) || f.getFileName() == "kit.json"
           || (f.isDirectory() && f.getChildFile ("kit.json").existsAsFile());
}

// The same test is made again at the drop, so files[0] is read just when there is exactly one
// file.
void Screen::filesDropped (const juce::StringArray& files, int, int)
{
    if (isInterestedInFileDrag (files))
        openKit (juce::File (files[0]));
}

int Screen::openFlags()
{
    return juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
           | juce::FileBrowserComponent::canSelectDirectories;
}

// These patterns name the same kinds of file as isImported, plus kit.json. A format added there
// has to be added here too, or the dialog won't offer it.
const juce::String& Screen::openPatterns()
{
    static const juce::String patterns ("*.vortaki;kit.json;*.h2drumkit;drumkit.xml;*.sfz");
    return patterns;
}

// The saved folder is read while none is known in this run. A folder that has since gone is not
// used, and the dialog then starts in the library.
juce::File Screen::openStart()
{
    if (lastOpenFolder == juce::File())
    {
        const auto kept = vk::settings::read().getProperty (kOpenFolderSetting, {}).toString();
        // An empty or relative setting is passed over, since juce::File expects a full path.
        if (juce::File::isAbsolutePath (kept))
            lastOpenFolder = juce::File (kept);
    }
    return lastOpenFolder.isDirectory() ? lastOpenFolder : vk::libraryFolder();
}

// A cancelled dialog gives a default File and changes nothing. Otherwise the folder is remembered
// before the kit is tried, so it is kept even if the kit turns out not to load.
void Screen::openChosen (const juce::File& file)
{
    if (file == juce::File())
        return;
    lastOpenFolder = file.getParentDirectory();
    // Kept for the next run too; where the settings cannot be written, the folder holds for this run only.
    vk::settings::write (kOpenFolderSetting, lastOpenFolder.getFullPathName());
    openKit (file);
}

void Screen::chooseKit()
{
    // The dialogs of Linux's desktops and of Windows choose files or folders, never both: a kit may be either,
    // so JUCE's own dialog is used there.
#if JUCE_MAC
    constexpr bool native = true;
#else
    constexpr bool native = false;
#endif
    // The chooser is a member because it has to live until its answer arrives. As a local it would
    // be destroyed when this function returns.
    chooser = std::make_unique<juce::FileChooser> ("Open a kit", openStart(), openPatterns(), native);
    juce::Component::SafePointer<Screen> self (this);
    chooser->launchAsync (openFlags(),
                          [self] (const juce::FileChooser& fc)
                          {
                              if (self == nullptr)
                                  return;
                              self->openChosen (fc.getResult());
                              self->dialogClosed();
                          });
}

void Screen::shareKit()
{
    auto name = processor.kitInfo().name;
    if (name.isEmpty())
        name = "Kit";
    // A kit's name may hold characters that a file name cannot, so these are removed before the
    // name is proposed.
    const auto proposed = shareFolder().getChildFile (juce::File::createLegalFileName (name) + ".vortaki");
    chooser = std::make_unique<juce::FileChooser> ("Share this kit as a .vortaki file", proposed, "*.vortaki");
    juce::Component::SafePointer<Screen> self (this);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [self] (const juce::FileChooser& fc)
                          {
                              if (self == nullptr)
                                  return;
                              self->shareTo (fc.getResult());
                              self->dialogClosed();
                          });
}

// The last folder that a kit was saved to comes first, then the desktop, then the home folder
// where there is no desktop.
juce::File Screen::shareFolder() const
{
    if (lastShareFolder.isDirectory())
        return lastShareFolder;
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.isDirectory() ? desktop : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void Screen::shareTo (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    // The extension is replaced or added, whatever was typed: "drums" and "drums.zip" both become
    // "drums.vortaki".
    const auto target = chosen.withFileExtension (".vortaki");
    juce::File folder;
    std::string text;
    processor.kitSource (folder, text);
#if VORTAKI_HAS_PACKAGES
    juce::String message;
    bool ok = false;
    // kitSource fills in the folder for a kit that lies on disk. An empty folder means that the
    // kit is held as text.
    if (folder != juce::File())
        ok = vk::exportKit (folder, target, message);
    else
    {
        // A kit kept as text (the built-in one) is exported from a folder made for the purpose.
        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        juce::File fresh;
        do
            fresh =
                temp.getChildFile ("temp_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        while (fresh.exists());
        // Both steps must succeed before the export runs. If either fails, ok stays false and the
        // message below gives the reason.
        if (fresh.createDirectory()
            && fresh.getChildFile ("kit.json").replaceWithText (juce::String::fromUTF8 (text.c_str())))
            ok = vk::exportKit (fresh, target, message);
        else
            message = "cannot write a temporary folder";
        // The temporary folder goes whether or not the export worked, so repeated sharing leaves
        // no copies behind.
        fresh.deleteRecursively();
    }
    if (ok)
    {
        setStatus ("SAVED " + target.getFileName(), false);
        // The folder is remembered just after a save that worked, so a place that couldn't be
        // written to isn't proposed next time.
        lastShareFolder = target.getParentDirectory();
    }
    else
        setStatus ("CANNOT SAVE: " + message, true);
#else
    // In this build nothing reads these two, and the call keeps the compiler from warning about
    // it.
    juce::ignoreUnused (folder, text);
    setStatus ("CANNOT SAVE: this build cannot write packages", true);
#endif
}
