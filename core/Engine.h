// The sound engine: a fixed pool of voices that turns pad hits into sound on up to nine stereo buses.
// Every method after construction runs on the audio thread and never allocates, locks or touches a file.
#pragma once

#include "Controls.h"
#include "Kit.h"
#include "Random.h"
#include "Realtime.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace vk
{

struct LfoSettings
{
    int target = 0; // 0 off, 1..kNumControls the controls in kControls order
    int rate = 4;   // index into kLfoRates
    int shape = 0;  // index into kLfoShapes
    float depth = 0.5f;
};

// The tone filter of a voice without a TONE LFO.
enum ToneMode : int
{
    toneOff = 0,
    toneLowPass,
    toneHighPass
};

struct AlienTraits
{
    float shift = 100.0f;
    float comb = 300.0f;
    float ratio = 1.4f;
    float ring = 400.0f;
};

// General MIDI percussion notes 35..81: a note, then up to seven notes whose pad stands in for it; 0 ends a row.
inline constexpr int kNumStandIns = 47;
extern const int kStandIns[kNumStandIns][8];

namespace testSeams
{
struct EngineSeam;
}

class Engine
{
public:
    static constexpr int kVoices = 24;
    static constexpr int kMaxBuses = 9;
    static constexpr int kAlienFloatsPerVoice = 8192;
    static constexpr int kAlienLine = 2048;     // one comb line; two lines per channel
    static constexpr int kControlInterval = 32; // samples between control updates of LFO-modulated voices
    static constexpr int kMaxChunk = 128;       // samples a voice renders in one go

    // The running state of one layer of a sounding voice.
    struct LayerState
    {
        double phase = 0.0;
        double fmPhase = 0.0;
        double modePhase[kMaxModes]{};
        double readPos = 0.0;
        float s1[2]{}; // filter states per channel
        float s2[2]{};
        float pink[3]{};
        bool ended = false; // the envelope has died for good, or the sample has run out
        // The glide's start and the powers and partial sums of its per-sample factor, set at the first chunk.
        bool pitchReady = false;
        double glideStart = 0.0;
        double pitchPower[kMaxChunk + 1];
        double pitchSum[kMaxChunk + 1];
        // A modal layer's decay exponent per second of each mode, ln(0.001) / (decay decayScale), and per
        // sample, set with the glide.
        double modeRate[kMaxModes];
        double modeRateStep[kMaxModes];
        double modeGainSum; // the modes' gains summed, and the layer's scale 1 / that sum (0 for none)
        float modeNorm;
        // Powers of the decaying envelope's per-sample factor, set for the exponent step they belong to (NaN:
        // none yet).
        double envStep = std::numeric_limits<double>::quiet_NaN();
        float envPower[kMaxChunk];
        // The same for the FM index's decay.
        double fmStep = std::numeric_limits<double>::quiet_NaN();
        float fmPower[kMaxChunk];
        // A fixed cutoff's filter coefficients and g, kept with the cutoff, q and rate they were worked out for
        // (NaN: none yet), so that a chunk takes no tangent while none of them moves.
        double filterCutoff = std::numeric_limits<double>::quiet_NaN();
        double filterRate = 0.0;
        float filterQ = 0.0f;
        float filterKept[8];
        // The tables above are written before they are read, so a voice's reset leaves them as they were: a
        // hit then clears a few hundred bytes instead of 13 KB.
    };

    // What setControls makes of a voice's controls: the values an LFO-modulated voice takes afresh every 32
    // samples, in one record that the render copies whole. No member initialisers, so that scratch copies
    // cost nothing to make; a voice starts from kStartControls.
    struct VoiceControls
    {
        float rateTarget; // pitch ratio from TUNE and the random detune
        float ampTarget;
        float panLTarget, panRTarget;
        float drive;
        float crushHold; // samples between crush ticks
        float crushStep; // 0: crush off
        ToneMode toneMode;
        float toneG;                           // the fixed tone filter's coefficient
        float toneLowGTarget, toneHighGTarget; // the live tone filters' targets
        float alienW;
        float alienShift; // Hz, signed
        float alienFeedback;
        float alienDelayA, alienDelayB; // comb delays in samples
        float alienRing, alienRingFreq;
        // The pan, crush and tone controls the values above were worked out from (NaN: not yet).
        float panInput, crushInput, toneInput;
    };
    static constexpr VoiceControls kStartControls{
        .rateTarget = 1.0f,
        .ampTarget = 1.0f,
        .panLTarget = 1.0f,
        .panRTarget = 1.0f,
        .drive = 0.0f,
        .crushHold = 1.0f,
        .crushStep = 0.0f,
        .toneMode = toneOff,
        .toneG = 0.0f,
        .toneLowGTarget = 0.0f,
        .toneHighGTarget = 0.0f,
        .alienW = 0.0f,
        .alienShift = 0.0f,
        .alienFeedback = 0.3f,
        .alienDelayA = 2.0f,
        .alienDelayB = 2.0f,
        .alienRing = 0.0f,
        .alienRingFreq = 0.0f,
        .panInput = std::numeric_limits<float>::quiet_NaN(),
        .crushInput = std::numeric_limits<float>::quiet_NaN(),
        .toneInput = std::numeric_limits<float>::quiet_NaN(),
    };

    struct Voice : VoiceControls
    {
        Voice()
            : VoiceControls (kStartControls)
        {
        }
        VoiceControls& controlValues() { return *this; }

        // state
        bool active = false;
        int pad = -1;
        int note = -1;
        float velocity = 0.0f;
        int64_t serial = 0;
        double age = 0.0;

        // amplitude and panning
        float amp = 1.0f;
        float panL = 1.0f;
        float panR = 1.0f;
        float chokeGain = 1.0f;
        bool choked = false;

        // pitch and per-hit values
        float rateAtStart = 1.0f;
        float detune = 0.0f;
        float gain = 1.0f;
        float decayScale = 1.0f;
        float sweepScale = 1.0f;
        float length = 0.0f;
        float padPan = 0.0f; // the pad's own pan, kept so that a live voice never reads a kit that has moved on

        // flags
        bool toneLive = false;
        bool liveControls = false;
        bool alienOn = false;
        bool stereo = false;
        // What of a plain sample copy (plainSampleCopy) the hit fixes: a lone sample layer with a file, no
        // filter, drive, delay, envelope, shortened decay, alien, tone, crush or live controls (without
        // those, a voice's controls are set at its hit alone). Set by startHit.
        bool copyFixed = false;

        // tone: when toneLive, the two smoothed coefficients
        float toneLowG = 0.0f;
        float toneHighG = 0.0f;
        float toneS1[2][2]{}; // [filter: low-pass or fixed, high-pass][channel]
        float toneS2[2][2]{};

        float crushCounter = 0.0f;
        float crushHeld[2]{};

        // alien parameters and states
        float alienShiftFactor = 1.0f;
        // [channel][the allpass cascade's input, then each section's output][chain I, Q][last four samples]
        float hilbert[2][5][2][4]{};
        float alienPrevI[2]{};
        float alienEnv[2]{};
        int alienWrite = 0;
        double alienShiftPhase = 0.0;
        double alienRingPhase = 0.0;

        // layers
        float layerWeights[kMaxLayers]{ 1.0f, 1.0f, 1.0f, 1.0f };
        const Sample* layerSamples[kMaxLayers]{};
        int layerCount = 0;
        Layer layers[kMaxLayers]{};
        LayerState state[kMaxLayers]; // default-initialised: the member initialisers run, the tables stay
    };

    Engine();

    // Inputs: set by the processor on the audio thread before each block, read by render and noteOn.
    void setOutput (int pad, int bus) { outputs[pad] = bus; } // 0 to kMaxBuses - 1
    void setPadControls (int pad, const PadControls& values) { controls[pad] = values; }
    void setControl (int pad, int control, float value) { controls[pad][control] = value; }
    void setLfo (int pad, int which, const LfoSettings& lfo) { lfos[pad][which] = lfo; }
    void setKitAlien (float amount) { kitAlien = amount; }
    // The beat at the start of the next render (render moves it on) and the tempo.
    void setBeat (double atBeat) { beat = atBeat; }
    void setTempo (double bpm) { tempo = bpm; }
    const PadControls& padControls (int pad) const { return controls[pad]; }
    double beatNow() const { return beat; }

    // Set by the owner when every render call runs with denormals flushed already (inside a
    // vk::ScopedFlushToZero of its own): render then leaves the control register alone, unread. Audio thread.
    bool denormalsFlushed = false;

    // Output: per-pad hit meter; written by noteOn and render, copied out by the processor after each block.
    float padLevels[kMaxPads]{};

    void prepare (double sampleRate);
    void allOff();
    int activeVoices() const;
    void setKit (const Kit* kit);
    // Starts a hit now, or, on a pad with `vary_time`, a drawn number of samples later, inside a render.
    void noteOn (int note, float velocity);
    // Adds all active voices into channels (2 * busCount pointers: left, right of bus 0, then bus 1...).
    void render (float* const* channels, int busCount, int numSamples) VK_NONBLOCKING;

    // The kit playing, as setKit last set it.
    const Kit* currentKit() const { return kit; }

private:
    // The tests see what follows through EngineProbe (tests/engine/EngineProbe.h).
    friend struct EngineProbe;
    friend struct testSeams::EngineSeam;

    // The inputs, set through the functions above.
    int outputs[kMaxPads]{};
    PadControls controls[kMaxPads]{};
    float kitAlien = 0.0f;
    LfoSettings lfos[kMaxPads][2]{};
    double beat = 0.0;
    double tempo = 120.0;
    const Kit* kit = nullptr; // changed by setKit only

    double sampleRate = 48000.0;
    double samplePeriod = 1.0 / 48000.0; // 1.0 / sampleRate, set with it: a chunk's ages step by it
    float envRelease = 0.0f;
    // Everything below is the audio thread's own.
    int noteToPad[128]{};
    float padTails[kMaxPads]{};
    // Each meter's decay over meterSamples samples; worked out again when the length, the kit or the rate
    // changes (-1: not yet), since most render calls are of one length.
    int meterSamples = -1;
    float meterDecay[kMaxPads]{};
    int lastFile[kMaxPads][kMaxLayers]{};
    Voice voices[kVoices]{};
    // Bit i set while voices[i].active: a block visits only the sounding voices. Kept by every place that
    // starts or stops a voice (a voice that ends inside a render clears its bit after its chunk loop).
    uint32_t activeMask = 0;
    static_assert (kVoices <= 32, "one bit per voice");
    AlienTraits alienTraits[kMaxPads]{};
    std::vector<float> alienBuffer; // sized once in the constructor, never resized
    int64_t voiceCounter = 0;
    uint32_t rng = 0x9e3779b9u;

    // Hits that a pad's `vary_time` made late, waiting for their sample. Drawn from a generator of their own,
    // so that a kit without late hits draws exactly what it did before.
    struct LateHit
    {
        int note;
        float velocity;
        int64_t due; // on the clock below
    };
    static constexpr int kMaxLateHits = 64;
    LateHit lateHits[kMaxLateHits]{};
    int lateCount = 0;
    int64_t clock = 0; // samples rendered since prepare
    // The tempo and rate the render last worked beats per sample out for, and that value (NaN: none yet).
    double beatsPerSampleOf[3] = { std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0 };
    uint32_t timeRng = 0x2545f491u;

    void startHit (int note, float velocity);
    void renderSpan (float* const* channels, int busCount, int numSamples) VK_NONBLOCKING;

    // A pad's controls with its LFOs applied at the given beat.
    PadControls modulated (int pad, double atBeat) const;
    // Turns controls into the voice's parameters and smoothing targets.
    void setControls (Voice& v, const PadControls& c);

    // A uniform draw in [0, 1) from the engine's generator (xorshift32, the top 24 bits of the new state).
    float nextRandom()
    {
        rng = xorshift32 (rng);
        return uniformOf (rng);
    }

    struct Block;
    struct LayerWork;
    struct Spans;

    // The render stages below come in one version per instruction set (Isa 0 baseline, 1 AVX2), chosen once
    // per process; the files of core/engine/ define them.
    template <int Isa>
    void renderVoice (Voice& v, float* left, float* right, int numSamples, double beatsPerSample);
    template <int Isa>
    int renderChunk (Voice& v, int offset, int count, float* left, float* right, const Spans& spans);
    template <int Isa>
    bool layerTiming (Voice& v, int j, const double* ages, int count, LayerWork& w);
    // A synthesised layer's source over its live samples, before its filter, drive and envelope.
    template <int Isa>
    void layerSynth (Voice& v, int j, LayerWork& w, const Spans& spans);
    template <int Isa>
    void layerSamplePlay (Voice& v, int j, const double* ages, int count, LayerWork& w, const Spans& spans);
    template <int Isa>
    void playSample (Voice& v, const Block& b, int count, float* left, float* right);
    template <int Isa>
    void filterBlock (Voice& v, int j, float* buf, const double* xs, int count, int channel);
    // The filters and drive of the synthesised layers (channel 0) over their chunk's live samples.
    template <int Isa>
    void filterLayers (Voice& v, LayerWork* w);
    // A synthesised layer's envelope and level, after its filter.
    template <int Isa>
    void layerEnvelope (Voice& v, int j, LayerWork& w);
    // The voice effects over the first m samples of a chunk, each of its first spanCount spans with its own
    // controls.
    template <int Isa>
    void voiceEffects (Voice& v, Block& b, const Spans& spans, int spanCount, int m);
    // One sample of layer j at voice age `age` (testSeams::EngineSeam::layerSample, for the tests alone).
    template <int Isa>
    float layerSampleAt (Voice& v, int j, double age, float* right);
    int chooseFile (int pad, int layer, const Layer& l, float velocity);

    // Set by prepare for the sample rate.
    float chokeFade = 1.0f;                  // per-sample choke factor
    float smoothing = 1.0f;                  // per-sample smoothing step
    float smoothingLeft[kControlInterval]{}; // (1 - smoothing)^(n + 1)

    // modulated() results of the current render call, by pad and 32-sample step: the voices of one pad all ask
    // for the same beats. An entry holds only for the call it was made in, during which the inputs stay put.
    static constexpr int kModulatedSlots = 16;
    struct ModulatedEntry
    {
        uint64_t call = 0;
        double beat = 0.0;
        PadControls controls;
    };
    ModulatedEntry modulatedCache[kMaxPads][kModulatedSlots]{};
    uint64_t renderCalls = 0;
    PadControls modulatedAt (int pad, int step, double atBeat);
};

} // namespace vk
