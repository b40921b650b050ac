// Controllers bound to controls (MIDI learn) and notes learned for pads: what they move and play, and how
// they travel in the state.
#include "Parameters.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using Binding = vk::MidiLearn::Binding;
using vktest::eventually;

// Each test gets a fresh fixture whose helpers drive a processor through short blocks of MIDI and
// then read parameters, pad meters or the saved state. Learned notes can be checked as soon as a
// block has run, while controller moves are applied outside the block. A plainly constructed
// processor has a housekeeping thread for that, so tests poll with eventually(); an Offline one
// has none, so tests call applyControllers() themselves.
class MidiLearn : public testing::Test
{
protected:
    // Each message gets its own sample offset in the one block, 0, 1, 2 and so on, so the
    // processor meets them in the order listed. The learning tests depend on that order.
    static void send (VortakiProcessor& p, std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer midi;
        int offset = 0;
        for (const auto& m : messages)
            midi.addEvent (m, offset++);
        vktest::BlockRunner (p).run (64, 64, midi);
    }

    // Reads the value in the control's own unit, where a parameter's getValue() is normalised:
    // pad1_tune at its top is 24 here and 1 there.
    static float get (VortakiProcessor& p, const juce::String& id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    static juce::MemoryBlock save (VortakiProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Which of the first four pads a note-on of `note` hits (the pads whose meters it raises), as a bit mask.
    static int padsPlayedBy (VortakiProcessor& p, int note)
    {
        vktest::BlockRunner (p).run (9600, 64); // the last hits' meters fall
        // The levels are read after the quiet run and just before the note, so what is left of an
        // earlier hit is not taken for a new one.
        float before[4];
        for (int pad = 0; pad < 4; ++pad)
            before[pad] = p.hitLevels[pad].load();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 127), 0);
        vktest::BlockRunner (p).run (64, 64, midi);
        // Bit n stands for pad index n, so the second pad alone gives 1 << 1 = 0b0010. A result of
        // 0 says only that none of the first four meters rose by more than 0.1.
        int mask = 0;
        for (int pad = 0; pad < 4; ++pad)
            if (p.hitLevels[pad].load() > before[pad] + 0.1f)
                mask |= 1 << pad;
        return mask;
    }

    // A member, so it outlives the processors, which are locals of the test bodies.
    vktest::TestFolders folders;
};

// The controller's 0 to 127 covers the control's whole travel, as a drag does (DECAY's skew included).
TEST_F (MidiLearn, AControllerMovesItsParameterOverTheControlsOwnRange)
{
    struct Case
    {
        Binding binding;
        juce::MidiMessage sent;
        float expected; // the parameter's value afterwards, normalised; -1: unmoved
    };
    // Channel 0 in a binding means any channel: the first case is sent on channel 5 and still
    // moves its control. Channels 1 to 16 must match exactly. The value maps to value / 127 of the
    // travel, so 64 gives about 0.504 even on the skewed decay.
    const Case cases[] = {
        { { 0, 74, "pad1_tune" }, juce::MidiMessage::controllerEvent (5, 74, 127), 1.0f },
        { { 0, 74, "pad1_tune" }, juce::MidiMessage::controllerEvent (5, 74, 0), 0.0f },
        { { 2, 10, "pad2_decay" }, juce::MidiMessage::controllerEvent (2, 10, 64), 64.0f / 127.0f },
        { { 2, 10, "pad2_decay" }, juce::MidiMessage::controllerEvent (3, 10, 64), -1.0f }, // another channel
        { { 2, 10, "pad2_decay" }, juce::MidiMessage::controllerEvent (2, 11, 64), -1.0f }, // another controller
        { { 16, 7, "master" }, juce::MidiMessage::controllerEvent (16, 7, 0), 0.0f },
        { { 0, 1, "alien" }, juce::MidiMessage::controllerEvent (1, 1, 127), 1.0f },
        { { 0, 119, "pad3_lfo2_depth" }, juce::MidiMessage::controllerEvent (9, 119, 0), 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.binding.parameterId + " " + c.sent.getDescription());
        // A new processor for each case, so no binding or moved value carries over to the next.
        VortakiProcessor p;
        auto* parameter = p.parameters.getParameter (c.binding.parameterId);
        ASSERT_TRUE (p.midiLearn().add (c.binding));
        const float before = parameter->getValue();
        send (p, { c.sent });
        if (c.expected < 0.0f)
        {
            // That nothing moves cannot be waited for, so whatever might be pending is applied
            // here, before the value is compared.
            p.midiLearn().applyControllers (juce::Time::getMillisecondCounterHiRes());
            EXPECT_EQ (parameter->getValue(), before);
        }
        else // moved by the housekeeping thread
            EXPECT_TRUE (eventually ([&] { return std::abs (parameter->getValue() - c.expected) < 0.01f; }))
                << parameter->getValue();
    }
    // In the control's own unit: the ends of the travel.
    VortakiProcessor p;
    ASSERT_TRUE (p.midiLearn().add ({ 0, 74, "pad1_tune" }));
    ASSERT_TRUE (p.midiLearn().add ({ 0, 75, "master" }));
    send (p, { juce::MidiMessage::controllerEvent (1, 74, 127), juce::MidiMessage::controllerEvent (1, 75, 0) });
    // Exact comparison works because these are the ends of the ranges: 127 puts the tune at 24 and
    // 0 puts the master at -24.
    EXPECT_TRUE (eventually ([&] { return get (p, "pad1_tune") == 24.0f && get (p, "master") == -24.0f; }));
}

