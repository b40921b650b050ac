// Renders kits through the plug-in's processor and says whether they are balanced and clean: every kit's
// integrated loudness (EBU R128, measured by libebur128) over one common groove at velocity 100 within
// kBalanceLu of the kits' median, no pad's peak at velocity 127 above kPeakCeilingDb, and no pad silent.
// With --table it prints the figures as the README's table of them.
//
//   vk_kit_balance [--table] KITFOLDER...
#include "VortakiProcessor.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr double kBalanceLu = 2.0;
constexpr double kPeakCeilingDb = -1.0;
// A pad whose loudest hit stays below this is taken for silent: a level slip, a filter past the sound.
constexpr double kSilentDb = -36.0;
// Each pad alone, hit this often (vary draws a new level each time) this far apart.
constexpr int kPeakHits = 4;
constexpr double kPeakSpacing = 8.0;

// The groove every kit plays: two bars of sixteenths, one row per pad in screen order (the factory kits
// keep kick, snare, clap, closed hat, open hat, tom, then two of their own), played twice at 100 BPM.
const char* const kGroove[vk::kMaxPads] = {
    "x.....x...x..x..x.....x...x.....", "....x.......x.......x.......x..x", "......x.........x.....x...x.....",
    "x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.", "..............x...............x.", "...x.......x.......x.....x......",
    "x...............x...............", ".........x..............x.....x.",
};
constexpr double kBpm = 100.0;

struct Hit
{
    double seconds;
    int note;
    int velocity;
};

// Plays `hits` through a fresh processor holding the kit and hands each block to `take`.
template <typename Take>
bool render (const juce::File& kit, const std::vector<Hit>& hits, double seconds, Take&& take)
{
    const auto processor = std::make_unique<VortakiProcessor> (VortakiProcessor::Offline{});
    if (!processor->loadKitFolder (kit))
        return false;
    auto layout = processor->getBusesLayout();
    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) =
            i == 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    if (!processor->setBusesLayout (layout))
        return false;
    processor->setRateAndBufferSizeDetails (kRate, kBlock);
    processor->prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    const auto total = (juce::int64) std::llround (seconds * kRate);
    size_t next = 0;
    for (juce::int64 first = 0; first < total; first += kBlock)
    {
        midi.clear();
        for (; next < hits.size(); ++next)
        {
            const auto index = (juce::int64) std::llround (hits[next].seconds * kRate);
            if (index >= first + kBlock)
                break;
            midi.addEvent (juce::MidiMessage::noteOn (1, hits[next].note, (juce::uint8) hits[next].velocity),
                           (int) (index - first));
        }
        {
            const vk::ScopedFlushToZero offlineMode; // what an offline processor's caller holds for its blocks
            processor->processBlock (buffer, midi);
        }
        take (buffer);
    }
    processor->releaseResources();
    return true;
}

float peakOf (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        peak = std::max (peak, b.getMagnitude (c, 0, b.getNumSamples()));
    return peak;
}

double db (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -200.0; }

struct PadFigures
{
    juce::String name;
    double peakDb = -200.0;
};

struct KitFigures
{
    juce::String folder, name, character;
    int level = -1;
    double lufs = -HUGE_VAL;
    std::vector<PadFigures> pads;
    bool loaded = false;
};

