// The engine against the literal model of Reference.h, on a table of scenes that between them reach every
// source, envelope, filter, control, LFO shape and the alien effect. Renders must agree within -80 dB RMS
// and 1e-3 peak, and the integer state (generator, voices) must agree exactly.
#include "Reference.h"
#include "BinaryData.h"
#include "Engine.h"
#include "EngineProbe.h"
#include "TestKits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace testkits;

namespace
{

// A note to strike. play() walks the hits with one index that only moves forward, so a scene must
// list them in ascending order of at.
struct Hit
{
    // Position in samples from the start of the render. A hit at or past the scene's length is not
    // played.
    int at;
    int note;
    float velocity;
};

// A control moved by the host in mid-render. It takes effect at the first block that starts at or
// after at, not at the exact sample: with the default blocks, which add up to 822 samples a round,
// a change at 3000 is sent at 3288. Changes must be in ascending order too.
struct Change
{
    int at;
    int pad;
    // Index into the pad's PadControls, one of the vk::control constants.
    int row;
    float value;
};

// Everything sent to an engine besides the kit and the notes. play() takes it by value and writes
// the scene's changes into its own copy, so both engines start from the same settings.
struct Inputs
{
    vk::PadControls controls[8]{};
    // Two slots for each pad. A target of 0 means the slot is unused; AnyBlockSizeRendersTheSame
    // relies on that to find the scenes with an LFO.
    vk::LfoSettings lfos[8][2]{};
    float kitAlien = 0;
    // The output number for each pad. A number past the kBuses rendered here is allowed: the
    // built-in groove sends pad 7 to output 5, and both engines must treat that alike.
    int outputs[8]{};
    double tempo = 120;
    double sampleRate = 48000;
};

// One row of the table. The rows are filled by position, so a scene that sets a later field has to
// spell out the ones before it, and a new field belongs at the end.
struct Scene
{
    // Also becomes the name of the test once the punctuation is replaced, so two names must differ
    // in more than punctuation.
    std::string name;
    // A maker rather than a kit: building the table builds no kits, and each test gets a fresh
    // one.
    std::function<Kit()> makeKit;
    // May be empty, which leaves the defaults; the tests check before calling it.
    std::function<void (Inputs&)> setup;
    std::vector<Hit> hits;
    int samples = 24000;
    // Block lengths, used in turn and repeated until the scene ends. The list must not be empty,
    // since its size is a divisor, and the lengths must be above zero or the render would not
    // advance.
    std::vector<int> blocks{ 64, 17, 128, 5, 96, 512 };
    std::vector<Change> changes{};
};

// What a failing scene prints as its parameter.
void PrintTo (const Scene& s, std::ostream* os) { *os << s.name; }

// Stereo buses given to render(), so a render has 2 * kBuses = 4 channels, and a difference on
// either bus counts.
constexpr int kBuses = 2;

// The generator's state, the integer state both engines must agree on.
uint32_t generatorOf (vk::Engine& e) { return vk::probe (e).rng; }
// The model shows its generator directly and the engine only through the probe; the pair of
// overloads lets play() use one name for both.
uint32_t generatorOf (ref::Engine& e) { return e.rng; }

// Runs a scene through either engine with the same calls in the same order, so a difference in the
// result comes from the engine and not from how it was driven. Returns the channels, and through
// the references the generator and the number of active voices after the last block.
template <class E>
std::vector<std::vector<float>> play (E& e, const Scene& s, const Kit& k, Inputs in, uint32_t& rngOut, int& activeOut)
{
    e.prepare (in.sampleRate);
    // Sends every setting again, not only the changed one. It captures in by reference, so a
    // change written there goes out with the next call.
    auto apply = [&]
    {
        for (int p = 0; p < 8; ++p)
        {
            e.setPadControls (p, in.controls[p]);
            e.setLfo (p, 0, in.lfos[p][0]);
            e.setLfo (p, 1, in.lfos[p][1]);
            e.setOutput (p, in.outputs[p]);
        }
        e.setKitAlien (in.kitAlien);
        e.setTempo (in.tempo);
    };
    apply();
    // The engine is given a pointer, so the caller's kit has to stay alive and in place until the
    // render ends.
    e.setKit (&k);
    std::vector<std::vector<float>> out (2 * kBuses, std::vector<float> ((size_t) s.samples, 0.0f));
    // Next hit, next change and number of blocks so far. None of them goes back; b is reduced
    // modulo the list only where it is used.
    size_t h = 0, c = 0, b = 0;
    int pos = 0;
    // Renders samples from..to of the scene into the matching part of each channel.
    auto renderSpan = [&] (int from, int to)
    {
        // A hit on the first sample of a block, or a second hit on the same sample, leaves nothing
        // to render before it.
        if (to <= from)
            return;
        float* ch[2 * kBuses];
        for (int i = 0; i < 2 * kBuses; ++i)
            ch[i] = out[(size_t) i].data() + from;
        e.render (ch, kBuses, to - from);
    };
    while (pos < s.samples)
    {
        bool changed = false;
        // Takes all changes that are due before the block is rendered, so several at once cost a
        // single apply().
        while (c < s.changes.size() && s.changes[c].at <= pos)
        {
            in.controls[s.changes[c].pad][s.changes[c].row] = s.changes[c].value;
            ++c;
            changed = true;
        }
        if (changed)
            apply();
        // The last block is cut to the scene's length, so the channels are filled exactly.
        const int end = std::min (s.samples, pos + s.blocks[b++ % s.blocks.size()]);
        int cur = pos;
        // Splits the block at each hit to start the note on its exact sample. In "late hits from
        // vary_time" the block 2776..3288 holds hits at 3000 and 3050 and becomes three renders:
        // 2776 to 3000, 3000 to 3050 and 3050 to 3288.
        while (h < s.hits.size() && s.hits[h].at < end)
        {
            // The max keeps time from running backwards: a hit listed out of order sounds late, at
            // the current position, rather than rendering over finished samples.
            renderSpan (cur, std::max (cur, s.hits[h].at));
            cur = std::max (cur, s.hits[h].at);
            e.noteOn (s.hits[h].note, s.hits[h].velocity);
            ++h;
        }
        renderSpan (cur, end);
        pos = end;
    }
    // Read only after the last sample, so one number covers every draw made during the scene: an
    // extra or missing draw anywhere leaves the generators apart.
    rngOut = generatorOf (e);
    activeOut = e.activeVoices();
    return out;
}

// The embedded kit is passed with its explicit size, so the parser does not depend on a
// terminating zero.
Kit builtInKit()
{
    auto r = vk::parseKit (std::string (BinaryData::hullbreach_json, (size_t) BinaryData::hullbreach_jsonSize));
    // kit is a member of the result, which a plain return would copy; hence the explicit move.
    return std::move (r.kit);
}

// Strikes all the given notes together on each of the 16 steps of a bar, with step in samples. Two
// bars of 3000 put the last hits at 31 * 3000 = 93000, inside a render of 96000. The hits come out
// in the ascending order play() needs.
std::vector<Hit> groove (int bars, int step, std::initializer_list<int> notes)
{
    std::vector<Hit> hits;
    int i = 0;
    // The velocities look irregular but are the same on every run. i * 7 % 10 goes 0, 7, 4, 1, 8,
    // 5, 2, 9, 6, 3 and repeats, giving 0.4, 0.82, 0.64, 0.46 and so on, never above 0.94. i runs
    // on across steps, so a note's velocity can change from step to step.
    for (int s = 0; s < bars * 16; ++s)
        for (int n : notes)
            hits.push_back ({ s * step, n, 0.4f + 0.6f * (float) ((i++ * 7) % 10) / 10.0f });
    return hits;
}

Inputs defaults() { return Inputs{}; }

// Target is the control's index plus one, because 0 marks an unused slot. The scenes below name
// the shapes they use: 0 sine, 1 triangle, 2 rise, 3 fall, 4 square and 5 random.
void lfo (Inputs& in, int pad, int slot, int target, int rate, int shape, float depth)
{
    in.lfos[pad][slot] = { target, rate, shape, depth };
}

// The table itself. Each scene aims at one path or one combination of paths, so that a failure's
// name already tells where to look. New scenes need sorted hits and must make some sound, or
// RendersLikeTheLiteralFormulas stops at its silence check.
std::vector<Scene> scenes()
{
    using namespace vk;
    std::vector<Scene> t;
    // Wraps a single layer in a one-pad kit on note 36. The inner lambda captures by value because
    // it is called long after l and edit have gone.
    auto one = [] (Layer l, std::function<void (Pad&)> edit = {})
    { return [=] { return kit ({ pad (36, { l }, edit) }); }; };
    const std::vector<Hit> single{ { 10, 36, 0.9f } };
    // The second hit comes 8990 samples, about 187 ms at 48 kHz, after the first and is softer, so
    // with the longer decays it arrives while the first layer's envelope is still running.
    const std::vector<Hit> twice{ { 10, 36, 0.9f }, { 9000, 36, 0.5f } };

    t.push_back ({ "sine steady", one (pitched (sourceSine, 220, 220, 0.05f, 0.3f)), {}, single });
    t.push_back (
        { "sine kick glide with drive",
          one (layer (sourceSine, [] (Layer& l)
                      { l.pitchStart = 170, l.pitchEnd = 46, l.pitchTime = 0.09f, l.decay = 0.5f, l.drive = 0.35f; })),
          {},
          twice });
    // Soft, middle and hard hits through every velocity amount, a filtered saw and a modal layer; the hard
    // hit pushes the drive past 1 and the soft one below 0.
    t.push_back ({ "velocity to pitch, decay, cutoff and drive",
                   []
                   {
                       Layer saw = layer (sourceSaw,
                                          [] (Layer& l)
                                          {
                                              l.pitchStart = 900, l.pitchEnd = 120, l.pitchTime = 0.05f,
                                              l.decay = 0.18f;
                                              l.filterType = filterLowPass, l.cutoff = 900, l.q = 2,
                                              l.filterStart = 4000, l.filterTime = 0.05f, l.drive = 0.6f;
                                              l.velPitch = 5, l.velDecay = 1.8f, l.velCutoff = 2.5f, l.velDrive = 0.7f;
                                          });
                       Layer bell = layer (sourceModal,
                                           [] (Layer& l)
                                           {
                                               // The chained assignment gives start and end the
                                               // same pitch, so the layer has no glide of its own.
                                               l.pitchStart = l.pitchEnd = 520, l.decay = 0.4f, l.modeCount = 2;
                                               // Only the second mode is written; the first stays
                                               // as layer() sets it up.
                                               l.modes[1] = { 2.76f, 0.3f, 0.6f };
                                               // Negative here and positive on the saw, so velocity
                                               // moves the pitch of the two layers in opposite
                                               // directions within one voice.
                                               l.velPitch = -3, l.velDecay = 0.5f;
                                           });
                       return kit ({ pad (36, { saw, bell }) });
                   },
                   {},
                   { { 10, 36, 1.0f / 127 }, { 7000, 36, 0.55f }, { 14000, 36, 1.0f } } });
    // Late hits across the odd block sizes, two of them within one block, on a pad whose LFO makes its
    // voices follow the controls.
    t.push_back (
        { "late hits from vary_time",
          []
          {
              return kit ({ pad (36, { pitched (sourceSaw, 300, 90, 0.04f, 0.12f) },
                                 [] (Pad& p) { p.varyTime = 40.0f, p.vary = 0.2f; }),
                            pad (38, { layer (sourceNoise, [] (Layer& l) { l.decay = 0.08f; }) }) });
          },
          [] (Inputs& in) {
              // The plus one turns a control's index into an LFO target.
              in.lfos[0][0] = { 1 + controlPan, 4, 0, 0.6f };
          },
          { { 10, 36, 0.9f }, { 12, 38, 0.7f }, { 3000, 36, 0.8f }, { 3050, 36, 0.6f }, { 9000, 36, 1.0f } } });
    t.push_back ({ "triangle glide", one (pitched (sourceTriangle, 280, 185, 0.03f, 0.14f)), {}, twice });
    t.push_back ({ "saw through sweeping low-pass",
                   one (layer (sourceSaw,
                               [] (Layer& l)
                               {
                                   l.pitchStart = 2600, l.pitchEnd = 90, l.pitchTime = 0.13f, l.decay = 0.22f;
                                   l.filterType = filterLowPass, l.cutoff = 1600, l.q = 4, l.filterStart = 9000,
                                   l.filterTime = 0.1f;
                               })),
                   {},
                   twice });
    t.push_back ({ "square with attack and hold",
                   one (layer (sourceSquare,
                               [] (Layer& l) {
                                   // At 48 kHz the attack lasts 480 samples and the hold 960, so
                                   // with the default blocks both stages run across several block
                                   // edges.
                                   l.pitchStart = 330, l.pitchEnd = 110, l.pitchTime = 0.2f, l.attack = 0.01f,
                                   l.hold = 0.02f, l.decay = 0.2f;
                               })),
                   {},
                   single });
    t.push_back ({ "white noise band-pass sweep",
                   one (layer (sourceNoise,
                               [] (Layer& l)
                               {
                                   l.decay = 0.24f, l.filterType = filterBandPass, l.cutoff = 3200, l.q = 0.9f;
                                   l.filterStart = 7000, l.filterTime = 0.08f, l.level = 1.2f, l.drive = 0.2f;
                               })),
                   {},
                   twice });
    t.push_back ({ "pink noise low-pass sweep",
                   one (layer (sourceNoise,
                               [] (Layer& l)
                               {
                                   // The decay of 0.9 s is the reason for the longer render of
                                   // 48000 samples, one second.
                                   l.noiseColor = noisePink, l.decay = 0.9f, l.filterType = filterLowPass,
                                   l.cutoff = 1200;
                                   l.filterStart = 6000, l.filterTime = 0.2f, l.level = 0.5f;
                               })),
                   {},
                   single,
                   48000 });
    // Sweeps slow enough for the cutoff to be interpolated between knots, at high resonance, falling and rising.
    t.push_back ({ "slow resonant sweeps",
                   []
                   {
                       return kit (
                           { pad (36, { layer (sourceSaw,
                                               [] (Layer& l)
                                               {
                                                   l.pitchStart = 220, l.pitchEnd = 55, l.pitchTime = 2, l.decay = 3;
                                                   // The sweep takes 10 s and the scene lasts one, so
                                                   // the cutoff is still on its way down when the
                                                   // render ends.
                                                   l.filterType = filterLowPass, l.cutoff = 400, l.q = 20,
                                                   l.filterStart = 7000, l.filterTime = 10;
                                               }),
                                        layer (sourceNoise,
                                               [] (Layer& l)
                                               {
                                                   l.decay = 3, l.filterType = filterBandPass, l.cutoff = 700, l.q = 12;
                                                   l.filterStart = 9000, l.filterTime = 1.5f, l.level = 0.5f;
                                               }),
                                        layer (sourceSquare,
                                               [] (Layer& l)
                                               {
                                                   l.pitchStart = l.pitchEnd = 330, l.decay = 3,
                                                   l.filterType = filterHighPass;
                                                   // Starts at 100 and ends at 5000, which makes this
                                                   // the rising sweep of the three.
                                                   l.cutoff = 5000, l.q = 6, l.filterStart = 100, l.filterTime = 3;
                                               }) }) });
                   },
                   {},
                   single,
                   48000 });
    t.push_back ({ "modal with a mode above the limit",
                   one (layer (sourceModal,
                               [] (Layer& l)
                               {
                                   l.pitchStart = l.pitchEnd = 310, l.decay = 1.2f, l.repeats = 3, l.interval = 0.06f;
                                   // The last mode is the one above the limit: 80 times the pitch
                                   // of 310 is 24800 Hz, over half of the 48000 Hz sample rate.
                                   // The next highest, 8.93 * 310 = 2768 Hz, is well inside.
                                   const Mode m[] = { { 1, 1.1f, 1 },
                                                      { 2.76f, 0.8f, 0.7f },
                                                      { 5.4f, 0.5f, 0.5f },
                                                      { 8.93f, 0.35f, 0.35f },
                                                      { 80, 0.2f, 0.25f } };
                                   // Has to match the number of rows copied from m.
                                   l.modeCount = 5;
                                   std::copy (std::begin (m), std::end (m), l.modes);
                               })),
                   {},
                   single,
                   48000 });
    t.push_back ({ "modal glide",
                   one (layer (sourceModal,
                               [] (Layer& l)
                               {
                                   l.pitchStart = 400, l.pitchEnd = 236, l.pitchTime = 0.1f, l.decay = 0.5f,
                                   l.modeCount = 3;
                                   l.modes[1] = { 1.59f, 0.25f, 0.5f }, l.modes[2] = { 2.14f, 0.15f, 0.3f };
                               })),
                   {},
                   single });
    t.push_back ({ "fm through high-pass",
                   one (layer (sourceFm,
                               [] (Layer& l)
                               {
                                   l.pitchStart = l.pitchEnd = 3200, l.fmRatio = 1.41f, l.fmIndex = 6,
                                   l.fmIndexDecay = 0.4f;
                                   l.decay = 0.45f, l.filterType = filterHighPass, l.cutoff = 6500, l.q = 0.8f;
                               })),
                   {},
                   twice });
    t.push_back ({ "fm glide",
                   one (layer (sourceFm,
                               [] (Layer& l)
                               {
                                   l.pitchStart = 900, l.pitchEnd = 120, l.pitchTime = 0.2f, l.fmRatio = 2.5f,
                                   l.fmIndex = 12;
                                   l.fmIndexDecay = 0.2f, l.decay = 0.4f;
                               })),
                   {},
                   single });
    t.push_back ({ "clap repeats",
                   one (layer (sourceNoise,
                               [] (Layer& l)
                               {
                                   // The onsets are 0.011 s apart, 528 samples, while the decay is
                                   // 0.18 s, so each burst starts before the last has faded.
                                   l.decay = 0.18f, l.repeats = 4, l.interval = 0.011f, l.filterType = filterBandPass;
                                   l.cutoff = 1400, l.q = 1.4f, l.level = 1.6f;
                               })),
                   {},
                   twice });
    // The opposite of the clap: a decay of 0.002 s is 96 samples and the interval is 1440, so the
    // sound falls away long before the next onset. An engine that drops a layer once it is quiet
    // must still bring it back for the remaining repeats.
    t.push_back (
        { "short repeats die between onsets",
          one (layer (sourceSine, [] (Layer& l)
                      { l.pitchStart = l.pitchEnd = 500, l.decay = 0.002f, l.repeats = 5, l.interval = 0.03f; })),
          {},
          single,
          12000 });
    // The first noise layer fades within 0.01 s while the second goes on for 0.3 s. Whether a
    // finished layer still draws noise alters the other layer's samples and the generator's final
    // state, so both engines have to stop at the same point.
    t.push_back ({ "two noise layers, one dying early",
                   []
                   {
                       return kit (
                           { pad (36, { layer (sourceNoise, [] (Layer& l) { l.decay = 0.01f; }),
                                        pitched (sourceSine, 300, 300, 0.05f, 0.1f),
                                        layer (sourceNoise, [] (Layer& l)
                                               { l.noiseColor = noisePink, l.decay = 0.3f, l.attack = 0.02f; }) }) });
                   },
                   {},
                   twice });
    t.push_back ({ "layer delay",
                   []
                   {
                       return kit ({ pad (36, { pitched (sourceSine, 200, 60, 0.05f, 0.2f),
                                                layer (sourceNoise,
                                                       [] (Layer& l) {
                                                           // The noise begins 4800 samples after the hit, many
                                                           // blocks into the voice's life.
                                                           l.delay = 0.1f, l.decay = 0.05f,
                                                           l.filterType = filterHighPass, l.cutoff = 2500;
                                                       }) }) });
                   },
                   {},
                   twice });

    // Returns a kit maker for the sample scenes. The filter is added only when both stereo and
    // filtered are set, so a mono kit has none even though filtered defaults to true.
    auto sampleKit = [] (bool stereo, bool hasAmp, float rate, bool filtered = true, float delay = 0.0f)
    {
        // By value, since the maker outlives this call's arguments.
        return [=]
        {
            Kit k = kit ({});
            auto a = makeSample (rate, 0.3f, stereo);
            auto b = makeSample (rate, 0.2f, stereo);
            // Two entries share the value 0.5 and one has 1.0; scenes that hit at 0.5 more than
            // once and then at 0.9 are there to reach both values.
            Layer l = sampleLayer (k, { { a, 0.5f }, { b, 0.5f }, { a, 1.0f } }, hasAmp, 0.15f);
            if (stereo && filtered)
                l.filterType = filterLowPass, l.cutoff = 3000, l.q = 1.5f;
            l.delay = delay;
            // Starting from an empty kit, this fills pad 0 and makes the count 1. The scenes that
            // edit k.pads[0] afterwards depend on it.
            k.pads[k.padCount++] = pad (36, { l });
            return k;
        };
    };
    // A 44.1 kHz file in a 48 kHz render advances 44100 / 48000 = 0.91875 frames per sample, so
    // reads fall between frames.
    t.push_back ({ "mono sample at 44.1 kHz, no envelope",
                   sampleKit (false, false, 44100),
                   {},
                   { { 10, 36, 0.5f }, { 6000, 36, 0.5f }, { 12000, 36, 0.9f } } });
    t.push_back ({ "mono sample fading with DECAY below 1",
                   sampleKit (false, false, 44100),
                   [] (Inputs& in) { in.controls[0][vk::controlDecay] = 0.5f; },
                   { { 10, 36, 0.5f } } });
    // The hits at 9000 and 9001 are one sample apart, so the second arrives when the voice before
    // it has barely begun.
    t.push_back ({ "stereo sample straight to the bus, choked",
                   [=]
                   {
                       // The first call makes the maker and the second runs it, which gives a kit
                       // that can still be edited before it is returned.
                       Kit k = sampleKit (true, false, 44100, false)();
                       k.pads[0].choke = 2;
                       return k;
                   },
                   {},
                   { { 10, 36, 0.5f }, { 9000, 36, 0.9f }, { 9001, 36, 0.9f } } });
    // The delay of 0.013 s is exactly 624 samples at 48 kHz.
    t.push_back ({ "delayed stereo sample with envelope, tuned",
                   sampleKit (true, true, 44100, false, 0.013f),
                   [] (Inputs& in) { in.controls[0][vk::controlTune] = -3, in.controls[0][vk::controlPan] = 0.4f; },
                   { { 10, 36, 0.5f } } });
    t.push_back ({ "stereo sample through every voice effect",
                   sampleKit (true, true, 48000, false),
                   [] (Inputs& in)
                   {
                       lfo (in, 0, 0, 4, 2, 1, 0.7f);
                       in.controls[0][vk::controlDrive] = 0.4f, in.controls[0][vk::controlCrush] = 0.2f,
                       in.controls[0][vk::controlAlien] = 0.5f;
                   },
                   { { 10, 36, 0.8f }, { 7000, 36, 0.6f } } });
    t.push_back ({ "stereo sample with envelope and filter, tuned",
                   sampleKit (true, true, 48000),
                   [] (Inputs& in) { in.controls[0][vk::controlTune] = 5; },
                   { { 10, 36, 0.5f }, { 8000, 36, 0.5f } } });
    // At the engine's own rate and untuned, a file is read one whole frame per sample.
    t.push_back ({ "mono sample at its own rate, straight to the bus",
                   sampleKit (false, false, 48000),
                   [] (Inputs& in) { in.controls[0][vk::controlPan] = -0.3f; },
                   { { 10, 36, 0.5f }, { 6000, 36, 0.9f }, { 14000, 36, 0.7f } } });
    // Here 0.0027 s comes to 129.6 samples, so the onset does not fall on a whole sample and both
    // engines must round it the same way.
    t.push_back ({ "delayed stereo sample at its own rate with envelope, choked",
                   [=]
                   {
                       Kit k = sampleKit (true, true, 48000, false, 0.0027f)();
                       k.pads[0].choke = 1;
                       return k;
                   },
                   {},
                   { { 10, 36, 0.8f }, { 5003, 36, 0.6f } } });
    // A second layer next to the sample, so the voice has to mix a stereo source with a mono one.
    t.push_back ({ "stereo sample at its own rate beside a sine, filtered",
                   [=]
                   {
                       Kit k = sampleKit (true, true, 48000)();
                       k.pads[0].layers[k.pads[0].layerCount++] = pitched (sourceSine, 200, 60, 0.05f, 0.2f);
                       return k;
                   },
                   {},
                   { { 10, 36, 0.7f }, { 9000, 36, 0.5f } } });

    // The common voice for the control, LFO and alien scenes: two pitched layers and filtered
    // noise, with a pan of its own. Because of the noise, any scene that hits it more than once is
    // skipped by AnyBlockSizeRendersTheSame.
    auto threeLayers = []
    {
        return kit ({ pad (
            36,
            { pitched (sourceSine, 170, 46, 0.09f, 0.5f), pitched (sourceTriangle, 600, 300, 0.05f, 0.2f),
              layer (sourceNoise, [] (Layer& l) { l.decay = 0.1f, l.filterType = filterHighPass, l.cutoff = 3000; }) },
            [] (Pad& p) { p.vary = 0.5f, p.pan = 0.2f; }) });
    };
    t.push_back ({ "controls: tune, decay, sweep 0, body, pan, level", threeLayers,
                   [] (Inputs& in)
                   {
                       // A reference, so the assignments reach the Inputs that will be sent.
                       auto& c = in.controls[0];
                       c[vk::controlTune] = -7, c[vk::controlDecay] = 1.5f, c[vk::controlSweep] = 0,
                       c[vk::controlBody] = 0.6f, c[vk::controlPan] = 0.7f, c[vk::controlLevel] = 1.5f;
                   },
                   twice });
    t.push_back ({ "controls: sweep 2, body below 0, hard left", threeLayers,
                   [] (Inputs& in)
                   {
                       auto& c = in.controls[0];
                       c[vk::controlSweep] = 2, c[vk::controlBody] = -0.5f, c[vk::controlPan] = -1.5f,
                       c[vk::controlDecay] = 0.3f;
                   },
                   twice });
    // The sign of the tone control picks the filter: below 0 low-pass here, above 0 high-pass in
    // the next scene.
    t.push_back ({ "tone low-pass", threeLayers, [] (Inputs& in) { in.controls[0][vk::controlTone] = -0.6f; }, twice });
    t.push_back ({ "tone high-pass", threeLayers, [] (Inputs& in) { in.controls[0][vk::controlTone] = 0.7f; }, twice });
    t.push_back ({ "drive", threeLayers, [] (Inputs& in) { in.controls[0][vk::controlDrive] = 0.6f; }, twice });
    // The quantiser is a staircase: where the float and double paths straddle a step the outputs differ by
    // a whole step, so crush is compared at full strength (steps far above any rounding) and at a fine
    // setting whose step is below the peak tolerance.
    t.push_back ({ "crush full", threeLayers, [] (Inputs& in) { in.controls[0][vk::controlCrush] = 1; }, twice });
    t.push_back ({ "crush fine", threeLayers, [] (Inputs& in) { in.controls[0][vk::controlCrush] = 0.25f; }, twice });

    // LFOs: every shape, on live and note-on targets.
    t.push_back ({ "lfo sine on tune", threeLayers, [] (Inputs& in) { lfo (in, 0, 0, 1, 2, 0, 0.4f); }, twice, 30000 });
    // A tune LFO changes the pitch every 32 samples inside the chunks the layers run in.
    t.push_back ({ "lfo square on tune over modal repeats and a glide",
                   []
                   {
                       Layer modal = layer (sourceModal,
                                            [] (Layer& l)
                                            {
                                                l.pitchStart = l.pitchEnd = 310, l.decay = 0.8f, l.repeats = 3;
                                                l.interval = 0.05f, l.modeCount = 3;
                                                l.modes[1] = { 2.76f, 0.6f, 0.7f }, l.modes[2] = { 5.4f, 0.4f, 0.5f };
                                            });
                       return kit ({ pad (36, { modal, pitched (sourceSaw, 900, 120, 0.1f, 0.3f),
                                                pitched (sourceFm, 500, 500, 0.1f, 0.3f) }) });
                   },
                   [] (Inputs& in) { lfo (in, 0, 0, 1, 0, 4, 0.6f); },
                   twice,
                   30000,
                   { 100, 37, 256, 5 } });
    // Both hits fall in the first block of 2048, which play() renders as 10, 290 and 1748 samples.
    // The last span holds 54 LFO steps of 32 samples and a remainder of 20, with two voices
    // sounding.
    t.push_back ({ "lfo on tune, two hits of one pad, long blocks",
                   threeLayers,
                   [] (Inputs& in) { lfo (in, 0, 0, 1, 0, 1, 0.5f); },
                   { { 10, 36, 0.9f }, { 300, 36, 0.7f } },
                   24000,
                   { 2048, 1500, 37 } });
    t.push_back ({ "lfo sine on tune over a sample", sampleKit (false, false, 44100, false),
                   [] (Inputs& in) { lfo (in, 0, 0, 1, 0, 0, 0.5f); }, twice });
    // Uses the second slot and leaves the first empty, so the slots must work independently of
    // each other.
    t.push_back ({ "lfo tri on tone (live tone filters)", threeLayers,
                   [] (Inputs& in) { lfo (in, 0, 1, 4, 0, 1, 0.8f); }, twice, 30000 });
    t.push_back ({ "lfo rise on drive, fall on pan", threeLayers,
                   [] (Inputs& in)
                   {
                       lfo (in, 0, 0, 6, 1, 2, 0.7f);
                       lfo (in, 0, 1, 8, 3, 3, -0.9f);
                   },
                   twice, 30000 });
    // Crush moved every 32 samples: its hold changes from span to span, and the square switches it off and
    // on within a chunk, with the alien effect beside it.
    t.push_back (
        { "lfo sine on crush", threeLayers, [] (Inputs& in) { lfo (in, 0, 0, 7, 0, 0, 0.8f); }, twice, 30000 });
    t.push_back ({ "lfo square on crush, alien and a tune lfo", threeLayers,
                   [] (Inputs& in)
                   {
                       in.controls[0][vk::controlAlien] = 0.9f;
                       lfo (in, 0, 0, 7, 0, 4, 0.5f);
                       lfo (in, 0, 1, 1, 2, 0, 0.3f);
                   },
                   twice, 30000 });
    t.push_back ({ "lfo square on level, random on tune", threeLayers,
                   [] (Inputs& in)
                   {
                       lfo (in, 0, 0, 9, 0, 4, 0.5f);
                       lfo (in, 0, 1, 1, 0, 5, 0.3f);
                   },
                   twice, 30000 });
    // The only scene that leaves the default tempo of 120; the others would not notice a tempo
    // that is ignored.
    t.push_back ({ "lfo random on tone, fast tempo", threeLayers,
                   [] (Inputs& in)
                   {
                       lfo (in, 0, 0, 4, 0, 5, 1.0f);
                       in.tempo = 174;
                   },
                   twice, 30000 });
    // Three hits at different times meet the LFOs at different points of their cycle, so each
    // voice starts with its own values.
    t.push_back ({ "lfo on decay, sweep and body act at note-on",
                   threeLayers,
                   [] (Inputs& in)
                   {
                       lfo (in, 0, 0, 2, 4, 0, 0.5f);
                       lfo (in, 0, 1, 5, 2, 1, -0.8f);
                       in.controls[0][vk::controlSweep] = 1.5f;
                   },
                   { { 10, 36, 0.9f }, { 5000, 36, 0.6f }, { 13000, 36, 0.8f } } });
    // The default blocks are repeated only because changes comes after them in Scene. With these
    // blocks the two changes take effect at 3288 and 6064.
    t.push_back ({ "host change reaches an lfo voice",
                   threeLayers,
                   [] (Inputs& in) { lfo (in, 0, 0, 8, 4, 0, 0.2f); },
                   single,
                   20000,
                   { 64, 17, 128, 5, 96, 512 },
                   { { 3000, 0, vk::controlTone, -0.8f }, { 6000, 0, vk::controlLevel, 0.4f } } });

    // Alien: full, partial (no ring), kit-wide, and moved by an LFO.
    t.push_back (
        { "alien full", threeLayers, [] (Inputs& in) { in.controls[0][vk::controlAlien] = 1; }, twice, 36000 });
    t.push_back (
        { "alien partial", threeLayers, [] (Inputs& in) { in.controls[0][vk::controlAlien] = 0.35f; }, twice, 36000 });
    // Sets the kit's alien amount and the pad's at once, so how the two are combined is compared
    // as well.
    t.push_back ({ "alien kit-wide with drive", threeLayers,
                   [] (Inputs& in)
                   {
                       in.kitAlien = 0.7f;
                       in.controls[0][vk::controlAlien] = 0.2f;
                       in.controls[0][vk::controlDrive] = 0.3f;
                   },
                   twice, 36000 });
    t.push_back ({ "alien moved by an lfo, tune lfo too", threeLayers,
                   [] (Inputs& in)
                   {
                       lfo (in, 0, 0, 10, 2, 0, 0.9f);
                       lfo (in, 0, 1, 1, 4, 1, 0.2f);
                   },
                   twice, 36000 });
    // High tuning on a kit whose comb is among the fastest shortens the delays to a few samples (line B
    // down to its floor of 2), with a tune LFO moving them every 32 samples.
    t.push_back ({ "alien with the shortest comb delays",
                   [threeLayers]
                   {
                       Kit k = threeLayers();
                       // The comb's delays depend on the kit's id, so this string is part of the
                       // test: another id would give other delays and might no longer reach the
                       // floor.
                       k.id = "short-combs-19";
                       return k;
                   },
                   [] (Inputs& in)
                   {
                       in.controls[0][vk::controlAlien] = 1;
                       in.controls[0][vk::controlTune] = 44;
                       lfo (in, 0, 0, 1, 0, 0, 0.4f);
                   },
                   twice, 36000 });
    t.push_back ({ "alien on a stereo sample",
                   sampleKit (true, true, 48000),
                   [] (Inputs& in) { in.controls[0][vk::controlAlien] = 0.8f; },
                   { { 10, 36, 0.5f } },
                   30000 });

    // Whole kits: choke, stealing, buses, fallback notes.
    t.push_back ({ "built-in kit groove", builtInKit, [] (Inputs& in) { in.outputs[3] = 1, in.outputs[7] = 5; },
                   groove (2, 3000, { 36, 38, 39, 42, 46, 45, 37, 49 }), 96000 });
    // Spreads the settings over the pads so that each has a different mix of effects, all sounding
    // together.
    t.push_back ({ "built-in kit, everything on", builtInKit,
                   [] (Inputs& in)
                   {
                       for (int p = 0; p < 8; ++p)
                       {
                           // Runs from 0 on pad 0 to 1.05 on pad 7, slightly past full.
                           in.controls[p][vk::controlAlien] = 0.15f * p;
                           // Runs from -0.5 to 0.48, so the kit has low-pass and high-pass tones
                           // at once.
                           in.controls[p][vk::controlTone] = -0.5f + 0.14f * p;
                           in.controls[p][vk::controlDrive] = 0.1f * p;
                           // Targets 1 to 8 and rates 0 to 7, one of each per pad. The modulo
                           // keeps the shape within 0 to 5, so pads 6 and 7 use shapes 0 and 1
                           // again.
                           lfo (in, p, 0, 1 + p, p, p % 6, 0.3f);
                       }
                       in.kitAlien = 0.1f;
                   },
                   groove (1, 2500, { 36, 38, 42, 46, 45, 37, 49, 39 }), 48000 });
    // 32 notes within 6000 samples, an eighth of a second, to use up the voices. Which voice gives
    // way shows in the audio and in the count of active voices.
    t.push_back ({ "voice stealing", builtInKit, {}, groove (1, 400, { 49, 45 }), 24000, { 256 } });
    // Pairs of hits on the same sample, at 10, 500 and 1200, start in the order listed, with no
    // samples rendered between them.
    t.push_back ({ "fallback notes and duplicates",
                   builtInKit,
                   {},
                   { { 10, 35, 0.8f },
                     { 10, 36, 0.5f },
                     { 500, 44, 0.7f },
                     { 500, 42, 0.7f },
                     { 900, 60, 1.0f },
                     { 1200, 81, 0.6f },
                     { 1200, 46, 0.9f } } });
    return t;
}

// Holds no state; all a test needs comes from its Scene.
class ReferenceTest : public ::testing::TestWithParam<Scene>
{
};

TEST_P (ReferenceTest, RendersLikeTheLiteralFormulas)
{
    const Scene& s = GetParam();
    // Declared before the engines and so destroyed after them, as they are given a pointer to it.
    const Kit k = s.makeKit();
    Inputs in = defaults();
    // Calling an empty std::function would throw.
    if (s.setup)
        s.setup (in);

    auto engine = std::make_unique<vk::Engine>();
    auto model = std::make_unique<ref::Engine>();
    uint32_t rngEngine = 0, rngModel = 0;
    int activeEngine = 0, activeModel = 0;
    const auto got = play (*engine, s, k, in, rngEngine, activeEngine);
    const auto want = play (*model, s, k, in, rngModel, activeModel);

    // EXPECT rather than ASSERT, so a failing scene also reports how far apart the audio is.
    EXPECT_EQ (rngEngine, rngModel) << "the generator took a different path";
    EXPECT_EQ (activeEngine, activeModel);
    // Signal and error are summed over all four channels, so a quiet channel is judged against the
    // whole scene; the peak catches a short click that the average would hide.
    double signal = 0, error = 0, peak = 0;
    int worstAt = -1, worstChannel = -1;
    for (size_t c = 0; c < got.size(); ++c)
        for (size_t i = 0; i < got[c].size(); ++i)
        {
            // Subtracted in double, so the comparison adds no float rounding of its own.
            const double d = (double) got[c][i] - want[c][i];
            signal += (double) want[c][i] * want[c][i];
            error += d * d;
            if (std::abs (d) > peak)
                peak = std::abs (d), worstAt = (int) i, worstChannel = (int) c;
        }
    // Two silent renders would agree perfectly and prove nothing. Stopping here also keeps the
    // division below away from zero.
    ASSERT_GT (signal, 1e-6) << "the scene is silent";
    // A ratio of squared sums, hence 10 and not 20: -80 dB means error / signal below 1e-8, an RMS
    // error of one part in 10000. The tiny term gives identical renders -300 dB instead of minus
    // infinity.
    const double db = 10 * std::log10 (error / signal + 1e-30);
    // Written to the test report on a pass as well, so a slow loss of accuracy can be seen before
    // it reaches the limit.
    RecordProperty ("errorDb", std::to_string (db));
    RecordProperty ("peakError", std::to_string (peak));
    EXPECT_LT (db, -80.0) << "relative RMS error";
    // The message is built only on failure, when the peak is at least 1e-3 and the worst position
    // has therefore been set; the initial -1 is never used as an index.
    EXPECT_LT (peak, 1e-3) << "worst at sample " << worstAt << " of channel " << worstChannel << ": engine "
                           << got[(size_t) worstChannel][(size_t) worstAt] << ", formulas "
                           << want[(size_t) worstChannel][(size_t) worstAt];
}

// The same scene in blocks of 512, 64, 16 and an uneven mix: a voice's chunks start wherever a block
// does, so anything a chunk sets up from where it starts rather than from the voice shows here. Left out
// are the scenes whose sound depends on the blocks by design: an LFO's 32-sample steps and a host's
// changes count from the start of a block, and the noise of two hits is drawn voice after voice per
// block.
TEST_P (ReferenceTest, AnyBlockSizeRendersTheSame)
{
    const Scene& base = GetParam();
    const Kit k = base.makeKit();
    Inputs in = defaults();
    if (base.setup)
        base.setup (in);
    // Collects the reasons to leave the scene out: changes, an LFO in any slot, or noise with more
    // than one hit. A new feature that counts from the start of a block needs its own test here.
    bool byBlock = !base.changes.empty();
    for (int p = 0; p < 8; ++p)
        byBlock |= in.lfos[p][0].target != 0 || in.lfos[p][1].target != 0;
    // A single hit on a noise layer stays in, since then only one voice draws.
    for (int p = 0; p < k.padCount; ++p)
        for (int j = 0; j < k.pads[p].layerCount; ++j)
            byBlock |= k.pads[p].layers[j].source == vk::sourceNoise && base.hits.size() > 1;
    if (byBlock)
        GTEST_SKIP() << "the sound depends on the blocks";
    std::vector<std::vector<float>> reference;
    uint32_t rngReference = 0;
    // The first entry sets the reference and the rest are compared with it. The last has blocks of
    // a single sample and lengths that are not multiples of 16 or 32.
    for (const std::vector<int>& blocks : std::vector<std::vector<int>>{ { 512 }, { 64 }, { 16 }, { 7, 100, 33, 1 } })
    {
        // The parameter is const and shared, so the block list is replaced in a copy.
        Scene s = base;
        s.blocks = blocks;
        // A new engine for each pass, so no voice or generator state carries over from the
        // previous blocks.
        auto engine = std::make_unique<vk::Engine>();
        uint32_t rng = 0;
        int active = 0;
        const auto got = play (*engine, s, k, in, rng, active);
        if (reference.empty())
        {
            reference = got;
            rngReference = rng;
            continue;
        }
        EXPECT_EQ (rng, rngReference) << "blocks of " << blocks[0] << ": the generator took a different path";
        double peak = 0;
        int worstAt = -1;
        for (size_t c = 0; c < got.size(); ++c)
            for (size_t i = 0; i < got[c].size(); ++i)
                if (const double d = std::abs ((double) got[c][i] - reference[c][i]); d > peak)
                    peak = d, worstAt = (int) i;
        // A hundred times tighter than the limit against the model: this is the same engine with
        // the same arithmetic, so only tiny rounding differences are accepted.
        EXPECT_LT (peak, 1e-5) << "blocks of " << blocks[0] << ", worst at sample " << worstAt;
    }
}

// Runs both tests on each scene and names them after it.
INSTANTIATE_TEST_SUITE_P (Scenes, ReferenceTest, ::testing::ValuesIn (scenes()),
                          [] (const auto& info)
                          {
                              std::string n;
                              // GoogleTest accepts only letters, digits and underscores in a
                              // parameter name, so "sine steady" becomes sine_steady. The cast is
                              // needed because std::isalnum is undefined for negative char values.
                              for (char c : info.param.name)
                                  n += std::isalnum ((unsigned char) c) ? c : '_';
                              return n;
                          });

} // namespace