// A burst of moves is one host gesture, ended once the controller rests.
TEST_F (MidiLearn, AControllersMovesAreOneGesture)
{
    // Counts what a host would be told. Declared before the processor, so it is destroyed after
    // the parameter that holds a pointer to it.
    struct Gestures : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }
        int changes = 0, begun = 0, ended = 0;
    } gestures;
    VortakiProcessor p (VortakiProcessor::Offline{}); // no housekeeping thread: the test applies the moves
    p.loadKit (vktest::synthKit ("Kit"));
    ASSERT_TRUE (p.midiLearn().add ({ 0, 20, "pad1_tone" }));
    auto* tone = p.parameters.getParameter ("pad1_tone");
    tone->addListener (&gestures);
    // Sends 0, 10, 20, 30 and 40 at times 0 to 400 ms. The tone starts at its middle, so even the
    // first value is a change and five are counted. The 100 ms steps must stay shorter than
    // kGestureRestMs, or the gesture would end between moves.
    for (int i = 0; i < 5; ++i)
    {
        send (p, { juce::MidiMessage::controllerEvent (1, 20, 10 * i) });
        p.midiLearn().applyControllers (100.0 * i);
    }
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 0);
    // Time is an argument, so the rest is simulated without sleeping. The last move came at 400
    // ms; this call brings no new value and only ends the gesture.
    p.midiLearn().applyControllers (400.0 + vk::MidiLearn::kGestureRestMs);
    EXPECT_EQ (gestures.changes, 5);
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);
    tone->removeListener (&gestures);
}

