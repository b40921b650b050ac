/*
 * Keeps a table that binds MIDI controllers to host parameters, and one learned note per pad. On
 * the audio thread a controller message only leaves its value in the matching slots, or in
 * `caught` while a learn is waiting; applyControllers later takes those values under the lock and
 * turns them into parameter moves wrapped in host gestures. Edits to the table also run under the
 * lock, which add and clearSlot count on being re-entered, as restore and applyControllers call
 * them while holding it. Slots hold host indexes, while the saved XML holds parameter identifiers,
 * so a state does not depend on the index.
 */
#include "MidiLearn.h"

#include "Parameters.h"

#include <algorithm>
#include <bit>

namespace vk
{

namespace
{

constexpr uint32_t kInUse = 1u << 31;

// Five bits, because the channel runs from 0 (any) to 16, one more value than four bits hold.
int slotChannel (uint32_t word) { return (int) ((word >> 8) & 0x1f); }
int slotController (uint32_t word) { return (int) (word & 0x7f); }
int slotParameter (uint32_t word) { return (int) ((word >> 16) & 0xff); }

} // namespace

MidiLearn::MidiLearn (juce::AudioProcessor& owner)
    : processor (owner)
{
    // -1 means nothing is waiting; 0 cannot serve, being a real controller value and, below, a
    // real note.
    for (auto& v : values)
        v.store (-1);
    for (auto& n : padNotes)
        n.store (-1);

    learnableIds.add ("master");
    learnableIds.add ("alien");
    for (int pad = 0; pad < kMaxPads; ++pad)
    {
        for (int c = 0; c < kNumControls; ++c)
            learnableIds.add (controlId (pad, c));
        for (int lfo = 0; lfo < 2; ++lfo)
            learnableIds.add (lfoId (pad, lfo, 3));
    }
    // The list is taken once, so the owner must have added its parameters before this object is
    // built. Its positions are what the slots store.
    for (auto* p : processor.getParameters())
        parameters.add (p);
    jassert (parameters.size() <= 256); // a host index fits the slot's eight bits
}

int MidiLearn::indexOf (const juce::String& parameterId) const
{
    // Parameters outside the learnable list, such as a pad's output or an LFO's rate, give -1 here
    // even though the host has them.
    if (!learnableIds.contains (parameterId))
        return -1;
    for (int i = 0; i < parameters.size() && i < 256; ++i)
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]))
            if (withId->paramID == parameterId)
                return i;
    return -1;
}

uint32_t MidiLearn::pack (int channel, int controller, int parameter)
{
    // The fields must already be in range, as nothing is masked here. Channel 2, controller 74 and
    // parameter 5 give 0x8005024a: 0x80 for in use, 0x05, 0x02 and 0x4a.
    return kInUse | ((uint32_t) parameter << 16) | ((uint32_t) channel << 8) | (uint32_t) controller;
}

std::vector<MidiLearn::Binding> MidiLearn::bindings() const
{
    const juce::ScopedLock held (lock);
    std::vector<Binding> all;
    for (int i = 0; i < used.load(); ++i)
    {
        const auto word = slots[i].load();
        // Removing a binding can leave a hole below `used`, so the flag decides and not the
        // position.
        if ((word & kInUse) == 0)
            continue;
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[slotParameter (word)]);
        all.push_back ({ slotChannel (word), slotController (word), withId != nullptr ? withId->paramID : "" });
    }
    return all;
}

std::vector<MidiLearn::Binding> MidiLearn::bindingsOf (const juce::String& parameterId) const
{
    auto all = bindings();
    all.erase (std::remove_if (all.begin(), all.end(), [&] (const Binding& b) { return b.parameterId != parameterId; }),
               all.end());
    return all;
}

