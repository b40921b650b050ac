// Triggering, voice management, controls and the engine's guarantees, checked on the engine's own state.
#include "Engine.h"
#include "EngineProbe.h"
#include "TestKits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <vector>

using namespace testkits;

#include "AllocationCounter.h"

namespace
{

// Planar audio buffers for a set of stereo buses, zeroed at construction. ptrs holds raw addresses
// into data, so data must keep its size, and a copy of a Bus would still point into the original's
// samples.
struct Bus
{
    std::vector<float> data;
    std::vector<float*> ptrs;
    explicit Bus (int buses, int n)
        : data ((size_t) (2 * buses * n), 0.0f)
    {
        // Channel c starts at sample c * n, so bus b has its left channel at index 2b and its
        // right at 2b + 1. With 3 buses of 256 samples, channel 4 is the left of bus 2 and starts
        // at 1024.
        for (int c = 0; c < 2 * buses; ++c)
            ptrs.push_back (data.data() + (size_t) c * (size_t) n);
    }
    // Reads through ptrs, so a channel whose pointer a test has set to null must not be asked for.
    float peak (int channel, int n) const
    {
        float p = 0;
        for (int i = 0; i < n; ++i)
            p = std::max (p, std::abs (ptrs[(size_t) channel][i]));
        return p;
    }
};

// Pads are numbered in the order of the notes, which is what lets the tests address pad 0, pad 1
// and so on directly. Every pad has one 220 Hz sine layer, and decay decides how long its voices
// last.
Kit sineKit (std::initializer_list<int> notes, float decay = 0.5f)
{
    Kit k;
    k.id = "sines";
    for (int n : notes)
        k.pads[k.padCount++] = pad (n, { pitched (vk::sourceSine, 220, 220, 0.05f, decay) });
    return k;
}

// Hands over the kit by address, so callers keep the kit in a local declared before the engine.
// prepare is not called, so these engines run at the 48000 Hz they are constructed with.
std::unique_ptr<vk::Engine> engineWith (const Kit& k)
{
    auto e = std::make_unique<vk::Engine>();
    e->setKit (&k);
    return e;
}

TEST (Engine, ValidStraightAfterConstruction)
{
    vk::Engine e;
    EXPECT_EQ (vk::probe (e).sampleRate, 48000.0);
    // A per-sample factor with a time constant of 0.3 s: after 14400 samples the envelope is down
    // to 1/e.
    EXPECT_FLOAT_EQ (vk::probe (e).envRelease, (float) std::exp (-1.0 / (0.3 * 48000.0)));
    EXPECT_EQ (vk::probe (e).alienBuffer.size(), (size_t) vk::Engine::kVoices * vk::Engine::kAlienFloatsPerVoice);
    EXPECT_EQ (vk::probe (e).rng, 0x9e3779b9u);
    EXPECT_EQ (e.activeVoices(), 0);
    Bus out (1, 64);
    e.noteOn (36, 1.0f); // no kit: ignored
    e.render (out.ptrs.data(), 1, 64);
    EXPECT_EQ (out.peak (0, 64), 0.0f);
    // The beat clock runs without a kit too: 64 samples at 120 beats per minute are 64 * 2 /
    // 48000, about 0.00267 beats.
    EXPECT_DOUBLE_EQ (e.beatNow(), 64 * 120.0 / 60.0 / 48000.0);
}

TEST (Engine, NoteMapUsesDirectNotesThenStandIns)
{
    const Kit k = sineKit ({ 35, 38, 42, 51, 60 });
    auto e = engineWith (k);
    EXPECT_EQ (vk::probe (*e).noteToPad[35], 0);
    EXPECT_EQ (vk::probe (*e).noteToPad[36], 0); // 36 falls back on 35
    EXPECT_EQ (vk::probe (*e).noteToPad[37], 1); // 39 and 38: 38 is the first mapped one
    EXPECT_EQ (vk::probe (*e).noteToPad[40], 1);
    EXPECT_EQ (vk::probe (*e).noteToPad[44], 2);
    EXPECT_EQ (vk::probe (*e).noteToPad[46], 2);
    EXPECT_EQ (vk::probe (*e).noteToPad[59], 3);
    EXPECT_EQ (vk::probe (*e).noteToPad[80], 2);  // 42 before 53 and 51
    EXPECT_EQ (vk::probe (*e).noteToPad[63], -1); // 48, 50, 47, 45: none mapped
    EXPECT_EQ (vk::probe (*e).noteToPad[49], 3);  // 57, 55, 52 unmapped; 51 mapped
    EXPECT_EQ (vk::probe (*e).noteToPad[41], -1); // no tom in the kit
    EXPECT_EQ (vk::probe (*e).noteToPad[34], -1); // outside the table
    EXPECT_EQ (vk::probe (*e).noteToPad[60], 4);
    // Stand-ins only lead to directly mapped notes: 61 wants 47, 48, 45, none of them mapped.
    EXPECT_EQ (vk::probe (*e).noteToPad[61], -1);

    Bus out (1, 256);
    // Three ways to reach no pad: 41 is in the table but maps to -1, while 200 and -3 lie outside
    // its 128 entries and have to be turned away before the lookup.
    e->noteOn (41, 1.0f);
    e->noteOn (200, 1.0f);
    e->noteOn (-3, 1.0f);
    EXPECT_EQ (e->activeVoices(), 0);
    e->noteOn (36, 1.0f);
    EXPECT_EQ (e->activeVoices(), 1);
    EXPECT_EQ (vk::probe (*e).voices[0].pad, 0);
}

TEST (Engine, TwentyFifthHitStealsTheOldestVoice)
{
    // A decay of 5 s keeps every voice sounding through the test, so a slot becomes free only
    // where the test frees it.
    const Kit k = sineKit ({ 36, 38 }, 5.0f);
    auto e = engineWith (k);
    Bus out (1, 32);
    for (int i = 0; i < 24; ++i)
    {
        // The render after each hit moves time on by 32 samples, so the voices all start at
        // different moments and one of them is clearly the oldest.
        e->noteOn (i % 2 ? 38 : 36, 0.8f);
        e->render (out.ptrs.data(), 1, 32);
    }
    EXPECT_EQ (e->activeVoices(), 24);
    // Free one voice in the middle: the next hit takes it, not the oldest.
    vk::probe (*e).voices[7].active = false;
    e->noteOn (36, 0.8f);
    // Serials count hits from 1, so slot i was filled by hit i + 1 and the free slot 7 now holds
    // hit 25.
    EXPECT_EQ (vk::probe (*e).voices[7].serial, 25);
    e->render (out.ptrs.data(), 1, 32);
    e->noteOn (38, 0.8f);
    EXPECT_EQ (vk::probe (*e).voices[0].serial, 26) << "the voice started first is stolen";
    e->render (out.ptrs.data(), 1, 32);
    e->noteOn (38, 0.8f);
    // Slot 0 was refilled by hit 26, which leaves hit 2 in slot 1 as the oldest.
    EXPECT_EQ (vk::probe (*e).voices[1].serial, 27);
    EXPECT_EQ (vk::probe (*e).voiceCounter, 27);
}

// Two notes that lead to one pad at the same instant count as one stroke, and the louder stays.
// Nothing is rendered between the first four hits, which is what makes them simultaneous.
TEST (Engine, SameInstantHitsOnOnePadKeepTheLouder)
{
    const Kit k = sineKit ({ 35 }); // 36 reaches the same pad
    auto e = engineWith (k);
    e->noteOn (35, 0.5f);
    e->noteOn (36, 0.9f); // louder: replaces the first
    EXPECT_EQ (e->activeVoices(), 1);
    EXPECT_EQ (vk::probe (*e).voices[0].note, 36);
    e->noteOn (35, 0.9f); // equal velocity: the first one wins
    EXPECT_EQ (e->activeVoices(), 1);
    // The voice left over is note 36, so this hit matches its note and is added even though it is
    // quieter.
    e->noteOn (36, 0.7f); // the same note again is a second hit, not a duplicate
    EXPECT_EQ (e->activeVoices(), 2);

    Bus out (1, 16);
    e->render (out.ptrs.data(), 1, 16);
    // The 16 rendered samples have moved time on, so the rule for simultaneous hits no longer
    // applies to a different note.
    e->noteOn (35, 1.0f); // later than the others: both sound on
    EXPECT_EQ (e->activeVoices(), 3);
}

TEST (Engine, ChokeGroupFadesWithinAboutFortySixMilliseconds)
{
    Kit k = sineKit ({ 42, 46, 38 }, 2.0f);
    k.pads[0].choke = 1;
    k.pads[1].choke = 1;
    auto e = engineWith (k);
    Bus out (1, 48);
    e->noteOn (46, 1.0f); // open hat
    e->noteOn (38, 1.0f); // not in the group
    e->render (out.ptrs.data(), 1, 48);
    e->noteOn (42, 1.0f); // closed hat cuts the open one
    EXPECT_TRUE (vk::probe (*e).voices[0].choked);
    EXPECT_FALSE (vk::probe (*e).voices[1].choked);
    EXPECT_FALSE (vk::probe (*e).voices[2].choked);
    int samples = 0;
    // One sample per render gives the exact count. The limit of 48000 ends the loop early if the
    // choke fails, since the open hat would otherwise ring for about 2 s.
    while (vk::probe (*e).voices[0].active && samples < 48000)
    {
        e->render (out.ptrs.data(), 1, 1);
        ++samples;
    }
    // An exponential fade with a 5 ms time constant reaches 1/10000 after 0.005 * ln(10000) =
    // 0.04605 s, about 2210 samples.
    const double expected = 0.005 * std::log (1e4) * 48000.0; // about 46 ms
    EXPECT_NEAR (samples, expected, 2.0);
    EXPECT_TRUE (vk::probe (*e).voices[1].active);
    // Slot 2 still holds the first closed hat, so this second hit on the same pad has an earlier
    // one to choke.
    e->noteOn (42, 1.0f);
    EXPECT_TRUE (vk::probe (*e).voices[2].choked) << "a pad's own earlier hit is in its group too";
}

TEST (Engine, NullKitSilencesNewHitsAndSampleVoicesButSynthRingsOn)
{
    Kit k = sineKit ({ 36 }, 1.0f);
    // Pad 1 plays a sample, against the synthesised pad 0; dropping the kit has to end the first
    // kind of voice and leave the second.
    k.pads[k.padCount++] = pad (38, { sampleLayer (k, { { makeSample (48000, 1.0f, false), 1.0f } }, false) });
    auto e = engineWith (k);
    e->noteOn (36, 1.0f);
    e->noteOn (38, 1.0f);
    EXPECT_EQ (e->activeVoices(), 2);
    e->setKit (nullptr);
    EXPECT_EQ (e->activeVoices(), 1);
    EXPECT_TRUE (vk::probe (*e).voices[0].active);
    EXPECT_FALSE (vk::probe (*e).voices[1].active);
    // Without a kit the hit is ignored, so the count stays at the one ringing sine.
    e->noteOn (36, 1.0f);
    EXPECT_EQ (e->activeVoices(), 1);
    Bus out (1, 512);
    e->render (out.ptrs.data(), 1, 512);
    EXPECT_GT (out.peak (0, 512), 0.1f);
}

TEST (Engine, RoutesPadsAndFallsBackToTheMainBus)
{
    const Kit k = sineKit ({ 36, 38, 40 });
    // Each route is unusable in its own way: bus 1 lacks a left channel, 5 is past the three
    // buses, and -2 is negative.
    for (int route : { 1, 5, -2 })
    {
        auto e = engineWith (k);
        e->setOutput (0, route);
        e->noteOn (36, 1.0f);
        Bus out (3, 256);
        out.ptrs[2] = nullptr; // bus 1 without a left channel
        e->render (out.ptrs.data(), 3, 256);
        EXPECT_GT (out.peak (0, 256), 0.1f) << "route " << route;
        // Channel 4 is the left of bus 2. Its silence shows that route 5 went to the main bus and
        // was not clamped to the last one.
        EXPECT_EQ (out.peak (4, 256), 0.0f);
    }
    // The counterpart with a usable route: pad 1 goes to bus 2, so its sound is on channels 4 and
    // 5 and the main bus stays silent.
    auto e = engineWith (k);
    e->setOutput (1, 2);
    e->noteOn (38, 1.0f);
    Bus out (3, 256);
    e->render (out.ptrs.data(), 3, 256);
    EXPECT_EQ (out.peak (0, 256), 0.0f);
    EXPECT_GT (out.peak (4, 256), 0.1f);
    EXPECT_GT (out.peak (5, 256), 0.1f);
}

TEST (Engine, RenderAddsAndFinishesVoicesAfterTheirLength)
{
    const Kit k = sineKit ({ 36 }, 0.05f);
    auto e = engineWith (k);
    e->noteOn (36, 1.0f);
    const float length = vk::probe (*e).voices[0].length;
    // 0.061 s is 2928 samples at 48000 Hz, so the voice ends well inside the 4800-sample block
    // below.
    EXPECT_NEAR (length, 0.05 + 0.001 + 0.01, 1e-6);
    Bus out (1, 4800);
    // A non-zero background tells adding from overwriting: the last sample must still be 0.25
    // after the voice has ended, while sample 100 must have moved away from it.
    std::fill (out.data.begin(), out.data.end(), 0.25f);
    e->render (out.ptrs.data(), 1, 4800);
    EXPECT_EQ (e->activeVoices(), 0);
    EXPECT_FLOAT_EQ (out.ptrs[0][4799], 0.25f);
    EXPECT_NE (out.ptrs[0][100], 0.25f);
}

TEST (Engine, PadLevelsRiseWithHitsAndFallThirtyDecibelsPerTail)
{
    const Kit k = sineKit ({ 36 }, 0.4f);
    auto e = engineWith (k);
    EXPECT_FLOAT_EQ (vk::probe (*e).padTails[0], 0.4f);
    // The kit has one pad only, so pad 5 shows the tail given to pads that the kit does not fill.
    EXPECT_FLOAT_EQ (vk::probe (*e).padTails[5], 0.3f);
    // A velocity above 1 is clamped, so the level starts at exactly 1.
    e->noteOn (36, 1.7f);
    EXPECT_FLOAT_EQ (e->padLevels[0], 1.0f);
    Bus out (1, 19200);
    e->render (out.ptrs.data(), 1, 19200); // one tail
    // 19200 samples are 0.4 s, the pad's whole tail, and 30 dB down is 10^(-30/20), about 0.0316.
    EXPECT_NEAR (e->padLevels[0], std::pow (10.0, -1.5), 1e-4);
}

TEST (Engine, AlienCharacterFollowsTheKitIdOrName)
{
    Kit a = sineKit ({ 36 });
    Kit b = a;
    b.id = "other";
    // With its id cleared, this kit has only its name left to seed the traits.
    Kit named = a;
    named.id.clear();
    named.name = "Hull Breach";
    vk::Engine e1, e2;
    e1.setKit (&a);
    e2.setKit (&a);
    for (int p = 0; p < 8; ++p)
    {
        EXPECT_EQ (vk::probe (e1).alienTraits[p].shift, vk::probe (e2).alienTraits[p].shift);
        EXPECT_EQ (vk::probe (e1).alienTraits[p].ring, vk::probe (e2).alienTraits[p].ring);
    }
    e2.setKit (&b);
    // a and b differ in nothing but the id, so the id alone must account for the different traits.
    EXPECT_NE (vk::probe (e1).alienTraits[0].shift, vk::probe (e2).alienTraits[0].shift);
    EXPECT_NE (vk::probe (e1).alienTraits[0].comb, vk::probe (e2).alienTraits[0].comb);
    EXPECT_EQ (vk::probe (e2).rng, 0x9e3779b9u) << "traits do not touch the engine's generator";

    // The name's FNV-1a hash seeds each pad: derive pad 0 by hand.
    e2.setKit (&named);
    uint32_t h = 0x811c9dc5u;
    for (unsigned char c : std::string ("Hull Breach"))
        h = (h ^ c) * 16777619u;
    uint32_t s = h ^ 0x9e3779b9u;
    // A local xorshift generator. The upper 24 bits of the state divided by 2^24 give a value from
    // 0 up to, but not including, 1.
    auto next = [&]
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (s >> 8) / 16777216.0;
    };
    // The first draw is thrown away; leaving this out would shift every value below by one.
    next();
    // Declarators in one declaration are initialised from left to right, so u1 to u5 are sure to
    // be consecutive draws. As arguments of a single call their order would not be fixed.
    const double u1 = next(), u2 = next(), u3 = next(), u4 = next(), u5 = next();
    // u1 sets the size, from 60 up to 400, and u2 only the sign. Below, comb spans three octaves
    // from 150 to 1200, ratio runs from 1.27 to 1.77, and ring from 120 to 1440.
    EXPECT_FLOAT_EQ (vk::probe (e2).alienTraits[0].shift, (float) ((60 + 340 * u1) * (u2 < 0.5 ? -1 : 1)));
    EXPECT_FLOAT_EQ (vk::probe (e2).alienTraits[0].comb, (float) (150 * std::pow (2.0, 3 * u3)));
    EXPECT_FLOAT_EQ (vk::probe (e2).alienTraits[0].ratio, (float) (1.27 + 0.5 * u4));
    EXPECT_FLOAT_EQ (vk::probe (e2).alienTraits[0].ring, (float) (120 * std::pow (12.0, u5)));
    // The kit has a single pad, yet the traits of the next seven are filled and must keep to the
    // same range.
    for (int p = 0; p < 8; ++p)
    {
        EXPECT_GE (std::abs (vk::probe (e2).alienTraits[p].shift), 60.0f);
        EXPECT_LE (std::abs (vk::probe (e2).alienTraits[p].shift), 400.0f);
    }
}

