// Writes small WAV files for the tests: any format tag, odd chunks, lying sizes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vktest
{

using Bytes = std::vector<unsigned char>;

// Low byte first, as RIFF stores numbers: 0x1234 becomes 34 12. Bits above the low 16 are dropped.
inline void put16 (Bytes& b, uint32_t v)
{
    b.push_back ((unsigned char) v);
    b.push_back ((unsigned char) (v >> 8));
}

// Low half first, which keeps all four bytes in little-endian order.
inline void put32 (Bytes& b, uint32_t v)
{
    put16 (b, v & 0xFFFF);
    put16 (b, v >> 16);
}

// The size field counts the body without the pad byte, so a 3-byte body takes 8 + 3 + 1 = 12
// bytes. id must have at least four characters.
inline void chunk (Bytes& b, const char* id, const Bytes& body, bool pad = true)
{
    b.insert (b.end(), id, id + 4);
    put32 (b, (uint32_t) body.size());
    b.insert (b.end(), body.begin(), body.end());
    if (pad && (body.size() & 1))
        b.push_back (0);
}

// The sub-format GUID of an extensible header: the real tag, then this fixed tail.
inline const Bytes kSubFormatTail = {
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71
};

// Gives a 16-byte body, or 40 bytes when extensible. Nothing is validated, so tests can build
// headers that a decoder must refuse.
inline Bytes fmtChunk (uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits, bool extensible = false,
                       const Bytes& tail = kSubFormatTail)
{
    Bytes f;
    put16 (f, extensible ? 0xFFFE : tag);
    put16 (f, channels);
    put32 (f, rate);
    put32 (f, rate * channels * bits / 8);
    put16 (f, channels * bits / 8);
    put16 (f, bits);
    if (extensible)
    {
        // Counts the extension bytes that follow: 2 + 4 + 16 for the GUID.
        put16 (f, 22);
        put16 (f, bits);
        put32 (f, 0);
        put16 (f, tag); // the sub-format GUID starts with the real tag
        f.insert (f.end(), tail.begin(), tail.end());
    }
    return f;
}

// The size covers "WAVE" and the chunks, but not the 8 bytes before it.
inline Bytes riff (const Bytes& chunks)
{
    Bytes b = { 'R', 'I', 'F', 'F' };
    put32 (b, (uint32_t) (chunks.size() + 4));
    b.insert (b.end(), { 'W', 'A', 'V', 'E' });
    b.insert (b.end(), chunks.begin(), chunks.end());
    return b;
}

// Interleaved 16-bit frames.
inline Bytes pcm16 (const std::vector<int16_t>& values)
{
    Bytes d;
    for (auto v : values)
        put16 (d, (uint16_t) v);
    return d;
}

// data need not hold whole frames.
inline Bytes simpleWav (uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits, const Bytes& data)
{
    Bytes c;
    chunk (c, "fmt ", fmtChunk (tag, channels, rate, bits));
    chunk (c, "data", data);
    return riff (c);
}

// Replaces an existing file; the folder must exist. The stream closes on return, so the file can
// be read at once.
inline void writeFile (const std::string& path, const Bytes& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write ((const char*) bytes.data(), (std::streamsize) bytes.size());
}

} // namespace vktest
