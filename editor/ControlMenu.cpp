// The right-click menus: a control's (reset, a typed value, MIDI learn and its bindings) and a pad's (note
// learn and its reset), and what their answers do.
#include "Screen.h"

#include "Parameters.h"

#include <cmath>

namespace
{

// Ids of the control menu's items. They start at 1 because a popup menu answers 0 when it is
// dismissed without a choice, and applyControlChoice drops anything at or below 0.
enum ControlItem
{
    itemReset = 1,
    itemType,
    itemLearn,
    itemLearnAny,
    itemCancelLearn,
    // The binding items are open-ended, so they start well above the fixed ids: the third binding
    // listed has id 102, and 102 - 100 gives back its index 2.
    itemRemoveFirst = 100, // then one per binding, in the order the menu lists them
};

// Ids of the pad menu's items. They overlap the control menu's numbers, which is harmless while
// each menu's answer goes to its own apply method.
enum PadItem
{
    itemNoteLearn = 1,
    itemNoteReset,
    itemNoteCancel,
};

// Channel 0 stands for a binding that answers on any channel; controller 74 with channel 0 reads
// "CC 74 ON ANY CHANNEL".
juce::String bindingText (const vk::MidiLearn::Binding& b)
{
    return "CC " + juce::String (b.controller)
           + (b.channel == 0 ? juce::String (" ON ANY CHANNEL") : " ON CHANNEL " + juce::String (b.channel));
}

} // namespace

// Parses typed text into the parameter's own units, clamped to [minimum, maximum]. When the text
// is no number, ok is false and the returned minimum is a placeholder, so callers must test ok
// first. For example "1,5 st" becomes "1.5ST", then "1.5".
float Screen::typedValue (const juce::String& text, float minimum, float maximum, bool percent, bool& ok)
{
    // Forgiving: spaces, a unit ("ST", "X", "DB", "%") before or after, a comma for the point, and the
    // typographer's minus and times sign that the manual writes.
    auto t = text.trim()
                 .toUpperCase()
                 .replaceCharacter (',', '.')
                 .replaceCharacter ((juce::juce_wchar) 0x2212, '-')
                 .replaceCharacter ((juce::juce_wchar) 0xd7, 'X')
                 .removeCharacters (" ");
    // Noted before the sign is stripped on the next line, since the division by 100 below still
    // depends on it.
    const bool typedPercent = t.containsChar ('%');
    t = t.removeCharacters ("%").replace ("DB", "").replace ("ST", "").removeCharacters ("X");
    // What is left must be one plain number: at least one digit, a sign nowhere but in front
    // (index 0, or -1 for none) and at most one point. So "1-2", "--5" and "1.2.3" are refused
    // instead of being read in part.
    ok = t.isNotEmpty() && t.containsOnly ("+-.0123456789") && t.containsAnyOf ("0123456789")
         && t.lastIndexOfAnyOf ("+-") <= 0 && t.indexOfChar ('.') == t.lastIndexOfChar ('.');
    if (!ok)
        return minimum;
    double v = t.getDoubleValue();
    // A percent control takes "50" and "50%" alike as 0.5, and a typed sign divides on any other
    // control too. The two conditions share one division, so "50%" on a percent control is not
    // divided twice.
    if (percent || typedPercent)
        v /= 100.0;
    return (float) juce::jlimit ((double) minimum, (double) maximum, v);
}

void Screen::setByGesture (juce::RangedAudioParameter* p, float normalised)
{
    // One host gesture and one undo step, as a drag's.
    if (p != nullptr)
        setInOneGesture (p, juce::jlimit (0.0f, 1.0f, normalised));
}

// The parameter id under a canvas point that can take a control menu, or an empty string. The
// kit's alien control is tested first and needs no pad; the others build their id from the
// selected pad.
juce::String Screen::learnableAt (int x, int y) const
{
    const bool padShown = selectedPad < padCount();
    if (vk::layout::kKitAlien.contains (x, y))
        return "alien";
    // A control hit ends the search even when the selected pad is past the kit's pads: the answer
    // is then empty, so no id is made for a pad that does not exist.
    if (const int c = controlAt (x, y); c >= 0)
        return padShown ? vk::controlId (selectedPad, c) : juce::String();
    if (const int n = lfoRowAt (y); n >= 0 && lfoFieldAt (x) == 3 && padShown)
        return vk::lfoId (selectedPad, n, 3);
    return {};
}

// The upper-case name for status lines and the dialog's title. An id without a parameter is shown
// as it is, so the text is never missing.
juce::String Screen::controlName (const juce::String& parameterId) const
{
    if (parameterId == "alien")
        return "KIT ALIEN";
    if (parameterId == "master")
        return "MASTER";
    auto* p = param (parameterId);
    return p != nullptr ? p->getName (64).toUpperCase() : parameterId.toUpperCase();
}