bool MidiLearn::add (const Binding& binding)
{
    const int parameter = indexOf (binding.parameterId);
    if (parameter < 0 || !learnableController (binding.controller) || binding.channel < 0 || binding.channel > 16)
        return false;
    const auto word = pack (binding.channel, binding.controller, parameter);
    const juce::ScopedLock held (lock);
    int free = -1;
    for (int i = 0; i < used.load(); ++i)
    {
        const auto existing = slots[i].load();
        // The whole word is compared, so one controller may move several parameters, and the same
        // pair may be bound both for any channel and for one channel.
        if (existing == word)
            return false;
        // The first hole is remembered but not taken yet: a duplicate may still turn up further
        // along.
        if (free < 0 && (existing & kInUse) == 0)
            free = i;
    }
    if (free < 0)
    {
        if (used.load() >= kMaxBindings)
            return false;
        free = used.load();
    }
    // Whatever the slot's last binding left behind is wiped before the new word goes in, so an old
    // value cannot move the new parameter.
    values[free].store (-1);
    moving[free] = false;
    slots[free].store (word);
    if (free >= used.load())
        used.store (free + 1);
    // The controller's bit goes in last, since takeController finds a slot only through it.
    slotsOf[binding.controller].fetch_or (uint64_t{ 1 } << free);
    return true;
}

void MidiLearn::remove (const Binding& binding)
{
    const int parameter = indexOf (binding.parameterId);
    if (parameter < 0)
        return;
    // add refuses duplicates, so at most one slot matches this word.
    const auto word = pack (binding.channel, binding.controller, parameter);
    const juce::ScopedLock held (lock);
    for (int i = 0; i < used.load(); ++i)
        if (slots[i].load() == word)
            clearSlot (i);
}

void MidiLearn::clearSlot (int slot)
{
    // The gesture ends first, and the controller's bit goes next, because both look up their
    // target in the word that is then zeroed.
    endGesture (slot);
    slotsOf[slotController (slots[slot].load())].fetch_and (~(uint64_t{ 1 } << slot));
    slots[slot].store (0);
    values[slot].store (-1);
    // `used` drops past free slots at the top only; holes lower down wait for add. With slots 0 to
    // 4 and slot 3 already free, clearing 4 brings it from 5 to 3.
    int top = used.load();
    while (top > 0 && (slots[top - 1].load() & kInUse) == 0)
        --top;
    used.store (top);
}

void MidiLearn::endGesture (int slot)
{
    // A host expects each end to match a begin, so a slot without an open gesture is left alone.
    if (!moving[slot])
        return;
    moving[slot] = false;
    if (auto* p = parameters[slotParameter (slots[slot].load())])
        p->endChangeGesture();
}

void MidiLearn::learn (const juce::String& parameterId, bool anyChannel)
{
    // An identifier that cannot be learned gives -1, which cancels any learning under way instead
    // of starting one.
    const int parameter = indexOf (parameterId);
    const juce::ScopedLock held (lock);
    listeningPad.store (-1);
    caught.store (-1);
    learnTarget = parameter;
    learnAny = anyChannel;
    // Listening is switched on after the target is set and the old catch dropped, so the audio
    // thread is not invited to catch before there is something to bind.
    listening.store (parameter >= 0);
}

void MidiLearn::learnNote (int pad)
{
    const juce::ScopedLock held (lock);
    listening.store (false);
    learnTarget = -1;
    // A pad out of range stops note learning. A controller caught earlier may still sit in
    // `caught`; with no target left, applyControllers takes it and drops it.
    listeningPad.store (juce::isPositiveAndBelow (pad, kMaxPads) ? pad : -1);
}

void MidiLearn::cancelLearning()
{
    const juce::ScopedLock held (lock);
    listening.store (false);
    caught.store (-1);
    learnTarget = -1;
    listeningPad.store (-1);
}

juce::String MidiLearn::learningParameter() const
{
    // learnTarget is a plain int, so even reading it needs the lock.
    const juce::ScopedLock held (lock);
    if (learnTarget < 0)
        return {};
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[learnTarget]);
    return withId != nullptr ? withId->paramID : juce::String();
}

int MidiLearn::padNote (int pad) const { return juce::isPositiveAndBelow (pad, kMaxPads) ? padNotes[pad].load() : -1; }