// The same controls object is carried through all the steps, so a value set earlier stays in force
// until it is overwritten.
TEST (Engine, ControlsBecomeVoiceParameters)
{
    const Kit k = sineKit ({ 36 });
    auto e = engineWith (k);
    vk::Engine::Voice v;
    // Unit gain leaves the pan law alone in the two targets: 1 and 1 in the centre, sqrt(2) and 0
    // at hard left.
    v.gain = 1.0f;
    auto c = vk::PadControls{};
    vk::probe (*e).setControls (v, c);
    EXPECT_EQ (v.panLTarget, 1.0f);
    EXPECT_EQ (v.panRTarget, 1.0f);
    EXPECT_EQ (v.crushStep, 0.0f);
    EXPECT_EQ (v.toneMode, 0);

    c[vk::controlPan] = -1;
    c[vk::controlCrush] = 1;
    c[vk::controlTone] = -1;
    vk::probe (*e).setControls (v, c);
    EXPECT_FLOAT_EQ (v.panLTarget, std::sqrt (2.0f));
    EXPECT_NEAR (v.panRTarget, 0.0f, 1e-7);
    EXPECT_FLOAT_EQ (v.crushHold, 16.0f);
    EXPECT_FLOAT_EQ (v.crushStep, 0.125f);
    EXPECT_EQ (v.toneMode, 1);
    // The usual tan(pi * f / rate) filter coefficient, here for a cutoff of 1125 Hz at full
    // negative tone; full positive tone below gives 2560 Hz.
    EXPECT_FLOAT_EQ (v.toneG, (float) std::tan (M_PI * 1125.0 / 48000.0));

    // A crush this close to zero counts as off, so the step is exactly 0 rather than merely tiny.
    c[vk::controlCrush] = 0.001f;
    c[vk::controlTone] = 1;
    c[vk::controlTune] = 12;
    vk::probe (*e).setControls (v, c);
    EXPECT_EQ (v.crushStep, 0.0f);
    EXPECT_EQ (v.toneMode, 2);
    EXPECT_FLOAT_EQ (v.toneG, (float) std::tan (M_PI * 2560.0 / 48000.0));
    // Twelve semitones are one octave, so the rate doubles.
    EXPECT_FLOAT_EQ (v.rateTarget, 2.0f);

    // Tone has a small dead zone around its centre: 0.01 still selects mode 0, which is no filter
    // mode.
    c[vk::controlTone] = 0.01f;
    vk::probe (*e).setControls (v, c);
    EXPECT_EQ (v.toneMode, 0);
}