// Builds the menu from the learning state and bindings of the moment. An unknown or unlearnable
// parameter gives an empty menu.
juce::PopupMenu Screen::controlMenu (const juce::String& parameterId)
{
    juce::PopupMenu menu;
    auto* p = param (parameterId);
    const auto& learn = processor.midiLearn();
    if (p == nullptr || !learn.learnable (parameterId))
        return menu;
    menu.addItem (itemReset, "RESET TO " + p->getText (p->getDefaultValue(), 16).toUpperCase());
    menu.addItem (itemType, "TYPE A VALUE");
    // Cancel replaces the two learn items only on the control that is being learned; any other
    // control still offers to start its own.
    if (learn.learningParameter() == parameterId)
        menu.addItem (itemCancelLearn, "CANCEL MIDI LEARN");
    else
    {
        menu.addItem (itemLearn, "MIDI LEARN");
        menu.addItem (itemLearnAny, "MIDI LEARN, ANY CHANNEL");
    }
    const auto bound = learn.bindingsOf (parameterId);
    if (!bound.empty())
        menu.addSeparator();
    for (size_t i = 0; i < bound.size(); ++i)
        menu.addItem (itemRemoveFirst + (int) i, "REMOVE " + bindingText (bound[i]));
    return menu;
}

// Carries out a choice from controlMenu. The menu is asynchronous, so the parameter and its
// bindings are looked up afresh here rather than kept from when it opened.
void Screen::applyControlChoice (const juce::String& parameterId, int itemId)
{
    auto* p = param (parameterId);
    auto& learn = processor.midiLearn();
    if (p == nullptr || itemId <= 0)
        return;
    const auto name = controlName (parameterId);
    switch (itemId)
    {
        case itemReset:
            // The default is already normalised from 0 to 1, so it needs no conversion, unlike a
            // typed value.
            return setByGesture (p, p->getDefaultValue());
        case itemType:
            return typeValue (parameterId);
        case itemLearn:
        case itemLearnAny:
            learn.learn (parameterId, itemId == itemLearnAny);
            // learningId and learningPadShown say what pollLearning should report on. Starting one
            // kind of learning clears the other, so a finished learn is not announced under the
            // wrong name.
            learningId = parameterId;
            learningPadShown = -1;
            // Taken as the starting point: pollLearning acts once the count differs from this.
            learnedSeen = learn.learnedCount();
            return setStatus ("MIDI LEARN: MOVE A CONTROLLER FOR " + name, false);
        case itemCancelLearn:
            learn.cancelLearning();
            learningId = {};
            return setStatus ("MIDI LEARN CANCELLED", false);
        default:
            break;
    }
    const auto bound = learn.bindingsOf (parameterId);
    const int index = itemId - itemRemoveFirst;
    // Rejects ids between the fixed items and the first binding, whose index is negative, and an
    // index past the end if the list has become shorter since the menu opened.
    if (juce::isPositiveAndBelow (index, (int) bound.size()))
    {
        learn.remove (bound[(size_t) index]);
        // The bindings are saved with the song: the host is told it has something new to save.
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
        setStatus (name + ": " + bindingText (bound[(size_t) index]) + " REMOVED", false);
    }
}

// Returns false and leaves the parameter untouched when it is unknown or the text is not a value;
// the latter also shows an error status.
bool Screen::applyTyped (const juce::String& parameterId, const juce::String& text)
{
    auto* p = param (parameterId);
    if (p == nullptr)
        return false;
    const auto range = p->getNormalisableRange();
    bool ok = false;
    const bool percent = parameterId.endsWith ("_depth"); // shown as a percentage
    const float v = typedValue (text, range.start, range.end, percent, ok);
    if (!ok)
    {
        setStatus ("NOT A VALUE: " + text.trim(), true);
        return false;
    }
    // The typed value is in the parameter's units and already inside its range, while the gesture
    // takes the normalised form, hence the conversion.
    setByGesture (p, p->convertTo0to1 (v));
    return true;
}

// Opens the dialog and returns at once; the value is applied later, in the callback.
void Screen::typeValue (const juce::String& parameterId)
{
    auto* p = param (parameterId);
    if (p == nullptr)
        return;
    auto* window = new juce::AlertWindow (controlName (parameterId), "TYPE A VALUE", juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("value", p->getCurrentValueAsText());
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("CANCEL", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The editor can be closed while the dialog is still open. The safe pointer then turns null
    // and the callback leaves the screen alone.
    juce::Component::SafePointer<Screen> self (this);
    // The last argument makes the window delete itself once dismissed. The callback runs before
    // that, so it can still read the text editor.
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [self, window, parameterId] (int result)
                                 {
                                     if (self != nullptr && result == 1)
                                         self->applyTyped (parameterId, window->getTextEditorContents ("value"));
                                     // Done after CANCEL as well as OK, because the dialog took
                                     // the keyboard focus.
                                     if (self != nullptr)
                                         self->grabKeyboardFocus();
                                 }),
                             true);
}

