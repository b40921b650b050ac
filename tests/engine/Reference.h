// A slow, literal model of the engine, written straight from the formulas: one sample at a time, every
// exponential, sine, tangent and tanh evaluated in double precision. The voice fields that the model keeps
// as floats (rates, gains, pans, times, crush counter, smoothed values) are floats here too; the signal path
// is double throughout. It shares only the kit types and the control tables with the engine.
#pragma once

#include "Controls.h"
#include "Engine.h"
#include "Kit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ref
{

using vk::Kit;
using vk::Layer;
using vk::PadControls;
using vk::Sample;

constexpr double kPi = 3.14159265358979323846;
// Natural log of 0.001. An envelope exp(kLn001 * t / decay) is down to a thousandth, or -60 dB, at
// t = decay, so the decay times used with it are -60 dB times and not time constants.
constexpr double kLn001 = -6.9077554;

// General MIDI percussion notes and the notes whose pads stand in for them, in order.
inline constexpr int kFallbacks[47][8] = {
    { 35, 36 },
    { 36, 35 },
    { 37, 39, 38, 40 },
    { 38, 40, 39, 37 },
    { 39, 38, 40, 37 },
    { 40, 38, 39, 37 },
    { 41, 43, 45, 47, 48, 50 },
    { 42, 44, 46 },
    { 43, 41, 45, 47, 48, 50 },
    { 44, 42, 46 },
    { 45, 47, 43, 48, 41, 50 },
    { 46, 44, 42 },
    { 47, 45, 48, 43, 50, 41 },
    { 48, 47, 50, 45, 43, 41 },
    { 49, 57, 55, 52, 51, 59 },
    { 50, 48, 47, 45, 43, 41 },
    { 51, 59, 53, 49, 57 },
    { 52, 57, 49, 55, 51 },
    { 53, 51, 59, 56, 49 },
    { 54, 42, 44, 46 },
    { 55, 49, 57, 52, 51 },
    { 56, 53, 37, 51, 39 },
    { 57, 49, 55, 52, 51, 59 },
    { 58, 39, 37, 38 },
    { 59, 51, 53, 49, 57 },
    { 60, 50, 48, 47, 45 },
    { 61, 47, 48, 45 },
    { 62, 50, 48, 47, 45 },
    { 63, 48, 50, 47, 45 },
    { 64, 45, 47, 43, 41 },
    { 65, 50, 48, 47, 45 },
    { 66, 47, 48, 45 },
    { 67, 56, 53, 51 },
    { 68, 56, 53, 51 },
    { 69, 42, 44, 46 },
    { 70, 42, 44, 46 },
    { 71, 46, 42 },
    { 72, 46, 42 },
    { 73, 42, 44 },
    { 74, 46, 42 },
    { 75, 37, 39, 38 },
    { 76, 37, 39, 38 },
    { 77, 37, 39, 38 },
    { 78, 42, 44 },
    { 79, 46, 42 },
    { 80, 42, 53, 51 },
    { 81, 46, 53, 51 },
};

// Running state of one layer of one voice. The phases count cycles from 0 to 1, not radians, and
// readPos counts frames of the sample file. s1 and s2 are the filter memories, one per channel, so
// left and right must not share an entry.
struct LayerState
{
    double phase = 0, fmPhase = 0, modePhase[8]{}, readPos = 0;
    double s1[2]{}, s2[2]{};
    double b0 = 0, b1 = 0, b2 = 0;
};

// Everything one hit needs until it ends. start assigns a fresh Voice{} over the slot, so the
// default values here are the state at note start, and a new field needs a default that is right
// for a new note.
struct Voice
{
    bool active = false;
    int pad = -1, note = -1;
    float velocity = 0;
    // Rises with each started voice, so the lowest serial is the oldest voice, the one start takes
    // when no slot is free.
    int64_t serial = 0;
    // Seconds rendered so far. Exactly 0 means the voice has been started but has not produced a
    // sample yet, which start uses to spot notes struck at the same moment.
    double age = 0;
    // Each value has a target that setControls writes. span moves the value towards it only when
    // liveControls is set; otherwise it stays where start put it.
    float amp = 1, ampTarget = 1, panL = 1, panLTarget = 1, panR = 1, panRTarget = 1, chokeGain = 1;
    bool choked = false;
    // rateTarget is used directly as the playback rate, without smoothing. rateAtStart keeps its
    // first value so that a tune LFO cannot bend the fade of a shortened sample.
    float rateTarget = 1, rateAtStart = 1, detune = 0, gain = 1, decayScale = 1, sweepScale = 1, length = 0;
    float padPan = 0;
    bool toneLive = false, liveControls = false, alienOn = false, stereo = false;
    // tone
    int toneMode = 0;
    float toneG = 0, lowG = 0, lowGTarget = 0, highG = 0, highGTarget = 0;
    double tone[2][2][2]{}; // [filter][channel][s1, s2]
    float drive = 0;
    float crushHold = 1, crushStep = 0, crushCounter = 0;
    double crushHeld[2]{};
    // alien
    float shiftFactor = 1, w = 0, shiftFreq = 0, feedback = 0.3f, delayA = 2, delayB = 2, ring = 0, ringFreq = 0;
    double ap[2][2][4][4]{}; // [channel][chain][section][x1, x2, y1, y2]
    double prevI[2]{}, env[2]{};
    // Two channels of two delay lines with 2048 entries each, found at ch * 4096 + line * 2048.
    // The sizes are repeated as plain numbers in alien, in span and in the delay clamps, so they
    // must change together.
    std::vector<double> lines = std::vector<double> (8192, 0.0); // [channel][line A, B][2048]
    int write = 0;
    double shiftPhase = 0, ringPhase = 0;
    // layers
    float weights[4]{ 1, 1, 1, 1 };
    // Plain pointers to samples the kit owns, which is why setKit stops voices that hold one.
    const Sample* samples[4]{};
    int layerCount = 0;
    // Copies of the pad's layers. start bends them by velocity for this hit, leaving the kit
    // itself unchanged.
    Layer layers[4]{};
    LayerState st[4]{};
};

// Plays the pads of a Kit. noteOn either queues a hit or passes it to start, which fills a Voice
// with the values fixed for that note. render cuts the block at the due times of queued hits and
// span mixes the voices, taking each through its layers, alien, tone, drive, crush, choke, level
// and pan. Call prepare and setKit before playing. Beat, clock and the random state carry over
// from block to block, so the order of calls affects the result.
class Engine
{
public:
    // The inputs as the engine under test takes them.
    void setOutput (int pad, int bus) { outputs[pad] = bus; }
    void setPadControls (int pad, const PadControls& values) { controls[pad] = values; }
    void setLfo (int pad, int which, const vk::LfoSettings& lfo) { lfos[pad][which] = lfo; }
    void setKitAlien (float amount) { kitAlien = amount; }
    void setTempo (double bpm) { tempo = bpm; }

    int outputs[8]{};
    PadControls controls[8]{};
    float kitAlien = 0;
    vk::LfoSettings lfos[8][2]{};
    // Level per pad: start raises it to the hit's velocity if that is higher, and span lets it
    // fall.
    float padLevels[8]{};
    double sampleRate = 48000;
    float envRelease = (float) std::exp (-1.0 / (0.3 * 48000.0));
    double beat = 0, tempo = 120;
    const Kit* kit = nullptr;
    int noteToPad[128]{};
    float padTails[8]{};
    int lastFile[8][4]{};
    Voice voices[24];
    vk::AlienTraits traits[8]{};
    int64_t voiceCounter = 0;
    // State shared by note variation, file choice and noise. A draw added, dropped or moved
    // changes every later random value. It must not become zero, since step maps zero to zero.
    uint32_t rng = 0x9e3779b9u;

    // Stops the voices and empties the queue before clock returns to 0, because due times are
    // counted on that clock. The beat, the random state and the voice counter keep their values.
    void prepare (double rate)
    {
        sampleRate = rate;
        envRelease = (float) std::exp (-1.0 / (rate * 0.3));
        late.clear();
        clock = 0;
        for (auto& v : voices)
            v.active = false;
        for (auto& l : padLevels)
            l = 0;
    }

    int activeVoices() const
    {
        int n = 0;
        for (auto& v : voices)
            n += v.active;
        return n;
    }

    // One round of a 32-bit xorshift. It changes the caller's state and returns the new value.
    static uint32_t step (uint32_t& s)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    // Uses the upper 24 bits, so the result lies in [0, 1): the largest is 16777215 / 16777216 and
    // 1 itself is not reached.
    static double unit (uint32_t s) { return (s >> 8) * std::ldexp (1.0, -24); }
    double draw() { return unit (step (rng)); }

    static double notAlien (float v) { return v < 0 ? 1.0 : 1.0 - std::min (1.0, (double) v); }
    // Combines the pad and kit amounts as 1 - (1 - a)(1 - b), so either can raise the result and
    // neither takes it past 1. Two amounts of 0.5 give 0.75.
    double alienW (float padAlien) const { return 1.0 - notAlien (padAlien) * notAlien (kitAlien); }
    // Looks at the target alone, so an LFO with zero depth still counts as on.
    bool lfoOn (int pad, int target) const { return lfos[pad][0].target == target || lfos[pad][1].target == target; }

    // Takes a kit or null and keeps only the pointer, so the kit must outlive its use here. With
    // null no note maps to a pad and noteOn returns early. Voices without a sample ring on, since
    // they play from their own layer copies.
    void setKit (const Kit* k)
    {
        late.clear();
        for (auto& v : voices)
            for (int j = 0; j < v.layerCount; ++j)
                if (v.samples[j] != nullptr)
                    v.active = false;
        for (auto& r : lastFile)
            for (auto& x : r)
                x = -1;
        kit = k;
        for (auto& n : noteToPad)
            n = -1;
        for (auto& t : padTails)
            t = 0.3f;
        if (kit == nullptr)
            return;
        // The traits come from a hash of this text and the pad number, so the same kit gets the
        // same alien character each time it is loaded.
        const std::string& key = kit->id.empty() ? kit->name : kit->id;
        uint32_t h = 0x811c9dc5u;
        for (unsigned char c : key)
            h = (h ^ c) * 16777619u;
        for (int p = 0; p < 8; ++p)
        {
            // A separate seed per pad, cut to 32 bits. The first step's result is thrown away, and
            // the five draws that follow must keep their order because each feeds a fixed trait.
            uint32_t s = h ^ (uint32_t) ((p + 1) * 0x9e3779b9ull);
            step (s);
            double u[5];
            for (auto& x : u)
                x = unit (step (s));
            // The second draw picks the sign, so the shift lies between 60 and 400 Hz up or down.
            // Draws of 0.5 and 0.3 give -230 Hz.
            traits[p].shift = (float) ((60 + 340 * u[0]) * (u[1] < 0.5 ? -1 : 1));
            // Exponential, so equal steps of the draw are equal musical intervals: 150 Hz at 0, up
            // to three octaves higher, 1200 Hz, near 1.
            traits[p].comb = (float) (150 * std::pow (2.0, 3 * u[2]));
            traits[p].ratio = (float) (1.27 + 0.5 * u[3]);
            traits[p].ring = (float) (120 * std::pow (12.0, u[4]));
        }
        for (int p = 0; p < kit->padCount; ++p)
        {
            const auto& pad = kit->pads[p];
            // The note is used as an index, so it must lie in 0 to 127. If two pads share a note,
            // the later pad gets it.
            noteToPad[pad.note] = p;
            float tail = 0.05f;
            for (int j = 0; j < pad.layerCount; ++j)
            {
                const auto& l = pad.layers[j];
                tail = std::max (tail, l.decay);
                // A sample layer without its own amplitude envelope plays to the end of its file,
                // so the file's length in seconds counts as its tail.
                if (l.source == 7 && !l.hasAmp)
                    for (int f = 0; f < l.slotCount; ++f)
                        if (auto* s = kit->samples[l.firstSlot + f].sample.get())
                            tail = std::max (tail, (float) (s->left.size() / s->rate));
            }
            padTails[p] = tail;
        }
        // Fallbacks are looked up in a copy that holds real pads only, so a filled-in note cannot
        // serve as the source for another. With a single pad on 46, note 42 finds 46, but note 73
        // lists just 42 and 44 and stays unmapped.
        int copy[128];
        std::copy (noteToPad, noteToPad + 128, copy);
        for (const auto& row : kFallbacks)
            if (copy[row[0]] < 0)
                for (int a = 1; a < 8 && row[a] != 0; ++a)
                    if (copy[row[a]] >= 0)
                    {
                        noteToPad[row[0]] = copy[row[a]];
                        break;
                    }
    }

    // Works on a copy, so modulation never builds up in the stored controls. The two LFOs run in
    // order, and if both aim at one control the second starts from the first one's clamped result.
    PadControls modulated (int pad, double b) const
    {
        static_assert (vk::kNumControls == 10, "the model below knows ten controls: write the new one's LFO rule here");
        PadControls c = controls[pad];
        for (const auto& l : lfos[pad])
        {
            // Targets count from 1 while the controls count from 0, so 0 means no target.
            if (l.target < 1 || l.target > 10)
                continue;
            // Length of one LFO cycle in beats for each rate setting.
            const double periods[] = { 0.25, 1.0 / 3.0, 0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4, 8, 16 };
            // The tiny offset stops rounding from leaving a beat at the start of a cycle just
            // below a whole number. Without it phi could be almost 1 instead of 0, and the square
            // shape would give -1 where it should give 1.
            const double phase = b / periods[std::clamp (l.rate, 0, 11)] + 0.000000001;
            const double phi = phase - std::floor (phase);
            double v;
            switch (l.shape)
            {
                case 1:
                    v = phi < 0.25 ? 4 * phi : phi < 0.75 ? 2 - 4 * phi : 4 * phi - 4;
                    break;
                case 2:
                    v = 2 * phi - 1;
                    break;
                case 3:
                    v = 1 - 2 * phi;
                    break;
                case 4:
                    v = phi < 0.5 ? 1 : -1;
                    break;
                case 5:
                {
                    // Random steps without stored state: the number of the cycle is hashed, so the
                    // value holds for a whole cycle and is the same whenever that beat is reached
                    // again.
                    uint32_t n = (uint32_t) (int64_t) std::floor (phase);
                    uint32_t x = 0x7f4a7c15u + n * 0x9e3779b9u;
                    x ^= x >> 16;
                    x *= 0x7feb352du;
                    x ^= x >> 15;
                    x *= 0x846ca68bu;
                    // The mix of shifted bits still fits in 24 bits, so the result lies in [-1,
                    // 1).
                    v = ((x >> 8) ^ (x >> 24)) * std::ldexp (1.0, -23) - 1;
                    break;
                }
                default:
                    v = std::sin (2 * kPi * phi);
            }
            const double w = l.depth * v;
            float& m = c[l.target - 1];
            switch (l.target)
            {
                case 1:
                    m = (float) std::clamp (m + 12 * w, -48.0, 48.0);
                    break;
                case 2:
                    // Scales by a power of two, so full depth swings the control between a quarter
                    // and four times its value.
                    m = (float) std::clamp (m * std::pow (2.0, 2 * w), 0.25, 4.0);
                    break;
                case 3:
                    m = (float) std::clamp (m + w, 0.0, 2.0);
                    break;
                case 6:
                case 7:
                case 10:
                    // The wave is moved to 0..1 first, so the LFO pushes the control one way from
                    // its setting, by the sign of the depth. A setting of 0.2 with depth 0.5 moves
                    // between 0.2 and 0.7.
                    m = (float) std::clamp (m + l.depth * (v + 1) / 2, 0.0, 1.0);
                    break;
                case 9:
                    m = (float) std::clamp (m * (1 + w), 0.0, 2.0);
                    break;
                default:
                    m = (float) std::clamp (m + w, -1.0, 1.0);
            }
        }
        return c;
    }

    // Turns a cutoff in Hz into the gain svf expects. The upper limit, 21600 Hz at a rate of
    // 48000, keeps the tangent well away from its pole at half the sample rate.
    float toneCoef (double fc) const
    {
        const double f = fc < 5 ? 5 : std::min (fc, 0.45 * sampleRate);
        return (float) std::tan (kPi * f / sampleRate);
    }

    // Turns control values into what the voice plays with. start calls it once, and span calls it
    // again for voices with liveControls. It reads detune, gain, padPan, toneLive, alienOn and
    // shiftFactor, so start must set those first.
    void setControls (Voice& v, const PadControls& c)
    {
        v.rateTarget = (float) std::pow (2.0, (c[vk::controlTune] + (double) v.detune) / 12);
        const double p = (double) v.padPan + c[vk::controlPan];
        // Equal-power pan. The centre gives an angle of pi/4, where sqrt(2) * cos is 1, so a
        // centred voice keeps its level on both sides and a hard pan reaches about 1.41 on one.
        const double theta = p < -1 ? 0 : (std::min (p, 1.0) + 1) * kPi / 4;
        v.ampTarget = c[vk::controlLevel] * v.gain;
        v.panLTarget = (float) (std::sqrt (2.0) * std::cos (theta));
        v.panRTarget = (float) (std::sqrt (2.0) * std::sin (theta));
        v.drive = std::clamp (c[vk::controlDrive], 0.0f, 1.0f);
        const float k = std::clamp (c[vk::controlCrush], 0.0f, 1.0f);
        // Samples to hold each crushed value, from 1 to 16. It may be fractional: a setting of 0.5
        // gives 4.75.
        v.crushHold = 15.0f * k * k + 1.0f;
        // Step size for a range of -1 to 1 at 16 bits down to 4, so full crush gives 0.125. A step
        // of 0 also tells span that crush is off.
        v.crushStep = k > 0.001f ? (float) (2 * std::pow (2.0, -(16 - 12 * (double) k))) : 0.0f;
        const double o = std::clamp (c[vk::controlTone], -1.0f, 1.0f);
        v.lowGTarget = toneCoef (18000 * std::pow (2.0, 4 * std::min (o, 0.0)));
        // With live tone both filters stay in the path, so the high-pass rests at 5 Hz rather than
        // 20 to remain out of the way. Both formulas reach 2560 Hz at full setting.
        v.highGTarget = toneCoef (v.toneLive ? 5 * std::pow (2.0, 9 * std::max (o, 0.0))
                                             : 20 * std::pow (2.0, 7 * std::max (o, 0.0)));
        v.toneMode = 0;
        if (!v.toneLive && std::abs (o) > 0.01)
        {
            v.toneMode = o < 0 ? 1 : 2;
            v.toneG = o < 0 ? v.lowGTarget : v.highGTarget;
        }
        if (v.alienOn)
        {
            const double w = alienW (c[vk::controlAlien]);
            const auto& t = traits[v.pad];
            v.w = (float) w;
            v.shiftFreq = (float) (t.shift * w * v.shiftFactor);
            v.feedback = (float) (0.62 * w + 0.3);
            // One period of the comb frequency in samples, shortened as the pitch rises: 48000 /
            // 300 Hz gives 160. The limit of 2045 keeps the read position inside the 2048-entry
            // line.
            const double a = std::clamp (sampleRate / ((double) t.comb * v.rateTarget), 2.0, 2045.0);
            v.delayA = (float) a;
            v.delayB = (float) std::clamp (a / t.ratio, 2.0, 2045.0);
            // The ring stage is off up to w = 0.6 and then fades in: 0.8 gives half and 1 gives
            // full.
            v.ring = (float) std::clamp ((w - 0.6) / 0.4, 0.0, 1.0);
            v.ringFreq = (float) ((double) t.ring * v.rateTarget);
        }
    }

    // Hits a pad's vary_time made late: each sounds that many samples after its note, drawn from a generator
    // of their own, at most 64 waiting (beyond them a hit plays on time).
    struct Late
    {
        int note;
        float velocity;
        long long due;
    };
    std::vector<Late> late;
    long long clock = 0;
    uint32_t timeRng = 0x2545f491u;

    void noteOn (int note, float velocity)
    {
        if (note < 0 || note > 127 || kit == nullptr || noteToPad[note] < 0)
            return;
        if (const float ms = kit->pads[noteToPad[note]].varyTime; ms > 0)
        {
            // Rounds down, so 10 ms at 48000 gives a wait of 0 to 479 samples, and a wait of 0
            // plays at once. The draw is used up even when the queue is full.
            const auto wait = (long long) (unit (step (timeRng)) * ms * 0.001 * sampleRate);
            if (wait > 0 && late.size() < 64)
            {
                late.push_back ({ note, velocity, clock + wait });
                return;
            }
        }
        start (note, velocity);
    }

    // Starts a hit now, in a fixed order: settle clashes, choke, pick a slot, draw the variation,
    // set controls, then shape the layers and work out the length. render calls it for queued hits
    // so that they are not delayed a second time.
    void start (int note, float velocity)
    {
        if (note < 0 || note > 127 || kit == nullptr || noteToPad[note] < 0)
            return;
        const int p = noteToPad[note];
        const auto& pad = kit->pads[p];
        const PadControls c = modulated (p, beat);
        // Different notes can lead to the same pad through the fallbacks. If they strike at the
        // same moment only the louder sounds, and on a tie the first stays. Returning here, before
        // any draw, leaves the random sequence as it was.
        for (auto& o : voices)
            if (o.active && o.pad == p && o.age == 0 && o.note != note)
            {
                if (o.velocity >= velocity)
                    return;
                o.active = false;
            }
        // Runs before the new voice exists, so a hit fades earlier voices of its group, its own
        // pad's included, but not itself. Group 0 means no group.
        if (pad.choke != 0)
            for (auto& o : voices)
                if (o.active && kit->pads[o.pad].choke == pad.choke)
                    o.choked = true;
        int idx = -1;
        for (int i = 0; i < 24; ++i)
            if (!voices[i].active)
            {
                idx = i;
                break;
            }
        if (idx < 0)
        {
            idx = 0;
            for (int i = 1; i < 24; ++i)
                if (voices[i].serial < voices[idx].serial)
                    idx = i;
        }
        Voice& v = voices[idx];
        v = Voice{};
        v.active = true;
        v.pad = p;
        v.note = note;
        v.velocity = velocity;
        v.serial = ++voiceCounter;
        v.padPan = pad.pan;
        // Three draws are taken even when vary is 0, and three more below only for alien voices.
        // They are separate variables so that their order is fixed.
        const double r1 = draw(), r2 = draw(), r3 = draw();
        v.detune = (float) ((r1 - 0.5) * pad.vary * 0.6);
        const double W = alienW (c[vk::controlAlien]);
        // Decided once for the life of the voice. An LFO on target 10 switches it on even at zero
        // amount, since the amount may rise while the voice plays.
        v.alienOn = W > 0.0005 || lfoOn (p, 10);
        double e = 1;
        if (v.alienOn)
        {
            const double r4 = draw(), r5 = draw(), r6 = draw();
            v.detune = (float) (v.detune + (2 * r4 - 1) * W * W * 7);
            v.shiftFactor = (float) (1 + (2 * r6 - 1) * W * 0.25);
            e = 1 + (2 * r5 - 1) * W * 0.8;
        }
        v.decayScale =
            (float) ((1 + (r2 - 0.5) * pad.vary * 0.3) * std::clamp ((double) c[vk::controlDecay], 0.25, 4.0));
        const float vel = std::clamp (velocity, 0.0f, 1.0f);
        // pad.velocity sets how far velocity counts: at 0 the hit is always at full gain, and at
        // 0.5 a velocity of 0.5 gives 0.75. The variation adds at most 10 percent either way when
        // vary is 1.
        v.gain =
            (float) ((1 + (r3 - 0.5) * pad.vary * 0.2) * ((double) pad.velocity * vel + 1 - pad.velocity) * pad.level);
        v.sweepScale = (float) (std::clamp ((double) c[vk::controlSweep], 0.0, 2.0) * e);
        v.toneLive = lfoOn (p, 4);
        double dTune = 0;
        for (const auto& l : lfos[p])
        {
            if (l.target == 1)
                dTune += std::abs ((double) l.depth);
            const int t = l.target;
            // Targets 2, 3 and 5 are left out. An LFO on those alone is read once, at note start,
            // because span does not modulate a voice without liveControls.
            if (t == 1 || t == 4 || t == 6 || t == 7 || t == 8 || t == 9 || t == 10)
                v.liveControls = true;
        }
        setControls (v, c);
        // The smoothed values jump to their targets here, so a note does not glide in from the
        // defaults.
        v.amp = v.ampTarget;
        v.panL = v.panLTarget;
        v.panR = v.panRTarget;
        v.lowG = v.lowGTarget;
        v.highG = v.highGTarget;
        v.rateAtStart = v.rateTarget;
        const float b = std::clamp (c[vk::controlBody], -1.0f, 1.0f);
        // Body balances the first layer against the rest: -1 mutes layer 0, 1 mutes the others and
        // 0 leaves all at full weight. A pad with a single layer ignores it, or it could fall
        // silent.
        v.weights[0] = b < 0 ? 1 + b : 1;
        for (int j = 1; j < 4; ++j)
            v.weights[j] = b > 0 ? 1 - b : 1;
        if (pad.layerCount == 1)
            v.weights[0] = 1;
        v.layerCount = pad.layerCount;
        double length = 0;
        for (int j = 0; j < v.layerCount; ++j)
        {
            Layer& copy = v.layers[j] = pad.layers[j];
            // Velocity to timbre: x runs from -1 at MIDI velocity 1 through 0 at 64 to 1 at 127.
            const double x = std::clamp ((vel * 127.0 - 64.0) / 63.0, -1.0, 1.0);
            copy.pitchStart =
                (float) std::clamp (copy.pitchStart * std::pow (2.0, copy.velPitch * x / 12), 1.0, 20000.0);
            copy.pitchEnd = (float) std::clamp (copy.pitchEnd * std::pow (2.0, copy.velPitch * x / 12), 1.0, 20000.0);
            // velDecay is a factor: the hardest hit multiplies the decay by it, the softest
            // divides by it, and velocity 64 leaves it alone.
            copy.decay = (float) (copy.decay * std::pow (copy.velDecay, x));
            for (int i = 0; i < copy.modeCount; ++i)
                copy.modes[i].decay = (float) (copy.modes[i].decay * std::pow (copy.velDecay, x));
            copy.cutoff = (float) std::clamp (copy.cutoff * std::pow (2.0, copy.velCutoff * x), 10.0, 20000.0);
            copy.filterStart =
                (float) std::clamp (copy.filterStart * std::pow (2.0, copy.velCutoff * x), 10.0, 20000.0);
            copy.drive = std::clamp ((float) (copy.drive + copy.velDrive * x), 0.0f, 1.0f);
            const Layer& l = copy;
            // Time until the last repeat has fallen by 60 dB, plus 10 ms to spare.
            const double env = (double) l.decay * v.decayScale + (l.repeats - 1) * (double) l.interval + l.delay
                               + l.attack + l.hold + 0.01;
            if (l.source != 7)
                length = std::max (length, env);
            else if (l.slotCount > 0)
            {
                const Sample* s = pickFile (p, j, l, vel);
                v.samples[j] = s;
                if (s == nullptr)
                    continue;
                if (!s->right.empty())
                    v.stereo = true;
                // The start rate may sit at the top of the tune LFO's swing and later fall to the
                // bottom, which is up to 2 * dTune octaves lower, so the file may take that much
                // longer to play through.
                double play = s->left.size() / (double) s->rate / v.rateTarget * std::pow (2.0, 2 * dTune);
                if (l.hasAmp)
                    play = std::min (play, env);
                length = std::max (length, l.delay + play + 0.01);
            }
        }
        if (v.alienOn)
        {
            // Extends the voice until the comb echoes die away. Each pass keeps a share g, so
            // ln(0.001) / ln(g) passes reach -60 dB: about 83 at 0.92, or 0.28 s with a delay of
            // 160 samples. An LFO on the alien amount may push the feedback up to 0.92, so that
            // value is assumed.
            const double g = lfoOn (p, 10) ? 0.92 : (double) v.feedback;
            const double D = std::min (2048.0, std::pow (2.0, 2 * dTune) * v.delayA) / sampleRate;
            length += D * kLn001 / std::log (g);
        }
        v.length = (float) length;
        padLevels[p] = std::max (padLevels[p], vel);
    }

    // Picks among the files whose velocity is nearest to the hit's. With files at 0.5, 0.5 and 1 a
    // hit at 0.6 chooses between the first two. Needs at least one slot and uses one draw even if
    // there is no choice.
    const Sample* pickFile (int p, int j, const Layer& l, float vel)
    {
        float best = 1e30f;
        for (int k = 0; k < l.slotCount; ++k)
            best = std::min (best, std::abs (kit->samples[l.firstSlot + k].velocity - vel));
        std::vector<int> cand;
        for (int k = 0; k < l.slotCount; ++k)
            if (std::abs (kit->samples[l.firstSlot + k].velocity - vel) <= best + 0.0001f)
                cand.push_back (k);
        const int n = (int) cand.size();
        int pick = std::min ((int) (n * draw()), n - 1);
        // Avoids playing the same file twice in a row by moving to the next candidate, so two
        // equal files simply alternate.
        if (n >= 2 && cand[pick] == lastFile[p][j])
            pick = (pick + 1) % n;
        lastFile[p][j] = cand[pick];
        return kit->samples[l.firstSlot + cand[pick]].sample.get();
    }

    // --- synthesis, one sample at a time ---

    double envelope (const Voice& v, const Layer& l, double t) const
    {
        if (t < l.attack)
            return t / std::max ((double) l.attack, 0.000001);
        if (t < (double) l.attack + l.hold)
            return 1;
        return std::exp ((t - l.attack - l.hold) * kLn001 / ((double) l.decay * v.decayScale));
    }

    // Correction that rounds off the jump where a phase wraps, reaching one step dp to either
    // side. On a saw it turns the last value 1 and the first value -1 into 0 at the edge itself.
    static double blep (double p, double dp)
    {
        if (p < dp)
        {
            const double t = p / dp;
            return 2 * t - t * t - 1;
        }
        if (p > 1 - dp)
        {
            const double t = (p - 1) / dp;
            return t * t + 2 * t + 1;
        }
        return 0;
    }

    // Filters and drives one sample of one channel. x is the time since the layer began and does
    // not restart with repeats, so the cutoff sweep runs on across them.
    double filterAndDrive (Voice& v, int j, double in, double x, int ch)
    {
        const Layer& l = v.layers[j];
        auto& st = v.st[j];
        double out = in;
        if (l.filterType != 0)
        {
            double fc = l.cutoff;
            // The sweep has about 5 percent of its distance left at filterTime, since exp(-3) is
            // 0.05.
            if (l.filterTime > 0)
                fc = l.cutoff + ((double) l.filterStart - l.cutoff) * std::exp (-3 * x / l.filterTime);
            const double f = fc < 10 ? 10 : std::min (fc, 0.45 * sampleRate);
            const double g = std::tan (kPi * f / sampleRate);
            const double k = 1.0 / l.q;
            const double h = 1 / (1 + g * (g + k));
            const double band = h * (st.s1[ch] + g * (in - st.s2[ch]));
            const double low = st.s2[ch] + g * band;
            st.s1[ch] = 2 * band - st.s1[ch];
            st.s2[ch] = 2 * low - st.s2[ch];
            // Type 1 is low-pass, 2 is high-pass and the rest band-pass. Scaling the band by k
            // holds its peak at unity whatever the q.
            out = l.filterType == 1 ? low : l.filterType == 2 ? in - k * band - low : k * band;
        }
        if (l.drive > 0)
            out = std::tanh (out * (9.0 * l.drive + 1)) / std::tanh (9.0 * l.drive + 1);
        return out;
    }

    // Cubic interpolation through four neighbouring frames. Frames outside the file read as zero,
    // so both ends can be interpolated without a special case.
    static double hermite (const vk::AudioBuffer& y, double P)
    {
        const int64_t i = (int64_t) std::floor (P);
        auto at = [&] (int64_t n) { return (n < 0 || n >= (int64_t) y.size()) ? 0.0 : (double) y[n]; };
        const double f = P - i, ym = at (i - 1), y0 = at (i), y1 = at (i + 1), y2 = at (i + 2);
        const double c1 = (y1 - ym) / 2, c2 = ym - 2.5 * y0 + 2 * y1 - y2 / 2, c3 = 1.5 * (y0 - y1) + (y2 - ym) / 2;
        return y0 + f * (c1 + f * (c2 + f * c3));
    }

    double layerSample (Voice& v, int j, double age, double* right)
    {
        const Layer& l = v.layers[j];
        auto& st = v.st[j];
        const double x = age - l.delay;
        *right = 0;
        // Nothing advances during the delay, so the oscillators and the file begin at their start
        // when the layer does.
        if (x < 0)
            return 0;
        double t = x;
        // Time within the current repeat. The last repeat is not restarted: with 3 repeats 0.01 s
        // apart, x = 0.035 gives t = 0.015.
        if (l.repeats >= 2)
            t = x - std::min ((double) (l.repeats - 1), std::floor (x / l.interval)) * l.interval;

        if (l.source == 7)
        {
            const Sample* s = v.samples[j];
            if (s == nullptr)
                return 0;
            const double P = st.readPos;
            st.readPos += v.rateTarget * ((double) s->rate / sampleRate);
            if ((int64_t) std::floor (P) >= (int64_t) s->left.size())
                return 0;
            double H = 1;
            const double frames = (double) s->left.size();
            if (l.hasAmp)
                H = envelope (v, l, t);
            else if (v.decayScale < 1)
                H = std::exp (x * kLn001 / (v.decayScale * frames / s->rate / v.rateAtStart));
            const double left = filterAndDrive (v, j, hermite (s->left, P), x, 0) * H * l.level;
            *right = s->right.empty() ? left : filterAndDrive (v, j, hermite (s->right, P), x, 1) * H * l.level;
            return left;
        }

        const double E = envelope (v, l, t);
        // Leaves before the oscillator runs, so a faded noise layer takes no draws and phases
        // stand still until a repeat brings the envelope back. The time check keeps the start of
        // an attack, where the level is also 0, from being skipped.
        if (E < 0.00001 && t > (double) l.attack + l.hold)
            return 0;
        const double Q = std::exp (-3 * x / l.pitchTime);
        double S = l.pitchStart;
        // Scales the sweep as a musical interval: from 200 to 50 Hz at scale 0.5 it starts at 100
        // Hz, and at scale 0 there is no sweep.
        if (v.sweepScale != 1 && l.pitchEnd > 0)
            S = l.pitchEnd * std::pow ((double) l.pitchStart / l.pitchEnd, (double) v.sweepScale);
        const double f = v.rateTarget * (l.pitchEnd + (S - l.pitchEnd) * Q);
        const double dp = std::min (0.49, f / sampleRate);
        const double phi = st.phase;
        double K = 0;
        switch (l.source)
        {
            case 0:
                K = std::sin (2 * kPi * phi);
                break;
            case 1:
                K = 4 * std::abs (phi - 0.5) - 1;
                break;
            case 2:
                K = (2 * phi - 1) - blep (phi, dp);
                break;
            case 3:
            {
                // The phase moved by half a cycle, so that blep also rounds the falling edge in
                // the middle.
                const double p2 = phi + 0.5 >= 1 ? phi - 0.5 : phi + 0.5;
                K = (phi < 0.5 ? 1 : -1) + blep (phi, dp) - blep (p2, dp);
                break;
            }
            case 4:
            {
                // Noise shares the generator with start. When several noise voices sound, the
                // voice order and the block length decide which voice gets which values.
                const double w = 2 * draw() - 1;
                K = w;
                if (l.noiseColor == 1)
                {
                    st.b0 = 0.99765 * st.b0 + 0.0990460 * w;
                    st.b1 = 0.96300 * st.b1 + 0.2965164 * w;
                    st.b2 = 0.57000 * st.b2 + 1.0526913 * w;
                    K = (st.b0 + st.b1 + st.b2 + 0.1848 * w) * 0.25;
                }
                break;
            }
            case 5:
            {
                double sum = 0;
                for (int i = 0; i < l.modeCount; ++i)
                {
                    const auto& m = l.modes[i];
                    const double fi = m.ratio * f;
                    // A partial too high for the sample rate is silent, but its phase runs on and
                    // its gain still counts in the sum, so the others do not grow louder when it
                    // drops out.
                    if (0.45 * sampleRate > fi)
                        K += std::exp (x * kLn001 / ((double) m.decay * v.decayScale)) * m.gain
                             * std::sin (2 * kPi * st.modePhase[i]);
                    st.modePhase[i] += fi / sampleRate;
                    st.modePhase[i] -= std::floor (st.modePhase[i]);
                    sum += m.gain;
                }
                K = sum == 0 ? 0 : K / sum;
                break;
            }
            case 6:
            {
                const double I = l.fmIndex * std::exp (-6.907755 * x / l.fmIndexDecay);
                K = std::sin (I * std::sin (2 * kPi * st.fmPhase) + 2 * kPi * phi);
                st.fmPhase += f * l.fmRatio / sampleRate;
                st.fmPhase -= std::floor (st.fmPhase);
                break;
            }
        }
        // dp is at most 0.49, so one subtraction is enough to wrap the phase.
        st.phase += dp;
        if (st.phase >= 1)
            st.phase -= 1;
        const double out = E * filterAndDrive (v, j, K, x, 0) * l.level;
        *right = out;
        return out;
    }

    // --- voice effects ---

    static double allpass (double* s, double a, double x)
    {
        const double y = a * (x + s[3]) - s[1];
        s[1] = s[0];
        s[0] = x;
        s[3] = s[2];
        s[2] = y;
        return y;
    }

    // Frequency shift, two combs, ring modulation and a limiter for one channel. shiftPhase,
    // ringPhase and write are shared by both channels, so span advances them after the last
    // channel and they must not move in here.
    double alien (Voice& v, int ch, double x)
    {
        static const double ai[4] = { 0.4794009, 0.8762185, 0.97659755, 0.9974992 };
        static const double aq[4] = { 0.1617585, 0.7330289, 0.94534963, 0.99059916 };
        v.env[ch] = std::max (v.env[ch] * envRelease, std::abs (x));
        double I = x, Q = x;
        for (int s = 0; s < 4; ++s)
        {
            I = allpass (v.ap[ch][0][s], ai[s], I);
            Q = allpass (v.ap[ch][1][s], aq[s], Q);
        }
        const double late = v.prevI[ch];
        v.prevI[ch] = I;
        // The two chains give copies a quarter cycle apart, the first needing one sample of delay
        // for that. Mixing them with a cosine and a sine moves all frequencies by the same number
        // of Hz, down when shiftFreq is negative.
        const double s = std::cos (2 * kPi * v.shiftPhase) * late - std::sin (2 * kPi * v.shiftPhase) * Q;
        const double g = v.feedback;
        double comb[2];
        for (int line = 0; line < 2; ++line)
        {
            double* buf = v.lines.data() + ch * 4096 + line * 2048;
            // The read comes before the write, and the delay is at least 2, so both entries used
            // for interpolation hold earlier output.
            double pos = v.write - (double) (line == 0 ? v.delayA : v.delayB);
            if (pos < 0)
                pos += 2048;
            const int i0 = (int) std::floor (pos);
            const double fr = pos - i0;
            const double read = buf[i0] * (1 - fr) + buf[(i0 + 1) % 2048] * fr;
            comb[line] = read * g + s;
            buf[v.write] = comb[line];
        }
        // The factor sqrt(1 - g * g) offsets the power the feedback adds, so the comb level stays
        // even as g rises. At w = 0 only the shifted signal remains.
        double y = (1 - 0.35 * v.w) * s + std::sqrt (1 - g * g) * (comb[0] + comb[1]) / 2 * 1.4 * v.w;
        if (v.ring > 0)
            y *= (1 - v.ring) + v.ring * std::sqrt (2.0) * std::sin (2 * kPi * v.ringPhase);
        // The ceiling follows the input's own peak: an envelope of 1 allows 1.12, and bending
        // begins at 0.896. The small constant keeps the division below from being zero by zero in
        // silence.
        const double L = 1.12 * v.env[ch] + 0.000001, knee = 0.8 * L;
        if (std::abs (y) > knee)
            y = std::copysign (knee + 0.2 * L * std::tanh ((std::abs (y) - knee) / (0.2 * L)), y);
        return y;
    }

    // Low-pass and band-pass with fixed damping. The caller gets the high-pass as in - sqrt(2) *
    // band - low. Each channel and filter needs its own two state values.
    static void svf (double g, double* s, double in, double& band, double& low)
    {
        const double h = 1 / (1 + g * (g + std::sqrt (2.0)));
        band = h * (s[0] + g * (in - s[1]));
        low = s[1] + g * band;
        s[0] = 2 * band - s[0];
        s[1] = 2 * low - s[1];
    }

    // Adds to the buffers and does not clear them. Each bus takes two consecutive channel
    // pointers. The block is cut where a queued hit falls due, so that hit starts on its exact
    // sample.
    void render (float* const* ch, int busCount, int numSamples)
    {
        int done = 0;
        while (!late.empty())
        {
            auto first = late.begin();
            // The strict comparison lets hits due at the same sample start in the order they were
            // queued.
            for (auto it = late.begin(); it != late.end(); ++it)
                if (it->due < first->due)
                    first = it;
            const long long wait = std::max (first->due - clock, 0LL);
            // A hit due exactly at the end of the block belongs to the next one: with clock 0 and
            // 64 samples, a due time of 64 stays queued.
            if (wait >= numSamples - done)
                break;
            span (ch, busCount, done, (int) wait);
            done += (int) wait;
            const Late hit = *first;
            late.erase (first);
            start (hit.note, hit.velocity);
        }
        span (ch, busCount, done, numSamples - done);
    }

    // The samples [from, from + numSamples) of the channels.
    void span (float* const* channels, int busCount, int from, int numSamples)
    {
        if (numSamples <= 0)
            return;
        std::vector<float*> shifted;
        for (int c = 0; c < 2 * busCount; ++c)
            shifted.push_back (channels[c] != nullptr ? channels[c] + from : nullptr);
        float* const* ch = shifted.data();
        // Choke fades with a time constant of 5 ms, so a choked voice falls below the 0.0001 limit
        // and ends after about 46 ms.
        const float chokeFade = (float) std::exp (-1 / (0.005 * sampleRate));
        const float smooth = (float) (1 - std::exp (-1 / (0.001 * sampleRate)));
        const double bps = tempo / 60 / sampleRate;
        for (auto& v : voices)
        {
            if (!v.active)
                continue;
            int b = v.pad > 7 ? 0 : outputs[v.pad];
            // A pad sent to a bus that is absent or lacks a channel plays on bus 0, so bus 0 must
            // have both channels.
            if (b < 0 || b >= busCount || ch[2 * b] == nullptr || ch[2 * b + 1] == nullptr)
                b = 0;
            float* L = ch[2 * b];
            float* R = ch[2 * b + 1];
            for (int n = 0; n < numSamples; ++n)
            {
                if (v.liveControls)
                {
                    // Controls are refreshed every 32 samples, counted from the start of the span,
                    // so a late hit that cuts the block restarts the count. beat moves on only at
                    // the end, hence the added n * bps.
                    if (n % 32 == 0)
                        setControls (v, modulated (v.pad, beat + n * bps));
                    v.amp += (v.ampTarget - v.amp) * smooth;
                    v.panL += (v.panLTarget - v.panL) * smooth;
                    v.panR += (v.panRTarget - v.panR) * smooth;
                    v.lowG += (v.lowGTarget - v.lowG) * smooth;
                    v.highG += (v.highGTarget - v.highG) * smooth;
                }
                double sig[2] = { 0, 0 };
                for (int j = 0; j < v.layerCount; ++j)
                {
                    double r;
                    const double l = layerSample (v, j, v.age, &r);
                    sig[0] += l * v.weights[j];
                    sig[1] += r * v.weights[j];
                }
                // A mono voice runs its effects once, and the right output then reads the same
                // channel.
                const int chans = v.stereo ? 2 : 1;
                if (v.alienOn)
                {
                    for (int c = 0; c < chans; ++c)
                        sig[c] = alien (v, c, sig[c]);
                    v.shiftPhase += v.shiftFreq / sampleRate;
                    v.shiftPhase -= std::floor (v.shiftPhase);
                    v.write = (v.write + 1) % 2048;
                    if (v.ring > 0)
                    {
                        v.ringPhase += v.ringFreq / sampleRate;
                        v.ringPhase -= std::floor (v.ringPhase);
                    }
                }
                bool tick = false;
                if (v.crushStep > 0)
                {
                    v.crushCounter += 1.0f;
                    if (v.crushCounter >= v.crushHold)
                    {
                        // Subtracting the hold instead of clearing the counter keeps fractional
                        // holds right on average: 4.75 updates after samples 5, 10, 15 and 19.
                        v.crushCounter -= v.crushHold;
                        tick = true;
                    }
                }
                for (int c = 0; c < chans; ++c)
                {
                    double u = sig[c];
                    if (v.toneLive)
                    {
                        double band, low;
                        svf (v.lowG, v.tone[0][c], u, band, low);
                        u = low;
                        svf (v.highG, v.tone[1][c], u, band, low);
                        u = u - std::sqrt (2.0) * band - low;
                    }
                    else if (v.toneMode != 0)
                    {
                        double band, low;
                        svf (v.toneG, v.tone[0][c], u, band, low);
                        u = v.toneMode == 1 ? low : u - std::sqrt (2.0) * band - low;
                    }
                    if (v.drive > 0)
                        u = std::tanh (u * (9.0 * v.drive + 1)) / std::tanh (9.0 * v.drive + 1);
                    if (v.crushStep > 0)
                    {
                        if (tick)
                        {
                            const double q = u / v.crushStep;
                            const double sign = q > 0 ? 1 : q < 0 ? -1 : 0;
                            // Rounds to the nearest step, with a value exactly halfway going
                            // towards zero. Until the first tick the held value is 0.
                            v.crushHeld[c] = std::trunc (q + 0.49999997 * sign) * v.crushStep;
                        }
                        u = v.crushHeld[c];
                    }
                    sig[c] = u;
                }
                if (v.choked)
                    v.chokeGain *= chokeFade;
                // Level and choke come after drive and crush, so they change the loudness but not
                // the amount of distortion.
                const double sl = (double) v.chokeGain * v.amp * sig[0];
                const double sr = (double) v.chokeGain * v.amp * sig[chans - 1];
                L[n] += (float) (v.panL * sl);
                R[n] += (float) (v.panR * sr);
                v.age += 1 / sampleRate;
                if (v.age > v.length || v.chokeGain < 0.0001f)
                {
                    v.active = false;
                    break;
                }
            }
        }
        // Moved on only after all voices are done, since each of them reads the beat at the start
        // of the span.
        beat += numSamples * bps;
        clock += numSamples;
        for (int k = 0; k < 8; ++k)
            padLevels[k] *= (float) std::exp (-3.4538777 * (numSamples / sampleRate) / padTails[k]);
    }
};

} // namespace ref