// An LFO's four values are its target, rate, shape and depth. The target is 1 plus the control's
// index, because 0 means off.
TEST (Engine, LfoShapesAndTargets)
{
    vk::Engine e;
    vk::PadControls controls;
    controls[vk::controlDecay] = 1.0f;
    e.setPadControls (0, controls);
    e.setLfo (0, 0, { 1 + vk::controlDecay, 4, 4, 0.5f }); // square, one beat
    // Decay is moved by a ratio and not by a sum: from 1.0 the square takes it to 2.0 in the first
    // half of the beat and to 0.5 in the second.
    EXPECT_FLOAT_EQ (vk::probe (e).modulated (0, 0.25)[vk::controlDecay], 2.0f);
    EXPECT_FLOAT_EQ (vk::probe (e).modulated (0, 0.75)[vk::controlDecay], 0.5f);
    e.setLfo (0, 0, { 1 + vk::controlTune, 4, 1, 1.0f }); // triangle
    // The triangle peaks a quarter of the way through its beat, and full depth moves tune by 12
    // semitones either way.
    EXPECT_NEAR (vk::probe (e).modulated (0, 0.25)[vk::controlTune], 12.0f, 1e-4);
    EXPECT_NEAR (vk::probe (e).modulated (0, 0.75)[vk::controlTune], -12.0f, 1e-4);
    e.setLfo (0, 0, { 1 + vk::controlDrive, 0, 2, 1.0f }); // rise, 1/16: 0 at its start
    EXPECT_NEAR (vk::probe (e).modulated (0, 0.0)[vk::controlDrive], 0.0f, 1e-6);
    // A sixteenth lasts a quarter of a beat, so 0.125 is halfway through the cycle. Drive is only
    // raised, from 0 upwards, where tune above swings both ways.
    EXPECT_NEAR (vk::probe (e).modulated (0, 0.125)[vk::controlDrive], 0.5f, 1e-6);
    e.setLfo (0, 1, { 1 + vk::controlPan, 9, 3, 2.0f }); // fall, clamped to the pan range
    // A falling ramp starts at its top, so a depth of 2 would put pan at 2 without the clamp.
    EXPECT_FLOAT_EQ (vk::probe (e).modulated (0, 0.0)[vk::controlPan], 1.0f);
    e.setLfo (0, 1, { 0, 4, 0, 1.0f }); // off
    EXPECT_EQ (vk::probe (e).modulated (0, 0.3)[vk::controlPan], 0.0f);

    // Random: one value per cycle, the same for every beat inside it, from the hash.
    e.setLfo (0, 0, { 1 + vk::controlTone, 4, 5, 1.0f });
    // Beats 3.1 and 3.9 share the one-beat cycle number 3, while 4.1 belongs to cycle 4 and must
    // give a new value.
    const float first = vk::probe (e).modulated (0, 3.1)[vk::controlTone];
    EXPECT_EQ (first, vk::probe (e).modulated (0, 3.9)[vk::controlTone]);
    EXPECT_NE (first, vk::probe (e).modulated (0, 4.1)[vk::controlTone]);
    // The cycle number 3 goes into the hash, so the value depends on the position in the song and
    // not on any earlier draw.
    uint32_t c = 0x7f4a7c15u + 3u * 0x9e3779b9u;
    c ^= c >> 16;
    c *= 0x7feb352du;
    c ^= c >> 15;
    c *= 0x846ca68bu;
    // Folds the hash to 24 bits, and dividing by 2^23 and subtracting 1 maps it to the range from
    // -1 to just below 1.
    EXPECT_FLOAT_EQ (first, (float) (((c >> 8) ^ (c >> 24)) / 8388608.0 - 1.0));
    // An out-of-range rate is clamped, an unknown shape is a sine.
    e.setLfo (0, 0, { 1 + vk::controlTone, 99, 42, 1.0f });
    // An expected 1 at beat 4 is the top of the sine, a quarter of the way through the cycle of
    // the clamped rate.
    EXPECT_NEAR (vk::probe (e).modulated (0, 4.0)[vk::controlTone], 1.0f, 1e-5);
}

