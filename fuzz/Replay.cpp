// Without libFuzzer: run the target over its seeds and many deterministic mutations of them. A folder on
// the command line adds its files to the seeds (a committed corpus); a file is replayed as it is (a crash
// found elsewhere); --mutations N sets how many mutations of each seed run (20000 unless told).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each fuzz target defines both functions, so linking this driver with one target file is what
// decides which target runs.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
std::vector<std::vector<uint8_t>> fuzzSeeds();

namespace
{

std::vector<uint8_t> readBytes (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::vector<uint8_t> ((std::istreambuf_iterator<char> (in)), {});
}

} // namespace

int main (int argc, char** argv)
{
    auto seeds = fuzzSeeds();
    int mutations = 20000;
    size_t cuts = 256;
    bool replayedFiles = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--mutations" && i + 1 < argc)
            mutations = std::atoi (argv[++i]);
        else if (arg == "--cuts" && i + 1 < argc)
            cuts = (size_t) std::max (1, std::atoi (argv[++i]));
        else if (std::filesystem::is_directory (arg))
        {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator (arg))
                if (entry.is_regular_file())
                    files.push_back (entry.path());
            // Directory iteration has no specified order. The generator below runs on from seed to
            // seed, so a different order would give each seed different mutations; sorting keeps a
            // run repeatable.
            std::sort (files.begin(), files.end());
            for (const auto& f : files)
                seeds.push_back (readBytes (f));
        }
        else
        {
            const auto bytes = readBytes (arg);
            LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
            replayedFiles = true;
        }
    }
    // Named files have already run inside the argument loop. One of them is enough to skip all
    // seeds and mutations, folders on the same command line included.
    if (replayedFiles)
        return 0;

    // The xorshift state must start nonzero, since zero would only ever yield zero. The fixed
    // start gives the same mutations on every run.
    uint32_t x = 0x2545F491;
    auto next = [&x]
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };

    int runs = 0;
    for (const auto& seed : seeds)
    {
        // Truncated prefixes come first, starting with the empty input. The step grows with the
        // seed: at 256 cuts a seed of 100 bytes is tried at every length, one of 1000 bytes at
        // steps of 1 + 3 = 4, which makes 251 runs.
        for (size_t cut = 0; cut <= seed.size(); cut += 1 + seed.size() / cuts, ++runs)
            LLVMFuzzerTestOneInput (seed.data(), cut);

        for (int i = 0; i < mutations; ++i, ++runs)
        {
            auto m = seed;
            // One to four edits are stacked on a fresh copy. Erasing can empty a short seed, and
            // the loop then stops before the modulo by size would divide by zero.
            for (uint32_t k = 1 + next() % 4; k > 0 && !m.empty(); --k)
            {
                const size_t at = next() % m.size();
                switch (next() % 4)
                {
                    case 0:
                        m[at] = (uint8_t) next();
                        break;
                    case 1:
                        m[at] = (uint8_t) (0xFF * (next() & 1));
                        break;
                    case 2:
                        m.erase (m.begin() + (long) at);
                        break;
                    default:
                        m.insert (m.begin() + (long) at, (uint8_t) next());
                        break;
                }
            }
            LLVMFuzzerTestOneInput (m.data(), m.size());
        }
    }
    std::printf ("%d inputs from %zu seeds, no fault\n", runs, seeds.size());
    return 0;
}