TEST_F (MidiLearn, TheNextLearnableControllerIsBoundOnItsChannelOrOnAny)
{
    for (const bool any : { false, true })
    {
        VortakiProcessor p;
        // The flag chooses what is stored as the channel: 0 when true, otherwise the channel of
        // the message learned, here 3.
        p.midiLearn().learn ("pad4_crush", any);
        EXPECT_EQ (p.midiLearn().learningParameter(), "pad4_crush");
        // Bank select, a channel mode message and a note are not learned; the next controller is.
        send (p, { juce::MidiMessage::controllerEvent (3, 0, 1), juce::MidiMessage::controllerEvent (3, 32, 1),
                   juce::MidiMessage::controllerEvent (3, 121, 0), juce::MidiMessage::noteOn (3, 40, (juce::uint8) 9),
                   juce::MidiMessage::controllerEvent (3, 21, 127), juce::MidiMessage::controllerEvent (3, 22, 5) });
        ASSERT_TRUE (eventually ([&] { return p.midiLearn().learnedCount() == 1; }));
        EXPECT_EQ (p.midiLearn().learningParameter(), "");
        // Controller 22 follows in the same block but is not bound: one learn() takes one
        // controller and then stops listening.
        EXPECT_EQ (p.midiLearn().bindings(), (std::vector<Binding>{ { any ? 0 : 3, 21, "pad4_crush" } }));
        // The learning move counts: the control stands at its top.
        EXPECT_TRUE (eventually ([&] { return get (p, "pad4_crush") == 1.0f; })) << get (p, "pad4_crush");

        p.midiLearn().remove ({ any ? 0 : 3, 21, "pad4_crush" });
        EXPECT_TRUE (p.midiLearn().bindings().empty());
        send (p, { juce::MidiMessage::controllerEvent (3, 21, 0) });
        // Gives the housekeeping thread time to apply the move if the removed binding still had
        // effect. The control must stay at 1, not follow the 0 just sent.
        juce::Thread::sleep (50);
        EXPECT_EQ (get (p, "pad4_crush"), 1.0f);
    }
}

TEST_F (MidiLearn, OnlyControlsAndValidControllersAreBound)
{
    VortakiProcessor p (VortakiProcessor::Offline{});
    auto& learn = p.midiLearn();
    // The first three fail on the controller (bank select 0 and 32, and 120, where channel mode
    // messages begin), the next two on a channel outside 0 to 16, the last three on the parameter.
    for (const auto& bad :
         { Binding{ 0, 0, "pad1_tune" }, Binding{ 0, 32, "pad1_tune" }, Binding{ 0, 120, "pad1_tune" },
           Binding{ 17, 7, "pad1_tune" }, Binding{ -1, 7, "pad1_tune" }, Binding{ 0, 7, "pad1_out" },
           Binding{ 0, 7, "pad1_lfo1_rate" }, Binding{ 0, 7, "pad9_tune" } })
        EXPECT_FALSE (learn.add (bad)) << bad.channel << " " << bad.controller << " " << bad.parameterId;
    // A binding is identified by channel, controller and parameter together. Only an exact repeat
    // is refused; the same controller may be bound on any channel and on channel 1 for one
    // control.
    EXPECT_TRUE (learn.add ({ 0, 7, "pad1_tune" }));
    EXPECT_FALSE (learn.add ({ 0, 7, "pad1_tune" })); // there already
    EXPECT_TRUE (learn.add ({ 1, 7, "pad1_tune" }));
    EXPECT_TRUE (learn.add ({ 0, 7, "pad2_tune" })); // one controller, two controls
    // Starts at 3 for the bindings just made. The loop offers 119 x 2 = 238 more, of which the two
    // on controller 32 are refused, so at most 239 could be held. The limit is reached only while
    // kMaxBindings is no higher than that.
    int added = 3;
    for (int c = 1; c <= 119; ++c)
        for (const char* id : { "pad5_level", "pad6_level" })
            added += learn.add ({ 0, c, id }) ? 1 : 0;
    EXPECT_EQ (added, vk::MidiLearn::kMaxBindings);
    EXPECT_EQ ((int) learn.bindings().size(), vk::MidiLearn::kMaxBindings);
    learn.remove ({ 0, 7, "pad2_tune" });
    EXPECT_TRUE (learn.add ({ 0, 9, "master" })); // the freed place is taken again
    EXPECT_EQ (learn.bindingsOf ("pad1_tune"), (std::vector<Binding>{ { 0, 7, "pad1_tune" }, { 1, 7, "pad1_tune" } }));
}