TEST (Engine, AlienRunsOnlyWhenAskedFor)
{
    const Kit k = sineKit ({ 36 });
    auto e = engineWith (k);
    e->noteOn (36, 1.0f);
    EXPECT_FALSE (vk::probe (*e).voices[0].alienOn);
    // Steps the same xorshift three times from the engine's starting seed, so a hit that made more
    // or fewer draws would leave a different state.
    uint32_t three = 0x9e3779b9u;
    for (int i = 0; i < 3; ++i)
    {
        three ^= three << 13;
        three ^= three >> 17;
        three ^= three << 5;
    }
    EXPECT_EQ (vk::probe (*e).rng, three) << "three draws per hit without alien";
    // A depth of 0 changes nothing audible by itself, yet a routed LFO is enough to switch alien
    // on for the hits that follow.
    e->setLfo (0, 1, { 1 + vk::controlAlien, 4, 0, 0.0f });
    e->noteOn (36, 1.0f);
    EXPECT_TRUE (vk::probe (*e).voices[1].alienOn);
    // Clears the LFO so that the kit's own amount is the only thing left to switch alien on.
    e->setLfo (0, 1, {});
    e->setKitAlien (0.3f);
    e->noteOn (36, 1.0f);
    EXPECT_TRUE (vk::probe (*e).voices[2].alienOn);
    EXPECT_NEAR (vk::probe (*e).voices[2].alienW, 0.3f, 1e-6);
}