juce::PopupMenu Screen::padMenu (int pad)
{
    juce::PopupMenu menu;
    if (!juce::isPositiveAndBelow (pad, padCount()))
        return menu;
    const auto& learn = processor.midiLearn();
    const int kitNote = kit.padNotes[pad];
    if (learn.learningPad() == pad)
        menu.addItem (itemNoteCancel, "CANCEL NOTE LEARN");
    else
        menu.addItem (itemNoteLearn, "NOTE LEARN");
    // A negative note means the pad has no learned note. The reset item is then disabled and
    // merely tells which kit note plays.
    const int learned = learn.padNote (pad);
    menu.addItem (itemNoteReset,
                  learned >= 0 ? "RESET NOTE " + juce::String (learned) + " TO THE KIT'S " + juce::String (kitNote)
                               : "PLAYS THE KIT'S NOTE " + juce::String (kitNote),
                  learned >= 0);
    return menu;
}

void Screen::applyPadChoice (int pad, int itemId)
{
    if (!juce::isPositiveAndBelow (pad, padCount()))
        return;
    auto& learn = processor.midiLearn();
    const auto name = kit.padNames[pad].toUpperCase();
    if (itemId == itemNoteLearn)
    {
        learn.learnNote (pad);
        learningPadShown = pad;
        learningId = {};
        learnedSeen = learn.learnedCount();
        setStatus ("NOTE LEARN: PLAY A NOTE FOR " + name, false);
    }
    else if (itemId == itemNoteCancel)
    {
        learn.cancelLearning();
        learningPadShown = -1;
        setStatus ("NOTE LEARN CANCELLED", false);
    }
    else if (itemId == itemNoteReset)
    {
        learn.resetNote (pad);
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
        setStatus (name + " PLAYS THE KIT'S NOTE " + juce::String (kit.padNotes[pad]), false);
    }
}

// Meant to be called repeatedly: it compares the learned count with the last one seen and returns
// at once if nothing was learned. Otherwise it tells the host there is state to save and reports
// the result.
void Screen::pollLearning()
{
    const auto& learn = processor.midiLearn();
    if (learn.learnedCount() == learnedSeen)
        return;
    learnedSeen = learn.learnedCount();
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    // The pad is reported once the learner no longer waits for it. Its marker is cleared first, so
    // the same result is not announced again.
    if (learningPadShown >= 0 && learn.learningPad() != learningPadShown)
    {
        const int pad = learningPadShown;
        learningPadShown = -1;
        if (pad < padCount() && learn.padNote (pad) >= 0)
            setStatus (kit.padNames[pad].toUpperCase() + " PLAYS NOTE " + juce::String (learn.padNote (pad)), false);
    }
    if (learningId.isNotEmpty() && learn.learningParameter() != learningId)
    {
        const auto bound = learn.bindingsOf (learningId);
        // The last binding in the list is taken as the one just learned; if there is none,
        // learning ends here without a message.
        if (!bound.empty())
            setStatus (controlName (learningId) + ": " + bindingText (bound.back()), false);
        learningId = {};
    }
}

// Tries the targets in order: a learnable control, then a field that opens its own menu, then a
// pad. The first match wins.
void Screen::menuAt (juce::Point<int> screenPos)
{
    const auto at = canvasPoint (screenPos);
    const int x = at.x, y = at.y;
    // Hit tests use canvas coordinates, but the menu is placed on the desktop, so its one-pixel
    // target keeps the component's point and is shifted by the component's screen position.
    const juce::Rectangle<int> area (screenPos.x, screenPos.y, 1, 1);
    const auto options = juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
        area.translated (getScreenX(), getScreenY()));
    juce::Component::SafePointer<Screen> self (this);
    if (const auto id = learnableAt (x, y); id.isNotEmpty())
        return controlMenu (id).showMenuAsync (options,
                                               [self, id] (int result)
                                               {
                                                   if (self != nullptr)
                                                       self->applyControlChoice (id, result);
                                               });
    // A field whose left press opens a menu (the title line, OUT, an LFO's target, rate and shape) opens it on
    // a right press too; the buttons and the description ignore the right button.
    const bool padShown = selectedPad < padCount();
    // Field -1 marks a point outside the LFO rows, so a matching x elsewhere is not taken for an
    // LFO field.
    const int lfoField = lfoRowAt (y) >= 0 ? lfoFieldAt (x) : -1;
    if (vk::layout::kTitleLine.contains (x, y) || (padShown && vk::layout::kOutButton.contains (x, y))
        || (padShown && lfoField >= 0 && lfoField != vk::layout::kLfoDepthField))
        return pressAt (screenPos);
    if (const int j = padAt (x, y); j >= 0 && j < padCount())
    {
        // A right press also selects the pad, before the menu opens, so the selection stays even
        // if the menu is dismissed.
        selectedPad = j;
        padMenu (j).showMenuAsync (options,
                                   [self, j] (int result)
                                   {
                                       if (self != nullptr)
                                           self->applyPadChoice (j, result);
                                   });
    }
}