TEST_F (MidiLearn, ASavedStateRestoresTheBindingsAndNotesAndAStateWithoutThemLearnsNothing)
{
    VortakiProcessor a;
    a.loadKit (vktest::synthKit ("Kit"));
    const auto withoutLearning = save (a);
    // With nothing learned the element is absent altogether, not written empty.
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (withoutLearning.getData(), (int) withoutLearning.getSize())
                   ->getChildByName ("LEARNED"),
               nullptr);

    ASSERT_TRUE (a.midiLearn().add ({ 0, 74, "pad1_tune" }));
    ASSERT_TRUE (a.midiLearn().add ({ 10, 7, "master" }));
    a.midiLearn().learnNote (2);
    send (a, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
    // Checked without waiting: a note is learned while its block is processed.
    ASSERT_EQ (a.midiLearn().padNote (2), 60);
    const auto saved = save (a);

    VortakiProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (b.midiLearn().bindings(), a.midiLearn().bindings());
    EXPECT_EQ (b.midiLearn().padNote (2), 60);
    // Byte for byte the same, so loading and saving again neither loses nor reorders anything.
    EXPECT_EQ (save (b), saved);
    send (b, { juce::MidiMessage::controllerEvent (10, 7, 127) });
    EXPECT_TRUE (eventually ([&] { return get (b, "master") == 6.0f; }));

    // A song saved without anything learned (every song saved before there was learning) learns nothing.
    b.setStateInformation (withoutLearning.getData(), (int) withoutLearning.getSize());
    EXPECT_TRUE (b.midiLearn().bindings().empty());
    // -1 means that nothing is learned and the kit's own note applies.
    EXPECT_EQ (b.midiLearn().padNote (2), -1);
    // The master had been moved to 6 by the controller, so equality also shows that the parameter
    // was restored.
    EXPECT_EQ (save (b), withoutLearning);
}

TEST_F (MidiLearn, WhatAStateCannotMeanIsLeftOut)
{
    // Only controllers 21 and 22 and the note 61 are valid. In the text, channels are "any" or 1
    // to 16, so "0" is refused although 0 is how any channel is held in memory. Numbers must be
    // whole and in range: "7x" is not read as 7. Pads count from 1 here.
    const char* learned = R"(<LEARNED>
        <CC controller="21" channel="any" param="pad1_tune"/>
        <CC controller="22" channel="3" param="pad2_tune"/>
        <CC controller="0" channel="any" param="pad1_tune"/> <CC controller="120" channel="1" param="pad1_tune"/>
        <CC controller="7x" channel="1" param="pad1_tune"/> <CC controller="7" channel="17" param="pad1_tune"/>
        <CC controller="7" channel="" param="pad1_tune"/> <CC controller="7" channel="0" param="pad1_tune"/>
        <CC controller="7" channel="1.5" param="pad1_tune"/> <CC controller="7" channel="1" param="pad1_out"/>
        <CC controller="7" channel="1" param="nothing"/> <CC controller="99999999999" channel="1" param="master"/>
        <NOTE pad="3" note="61"/> <NOTE pad="9" note="62"/> <NOTE pad="0" note="63"/> <NOTE pad="4" note="128"/>
        <NOTE pad="2" note="-1"/> <OTHER/>
    </LEARNED>)";
    juce::XmlElement root ("VORTAKI");
    root.setAttribute ("version", "1");
    // The root element takes ownership of the child, hence release().
    root.addChildElement (juce::parseXML (learned).release());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (root, state);

    VortakiProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    // Bad entries are dropped one by one; the good ones among them still load.
    EXPECT_EQ (p.midiLearn().bindings(), (std::vector<Binding>{ { 0, 21, "pad1_tune" }, { 3, 22, "pad2_tune" } }));
    // Pad "3" in the text is index 2 here. The other pads must be untouched, including those named
    // with a bad note.
    for (int pad = 0; pad < vk::kMaxPads; ++pad)
        EXPECT_EQ (p.midiLearn().padNote (pad), pad == 2 ? 61 : -1) << pad;
}