TEST (Engine, SamplesAdvanceByTheirRateAndTune)
{
    Kit k;
    k.id = "s";
    const auto s = makeSample (44100, 0.5f, false);
    k.pads[k.padCount++] = pad (36, { sampleLayer (k, { { s, 1.0f } }, false) });
    auto e = engineWith (k);
    e->noteOn (36, 1.0f);
    Bus out (1, 1000);
    e->render (out.ptrs.data(), 1, 1000);
    // 0.91875 is 44100 / 48000, so 1000 output samples read 918.75 samples of the file.
    EXPECT_NEAR (vk::probe (*e).voices[0].state[0].readPos, 1000 * 0.91875, 1e-6);
    EXPECT_NEAR (vk::probe (*e).voices[0].length, 0.5 + 0.01, 1e-5);

    // The first voice is still sounding after about 21 ms, so the tuned hit lands in slot 1.
    e->setControl (0, vk::controlTune, 12);
    e->noteOn (36, 1.0f);
    EXPECT_NEAR (vk::probe (*e).voices[1].length, 0.25 + 0.01, 1e-5) << "an octave up ends after half its length";
}

TEST (Engine, FileChoiceMatchesVelocityAndRotates)
{
    Kit k;
    k.id = "rr";
    auto a = makeSample (48000, 0.1f, false), b = makeSample (48000, 0.1f, false), c = makeSample (48000, 0.1f, true);
    // a and b share the velocity 0.5, so a hit at 0.45 has two equal candidates, while c answers
    // to full velocity.
    k.pads[k.padCount++] = pad (36, { sampleLayer (k, { { a, 0.5f }, { b, 0.5f }, { c, 1.0f } }, true) });
    auto e = engineWith (k);
    int previous = -1;
    for (int i = 0; i < 12; ++i)
    {
        e->noteOn (36, 0.45f);
        const int picked = vk::probe (*e).lastFile[0][0];
        ASSERT_TRUE (picked == 0 || picked == 1);
        EXPECT_NE (picked, previous) << "two candidates never repeat";
        previous = picked;
        // Frees the voices so that later hits start in slot 0 again. The record of the last file
        // has to survive this, or the rotation would not hold.
        e->allOff();
    }
    e->noteOn (36, 1.0f);
    EXPECT_EQ (vk::probe (*e).lastFile[0][0], 2);
    // Only c was made in stereo, so the flag confirms from the voice itself which file is playing.
    EXPECT_TRUE (vk::probe (*e).voices[0].stereo);
}