KitFigures measure (const juce::File& folder)
{
    KitFigures k;
    k.folder = folder.getFileName();
    const auto parsed = vk::loadKitFolder (folder.getFullPathName().toStdString());
    if (!parsed.ok)
        return k;
    k.name = juce::String::fromUTF8 (parsed.kit.name.c_str());
    k.level = parsed.kit.vortLevel;
    // A description opens with the kit's character, up to its first colon.
    k.character = juce::String::fromUTF8 (parsed.kit.description.c_str()).upToFirstOccurrenceOf (":", false, false);

    std::vector<Hit> groove;
    const double step = 60.0 / kBpm / 4.0;
    for (int repeat = 0; repeat < 2; ++repeat)
        for (int s = 0; s < 32; ++s)
            for (int p = 0; p < parsed.kit.padCount; ++p)
                if (kGroove[p][s] == 'x')
                    groove.push_back ({ (repeat * 32 + s) * step, parsed.kit.pads[p].note, 100 });

    ebur128_state* meter = ebur128_init (2, (unsigned long) kRate, EBUR128_MODE_I);
    std::vector<float> interleaved (2 * kBlock);
    const bool rendered = render (folder, groove, 64 * step + 2.0,
                                  [&] (const juce::AudioBuffer<float>& b)
                                  {
                                      for (int i = 0; i < b.getNumSamples(); ++i)
                                          for (int c = 0; c < 2; ++c)
                                              interleaved[(size_t) (2 * i + c)] = b.getSample (c, i);
                                      ebur128_add_frames_float (meter, interleaved.data(), (size_t) b.getNumSamples());
                                  });
    ebur128_loudness_global (meter, &k.lufs);
    ebur128_destroy (&meter);
    if (!rendered)
        return k;

    for (int p = 0; p < parsed.kit.padCount; ++p)
    {
        std::vector<Hit> hits;
        for (int h = 0; h < kPeakHits; ++h)
            hits.push_back ({ h * kPeakSpacing, parsed.kit.pads[p].note, 127 });
        float peak = 0.0f;
        render (folder, hits, kPeakHits * kPeakSpacing,
                [&] (const juce::AudioBuffer<float>& b) { peak = std::max (peak, peakOf (b)); });
        k.pads.push_back ({ juce::String::fromUTF8 (parsed.kit.pads[p].name.c_str()), db (peak) });
    }
    k.loaded = true;
    return k;
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    bool table = false;
    std::vector<KitFigures> kits;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--table")
            table = true;
        else
            kits.push_back (measure (juce::File::getCurrentWorkingDirectory().getChildFile (arg)));
    }
    if (kits.empty())
    {
        std::fprintf (stderr, "usage: vk_kit_balance [--table] KITFOLDER...\n");
        return 2;
    }
    std::sort (kits.begin(), kits.end(),
               [] (const KitFigures& a, const KitFigures& b)
               { return a.level != b.level ? a.level < b.level : a.name < b.name; });

    std::vector<double> loudness;
    for (const auto& k : kits)
        if (k.loaded && std::isfinite (k.lufs))
            loudness.push_back (k.lufs);
    std::sort (loudness.begin(), loudness.end());
    const double median = loudness.empty() ? 0.0
                          : loudness.size() % 2
                              ? loudness[loudness.size() / 2]
                              : 0.5 * (loudness[loudness.size() / 2 - 1] + loudness[loudness.size() / 2]);

    int problems = 0;
    const auto problem = [&] (const KitFigures& k, const juce::String& what)
    {
        std::fprintf (stderr, "%s: %s\n", k.folder.toRawUTF8(), what.toRawUTF8());
        ++problems;
    };
    if (table)
        std::printf (
            "| Kit | Character | Strangeness | Loudness (LUFS) | Loudest pad (dBFS) | Pads |\n|---|---|---|---|---|---|\n");
    for (const auto& k : kits)
    {
        if (!k.loaded)
        {
            problem (k, "does not load");
            continue;
        }
        if (!std::isfinite (k.lufs) || std::abs (k.lufs - median) > kBalanceLu)
            problem (k, juce::String::formatted ("%.1f LUFS, more than %.0f LU from the kits' median of %.1f LUFS",
                                                 k.lufs, kBalanceLu, median));
        double loudest = -200.0, quietest = 0.0;
        for (const auto& pad : k.pads)
        {
            loudest = std::max (loudest, pad.peakDb);
            quietest = std::min (quietest, pad.peakDb);
            if (pad.peakDb > kPeakCeilingDb)
                problem (k, juce::String::formatted ("pad %s peaks at %.2f dBFS at velocity 127, above %.0f dBFS",
                                                     pad.name.toRawUTF8(), pad.peakDb, kPeakCeilingDb));
            if (pad.peakDb < kSilentDb)
                problem (k, juce::String::formatted ("pad %s peaks at %.1f dBFS at velocity 127: silent",
                                                     pad.name.toRawUTF8(), pad.peakDb));
        }
        if (table)
            std::printf ("| %s | %s | %d | %.1f | %.1f | %d |\n", k.name.toRawUTF8(), k.character.toRawUTF8(), k.level,
                         k.lufs, loudest, (int) k.pads.size());
        else
            std::printf ("%-24s %6.1f LUFS  pads %5.1f to %5.1f dBFS\n", k.folder.toRawUTF8(), k.lufs, quietest,
                         loudest);
    }
    if (!table)
        std::printf ("median %.1f LUFS; %d problems\n", median, problems);
    return problems == 0 ? 0 : 1;
}
