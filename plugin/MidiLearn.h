// What an instance has learned from its controllers: controller messages bound to controls (MIDI learn),
// and notes that play pads in place of the kit's own (note learn). Both belong to the instance, not the
// kit: they survive kit changes and are saved in the plug-in state as one LEARNED child.
//
// The audio thread only reads a fixed table of bindings and writes the values it finds into one atomic
// slot per binding; the host parameters are moved off it, by applyControllers (the housekeeping thread,
// every few milliseconds while there is anything to apply). Everything else here runs on any thread but
// the audio thread, under one lock the audio thread never takes.
#pragma once

#include "Controls.h"
#include "Kit.h"
#include "Realtime.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace vk
{

class MidiLearn
{
public:
    static constexpr int kMaxBindings = 64;
    // How long a bound controller rests before its host gesture ends (hosts record a move per gesture).
    static constexpr double kGestureRestMs = 300.0;

    struct Binding
    {
        int channel = 0;    // 1 to 16; 0 for any channel
        int controller = 0; // 1 to 119 but 32 (bank select is 0 and 32, and 120 up are channel modes)
        juce::String parameterId;
        bool operator== (const Binding&) const = default;
    };

    explicit MidiLearn (juce::AudioProcessor& processor);

    // Whether a controller number can be bound, and a parameter (pad controls, LFO depths, the kit's
    // alien and master).
    static bool learnableController (int controller)
    {
        return controller >= 1 && controller <= 119 && controller != 32;
    }
    bool learnable (const juce::String& parameterId) const { return indexOf (parameterId) >= 0; }

    // The bindings, in the table's order; those of one parameter.
    std::vector<Binding> bindings() const;
    std::vector<Binding> bindingsOf (const juce::String& parameterId) const;
    // False when the binding is not valid, is there already or the table is full.
    bool add (const Binding& binding);
    void remove (const Binding& binding);

    // The next learnable controller message binds to the parameter, on its own channel or on any.
    void learn (const juce::String& parameterId, bool anyChannel);
    // The next note-on becomes the pad's note (0 to 7).
    void learnNote (int pad);
    void cancelLearning();
    // The parameter or pad waiting for a controller or a note; empty / -1 when none.
    juce::String learningParameter() const;
    int learningPad() const { return listeningPad.load(); }
    // Goes up each time a controller or a note is learned.
    int learnedCount() const { return learned.load(); }

    // The note the pad plays instead of the kit's own, or -1; the reset gives the pad its kit note back.
    int padNote (int pad) const;
    void resetNote (int pad);

    // Moves the parameters the audio thread has values for, ends the gestures of controllers at rest and
    // completes a controller learned; `nowMs` is juce::Time::getMillisecondCounterHiRes. Off the audio thread.
    void applyControllers (double nowMs);
    // Whether applyControllers has anything to do now or soon.
    bool busy() const;

    // The state's LEARNED child; none when nothing is learned, so a state saves as it did before learning.
    std::unique_ptr<juce::XmlElement> toXml() const;
    // Everything learned as `learned` says (a LEARNED element), or nothing when it is null; entries that
    // are not valid are left out.
    void restore (const juce::XmlElement* learned);

    // Audio thread: a controller message (channel 0 to 15). Inline, as most controllers are bound to nothing.
    void controller (int channel, int number, int value) noexcept VK_NONBLOCKING
    {
        if (number < 0 || number > 127)
            return;
        if (slotsOf[number].load (std::memory_order_relaxed) != 0 || listening.load (std::memory_order_relaxed))
            takeController (channel, number, value);
    }
    // Audio thread: the note a note-on plays in the kit, with learned notes applied; -1 for a note whose
    // pad plays a learned note instead. Inline, as most instances learn no note.
    int playedNote (int note, const Kit* kit) noexcept VK_NONBLOCKING
    {
        if (!anyNote.load (std::memory_order_relaxed) && listeningPad.load (std::memory_order_relaxed) < 0)
            return note;
        return learnedNote (note, kit);
    }

private:
    int indexOf (const juce::String& parameterId) const;
    static uint32_t pack (int channel, int controller, int parameter);
    void clearSlot (int slot);
    void endGesture (int slot);
    void takeController (int channel, int number, int value) noexcept VK_NONBLOCKING;
    int learnedNote (int note, const Kit* kit) noexcept VK_NONBLOCKING;

    juce::AudioProcessor& processor;
    juce::Array<juce::AudioProcessorParameter*> parameters; // the host's, in its order; constructor only
    juce::StringArray learnableIds;                         // constructor only

    juce::CriticalSection lock; // guards the table's writes and everything below it; never on the audio thread

    // A binding as one word: bit 31 set when in use, the parameter's host index in bits 16 to 23, the channel
    // (0 any) in bits 8 to 12, the controller in bits 0 to 6. Written under the lock; read by the audio thread.
    std::atomic<uint32_t> slots[kMaxBindings]{};
    // The latest value (0 to 127) a slot's controller sent, -1 when taken. Written: audio thread; taken: the
    // applier.
    std::atomic<int> values[kMaxBindings];
    // The slots in use are below it; written under the lock.
    std::atomic<int> used{ 0 };
    // For each controller number, the slots bound to it, one bit each, so that a controller message costs the
    // audio thread one look whatever the table holds. Written under the lock; read by the audio thread.
    std::atomic<uint64_t> slotsOf[128]{};
    static_assert (kMaxBindings <= 64, "one bit per slot");

    // Controller learning: whether the audio thread listens (set under the lock, cleared by the audio thread
    // as it catches one), and what it caught (value << 12 | channel << 7 | controller), -1 when none.
    std::atomic<bool> listening{ false };
    std::atomic<int> caught{ -1 };
    int learnTarget = -1;  // the parameter's host index; under the lock
    bool learnAny = false; // under the lock

    // Note learning: the pad waiting for a note (-1 none); written under the lock, taken by the audio thread.
    std::atomic<int> listeningPad{ -1 };
    // Each pad's learned note, -1 for the kit's own; written by the audio thread (a note learned) and under
    // the lock (reset, restore); read by the audio thread and the screen.
    std::atomic<int> padNotes[kMaxPads];
    std::atomic<int> learned{ 0 }; // raised by the audio thread and the applier
    // Whether a pad may have a learned note (false: none has); set with each note learned, worked out again by
    // a restore. Written: the audio thread, the restore; read: the audio thread.
    std::atomic<bool> anyNote{ false };

    // Each slot's gesture: whether it is open and when its controller last moved. The applier's, under the lock.
    bool moving[kMaxBindings]{};
    double lastMove[kMaxBindings]{};

    static_assert (std::atomic<uint32_t>::is_always_lock_free);
    static_assert (std::atomic<uint64_t>::is_always_lock_free);
    static_assert (std::atomic<int>::is_always_lock_free);
    static_assert (std::atomic<bool>::is_always_lock_free);
};

} // namespace vk