TEST (Engine, RendersTheSameAcrossRepeatedRuns)
{
    Kit k = sineKit ({ 36 });
    k.pads[0].layers[k.pads[0].layerCount++] = layer (vk::sourceNoise, [] (vk::Layer& l) { l.decay = 0.2f; });
    k.pads[0].vary = 0.5f;
    // Each run builds a fresh engine and thus starts from the same seed. Noise, vary and alien are
    // all in use, and the comparison is exact.
    auto run = [&]
    {
        auto e = engineWith (k);
        e->setControl (0, vk::controlAlien, 0.5f);
        Bus out (1, 4096);
        for (int i = 0; i < 4; ++i)
        {
            e->noteOn (36, 0.2f * (float) (i + 1));
            e->render (out.ptrs.data(), 1, 1024);
            // Moves on to the next quarter of the buffer. After the fourth hit the pointers stand
            // at the channel ends, so the result is read from data.
            for (auto& p : out.ptrs)
                p += 1024;
        }
        return out.data;
    };
    EXPECT_EQ (run(), run());
}

// A pad's vary_time makes each hit late by a draw of its own, across block boundaries, and a late hit sounds
// exactly as the same hit played at its late sample.
TEST (Engine, VaryTimeMakesEachHitLateByItsOwnDraw)
{
    // Hits are 250 ms apart, and a 200 ms sample that is up to 20 ms late has finished by then, so
    // each onset is preceded by silence.
    constexpr int kRate = 48000, kBlock = 64, kApart = 12000, kHits = 12, kLength = kHits * kApart;
    Kit k;
    k.pads[k.padCount++] = pad (36, { sampleLayer (k, { { makeSample (kRate, 0.2f, false), 1.0f } }, false) },
                                [] (vk::Pad& p) { p.vary = 0.3f; });
    // Both kits keep vary at 0.3 and differ only in varyTime, so any difference in sound comes
    // from the timing.
    Kit late = k;
    late.pads[0].varyTime = 20.0f;

    // Renders in blocks of kBlock, each cut where a hit is played.
    const auto play = [&] (const Kit& kit, const std::vector<int>& at)
    {
        auto e = std::make_unique<vk::Engine>();
        e->prepare (kRate);
        e->setKit (&kit);
        std::vector<float> left ((size_t) kLength), right ((size_t) kLength);
        size_t next = 0;
        for (int first = 0; first < kLength;)
        {
            // The end of the current block: from sample 100 with blocks of 64 this is (1 + 1) * 64
            // = 128.
            int to = std::min ((first / kBlock + 1) * kBlock, kLength);
            if (next < at.size() && at[next] == first)
            {
                e->noteOn (36, 0.8f);
                ++next;
            }
            // next already points past the hit just played. Cutting the block here makes the
            // following hit fall on the first sample of its own render call.
            if (next < at.size() && at[next] < to)
                to = at[next];
            float* channels[] = { left.data() + first, right.data() + first };
            e->render (channels, 1, to - first);
            first = to;
        }
        return left;
    };
    std::vector<int> onGrid;
    for (int i = 0; i < kHits; ++i)
        onGrid.push_back (i * kApart);
    const auto heard = play (late, onGrid);
    EXPECT_EQ (heard, play (late, onGrid)) << "the draws are reproducible";

    std::vector<int> onsets;
    for (int t : onGrid)
    {
        // The onset is the first sample that is not exactly zero, searched no further than the
        // next hit's place on the grid.
        int i = t;
        while (i < t + kApart && heard[(size_t) i] == 0.0f)
            ++i;
        EXPECT_LE (i - t, kRate / 50) << "at most 20 ms late";
        onsets.push_back (i);
    }
    EXPECT_GT (std::set<int> (onsets.begin(), onsets.end()).size(), (size_t) kHits / 2);
    // Compared bit for bit, so a hit that waits inside the engine must start on its exact sample
    // and keep its other random draws.
    EXPECT_EQ (heard, play (k, onsets)) << "a late hit is the same hit played late";
}

