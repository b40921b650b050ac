// Without libFuzzer: run the target over its seeds and many deterministic mutations of them, or over the
// files named on the command line (a crash found elsewhere, replayed here).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
std::vector<std::vector<uint8_t>> fuzzSeeds();

int main (int argc, char** argv)
{
    if (argc > 1)
    {
        for (int i = 1; i < argc; ++i)
        {
            std::ifstream in (argv[i], std::ios::binary);
            const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), {});
            LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
        }
        return 0;
    }

    uint32_t x = 0x2545F491;
    auto next = [&x]
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };

    int runs = 0;
    for (const auto& seed : fuzzSeeds())
    {
        for (size_t cut = 0; cut <= seed.size(); ++cut, ++runs)
            LLVMFuzzerTestOneInput (seed.data(), cut);

        for (int i = 0; i < 20000; ++i, ++runs)
        {
            auto m = seed;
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
    std::printf ("%d inputs, no fault\n", runs);
    return 0;
}
