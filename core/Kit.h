// The kit model: plain data filled by the parser and the folder loader, read by the engine.
#pragma once

#include "AudioBuffer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vk
{

constexpr int kMaxPads = 8;
constexpr int kMaxLayers = 4;
constexpr int kMaxModes = 8;
constexpr int kMaxFiles = 16;
// The most memory a kit's samples may take decoded (the plug-in holds at most three kits at once: the one
// playing, one waiting to go live and one waiting to be freed).
constexpr std::uint64_t kMaxKitSampleBytes = std::uint64_t (1) << 30;

enum Source : int
{
    sourceSine = 0,
    sourceTriangle = 1,
    sourceSaw = 2,
    sourceSquare = 3,
    sourceNoise = 4,
    sourceModal = 5,
    sourceFm = 6,
    sourceSample = 7
};
inline constexpr int kNumSources = 8;

// What each kind of source is, in enum Source order: everything that asks "is it a sample, is it noise"
// asks here.
struct SourceTraits
{
    const char* name; // in kit.json's "type"
    bool pitched;     // follows the layer's pitch glide
    bool drawsNoise;  // takes its signal from the voice's noise generator
    bool readsFiles;  // plays the decoded files of its "files" list
};
inline constexpr SourceTraits kSources[kNumSources] = {
    { "sine", true, false, false },   { "triangle", true, false, false }, { "saw", true, false, false },
    { "square", true, false, false }, { "noise", false, true, false },    { "modal", true, false, false },
    { "fm", true, false, false },     { "sample", false, false, true },
};

// The traits as bit sets by source, so that the render loops ask with a shift rather than a table load.
namespace sourceBits
{
template <typename Trait>
constexpr unsigned of (Trait trait)
{
    unsigned bits = 0;
    for (int s = 0; s < kNumSources; ++s)
        bits |= kSources[s].*trait ? 1u << s : 0u;
    return bits;
}
inline constexpr unsigned kPitched = of (&SourceTraits::pitched);
inline constexpr unsigned kDrawsNoise = of (&SourceTraits::drawsNoise);
inline constexpr unsigned kReadsFiles = of (&SourceTraits::readsFiles);
} // namespace sourceBits

constexpr bool isPitched (int source) { return (sourceBits::kPitched >> (source & 31)) & 1u; }
constexpr bool drawsNoise (int source) { return (sourceBits::kDrawsNoise >> (source & 31)) & 1u; }
constexpr bool readsFiles (int source) { return (sourceBits::kReadsFiles >> (source & 31)) & 1u; }

enum NoiseColor : int
{
    noiseWhite = 0,
    noisePink = 1
};

enum FilterType : int
{
    filterNone = 0,
    filterLowPass = 1,
    filterHighPass = 2,
    filterBandPass = 3
};

struct Mode
{
    float ratio = 1.0f;
    float decay = 0.5f;
    float gain = 1.0f;
};

// One sound layer of a pad; fixed-size so that a voice can copy it by value at note-on.
struct Layer
{
    int source = sourceSine;
    int noiseColor = noiseWhite;
    Mode modes[kMaxModes]{};
    int modeCount = 0;
    float fmRatio = 1.0f;
    float fmIndex = 0.0f;
    float fmIndexDecay = 0.1f;
    int firstSlot = 0;
    int slotCount = 0;
    bool hasAmp = true;
    float pitchStart = 100.0f;
    float pitchEnd = 100.0f;
    float pitchTime = 0.05f;
    float attack = 0.001f;
    float hold = 0.0f;
    float decay = 0.3f;
    int repeats = 1;
    float interval = 0.01f;
    int filterType = filterNone;
    float cutoff = 1000.0f;
    float q = 0.7071f;
    float filterStart = 1000.0f;
    float filterTime = 0.0f;
    float drive = 0.0f;
    float level = 1.0f;
    float delay = 0.0f;
    // What a hit's velocity does to the layer (`velocity`): the amounts at velocity 127 against 64, and as far
    // the other way at velocity 1. See velocityReach.
    float velPitch = 0.0f;  // semitones
    float velDecay = 1.0f;  // factor on the decay times
    float velCutoff = 0.0f; // octaves
    float velDrive = 0.0f;  // added to drive
};

// Where a velocity (0 to 1, MIDI velocity / 127) lies for a layer's `velocity` amounts: 0 at MIDI velocity
// 64, 1 at 127, -1 at 1, in a straight line.
inline float velocityReach (float velocity)
{
    const float x = (velocity * 127.0f - 64.0f) / 63.0f;
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

// The latest a pad's hits may sound after their note, in ms (`vary_time`).
inline constexpr float kMaxVaryTimeMs = 100.0f;

struct Pad
{
    std::string name;
    int note = 36;
    float level = 0.8f;
    float pan = 0.0f;
    int choke = 0;
    float vary = 0.0f;
    float varyTime = 0.0f; // ms: each hit sounds late by a draw from 0 to this
    float velocity = 0.7f;
    Layer layers[kMaxLayers]{};
    int layerCount = 0;
};

// Decoded audio of one WAV file, full scale +-1. Stereo exactly when `right` is not empty.
struct Sample
{
    float rate = 48000.0f;
    AudioBuffer left;
    AudioBuffer right;

    bool isStereo() const { return !right.empty(); }
    size_t frames() const { return left.size(); }
};

struct SampleSlot
{
    std::string file;
    float velocity = 1.0f;
    // Shared so that a retired kit can be freed off the audio thread while the data lives on elsewhere.
    std::shared_ptr<Sample> sample;
};

// The members a kit.json's level may sit in, the first winning where both are: "far_out" is the level's
// older name. Every reader of kit.json (the parser, the library's listing) takes the level through
// levelMember, so that they agree on which member counts.
inline constexpr std::string_view kLevelMembers[] = { "vort_level", "far_out" };

// The index in kLevelMembers of the member the level is read from, given `has` (true for a member the kit's
// top-level object holds); -1 when it holds neither.
template <typename Has>
constexpr int levelMember (Has&& has)
{
    for (int i = 0; i < (int) std::size (kLevelMembers); ++i)
        if (has (kLevelMembers[i]))
            return i;
    return -1;
}

struct Kit
{
    std::string id;
    std::string name;
    std::string description;
    std::string prompt;
    // Who made the kit, under which licence, and where it comes from: shown, never played.
    std::string author;
    std::string license;
    std::string url;
    int vortLevel = -1;
    std::vector<SampleSlot> samples;
    std::string folder;
    Pad pads[kMaxPads]{};
    int padCount = 0;
};

struct ParseResult
{
    bool ok = false;
    Kit kit;
    std::vector<std::string> errors;
};

// Parsing and loading (KitParser.cpp, KitFolder.cpp, Wav.cpp). None of these throws.
ParseResult parseKit (const std::string& text);
// `text`, when given, receives the kit.json text that was parsed.
ParseResult loadKitFolder (const std::string& path, std::string* text = nullptr);
bool readWav (const std::string& path, Sample& out, std::string& error);

// What readWav would make of a file, told by its headers alone: the same refusals, and the memory its
// audio takes once decoded, without reading the audio.
struct WavProbe
{
    std::uint64_t decodedBytes = 0;
    std::uint64_t device = 0, inode = 0; // the file itself, by whichever name or link it was reached
};
bool probeWav (const std::string& path, WavProbe& probe, std::string& error);
// The decoder behind readWav, on bytes already in memory (what the fuzzer drives).
bool decodeWav (const unsigned char* data, size_t size, Sample& out, std::string& error);

} // namespace vk