TEST (Engine, AgesAndEndsFollowTheRunningSumExactly)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const Kit k = sineKit ({ 36 }, 0.7f);
        auto e = engineWith (k);
        e->prepare (rate);
        e->noteOn (36, 1.0f);
        const double length = vk::probe (*e).voices[0].length;
        double age = 0.0;
        int expectedEnd = -1;
        for (int n = 0; expectedEnd < 0; ++n)
        {
            // Adds one sample period at a time, as the engine is expected to. Repeated rounding
            // makes this differ slightly from n / rate, which could move the end by a sample.
            age += 1.0 / rate;
            if (age > length)
                expectedEnd = n + 1;
        }
        Bus out (1, 4096);
        int rendered = 0, step = 0;
        double sum = 0.0;
        while (vk::probe (*e).voices[0].active)
        {
            // Block sizes of 1, 38, 75 and so on, up to 300, put the block boundaries at irregular
            // places, so the age must not depend on how the render is split.
            const int n = 1 + (step++ * 37) % 300;
            e->render (out.ptrs.data(), 1, n);
            rendered += n;
            // In the block where the voice ends its age stops partway, so the running sum can be
            // compared only while it is active.
            if (vk::probe (*e).voices[0].active)
            {
                for (int i = 0; i < n; ++i)
                    sum += 1.0 / rate;
                ASSERT_EQ (vk::probe (*e).voices[0].age, sum) << "after " << rendered << " samples at " << rate;
            }
        }
        const double ended = vk::probe (*e).voices[0].age;
        // sum leaves out the final block, so the age at the end is built up again from zero over
        // exactly expectedEnd samples.
        double check = 0.0;
        for (int i = 0; i < expectedEnd; ++i)
            check += 1.0 / rate;
        EXPECT_EQ (ended, check) << "the voice stops on the sample where its age passes its length";
    }
}