void MidiLearn::resetNote (int pad)
{
    const juce::ScopedLock held (lock);
    // anyNote stays set, which only costs playedNote the longer path; the pad's -1 is what brings
    // its kit note back.
    if (juce::isPositiveAndBelow (pad, kMaxPads))
        padNotes[pad].store (-1);
}

// One binding is enough to keep this true: its controller may move at any moment, and an open
// gesture has to be closed later.
bool MidiLearn::busy() const { return used.load() > 0 || listening.load() || caught.load() >= 0; }

void MidiLearn::applyControllers (double nowMs)
{
    const juce::ScopedLock held (lock);

    // A controller caught for the parameter waiting: bound, and its value applied as the slot's first move.
    if (const int c = caught.exchange (-1); c >= 0 && learnTarget >= 0)
    {
        // Undoes takeController's packing. Value 100 from controller 74 on channel 3 arrives as
        // 410058: shifted by 7 and masked it gives 3, its low seven bits give 74, and shifted by
        // 12 it gives 100.
        const int channel = learnAny ? 0 : ((c >> 7) & 0x1f);
        const int controller = c & 0x7f;
        const auto word = pack (channel, controller, learnTarget);
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[learnTarget]);
        learnTarget = -1;
        // add resets the slot's value to -1, so the caught one is stored afterwards, and the loop
        // below applies it in this same run.
        if (withId != nullptr && add ({ channel, controller, withId->paramID }))
            for (int i = 0; i < used.load(); ++i)
                if (slots[i].load() == word)
                    values[i].store (c >> 12);
        learned.fetch_add (1);
    }

    for (int i = 0; i < used.load(); ++i)
    {
        const auto word = slots[i].load();
        // Taking the value leaves -1, so it is applied once. Messages between two runs overwrite
        // each other: 10, 11 and 12 become a single move to 12.
        const int value = values[i].exchange (-1);
        if ((word & kInUse) == 0)
            continue;
        auto* p = parameters[slotParameter (word)];
        if (value >= 0 && p != nullptr)
        {
            // One gesture spans a whole run of moves. If the last move is at 1200 ms, the first
            // run at 1500 ms or later ends it.
            if (!moving[i])
                p->beginChangeGesture();
            moving[i] = true;
            lastMove[i] = nowMs;
            // The controller's 0 to 127 over the control's whole travel, as a drag covers it.
            p->setValueNotifyingHost ((float) value / 127.0f);
        }
        else if (moving[i] && nowMs - lastMove[i] >= kGestureRestMs)
            endGesture (i);
    }
}

std::unique_ptr<juce::XmlElement> MidiLearn::toXml() const
{
    const auto all = bindings();
    auto element = std::make_unique<juce::XmlElement> ("LEARNED");
    for (const auto& b : all)
    {
        auto* cc = element->createNewChildElement ("CC");
        cc->setAttribute ("controller", b.controller);
        cc->setAttribute ("channel", b.channel == 0 ? juce::String ("any") : juce::String (b.channel));
        cc->setAttribute ("param", b.parameterId);
    }
    for (int pad = 0; pad < kMaxPads; ++pad)
        if (const int note = padNote (pad); note >= 0)
        {
            auto* n = element->createNewChildElement ("NOTE");
            n->setAttribute ("pad", pad + 1);
            n->setAttribute ("note", note);
        }
    // Null, not an empty element, so getStateInformation adds no child.
    if (element->getNumChildElements() == 0)
        return {};
    return element;
}

