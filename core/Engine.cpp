// Voice pool, triggering, controls and LFOs. The per-sample synthesis lives in
// core/engine/, run by EngineRender.cpp.
#include "Engine.h"
#include "Lfo.h"
#include "engine/Crush.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace vk
{

// The order within a row is the order of preference: setKit gives a note without a pad of its own
// the first listed note that has one.
const int kStandIns[kNumStandIns][8] = {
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

namespace
{

constexpr double kLn001 = -6.9077554;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;

// A NaN comes out as lo, because std::max keeps its first argument when the comparison fails.
float clampf (float v, float lo, float hi) { return std::min (hi, std::max (lo, v)); }

// 1 - f(pad) * f(kit), with f(v) = 1 for v < 0, else 1 - min(1, v).
double alienAmount (float padAlien, float kitAlien)
{
    // Each f is the share left untouched, so the two amounts combine without passing 1: a pad at
    // 0.5 and a kit at 0.5 give 1 - 0.5 * 0.5 = 0.75. A negative amount counts as 0.
    auto f = [] (float v) { return v < 0.0f ? 1.0 : 1.0 - std::min (1.0, (double) v); };
    return 1.0 - f (padAlien) * f (kitAlien);
}

bool lfoTargets (const LfoSettings (&slots)[2], int target)
{
    return slots[0].target == target || slots[1].target == target;
}

// Filter coefficient of the tone filters.
float toneCoefficient (double fc, double sampleRate)
{
    // The upper limit keeps the tangent away from its pole at half the sample rate; at 0.45 of the
    // rate it is about 6.3.
    const double f = fc < 5.0 ? 5.0 : std::min (fc, 0.45 * sampleRate);
    return (float) std::tan (kPi * f / sampleRate);
}

uint32_t fnv1a (const std::string& s)
{
    uint32_t h = 0x811c9dc5u;
    for (unsigned char c : s)
    {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// A voice's copy of a layer as the hit's velocity makes it: higher, longer, brighter or harder when hit hard.
void withVelocity (Layer& l, float velocity)
{
    // A pitch or cutoff of 0 and a decay of 1 are the neutral values, since the first two are
    // exponents and the last is a base.
    if (l.velPitch == 0.0f && l.velDecay == 1.0f && l.velCutoff == 0.0f && l.velDrive == 0.0f)
        return; // the layer sounds the same at every velocity, bit for bit as it always did
    const double x = velocityReach (velocity);
    if (l.velPitch != 0.0f)
    {
        // velPitch is in semitones: 12 with x at 1 doubles both ends of the glide, so its interval
        // holds unless a clamp cuts in.
        const double ratio = std::exp2 ((double) l.velPitch * x / 12.0);
        l.pitchStart = (float) std::clamp (l.pitchStart * ratio, 1.0, 20000.0);
        l.pitchEnd = (float) std::clamp (l.pitchEnd * ratio, 1.0, 20000.0);
    }
    if (l.velDecay != 1.0f)
    {
        const double factor = std::pow ((double) l.velDecay, x);
        // velDecay is a factor raised to x, so x = 0 changes nothing and 2 at x = 0.5 lengthens
        // the decay about 1.41 times. The modes take the same factor and keep their proportions.
        l.decay = (float) (l.decay * factor);
        for (int i = 0; i < std::clamp (l.modeCount, 0, kMaxModes); ++i)
            l.modes[i].decay = (float) (l.modes[i].decay * factor);
    }
    if (l.velCutoff != 0.0f)
    {
        const double ratio = std::exp2 ((double) l.velCutoff * x);
        l.cutoff = (float) std::clamp (l.cutoff * ratio, 10.0, 20000.0);
        l.filterStart = (float) std::clamp (l.filterStart * ratio, 10.0, 20000.0);
    }
    l.drive = std::clamp (l.drive + (float) (l.velDrive * x), 0.0f, 1.0f);
}

} // namespace

Engine::Engine()
{
    // Allocated once for all voices, so that startHit only has to clear the slice of the voice it
    // takes.
    alienBuffer.assign ((size_t) kVoices * kAlienFloatsPerVoice, 0.0f);
    prepare (48000.0);
}

void Engine::prepare (double rate)
{
    sampleRate = rate;
    samplePeriod = 1.0 / rate;
    meterSamples = -1;
    envRelease = (float) std::exp (-1.0 / (rate * 0.3));
    // Time constants: 5 ms for the choke (240 samples at 48 kHz), 1 ms for the control smoothing
    // below, 0.3 s for the release above.
    chokeFade = (float) std::exp (-1.0 / (0.005 * rate));
    smoothing = (float) (1.0 - std::exp (-1.0 / (0.001 * rate)));
    // What is left of a smoothed value's distance to its target after 1, 2, ... samples.
    double left = 1.0;
    for (int k = 0; k < kControlInterval; ++k)
        smoothingLeft[k] = (float) (left *= 1.0 - (double) smoothing);
    for (auto& v : voices)
        v.active = false;
    activeMask = 0;
    std::fill (std::begin (padLevels), std::end (padLevels), 0.0f);
    // The clock restarts at 0, so due times counted on the old one would mean nothing.
    lateCount = 0;
    clock = 0;
}

void Engine::allOff()
{
    for (auto& v : voices)
        v.active = false;
    activeMask = 0;
    std::fill (std::begin (padLevels), std::end (padLevels), 0.0f);
    lateCount = 0; // a late hit is part of the sound that was asked to stop
}

// Right only while the mask agrees with the voices' active flags, so code that changes one must
// change the other.
int Engine::activeVoices() const { return std::popcount (activeMask); }

void Engine::setKit (const Kit* newKit)
{
    // A voice playing a sample stops now: its data may belong to the kit that is going away.
    for (auto& v : voices)
    {
        if (!v.active)
            continue;
        for (int j = 0; j < v.layerCount; ++j)
            if (v.layerSamples[j] != nullptr)
                v.active = false;
        if (!v.active)
            activeMask &= ~(1u << (&v - voices));
    }

    // -1 matches no candidate, so the first pick from the new kit is not taken for a repeat.
    for (auto& row : lastFile)
        std::fill (std::begin (row), std::end (row), -1);
    kit = newKit;
    lateCount = 0; // their notes belonged to the kit that has gone
    std::fill (std::begin (noteToPad), std::end (noteToPad), -1);
    std::fill (std::begin (padTails), std::end (padTails), 0.3f);
    meterSamples = -1;
    if (kit == nullptr)
        return;

    // The alien traits are drawn from the kit's identity and the pad index, not from the engine's
    // generator, so a kit gets the same traits each time it is set.
    const uint32_t hash = fnv1a (kit->id.empty() ? kit->name : kit->id);
    for (int p = 0; p < kMaxPads; ++p)
    {
        uint32_t s = hash ^ (uint32_t) ((uint32_t) (p + 1) * 0x9e3779b9u);
        s = xorshift32 (s);
        float u[5];
        for (auto& d : u)
            d = uniformOf (s = xorshift32 (s));
        auto& t = alienTraits[p];
        // Ranges of the draws: shift 60 to 400 Hz with either sign, comb 150 to 1200 Hz, ratio
        // 1.27 to 1.77, ring 120 to 1440 Hz.
        t.shift = (float) (60.0 + 340.0 * u[0]);
        if (u[1] < 0.5f)
            t.shift = -t.shift;
        t.comb = (float) (150.0 * std::exp2 (3.0 * u[2]));
        t.ratio = (float) (1.27 + 0.5 * u[3]);
        t.ring = (float) (120.0 * std::pow (12.0, (double) u[4]));
    }

    const int padCount = std::clamp (kit->padCount, 0, kMaxPads);
    for (int k = 0; k < padCount; ++k)
    {
        const Pad& pad = kit->pads[k];
        // When two pads share a note, the later one takes it.
        if (pad.note >= 0 && pad.note < 128)
            noteToPad[pad.note] = k;
        float tail = 0.05f;
        for (int j = 0; j < std::clamp (pad.layerCount, 0, kMaxLayers); ++j)
        {
            const Layer& l = pad.layers[j];
            tail = std::max (tail, l.decay);
            // A file layer without an amplitude envelope can sound for the whole file, so its
            // length counts too; with one, the decay already stands for it.
            if (!readsFiles (l.source) || l.hasAmp)
                continue;
            for (int f = 0; f < l.slotCount; ++f)
            {
                const size_t slot = (size_t) (l.firstSlot + f);
                if (l.firstSlot + f < 0 || slot >= kit->samples.size())
                    continue;
                if (const Sample* s = kit->samples[slot].sample.get(); s != nullptr && s->rate > 0.0f)
                    tail = std::max (tail, (float) ((double) s->left.size() / s->rate));
            }
        }
        padTails[k] = tail;
    }

    int direct[128];
    std::copy (std::begin (noteToPad), std::end (noteToPad), direct);
    for (const auto& row : kStandIns)
    {
        if (direct[row[0]] >= 0)
            continue;
        for (int a = 1; a < 8 && row[a] != 0; ++a)
        {
            if (direct[row[a]] >= 0)
            {
                noteToPad[row[0]] = direct[row[a]];
                break;
            }
        }
    }
}

PadControls Engine::modulated (int pad, double atBeat) const
{
    // The LFOs work on a copy, one after the other: when both target the same control, the second
    // moves the value the first has left.
    PadControls c = controls[pad];
    for (const auto& lfo : lfos[pad])
    {
        if (lfo.target < 1 || lfo.target > kNumControls)
            continue;
        const int row = lfo.target - 1;
        c[row] = lfoMove (row, c[row], lfoValue (lfo.shape, lfo.rate, atBeat), lfo.depth);
    }
    return c;
}

void Engine::setControls (Voice& v, const PadControls& c)
{
    // Tune and detune add up in semitones, so 12 doubles the rate and -12 halves it.
    v.rateTarget = (float) std::exp2 (((double) c[controlTune] + (double) v.detune) / 12.0);

    // Pan, crush and tone are worked out again only when their control moved: an LFO-modulated voice comes
    // here every 32 samples, mostly with one control changed.
    v.ampTarget = c[controlLevel] * v.gain;
    // The remembered inputs start as NaN, which differs from everything, so a new voice's first
    // call always works these values out.
    if (c[controlPan] != v.panInput)
    {
        v.panInput = c[controlPan];
        const double p = (double) v.padPan + (double) c[controlPan];
        // Equal-power panning scaled to unity at the centre: p = 0 gives an angle of pi/4 and 1.0
        // on both sides, p = 1 gives 0 on the left and about 1.41 on the right.
        const double theta = p < -1.0 ? 0.0 : (std::min (p, 1.0) + 1.0) * kPi / 4.0;
        v.panLTarget = (float) (kSqrt2 * std::cos (theta));
        v.panRTarget = (float) (kSqrt2 * std::sin (theta));
    }

    v.drive = clampf (c[controlDrive], 0.0f, 1.0f);

    if (c[controlCrush] != v.crushInput)
    {
        v.crushInput = c[controlCrush];
        const float k = clampf (c[controlCrush], 0.0f, 1.0f);
        v.crushHold = crush::holdOf (k);
        v.crushStep = crush::stepOf (k);
    }

    if (c[controlTone] != v.toneInput)
    {
        v.toneInput = c[controlTone];
        // Tone -1 brings the low-pass down four octaves to 1125 Hz, and +1 brings the high-pass up
        // to 2560 Hz on either path (5 * 512 or 20 * 128). The live path's high-pass rests lower,
        // at 5 Hz.
        const double o = clampf (c[controlTone], -1.0f, 1.0f);
        const double lowFc = 18000.0 * std::exp2 (4.0 * std::min (o, 0.0));
        const double highFc =
            v.toneLive ? 5.0 * std::exp2 (9.0 * std::max (o, 0.0)) : 20.0 * std::exp2 (7.0 * std::max (o, 0.0));
        v.toneLowGTarget = toneCoefficient (lowFc, sampleRate);
        v.toneHighGTarget = toneCoefficient (highFc, sampleRate);
        v.toneMode = toneOff;
        // A voice without a tone LFO needs one filter at most, and none within 0.01 of the middle.
        if (!v.toneLive && std::abs (o) > 0.01)
        {
            v.toneMode = o < 0.0 ? toneLowPass : toneHighPass;
            v.toneG = o < 0.0 ? v.toneLowGTarget : v.toneHighGTarget;
        }
    }

    if (v.alienOn)
    {
        // Feedback runs from 0.3 to 0.92, staying below 1 so that the combs die away. Their delays
        // follow the pitch: comb 300 at rate 1 and 48 kHz is 160 samples. The 2045 limit keeps
        // them inside a 2048-sample line. The ring enters only above w = 0.6, reaching 0.5 at w =
        // 0.8.
        const double w = alienAmount (c[controlAlien], kitAlien);
        const AlienTraits& t = alienTraits[std::clamp (v.pad, 0, kMaxPads - 1)];
        v.alienW = (float) w;
        v.alienShift = (float) ((double) t.shift * w * (double) v.alienShiftFactor);
        v.alienFeedback = (float) (0.62 * w + 0.3);
        const double a = std::clamp (sampleRate / ((double) t.comb * (double) v.rateTarget), 2.0, 2045.0);
        v.alienDelayA = (float) a;
        v.alienDelayB = (float) std::clamp (a / (double) t.ratio, 2.0, 2045.0);
        v.alienRing = (float) std::clamp ((w - 0.6) / 0.4, 0.0, 1.0);
        v.alienRingFreq = (float) ((double) t.ring * (double) v.rateTarget);
    }
}

int Engine::chooseFile (int p, int j, const Layer& l, float vel)
{
    // Trims a slot range that runs past the kit's samples, so the loops below index only entries
    // that exist.
    const int available = std::min (l.slotCount, (int) kit->samples.size() - l.firstSlot);
    if (l.firstSlot < 0 || available <= 0)
        return -1;
    float best = 1e30f;
    for (int k = 0; k < available; ++k)
        best = std::min (best, std::abs (kit->samples[(size_t) (l.firstSlot + k)].velocity - vel));
    int candidates[kMaxFiles * 4];
    int count = 0;
    // Files tied for the nearest velocity, within a small tolerance, are all candidates, as
    // offsets from firstSlot.
    for (int k = 0; k < available && count < (int) std::size (candidates); ++k)
        if (std::abs (kit->samples[(size_t) (l.firstSlot + k)].velocity - vel) <= best + 0.0001f)
            candidates[count++] = k;

    const float r = nextRandom();
    // The cap covers a product that rounds up to count. A repeat of the layer's last file moves on
    // to the next candidate, so two or more alternatives do not play the same file twice running.
    int pick = std::min ((int) ((float) count * r), count - 1);
    if (count >= 2 && candidates[pick] == lastFile[p][j])
        pick = (pick + 1) % count;
    lastFile[p][j] = candidates[pick];
    return candidates[pick];
}

void Engine::noteOn (int note, float velocity)
{
    if (note < 0 || note > 127 || kit == nullptr || noteToPad[note] < 0)
        return;
    const float varyTime = kit->pads[noteToPad[note]].varyTime;
    if (varyTime > 0.0f)
    {
        timeRng = xorshift32 (timeRng);
        // varyTime is in milliseconds: 10 at 48 kHz with a draw of 0.5 delays the hit by 240
        // samples. A delay that truncates to 0 plays at once.
        const auto late = (int64_t) ((double) uniformOf (timeRng) * (double) varyTime * 0.001 * sampleRate);
        // Late only, so nothing needs to look ahead; with every slot taken the hit plays on time.
        if (late > 0 && lateCount < kMaxLateHits)
        {
            lateHits[lateCount++] = { note, velocity, clock + late };
            return;
        }
    }
    startHit (note, velocity);
}

void Engine::startHit (int note, float velocity)
{
    if (note < 0 || note > 127 || kit == nullptr || noteToPad[note] < 0)
        return;
    const int p = noteToPad[note];
    const Pad& pad = kit->pads[p];
    const PadControls c = modulated (p, beat);

    // Different notes reaching one pad before its voice has aged count as a single hit, and the
    // loudest wins: 0.6 then 0.8 keeps 0.8, while an equal or softer newcomer is dropped. The same
    // note repeated may stack.
    for (auto& other : voices)
    {
        if (!other.active || other.pad != p || other.age != 0.0 || other.note == note)
            continue;
        if (other.velocity >= velocity)
            return;
        other.active = false;
        activeMask &= ~(1u << (&other - voices));
    }

    // This also chokes the pad's own earlier voices. It has to come before the new voice is set
    // up, or the hit would choke itself.
    if (pad.choke != 0)
        for (auto& other : voices)
            if (other.active && other.pad >= 0 && other.pad < kMaxPads && kit->pads[other.pad].choke == pad.choke)
                other.choked = true;

    int index = -1;
    for (int i = 0; i < kVoices && index < 0; ++i)
        if (!voices[i].active)
            index = i;
    // With every voice busy, the one with the lowest serial, the oldest hit, is cut off and
    // reused.
    if (index < 0)
    {
        index = 0;
        for (int i = 1; i < kVoices; ++i)
            if (voices[i].serial < voices[index].serial)
                index = i;
    }
    Voice& v = voices[index];
    // Reset in place: every field takes its starting value, but for the layers' tables, which are written
    // before they are read (see LayerState).
    std::destroy_at (&v);
    std::construct_at (&v);

    v.active = true;
    activeMask |= 1u << index;
    v.pad = p;
    v.note = note;
    v.velocity = velocity;
    v.serial = ++voiceCounter;
    v.padPan = pad.pan;

    // Drawn even when vary is 0, so the random sequence does not depend on that setting. At vary 1
    // they give up to 0.3 semitones of detune, 15% of decay and 10% of gain either way.
    const double r1 = nextRandom(), r2 = nextRandom(), r3 = nextRandom();
    v.detune = (float) ((r1 - 0.5) * pad.vary * 0.6);

    const auto& slots = lfos[p];
    const double w = alienAmount (c[controlAlien], kitAlien);
    const bool alienLfo = lfoTargets (slots, lfoAlien);
    // An LFO on ALIEN turns the path on even at amount 0, since the amount may rise later and this
    // flag is decided only at the hit.
    v.alienOn = w > 0.0005 || alienLfo;
    double e = 1.0;
    if (v.alienOn)
    {
        const double r4 = nextRandom(), r5 = nextRandom(), r6 = nextRandom();
        // The square keeps small amounts nearly in tune: up to 7 semitones either way at w = 1,
        // but 1.75 at w = 0.5.
        v.detune = (float) ((double) v.detune + (2.0 * r4 - 1.0) * w * w * 7.0);
        v.alienShiftFactor = (float) (1.0 + (2.0 * r6 - 1.0) * w * 0.25);
        // The delay lines live outside the Voice, so its reset leaves the last sound in them.
        std::fill_n (alienBuffer.begin() + (ptrdiff_t) index * kAlienFloatsPerVoice, kAlienFloatsPerVoice, 0.0f);
        e = 1.0 + (2.0 * r5 - 1.0) * w * 0.8;
    }

    v.decayScale = (float) ((1.0 + (r2 - 0.5) * pad.vary * 0.3) * std::clamp ((double) c[controlDecay], 0.25, 4.0));
    const float vel = clampf (velocity, 0.0f, 1.0f);
    // pad.velocity sets how far velocity matters: at 0 every hit has full gain, at 1 gain follows
    // velocity, and at 0.5 a hit of 0.5 gets 0.75.
    v.gain =
        (float) ((1.0 + (r3 - 0.5) * pad.vary * 0.2) * ((double) pad.velocity * vel + 1.0 - pad.velocity) * pad.level);
    v.sweepScale = (float) (std::clamp ((double) c[controlSweep], 0.0, 2.0) * e);

    // setControls reads toneLive, alienOn, detune, gain and padPan, so they must be set before the
    // call below.
    v.toneLive = lfoTargets (slots, lfoTone);
    double dTune = 0.0;
    for (const auto& s : slots)
    {
        if (s.target == lfoTune)
            dTune += std::abs ((double) s.depth);
        if (s.target >= 1 && s.target <= kNumControls && kControls[s.target - 1].lfoLive)
            v.liveControls = true;
    }

    setControls (v, c);
    // The smoothed values start on their targets; otherwise the attack would glide in from the
    // defaults.
    v.amp = v.ampTarget;
    v.panL = v.panLTarget;
    v.panR = v.panRTarget;
    v.toneLowG = v.toneLowGTarget;
    v.toneHighG = v.toneHighGTarget;
    v.rateAtStart = v.rateTarget;

    const float b = clampf (c[controlBody], -1.0f, 1.0f);
    // Negative body fades the first layer, positive body the others: 0.5 leaves layer 0 at full
    // weight and the rest at half. A lone layer ignores it, or the pad could go silent.
    v.layerWeights[0] = b < 0.0f ? 1.0f + b : 1.0f;
    for (int j = 1; j < kMaxLayers; ++j)
        v.layerWeights[j] = b > 0.0f ? 1.0f - b : 1.0f;
    if (pad.layerCount == 1)
        v.layerWeights[0] = 1.0f;

    v.layerCount = std::clamp (pad.layerCount, 0, kMaxLayers);
    // An LFO of depth 1 swings tune an octave each way, so a hit begun at the top may later run
    // two octaves slower: the worst-case length is 2^2 = 4 times.
    const double tuneStretch = std::exp2 (2.0 * dTune);
    double length = 0.0;
    for (int j = 0; j < v.layerCount; ++j)
    {
        // A copy, since velocity reshapes the layer and the kit must stay as it is for the next
        // hit.
        v.layers[j] = pad.layers[j];
        withVelocity (v.layers[j], vel);
        const Layer& l = v.layers[j];
        // Time until the last repeat has decayed, with 10 ms to spare: decay 0.5 with three
        // repeats 0.01 apart and no other stages gives 0.53 s.
        const double envelope = (double) l.decay * v.decayScale + (l.repeats - 1) * (double) l.interval + l.delay
                                + l.attack + l.hold + 0.01;
        if (!readsFiles (l.source))
        {
            length = std::max (length, envelope);
            continue;
        }
        if (l.slotCount <= 0)
            continue;
        const int file = chooseFile (p, j, l, vel);
        const Sample* s = file < 0 ? nullptr : kit->samples[(size_t) (l.firstSlot + file)].sample.get();
        if (s != nullptr && s->rate <= 0.0f)
            s = nullptr; // a file without a rate cannot be played
        v.layerSamples[j] = s;
        if (s == nullptr)
            continue;
        if (s->isStereo())
            v.stereo = true;
        // File length in seconds over the pitch ratio: 48000 samples at 48 kHz and ratio 2 last
        // 0.5 s, before the stretch for a tune LFO.
        double play = (double) s->left.size() / s->rate / v.rateTarget * tuneStretch;
        if (l.hasAmp)
            play = std::min (play, envelope);
        length = std::max (length, (double) l.delay + play + 0.01);
    }

    if (v.alienOn)
    {
        // Adds the time the combs take to fall to 0.001: a 10 ms delay at feedback 0.92 needs
        // about 0.83 s. Under an ALIEN LFO the highest feedback is assumed, because the amount can
        // still climb.
        const double g = alienLfo ? 0.92 : (double) v.alienFeedback;
        const double d = std::min (2048.0, tuneStretch * v.alienDelayA) / sampleRate;
        length += d * kLn001 / std::log (g);
    }
    v.length = (float) length;

    const Layer& first = v.layers[0];
    const Sample* s0 = v.layerSamples[0];
    // Must follow setControls, which fills in toneMode, drive and crushStep. The size test refuses
    // a stereo file whose right channel is shorter than its left.
    v.copyFixed = v.layerCount == 1 && first.source == sourceSample && first.filterType == filterNone
                  && first.drive <= 0.0f && !v.alienOn && !v.toneLive && !v.liveControls && v.toneMode == toneOff
                  && v.drive <= 0.0f && v.crushStep <= 0.0f && s0 != nullptr && !(first.delay > 0.0f) && !first.hasAmp
                  && !(v.decayScale < 1.0f) && (!s0->isStereo() || s0->right.size() >= s0->left.size());

    // Taking the maximum keeps a soft hit from pulling down a meter still showing a louder one.
    padLevels[p] = std::max (padLevels[p], vel);
}

} // namespace vk