TEST (Engine, PerSampleLayerMatchesTheBlockRender)
{
    Kit k = kit ({ pad (36, { layer (vk::sourceSaw,
                                     [] (vk::Layer& l)
                                     {
                                         l.pitchStart = 900, l.pitchEnd = 80, l.pitchTime = 0.05f, l.decay = 0.2f,
                                         l.drive = 0.4f;
                                         l.filterType = vk::filterLowPass, l.cutoff = 700, l.filterStart = 5000,
                                         l.filterTime = 0.05f;
                                     }) }) });
    auto e = engineWith (k);
    e->noteOn (36, 1.0f);
    // The copy has to be taken before the block render, while pitch, filter and envelope are still
    // in their state at the hit. layerSample then advances the copy on its own.
    vk::Engine::Voice copy = vk::probe (*e).voices[0];
    Bus out (1, 300);
    e->render (out.ptrs.data(), 1, 300);
    double age = 0;
    for (int i = 0; i < 300; ++i)
    {
        const float s = vk::probe (*e).layerSample (copy, 0, age, nullptr);
        // layerSample returns the bare layer, so pan and amplitude are applied here before
        // comparing with the left channel.
        EXPECT_NEAR (out.ptrs[0][i], copy.panL * copy.amp * s, 1e-6) << "sample " << i;
        // Advanced after use, so the first sample is computed at age 0.
        age += 1.0 / 48000.0;
    }
}

TEST (Engine, AudioPathNeverAllocates)
{
    Kit k = sineKit ({ 36, 38 });
    k.pads[1].layers[0] =
        layer (vk::sourceNoise, [] (vk::Layer& l) { l.filterType = vk::filterBandPass, l.filterTime = 0.1f; });
    k.pads[k.padCount++] = pad (40, { sampleLayer (k, { { makeSample (44100, 0.2f, true), 1.0f } }, true) });
    k.pads[0].varyTime = 30.0f; // late hits wait in the engine's own table
    // The engine, the buffers and the kit are all built before counting starts, so their
    // allocations are left out.
    auto e = std::make_unique<vk::Engine>();
    Bus out (2, 512);
    for (int p = 0; p < 3; ++p)
    {
        e->setControl (p, vk::controlAlien, 0.7f);
        e->setControl (p, vk::controlCrush, 0.5f);
        e->setLfo (p, 0, { 1 + vk::controlTone, 2, 5, 0.5f });
    }
    // From here on prepare and both setKit calls are held to the rule too, not just noteOn and
    // render.
    allocationCounting = true;
    e->prepare (44100);
    e->setKit (&k);
    for (int i = 0; i < 30; ++i)
    {
        // Goes round notes 36, 38 and 40, so the sine, the filtered noise and the stereo sample
        // are all played with alien, crush and a random LFO.
        e->noteOn (36 + 2 * (i % 3), 0.9f);
        e->render (out.ptrs.data(), 2, 512);
    }
    e->allOff();
    e->setKit (nullptr);
    // Switched off before the check, so that nothing the test framework allocates can be counted.
    allocationCounting = false;
    EXPECT_EQ (allocationCount.load(), 0);
}

} // namespace
