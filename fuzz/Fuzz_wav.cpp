// Fuzz target: WAV bytes from strangers must never crash, hang or read out of bounds.
#include "Kit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    vk::Sample sample;
    std::string error;
    if (vk::decodeWav (data, size, sample, error) && sample.left.empty())
        __builtin_trap(); // success always yields audio
    return 0;
}

// A 16-bit mono file and a 24-bit extensible stereo one, for the replay driver to mutate.
std::vector<std::vector<uint8_t>> fuzzSeeds()
{
    const std::vector<uint8_t> mono = { 'R', 'I', 'F', 'F',  44, 0, 0, 0, 'W', 'A', 'V', 'E',  'f',
                                        'm', 't', ' ', 16,   0,  0, 0, 1, 0,   1,   0,   0x80, 0xBB,
                                        0,   0,   0,   0x77, 1,  0, 2, 0, 16,  0,   'd', 'a',  't',
                                        'a', 8,   0,   0,    0,  1, 2, 3, 4,   5,   6,   7,    8 };
    std::vector<uint8_t> ext = { 'R', 'I', 'F', 'F', 0,    0,    0,  0, 'W',  'A',  'V', 'E', 'f', 'm', 't', ' ',
                                 40,  0,   0,   0,   0xFE, 0xFF, 2,  0, 0x44, 0xAC, 0,   0,   0,   0,   0,   0,
                                 6,   0,   24,  0,   22,   0,    24, 0, 3,    0,    0,   0,   1,   0 };
    ext.resize (ext.size() + 14, 0);
    ext.insert (ext.end(), { 'd', 'a', 't', 'a', 12, 0, 0, 0 });
    ext.resize (ext.size() + 12, 0x55);
    return { mono, ext };
}