void MidiLearn::restore (const juce::XmlElement* element)
{
    const juce::ScopedLock held (lock);
    // Slots are cleared one by one, not just zeroed, so that gestures still open are ended for the
    // host.
    for (int i = 0; i < used.load(); ++i)
        if ((slots[i].load() & kInUse) != 0)
            clearSlot (i);
    used.store (0);
    for (auto& n : padNotes)
        n.store (-1);
    anyNote.store (false);
    listening.store (false);
    listeningPad.store (-1);
    caught.store (-1);
    learnTarget = -1;
    if (element == nullptr)
        return;

    // Whole numbers only: "1.5" or "7x" is not a controller, a channel or a note.
    const auto number = [] (const juce::String& text, int fallback)
    {
        const auto t = text.trim();
        // Three digits cover 127 and keep the number far from overflow. The range itself is
        // checked by add, or below for notes.
        return t.isNotEmpty() && t.length() <= 3 && t.containsOnly ("0123456789") ? t.getIntValue() : fallback;
    };
    for (const auto* child : element->getChildIterator())
    {
        if (child->hasTagName ("CC"))
        {
            const auto channelText = child->getStringAttribute ("channel");
            const int channel = channelText == "any" ? 0 : number (channelText, -1);
            // A written "0" is refused, since in the table 0 would mean any channel. A missing
            // channel becomes -1, which add turns down.
            if (channel == 0 && channelText != "any")
                continue;
            add ({ channel, number (child->getStringAttribute ("controller"), -1),
                   child->getStringAttribute ("param") });
        }
        else if (child->hasTagName ("NOTE"))
        {
            // Pads are saved counting from 1. A missing or unreadable pad becomes -1 and fails the
            // range check.
            const int pad = number (child->getStringAttribute ("pad"), 0) - 1;
            const int note = number (child->getStringAttribute ("note"), -1);
            if (juce::isPositiveAndBelow (pad, kMaxPads) && juce::isPositiveAndBelow (note, 128))
            {
                // A note belongs to one pad, so when two entries name the same note the later one
                // keeps it.
                for (auto& n : padNotes)
                    if (n.load() == note)
                        n.store (-1);
                padNotes[pad].store (note);
                anyNote.store (true);
            }
        }
    }
}

//==============================================================================
void MidiLearn::takeController (int channel, int number, int value) noexcept VK_NONBLOCKING
{
    if (!learnableController (number) || value < 0 || value > 127)
        return;
    // The plain load spares most messages the costlier exchange, and the exchange lets just one
    // message be caught. That message still goes on to the slots already bound.
    if (listening.load (std::memory_order_relaxed) && listening.exchange (false))
        caught.store ((value << 12) | (((channel & 0x0f) + 1) << 7) | number);
    // Visits the set bits from the lowest up, each step clearing the one just handled: 0b1010
    // gives slot 1, then slot 3.
    for (auto bound = slotsOf[number].load (std::memory_order_relaxed); bound != 0; bound &= bound - 1)
    {
        const int i = std::countr_zero (bound);
        const int wanted = slotChannel (slots[i].load (std::memory_order_relaxed));
        if (wanted == 0 || wanted == channel + 1)
            values[i].store (value, std::memory_order_relaxed);
    }
}

int MidiLearn::learnedNote (int note, const Kit* kit) noexcept VK_NONBLOCKING
{
    if (note < 0 || note > 127)
        return note; // not a note: the engine plays nothing for it
    // The exchange is checked again because learning may have been cancelled since the load.
    if (listeningPad.load (std::memory_order_relaxed) >= 0)
        if (const int pad = listeningPad.exchange (-1); pad >= 0)
        {
            for (auto& n : padNotes)
                if (n.load (std::memory_order_relaxed) == note)
                    n.store (-1);
            padNotes[pad].store (note);
            anyNote.store (true);
            learned.fetch_add (1);
        }
    if (kit == nullptr)
        return note;
    const int pads = std::min (kit->padCount, kMaxPads);
    // A note a pad learned plays that pad; the kit's own note of a pad that learned another plays nothing.
    for (int p = 0; p < pads; ++p)
        if (padNotes[p].load (std::memory_order_relaxed) == note)
            return kit->pads[p].note;
    // This loop must come second, so that pads can swap notes. If pad A (kit note 36) learned 38
    // and pad B (kit note 38) learned 36, note 36 has already returned 38 above and does not get
    // silenced here.
    for (int p = 0; p < pads; ++p)
        if (kit->pads[p].note == note && padNotes[p].load (std::memory_order_relaxed) >= 0)
            return -1;
    return note;
}

} // namespace vk
