// Importing GMRockKit, the larger of the Hydrogen kits Debian installs (its 8 pads' 43 samples decoded and
// written again), into a scratch library. Each iteration is one whole `vortaki import`; it should stay
// well under 2 seconds.
#include "KitImport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{

void BM_ImportGMRockKit (benchmark::State& state)
{
    const juce::File kit ("/usr/share/hydrogen/data/drumkits/GMRockKit");
    if (!kit.isDirectory())
    {
        state.SkipWithError ("Debian's hydrogen package is not installed");
        return;
    }
    const auto root = juce::File::createTempFile ("import-bench");
    root.createDirectory();
    ::setenv ("VORTAKI_LIBRARY", root.getChildFile ("Kits").getFullPathName().toRawUTF8(), 1);
    for (auto _ : state)
    {
        std::vector<std::string> notes;
        juce::String error;
        const auto folder = vk::importAnyKit (kit, notes, error);
        if (folder == juce::File())
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        benchmark::DoNotOptimize (folder);
    }
    ::unsetenv ("VORTAKI_LIBRARY");
    root.deleteRecursively();
}
BENCHMARK (BM_ImportGMRockKit)->Unit (benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
