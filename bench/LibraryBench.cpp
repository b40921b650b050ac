// The kit listing with a generated library of 1,000 kits (the built-in kit's text under 1,000 names and ids,
// in the user folder): what a PREV/NEXT click costs, what a new instance waits for before its first kit
// starts loading, and the scans behind them (a process's first, and the housekeeping's rescan).
#include "BinaryData.h"
#include "Library.h"
#include "VortakiProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{

constexpr int kKits = 1000;

// Writes the library once per process, with its files' times a minute back, and waits until their change
// times are some seconds old too, as a library that has been sitting on disk (a kit.json changed within the
// last seconds is read again by every scan). The variable
// VORTAKI_BENCH_DESCRIPTION_BYTES gives every tenth kit a description of that many bytes.
class GeneratedLibrary
{
public:
    GeneratedLibrary()
    {
        root.createDirectory();
        ::setenv ("VORTAKI_LIBRARY", user().getFullPathName().toRawUTF8(), 1);
        ::setenv ("VORTAKI_FACTORY", root.getChildFile ("factory").getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("VORTAKI_KIT_FILE");
        const juce::String text (BinaryData::hullbreach_json, (size_t) BinaryData::hullbreach_jsonSize);
        const auto* bytes = std::getenv ("VORTAKI_BENCH_DESCRIPTION_BYTES");
        const int description = bytes != nullptr ? std::atoi (bytes) : 0;
        const auto back = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1);
        for (int i = 0; i < kKits; ++i)
        {
            auto kit = text.replace ("\"name\": \"Hull Breach\"", "\"name\": \"Kit " + juce::String (i)
                                                                      + "\", \"id\": \"gen-" + juce::String (i) + "\"");
            if (description > 0 && i % 10 == 0)
                kit = kit.replace ("\"description\": \"",
                                   "\"description\": \"" + juce::String::repeatedString ("x", description));
            const auto file = user().getChildFile ("kit " + juce::String (i)).getChildFile ("kit.json");
            file.getParentDirectory().createDirectory();
            file.replaceWithText (kit);
            file.setLastModificationTime (back);
        }
        // Their change times are now, and cannot be set back: the scans wait until those have settled.
        juce::Thread::sleep (2500);
    }

    ~GeneratedLibrary() { root.deleteRecursively(); }

    juce::File user() const { return root.getChildFile ("user-" + juce::String (generation)); }

    // The library under a folder name no scan has seen, so that the next listing reads every kit.json as
    // a process's first does.
    void renameForAColdScan()
    {
        const auto from = user();
        ++generation;
        from.moveFileTo (user());
        ::setenv ("VORTAKI_LIBRARY", user().getFullPathName().toRawUTF8(), 1);
    }

private:
    juce::TemporaryFile temp;
    juce::File root = temp.getFile();
    int generation = 0;
};

GeneratedLibrary& library()
{
    static GeneratedLibrary generated;
    return generated;
}

// A PREV/NEXT click without the kit load it starts: the last listing and the playing kit's place in it.
void BM_ListingStep (benchmark::State& state)
{
    library();
    const auto folder = vk::listKits()[kKits / 2].folder;
    for (auto _ : state)
    {
        const auto listing = vk::lastListing();
        benchmark::DoNotOptimize (vk::indexOfKit (listing, folder, {}, {}));
    }
}
BENCHMARK (BM_ListingStep)->Unit (benchmark::kMillisecond);

// What housekeeping runs about once a second and a state restore runs once: a scan whose every kit.json is
// as the last scan saw it.
void BM_ListingRescan (benchmark::State& state)
{
    library();
    vk::listKits();
    for (auto _ : state)
        benchmark::DoNotOptimize (vk::listKits().size());
}
BENCHMARK (BM_ListingRescan)->Unit (benchmark::kMillisecond);

// A process's first listing: every kit.json read and parsed.
void BM_ListingFirst (benchmark::State& state)
{
    auto& generated = library();
    for (auto _ : state)
    {
        state.PauseTiming();
        generated.renameForAColdScan();
        state.ResumeTiming();
        benchmark::DoNotOptimize (vk::listKits().size());
    }
}
BENCHMARK (BM_ListingFirst)->Unit (benchmark::kMillisecond)->Iterations (5);

// A new instance in a process that has one already, up to its first kit loaded (the built-in kit's text,
// which has no samples to decode), its housekeeping thread started and stopped.
void BM_NewInstance (benchmark::State& state)
{
    library();
    juce::ScopedJuceInitialiser_GUI juce;
    vk::listKits();
    for (auto _ : state)
    {
        VortakiProcessor processor (false);
        benchmark::DoNotOptimize (processor.kitInfo().name.length());
    }
}
BENCHMARK (BM_NewInstance)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