// Bytes past 127 are no note, controller or value: they are neither learned nor applied.
TEST_F (MidiLearn, MalformedMessagesAreNotLearned)
{
    VortakiProcessor p (VortakiProcessor::Offline{});
    p.loadKit (vktest::synthKit ("Kit"));
    ASSERT_TRUE (p.midiLearn().add ({ 0, 20, "pad1_tone" }));
    p.midiLearn().learnNote (0);
    juce::MidiBuffer midi;
    // Raw bytes: a note-on with note 200, controller 20 with value 200, and controller 147 on
    // channel 2. Cut to seven bits, 200 would pass as 72, so the checks below would notice masking
    // in place of rejection.
    const juce::uint8 note[] = { 0x90, 200, 100 }, value[] = { 0xb0, 20, 200 }, number[] = { 0xb1, 147, 5 };
    midi.addEvent (note, 3, 0);
    midi.addEvent (value, 3, 1);
    midi.addEvent (number, 3, 2);
    vktest::BlockRunner (p).run (64, 64, midi);
    p.midiLearn().applyControllers (0.0);
    // The pad is still waiting to learn: a malformed note does not use up the request.
    EXPECT_EQ (p.midiLearn().learningPad(), 0);
    EXPECT_EQ (p.midiLearn().padNote (0), -1);
    EXPECT_EQ (p.parameters.getParameter ("pad1_tone")->getValue(), 0.5f);
    EXPECT_EQ (p.midiLearn().bindings().size(), 1u);
}

TEST_F (MidiLearn, ALearnedNotePlaysItsPadInPlaceOfTheKitsNoteWhateverKitPlays)
{
    VortakiProcessor p;
    // Pad index n plays note 36 + n, so 37 belongs to index 1 and 39 to index 3.
    const auto text = vktest::synthKit ("Kit", "k-1", 4); // notes 36 to 39
    ASSERT_TRUE (p.loadKit (text));
    p.prepareToPlay (48000.0, 64);
    ASSERT_EQ (padsPlayedBy (p, 37), 0b0010);

    p.midiLearn().learnNote (1);
    EXPECT_EQ (p.midiLearn().learningPad(), 1);
    send (p, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }); // the learning note plays the pad
    EXPECT_EQ (p.midiLearn().learningPad(), -1);
    EXPECT_EQ (p.midiLearn().padNote (1), 60);
    EXPECT_EQ (p.midiLearn().learnedCount(), 1);
    EXPECT_EQ (padsPlayedBy (p, 60), 0b0010);
    EXPECT_EQ (padsPlayedBy (p, 37), 0); // the kit's note now plays nothing
    EXPECT_EQ (padsPlayedBy (p, 36), 0b0001);

    // Another pad learning the same note takes it over.
    p.midiLearn().learnNote (3);
    send (p, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
    // A note belongs to one learned pad at a time. The pad that loses it goes back to the kit's
    // note, so 37 sounds index 1 again.
    EXPECT_EQ (p.midiLearn().padNote (1), -1);
    EXPECT_EQ (p.midiLearn().padNote (3), 60);
    EXPECT_EQ (padsPlayedBy (p, 37), 0b0010);

    // What is learned stays with the instance as kits change; the kit's own notes stay as its text says.
    ASSERT_TRUE (p.loadKit (vktest::synthKit ("Other", "k-2", 4)));
    ASSERT_TRUE (p.midiLearn().add ({ 0, 30, "pad1_pan" }));
    ASSERT_TRUE (p.loadKit (text));
    EXPECT_EQ (padsPlayedBy (p, 60), 0b1000);
    EXPECT_EQ (p.midiLearn().bindings().size(), 1u);
    juce::File folder;
    std::string kept;
    // Fills both arguments. The text comes back unchanged although pad index 3 now answers to 60,
    // because learned notes are kept apart from the kit.
    p.kitSource (folder, kept);
    EXPECT_EQ (kept, text);

    // Undoes the learning for this pad alone: 39 plays it again and 60 plays nothing.
    p.midiLearn().resetNote (3);
    EXPECT_EQ (padsPlayedBy (p, 39), 0b1000);
    EXPECT_EQ (padsPlayedBy (p, 60), 0);
}

} // namespace
