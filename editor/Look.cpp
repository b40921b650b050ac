/*
 * Turns canvas and world words into the final screen picture: palette dithering, a blurred glow,
 * grain, vignette and a fading trace of the last frame. The path runs from convert through blur to
 * compose with float glow, or through PostProcessor::render, which does the same stages in bytes
 * and redoes them just for the columns that changed. Both paths meet in composeExpanded, which
 * hands screen rows to an AVX2, SSE2 or plain loop made for one width. composePlain computes the
 * same composition pixel by pixel. The screenRgb buffer is both input and output of a frame, so it
 * has to survive from one frame to the next.
 */
#include "Look.h"

#include "World.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif
// A second build of the hot loops for AVX2 machines, picked at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #define VK_LOOK_AVX2 1
    #include <immintrin.h>
#endif

namespace vk::look
{
namespace
{

// A power of two, since indices into the sequence are wrapped with & (kGrainSize - 1).
constexpr int kGrainSize = 65536;

// The whole-number steps of the composition, shared by both forms.
constexpr int kGlowScale = 140;
constexpr int kPersistQ16 = 47186; // 0.72 in 1/65536
// The squared distance from the middle reaches 0.25 at an edge, so one axis takes at most about
// 0.55 * 0.25, or 13.75%, off the gain there.
constexpr float kVignette = 0.55f;

inline int glowUnits (float accum) { return (int) ((float) kGlowScale * accum + 0.5f); }
inline int gainQ8 (float gain) { return (int) (256.0f * gain + 0.5f); }

// The gain lost at position s along an axis of the given size, in 1/256 units. At gain 1 and s =
// 0, d is -0.5 and the loss is 256 * 0.55 * 0.25 = 35.2, so 35; in the middle it is 0. Row and
// column losses are subtracted separately, so a corner is left with about 256 - 35 - 35 = 186.
inline int vignetteQ8 (float gain, int s, float size)
{
    const float d = (float) s / size - 0.5f;
    return (int) (256.0f * gain * kVignette * d * d + 0.5f);
}

// Keeps a bright pixel from going dark at once: when 72% of the last value exceeds the new one,
// three quarters of the difference is added back. With v = 100 and previous = 255, the decayed
// value is 183, t is 83, and v becomes 100 + 62 = 162. A brighter new value passes unchanged.
inline int persist (int v, int previous)
{
    const int t = ((previous * kPersistQ16) >> 16) - v;
    if (t > 0)
        v += (3 * t) >> 2;
    // Grain can push v below 0 and glow can push it over 255. The clamp comes last, so that t is
    // measured from the unclamped value; the vector forms keep the same order by clamping in their
    // pack.
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Adding a half before dividing by 16 puts the threshold strictly between steps, so a level with
// no fraction is never rounded up.
inline float threshold (int x, int y) { return ((float) kBayer[(y & 3) * 4 + (x & 3)] + 0.5f) * 0.0625f; }

// Dithers green alone into one of six palette entries. Green 128 gives level 2.51: index 2, raised
// to 3 in cells whose threshold lies below 0.51. Green 255 gives exactly 5 with no fraction, so it
// stays 5.
int greyIndexPlain (uint8_t green, int x, int y)
{
    const float level = std::min (1.0f, (float) green / 255.0f) * 5.0f;
    const int i = (int) level;
    const float f = level - (float) i;
    return std::clamp (i + (f > threshold (x, y) ? 1 : 0), 0, 5);
}

// A pixel is a colour when its channels spread by more than 0.12 of the range. In bytes 0.12 is
// 30.6, so a spread of 31 counts and one of 30 does not.
bool isColourPlain (uint8_t r, uint8_t g, uint8_t b)
{
    const float cr = (float) r / 255.0f, cg = (float) g / 255.0f, cb = (float) b / 255.0f;
    return std::max ({ cr, cg, cb }) - std::min ({ cr, cg, cb }) > 0.12f;
}

// The answers of the plain forms for every input, worked out once.
struct Tables
{
    // Six possible values per entry, 0-5. The cell is (y & 3) * 4 + (x & 3), the order convertRow
    // and greyIndex index by.
    uint8_t grey[16][256];       // palette index by dither cell and green
    uint8_t colourFrom[256];     // by the darkest channel: the brightest channel from which a pixel is a colour
    bool neverColour[256];       // by the darkest channel: no brightest one makes a colour
    // A sum of 25 bytes is at most 6375, which maps to 140 units. Sums below 23 round to 0 units,
    // so very faint glow vanishes.
    uint8_t units[25 * 255 + 1]; // glow units of a blurred sum of 25 samples of 0-255
    // The repeated tail lets a row start at any offset up to kGrainSize - 1 and still read a full
    // screen width, plus the overrun of the vector loads, without wrapping.
    int8_t grain[kGrainSize + kMaxScreenWidth + 32]; // the grain sequence, its start repeated past the end

    // Builds the tables from the plain forms, so a change to those rules carries over here. It
    // must not call greyIndex or isColour: they go through tables(), whose static is still being
    // initialised at this point.
    Tables()
    {
        for (int cell = 0; cell < 16; ++cell)
            for (int g = 0; g < 256; ++g)
                grey[cell][g] = (uint8_t) greyIndexPlain ((uint8_t) g, cell & 3, cell >> 2);
        for (int lo = 0; lo < 256; ++lo)
        {
            // The test looks only at the extremes, so using lo for the two other channels covers
            // any middle value. For lo = 0 the search stops at 31, for lo = 224 at 255, and from
            // 225 up it runs to 256 without a hit.
            int hi = lo;
            while (hi < 256 && !isColourPlain ((uint8_t) hi, (uint8_t) lo, (uint8_t) lo))
                ++hi;
            // The search can end at 256, which would wrap in a byte; that case is told apart by
            // neverColour, since no byte value of colourFrom can mean "none".
            colourFrom[lo] = (uint8_t) std::min (hi, 255);
            if (hi > 255)
                colourFrom[lo] = 0; // never a colour: marked below
            neverColour[lo] = hi > 255;
        }
        // The qualified look::grain is needed because the member array hides the function of that
        // name. The mask makes the tail a copy of the start.
        for (int i = 0; i < kGrainSize + kMaxScreenWidth + 32; ++i)
            grain[i] = (int8_t) look::grain ((uint32_t) i & (kGrainSize - 1));
        // 140 S / 6375 rounded, that is (56 S + 1275) / 2550 truncated; never a tie.
        for (int s = 0; s <= 25 * 255; ++s)
            units[s] = (uint8_t) ((56 * s + 1275) / 2550);
    }

    // Gives the answer of isColourPlain from the darkest and brightest channels with one lookup
    // each. neverColour has to be checked too: its entries hold 0 in colourFrom, which any hi
    // would pass.
    bool colour (uint8_t r, uint8_t g, uint8_t b) const
    {
        const uint8_t lo = std::min ({ r, g, b }), hi = std::max ({ r, g, b });
        return !neverColour[lo] && hi >= colourFrom[lo];
    }
};

const Tables& tables()
{
    // Built on first use and shared from then on; the language guarantees that the initialisation
    // runs once even if several threads arrive together.
    static const Tables t;
    return t;
}

} // namespace

// The grain sequence scaled by a frame's amount, remade when the amount changes.
struct NoiseTable
{
    // As long as Tables::grain, tail included, because scale copies the whole of it and rows read
    // past their end here as well.
    std::vector<int16_t> values = std::vector<int16_t> (kGrainSize + kMaxScreenWidth + 32);
    // No real amount is negative, as composeExpanded clamps it to 0-255, so -1 makes the first
    // call to scale fill the table.
    int amp = -1;

    void scale (int a)
    {
        if (a == amp)
            return;
        amp = a;
        // An amount of 128 leaves the grain as it is, 255 nearly doubles it to -255..253, and 0
        // silences it. The shift rounds down, so at amount 1 negative grain becomes -1 while
        // positive grain becomes 0; composePlain shifts the same way.
        const int8_t* grain = tables().grain;
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = (int16_t) (((int) grain[i] * a) >> 7);
    }
};

namespace
{

// Splits an ARGB word and, for premultiplied input, divides the alpha back out. With alpha 128 a
// stored red of 64 becomes 64 * 255 / 128 = 127.
inline void rgbOf (uint32_t word, bool premultiplied, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a)
{
    a = (uint8_t) (word >> 24);
    r = (uint8_t) (word >> 16);
    g = (uint8_t) (word >> 8);
    b = (uint8_t) word;
    if (premultiplied && a < 255)
    {
        // Alpha 0 has no colour to recover and would divide by zero, so it reads as black.
        if (a == 0)
            r = g = b = 0;
        else
        {
            // A channel larger than its alpha would come out above 255; the minimum stops it from
            // wrapping in the byte.
            r = (uint8_t) std::min (255u, (r * 255u) / a);
            g = (uint8_t) std::min (255u, (g * 255u) / a);
            b = (uint8_t) std::min (255u, (b * 255u) / a);
        }
    }
}

} // namespace

int greyIndex (uint8_t green, int x, int y) { return tables().grey[(y & 3) * 4 + (x & 3)][green]; }

bool isColour (uint8_t r, uint8_t g, uint8_t b) { return tables().colour (r, g, b); }

// Wraps the index itself, so composePlain may pass a raw running sum. It does not touch tables(),
// which lets the Tables constructor call it.
int grain (uint32_t i) { return (int) (World::mix (i & (kGrainSize - 1)) >> 24) - 128; }

namespace
{

using PaletteRgb = uint8_t[6][3];

void paletteBytes (const uint32_t* palette, PaletteRgb& out)
{
    for (int i = 0; i < 6; ++i)
    {
        out[i][0] = (uint8_t) (palette[i] >> 16);
        out[i][1] = (uint8_t) (palette[i] >> 8);
        out[i][2] = (uint8_t) palette[i];
    }
}

// The pointer argument is never read; its type picks the overload, floats of 0-1 for convert or
// plain bytes for PostProcessor.
inline float glowOf (uint8_t v, float*) { return (float) v * (1.0f / 255.0f); }
inline uint8_t glowOf (uint8_t v, uint8_t*) { return v; }

// One row of convert; the glow is 0-1 in floats or 0-255 in bytes. Returns whether the row holds any glow.
template <typename G>
bool convertRow (const Tables& t, const uint32_t* row, int y, bool premultiplied, bool masked,
                 const PaletteRgb& paletteRgb, uint8_t* rgbRow, G* glowRow, uint8_t* maskRow, int from = 0,
                 int to = kWidth - 1)
{
    // The four dither cells of this row, so that the pixel loop needs just x & 3 and the green
    // value.
    const uint8_t* greyRow[4] = { t.grey[(y & 3) * 4], t.grey[(y & 3) * 4 + 1], t.grey[(y & 3) * 4 + 2],
                                  t.grey[(y & 3) * 4 + 3] };
    // Grey and masked-out pixels write no glow below, so the span has to be cleared first or they
    // would keep an older glow.
    std::memset (glowRow + from * 3, 0, sizeof (G) * (size_t) (to - from + 1) * 3);
    // Rows that are not masked count as wholly covered. A masked row writes its own values in the
    // loop and needs maskRow to be non-null.
    if (maskRow != nullptr && !masked)
        std::memset (maskRow + from, 1, (size_t) (to - from + 1));
    bool anyGlow = false;
    // Runs of one word are common (fills, the sky, transparent stretches): the word is read once a run.
    uint32_t seen = ~row[from];
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool colour = false;
    for (int x = from; x <= to; ++x)
    {
        const uint32_t word = row[x];
        if (word != seen)
        {
            seen = word;
            // The slower split is needed where alpha matters: for the mask, or to undo
            // premultiplication when alpha is below 255. Comparing the whole word with 0xff000000
            // tests the alpha byte alone.
            if (masked || (premultiplied && word < 0xff000000u))
                rgbOf (word, premultiplied, r, g, b, a);
            else
            {
                a = 255;
                r = (uint8_t) (word >> 16);
                g = (uint8_t) (word >> 8);
                b = (uint8_t) word;
            }
            colour = t.colour (r, g, b);
        }
        if (masked)
        {
            // Alpha below 40 lets the world show. Such a pixel leaves its bytes in rgbRow as they
            // were, so readers must consult the mask before using them.
            maskRow[x] = (uint8_t) (a >= 40);
            if (a < 40)
                continue;
        }
        uint8_t* out = rgbRow + x * 3;
        if (colour)
        {
            out[0] = r;
            out[1] = g;
            out[2] = b;
            G* gl = glowRow + x * 3;
            gl[0] = glowOf (r, gl);
            gl[1] = glowOf (g, gl);
            gl[2] = glowOf (b, gl);
            anyGlow = true;
        }
        else
        {
            // The palette lookup stays outside the run cache, because the dither cell changes with
            // x even when the word does not.
            const uint8_t* c = paletteRgb[greyRow[x & 3][g]];
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
        }
    }
    return anyGlow;
}

} // namespace

// Converts a whole picture with float glow, the first stage before blur and compose. The stride
// counts words, while rgb, glow and mask are packed at kWidth pixels a row. The mask may be null
// only if no row is masked, that is when premultiplied is false or maskRows is 0.
void convert (const uint32_t* argb, int stride, int height, bool premultiplied, int maskRows, const uint32_t* palette,
              uint8_t* rgb, float* glow, uint8_t* mask, uint8_t* glowRows)
{
    const Tables& t = tables();
    PaletteRgb paletteRgb;
    paletteBytes (palette, paletteRgb);
    for (int y = 0; y < height; ++y)
        glowRows[y] =
            convertRow (t, argb + (size_t) y * (size_t) stride, y, premultiplied, premultiplied && y < maskRows,
                        paletteRgb, rgb + (size_t) y * kWidth * 3, glow + (size_t) y * kWidth * 3,
                        mask != nullptr ? mask + (size_t) y * kWidth : nullptr)
                ? 1
                : 0;
}

// A 5 x 5 box blur done as a pass along rows into scratch and a pass down columns into out. Each
// pass scales by 0.2, so an evenly lit area keeps its brightness. The row pass must finish first,
// since each output row reads up to two rows below it. glowRows lets both passes write zeros
// instead of summing.
void blur (const float* in, float* out, int height, float* scratch, const uint8_t* glowRows)
{
    constexpr int w = kWidth;
    constexpr int rowFloats = w * 3;
    for (int y = 0; y < height; ++y)
    {
        float* s = scratch + (size_t) y * rowFloats;
        if (!glowRows[y])
        {
            std::memset (s, 0, sizeof (float) * rowFloats);
            continue;
        }
        // Three floats make a pixel, so the offsets 3 and 6 used further down are one and two
        // pixels in the same channel.
        const float* r = in + (size_t) y * rowFloats;
        // The edges clamp their neighbours; the inside reads its five straight, in the same order.
        for (int x : { 0, 1, w - 2, w - 1 })
        {
            const int x0 = std::max (x - 2, 0), x1 = std::max (x - 1, 0), x3 = std::min (x + 1, w - 1),
                      x4 = std::min (x + 2, w - 1);
            for (int c = 0; c < 3; ++c)
                s[x * 3 + c] = (r[x0 * 3 + c] + r[x1 * 3 + c] + r[x * 3 + c] + r[x3 * 3 + c] + r[x4 * 3 + c]) * 0.2f;
        }
        for (int i = 6; i < rowFloats - 6; ++i)
            s[i] = (r[i - 6] + r[i - 3] + r[i] + r[i + 3] + r[i + 6]) * 0.2f;
    }
    for (int y = 0; y < height; ++y)
    {
        int rows[5];
        bool any = false;
        for (int k = 0; k < 5; ++k)
        {
            // Rows beyond the picture repeat the edge row: for y = 0 the five are 0, 0, 0, 1, 2,
            // so the top row counts three times.
            rows[k] = std::clamp (y - 2 + k, 0, height - 1);
            any = any || glowRows[rows[k]];
        }
        float* o = out + (size_t) y * rowFloats;
        if (!any)
        {
            std::memset (o, 0, sizeof (float) * rowFloats);
            continue;
        }
        const float* a = scratch + (size_t) rows[0] * rowFloats;
        const float* b = scratch + (size_t) rows[1] * rowFloats;
        const float* c = scratch + (size_t) rows[2] * rowFloats;
        const float* d = scratch + (size_t) rows[3] * rowFloats;
        const float* e = scratch + (size_t) rows[4] * rowFloats;
        for (int i = 0; i < rowFloats; ++i)
            o[i] = (a[i] + b[i] + c[i] + d[i] + e[i]) * 0.2f;
    }
}

namespace
{

// One screen row, from the expanded values of its canvas row. Every array has room to be read 32 values
// past the row's end.
struct ScreenRow
{
    const int16_t* e[3];  // red, green, blue, one value a screen column
    const int16_t* noise; // this row's grain, scaled: (grain * amp) >> 7
    int rowGain;          // the gain less the row's vignette, 1/256 units
    const int16_t* vx;    // the vignette of each column, 1/256 units
    const int16_t* vx16;  // the same times 16
    uint8_t* prev;        // the row's red, green and blue runs of the last frame, overwritten
    uint32_t* out;
};

// Each row function is made for one width W (screen columns, a multiple of 4), so that its loops and strides
// are the constants they were when there was one scale.
template <int W>
void screenRowFrom (const ScreenRow& r, int sx)
{
    // The plain form of the row and the reference for the vector ones. It also finishes whatever
    // columns they leave.
    for (; sx < W; ++sx)
    {
        const int n = r.noise[sx], f = r.rowGain - r.vx[sx];
        int v[3];
        for (int c = 0; c < 3; ++c)
        {
            // p is read as the last frame's value and then overwritten with the new one, which
            // becomes the next frame's history. The three colours lie in runs of W bytes, not
            // interleaved.
            uint8_t& p = r.prev[c * W + sx];
            v[c] = persist (((r.e[c][sx] + n) * f) >> 8, p);
            p = (uint8_t) v[c];
        }
        r.out[sx] = 0xff000000u | ((uint32_t) v[0] << 16) | ((uint32_t) v[1] << 8) | (uint32_t) v[2];
    }
}

#if defined(__SSE2__)
// In 16 bits: (e + n) * f >> 8 is the high half of (16 (e + n)) (16 f); 0.72 p the high half of p * 47186;
// the persistence's 3 t >> 2 the high half of 2 t * 24576, kept when positive; the pack clamps to 0-255 as
// the plain form does. f16 is 16 f.
inline __m128i valuesSse2 (const int16_t* e, __m128i n, __m128i f16, __m128i previous16)
{
    // Multiplying both factors by 16 adds 8 bits, so the high half equals a shift by 8: for e + n
    // = 200 and f = 256, 3200 * 4096 >> 16 is 200. With glow of 0-1 the sum e + n is at most 395 +
    // 253 = 648, and 16 times that still fits in 16 bits.
    const __m128i x =
        _mm_mulhi_epi16 (_mm_slli_epi16 (_mm_add_epi16 (_mm_loadu_si128 ((const __m128i*) e), n), 4), f16);
    // The multiply must be unsigned: 47186 does not fit in a signed 16-bit value and would be
    // taken as negative.
    const __m128i t = _mm_sub_epi16 (_mm_mulhi_epu16 (previous16, _mm_set1_epi16 ((short) kPersistQ16)), x);
    // Doubling t and multiplying by 24576 gives 3 t / 4 rounded down, as the plain shift does. A
    // negative t gives a negative d, which the maximum turns into 0, in place of the plain form's
    // test.
    const __m128i d = _mm_mulhi_epi16 (_mm_add_epi16 (t, t), _mm_set1_epi16 (24576));
    return _mm_add_epi16 (x, _mm_max_epi16 (d, _mm_setzero_si128()));
}

// Sixteen opaque words from sixteen red, green and blue bytes.
inline void storeWords (uint32_t* o, __m128i r, __m128i g, __m128i b)
{
    const __m128i alpha = _mm_set1_epi8 ((char) 0xff);
    // Interleaving b with g and r with alpha, then the pairs with each other, lays the bytes out
    // as b, g, r, alpha, which a little-endian machine reads as 0xffRRGGBB.
    const __m128i bgLo = _mm_unpacklo_epi8 (b, g), bgHi = _mm_unpackhi_epi8 (b, g);
    const __m128i raLo = _mm_unpacklo_epi8 (r, alpha), raHi = _mm_unpackhi_epi8 (r, alpha);
    _mm_storeu_si128 ((__m128i*) o, _mm_unpacklo_epi16 (bgLo, raLo));
    _mm_storeu_si128 ((__m128i*) (o + 4), _mm_unpackhi_epi16 (bgLo, raLo));
    _mm_storeu_si128 ((__m128i*) (o + 8), _mm_unpacklo_epi16 (bgHi, raHi));
    _mm_storeu_si128 ((__m128i*) (o + 12), _mm_unpackhi_epi16 (bgHi, raHi));
}

// Four columns of a row, from sx.
template <int W>
inline void fourSse2 (const ScreenRow& r, int sx)
{
    const __m128i zero = _mm_setzero_si128();
    // Loads eight values though four are used; the room past the end of the arrays covers this at
    // the last columns.
    const __m128i n = _mm_loadu_si128 ((const __m128i*) (r.noise + sx));
    const __m128i f16 =
        _mm_sub_epi16 (_mm_set1_epi16 ((short) (r.rowGain * 16)), _mm_loadu_si128 ((const __m128i*) (r.vx16 + sx)));
    __m128i packed[3];
    for (int c = 0; c < 3; ++c)
    {
        uint8_t* p = r.prev + c * W + sx;
        // Exactly four bytes are moved in and out of prev. A wider store at the end of a row would
        // overwrite the first columns of the next colour's run.
        int32_t four;
        std::memcpy (&four, p, 4);
        const __m128i v = valuesSse2 (r.e[c] + sx, n, f16, _mm_unpacklo_epi8 (_mm_cvtsi32_si128 (four), zero));
        packed[c] = _mm_packus_epi16 (v, v);
        four = _mm_cvtsi128_si32 (packed[c]);
        std::memcpy (p, &four, 4);
    }
    const __m128i bg = _mm_unpacklo_epi8 (packed[2], packed[1]);
    const __m128i ra = _mm_unpacklo_epi8 (packed[0], _mm_set1_epi8 ((char) 0xff));
    _mm_storeu_si128 ((__m128i*) (r.out + sx), _mm_unpacklo_epi16 (bg, ra));
}

// The row from sx on: sixteen columns at a time, then four.
template <int W>
void screenRowSse2 (const ScreenRow& r, int sx)
{
    const __m128i zero = _mm_setzero_si128();
    // Sixteen times the row gain has to fit a signed 16-bit value, so it must stay below 2048,
    // which means a gain under 8.
    const __m128i rowGain16 = _mm_set1_epi16 ((short) (r.rowGain * 16));
    for (; sx + 16 <= W; sx += 16)
    {
        const __m128i n[2] = { _mm_loadu_si128 ((const __m128i*) (r.noise + sx)),
                               _mm_loadu_si128 ((const __m128i*) (r.noise + sx + 8)) };
        const __m128i f16[2] = { _mm_sub_epi16 (rowGain16, _mm_loadu_si128 ((const __m128i*) (r.vx16 + sx))),
                                 _mm_sub_epi16 (rowGain16, _mm_loadu_si128 ((const __m128i*) (r.vx16 + sx + 8))) };
        __m128i packed[3];
        for (int c = 0; c < 3; ++c)
        {
            uint8_t* p = r.prev + c * W + sx;
            const __m128i previous = _mm_loadu_si128 ((const __m128i*) p);
            const __m128i lo = valuesSse2 (r.e[c] + sx, n[0], f16[0], _mm_unpacklo_epi8 (previous, zero));
            const __m128i hi = valuesSse2 (r.e[c] + sx + 8, n[1], f16[1], _mm_unpackhi_epi8 (previous, zero));
            packed[c] = _mm_packus_epi16 (lo, hi);
            _mm_storeu_si128 ((__m128i*) p, packed[c]);
        }
        storeWords (r.out + sx, packed[0], packed[1], packed[2]);
    }
    for (; sx + 4 <= W; sx += 4)
        fourSse2<W> (r, sx);
    // With W a multiple of 4 nothing is left at this point. A width of 900, for example, takes 56
    // steps of sixteen and one of four.
    screenRowFrom<W> (r, sx);
}
#endif

#if defined(VK_LOOK_AVX2)
// The target attribute allows AVX2 instructions here even when the rest is built without them, so
// these functions may run only after wideLoops() has said yes. The arithmetic is that of
// valuesSse2, on sixteen values, and must stay in step with it.
__attribute__ ((target ("avx2"))) inline __m256i valuesAvx2 (const int16_t* e, __m256i n, __m256i f16,
                                                             const uint8_t* previous)
{
    const __m256i pw = _mm256_cvtepu8_epi16 (_mm_loadu_si128 ((const __m128i*) previous));
    const __m256i x =
        _mm256_mulhi_epi16 (_mm256_slli_epi16 (_mm256_add_epi16 (_mm256_loadu_si256 ((const __m256i*) e), n), 4), f16);
    const __m256i t = _mm256_sub_epi16 (_mm256_mulhi_epu16 (pw, _mm256_set1_epi16 ((short) kPersistQ16)), x);
    const __m256i d = _mm256_mulhi_epi16 (_mm256_add_epi16 (t, t), _mm256_set1_epi16 (24576));
    return _mm256_add_epi16 (x, _mm256_max_epi16 (d, _mm256_setzero_si256()));
}

// The same, thirty-two columns at a time.
template <int W>
__attribute__ ((target ("avx2"))) void screenRowAvx2 (const ScreenRow& r)
{
    const __m256i rowGain16 = _mm256_set1_epi16 ((short) (r.rowGain * 16));
    const __m256i alpha = _mm256_set1_epi8 ((char) 0xff);
    int sx = 0;
    for (; sx + 32 <= W; sx += 32)
    {
        const __m256i n0 = _mm256_loadu_si256 ((const __m256i*) (r.noise + sx));
        const __m256i n1 = _mm256_loadu_si256 ((const __m256i*) (r.noise + sx + 16));
        const __m256i f0 = _mm256_sub_epi16 (rowGain16, _mm256_loadu_si256 ((const __m256i*) (r.vx16 + sx)));
        const __m256i f1 = _mm256_sub_epi16 (rowGain16, _mm256_loadu_si256 ((const __m256i*) (r.vx16 + sx + 16)));
        __m256i bytes[3];
        for (int c = 0; c < 3; ++c)
        {
            uint8_t* p = r.prev + c * W + sx;
            const __m256i lo = valuesAvx2 (r.e[c] + sx, n0, f0, p);
            const __m256i hi = valuesAvx2 (r.e[c] + sx + 16, n1, f1, p + 16);
            // The pack works within 128-bit lanes: put its quarters back in order.
            bytes[c] = _mm256_permute4x64_epi64 (_mm256_packus_epi16 (lo, hi), 0xd8);
            _mm256_storeu_si256 ((__m256i*) p, bytes[c]);
        }
        const __m256i bgLo = _mm256_unpacklo_epi8 (bytes[2], bytes[1]),
                      bgHi = _mm256_unpackhi_epi8 (bytes[2], bytes[1]);
        const __m256i raLo = _mm256_unpacklo_epi8 (bytes[0], alpha), raHi = _mm256_unpackhi_epi8 (bytes[0], alpha);
        // Columns 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
        const __m256i w0 = _mm256_unpacklo_epi16 (bgLo, raLo), w1 = _mm256_unpackhi_epi16 (bgLo, raLo);
        const __m256i w2 = _mm256_unpacklo_epi16 (bgHi, raHi), w3 = _mm256_unpackhi_epi16 (bgHi, raHi);
        uint32_t* o = r.out + sx;
        // 0x20 joins the low lanes of both inputs and 0x31 the high ones, so w0 and w1 yield
        // columns 0-7 and then 16-23.
        _mm256_storeu_si256 ((__m256i*) o, _mm256_permute2x128_si256 (w0, w1, 0x20));
        _mm256_storeu_si256 ((__m256i*) (o + 8), _mm256_permute2x128_si256 (w2, w3, 0x20));
        _mm256_storeu_si256 ((__m256i*) (o + 16), _mm256_permute2x128_si256 (w0, w1, 0x31));
        _mm256_storeu_si256 ((__m256i*) (o + 24), _mm256_permute2x128_si256 (w2, w3, 0x31));
    }
    // Finishes the columns that do not fill a step of thirty-two.
    screenRowSse2<W> (r, sx);
}
#endif

// Whether the AVX2 loops run: on machines that have it, unless turned off.
bool& wideLoops()
{
#if defined(VK_LOOK_AVX2)
    // Kept behind a reference so that useWideLoops can change the same flag that screenRow, spread
    // and wordsToBgr read.
    static bool on = __builtin_cpu_supports ("avx2");
#else
    static bool on = false;
#endif
    return on;
}

// The words from x on, `bytes` pointing at pixel x's three.
[[maybe_unused]] void wordsToBgrFrom (const uint32_t* words, uint8_t* bytes, int count, int x)
{
    for (; x < count; ++x, bytes += 3)
    {
        bytes[0] = (uint8_t) words[x];
        bytes[1] = (uint8_t) (words[x] >> 8);
        bytes[2] = (uint8_t) (words[x] >> 16);
    }
}

#if defined(VK_LOOK_AVX2)
__attribute__ ((target ("avx2"))) void wordsToBgrAvx2 (const uint32_t* words, uint8_t* bytes, int count)
{
    // Takes the three colour bytes of each of four words and drops the fourth; the -1 entries
    // write zeros.
    const __m128i drop = _mm_setr_epi8 (0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    // Four pixels a step, into twelve bytes; each store writes four more, which the next step overwrites, so
    // the row's last pixels go one by one.
    for (; x + 8 <= count; x += 4, bytes += 12)
        _mm_storeu_si128 ((__m128i*) bytes, _mm_shuffle_epi8 (_mm_loadu_si128 ((const __m128i*) (words + x)), drop));
    // Both x and bytes have advanced together, so the plain loop carries on at the same pixel. For
    // 300 pixels the steps end at x = 296 and four are left.
    wordsToBgrFrom (words, bytes, count, x);
}
#endif

// Picks the loop for each row at run time. The choice must not change the picture, just the speed,
// so a change to one form has to be made in the others too.
template <int W>
void screenRow (const ScreenRow& r)
{
#if defined(VK_LOOK_AVX2)
    if (wideLoops())
        return screenRowAvx2<W> (r);
#endif
#if defined(__SSE2__)
    screenRowSse2<W> (r, 0);
#else
    screenRowFrom<W> (r, 0);
#endif
}

// Each of 300 values `scale` times (dst written to 304 x scale, src read to 304).
void spreadFrom (const int16_t* src, int16_t* dst, int scale)
{
    for (int x = 0; x < kWidth; ++x)
        for (int k = 0; k < scale; ++k)
            dst[scale * x + k] = src[x];
}

#if defined(__SSE2__)
// Twice and four times, eight values a step.
void spreadSse2 (const int16_t* src, int16_t* dst, int scale)
{
    // kWidth is no multiple of 8, so the last step reads a few values past the row and writes
    // their copies past the screen width; both buffers need that room.
    for (int x = 0; x < kWidth; x += 8, dst += 8 * scale)
    {
        const __m128i v = _mm_loadu_si128 ((const __m128i*) (src + x));
        // Pairing v with itself doubles each value, which is already the answer for scale 2;
        // repeating that with 32-bit pairs gives four copies.
        const __m128i lo = _mm_unpacklo_epi16 (v, v), hi = _mm_unpackhi_epi16 (v, v);
        if (scale == 2)
        {
            _mm_storeu_si128 ((__m128i*) dst, lo);
            _mm_storeu_si128 ((__m128i*) (dst + 8), hi);
            continue;
        }
        _mm_storeu_si128 ((__m128i*) dst, _mm_unpacklo_epi32 (lo, lo));
        _mm_storeu_si128 ((__m128i*) (dst + 8), _mm_unpackhi_epi32 (lo, lo));
        _mm_storeu_si128 ((__m128i*) (dst + 16), _mm_unpacklo_epi32 (hi, hi));
        _mm_storeu_si128 ((__m128i*) (dst + 24), _mm_unpackhi_epi32 (hi, hi));
    }
}
#endif

#if defined(VK_LOOK_AVX2)
__attribute__ ((target ("avx2"))) void tripleAvx2 (const int16_t* src, int16_t* dst)
{
    // Each pair of byte indices picks one 16-bit value. The three masks spell out values 0 0 0 1 1
    // 1 2 2, then 2 3 3 3 4 4 4 5, then 5 5 6 6 6 7 7 7.
    const __m128i m0 = _mm_setr_epi8 (0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 4, 5, 4, 5);
    const __m128i m1 = _mm_setr_epi8 (4, 5, 6, 7, 6, 7, 6, 7, 8, 9, 8, 9, 8, 9, 10, 11);
    const __m128i m2 = _mm_setr_epi8 (10, 11, 10, 11, 12, 13, 12, 13, 12, 13, 14, 15, 14, 15, 14, 15);
    for (int x = 0; x < kWidth; x += 8, dst += 24)
    {
        const __m128i v = _mm_loadu_si128 ((const __m128i*) (src + x));
        _mm_storeu_si128 ((__m128i*) dst, _mm_shuffle_epi8 (v, m0));
        _mm_storeu_si128 ((__m128i*) (dst + 8), _mm_shuffle_epi8 (v, m1));
        _mm_storeu_si128 ((__m128i*) (dst + 16), _mm_shuffle_epi8 (v, m2));
    }
}
#endif

// S is a constant, so the tests on it settle at compile time. Tripling needs the byte shuffle,
// which plain SSE2 lacks, and therefore depends on wideLoops().
template <int S>
void spread (const int16_t* src, int16_t* dst)
{
#if defined(VK_LOOK_AVX2)
    if (S == 3 && wideLoops())
        return tripleAvx2 (src, dst);
#endif
#if defined(__SSE2__)
    if (S == 2 || S == 4)
        return spreadSse2 (src, dst, S);
#endif
    spreadFrom (src, dst, S);
}

// The composition from the expanded values of each canvas row: expand (cy, e) fills e[0], e[1] and e[2]
// (red, green, blue, one value a screen column, with room for 16 before and 32 after) for canvas row cy, each
// canvas column spelt out `scale` times with the red plane one screen column ahead (the fringe); the screen
// rows of the canvas row share it.
template <int S, typename Expand>
void composeExpanded (const Frame& frame, Expand&& expand, NoiseTable& noise, uint8_t* screenRgb, uint32_t* out,
                      int outStride)
{
    constexpr int width = screenWidth (S), height = screenHeight (S);
    constexpr uint32_t rowStep = grainRowStep (S);
    const int gain = gainQ8 (frame.gain);
    // The zeros past the screen width give the vector loads defined values to read there.
    alignas (32) int16_t vx[kMaxScreenWidth + 32] = {}, vx16[kMaxScreenWidth + 32] = {};
    for (int sx = 0; sx < width; ++sx)
    {
        vx[sx] = (int16_t) vignetteQ8 (frame.gain, sx, (float) width);
        vx16[sx] = (int16_t) (vx[sx] * 16);
    }
    alignas (32) int16_t expanded[3][16 + kMaxScreenWidth + 32];
    // The offset of 16 leaves room to write red one column early at index -1, and 16 values of 16
    // bits keep the pointers on a 32-byte boundary.
    int16_t* const e[3] = { expanded[0] + 16, expanded[1] + 16, expanded[2] + 16 };
    noise.scale (std::clamp (frame.noiseAmp, 0, 255));

    ScreenRow row;
    row.e[0] = e[0];
    row.e[1] = e[1];
    row.e[2] = e[2];
    row.vx = vx;
    row.vx16 = vx16;
    for (int cy = 0; cy < kCanvasHeight; ++cy)
    {
        expand (cy, e);
        for (int sy = cy * S; sy < cy * S + S; ++sy)
        {
            // The sum may overflow: unsigned arithmetic wraps at 2^32, a multiple of kGrainSize,
            // so the masked index is still right.
            row.noise = noise.values.data() + ((frame.noiseStart + rowStep * (uint32_t) sy) & (kGrainSize - 1));
            row.rowGain = gain - vignetteQ8 (frame.gain, sy, (float) height);
            // Each row holds its red, green and blue runs one after another, so the layout depends
            // on the screen width of the current scale.
            row.prev = screenRgb + (size_t) sy * (size_t) width * 3;
            row.out = out + (size_t) sy * (size_t) outStride;
            screenRow<width> (row);
        }
    }
}

int scaleOf (const Frame& frame) { return std::clamp (frame.scale, kMinScale, kMaxScale); }

// body (std::integral_constant<int, S>) for the frame's scale S.
template <typename Body>
void atScale (const Frame& frame, Body&& body)
{
    // Turns the run-time scale into a compile-time one, so that loops and strides inside body
    // become constants. After the clamp, whatever is neither 2 nor 4 runs as 3.
    switch (scaleOf (frame))
    {
        case 2:
            return body (std::integral_constant<int, 2>());
        case 4:
            return body (std::integral_constant<int, 4>());
        default:
            return body (std::integral_constant<int, 3>());
    }
}

template <int S>
void composeAt (const Frame& frame, const uint8_t* canvasRgb, const float* canvasAccum, const uint8_t* canvasMask,
                const uint8_t* worldRgb, const float* worldAccum, NoiseTable& noise, uint8_t* screenRgb, uint32_t* out,
                int outStride)
{
    auto expand = [&] (int cy, int16_t* const* expanded)
    {
        const uint8_t* cRgb = canvasRgb + (size_t) cy * kWidth * 3;
        const float* cAcc = canvasAccum + (size_t) cy * kWidth * 3;
        const bool worldRow = cy < kWorldHeight;
        const uint8_t* mask = canvasMask + (size_t) cy * kWidth;
        const int shift = worldRow ? frame.worldShift[cy] : 0;
        for (int cx = 0; cx < kWidth; ++cx)
        {
            const uint8_t* rgb = cRgb + cx * 3;
            const float* acc = cAcc + cx * 3;
            // Rows from kWorldHeight down come from the canvas alone. Where the world shows
            // through, both its colour and its glow are taken, so canvas glow does not spill onto
            // it.
            if (worldRow && mask[cx] == 0)
            {
                // worldShift moves the sampling point, with the edge column repeated: a shift of 5
                // shows world column 5 at the left edge.
                const int wx = std::clamp (cx + shift, 0, kWidth - 1);
                const size_t i = ((size_t) cy * kWidth + (size_t) wx) * 3;
                rgb = worldRgb + i;
                acc = worldAccum + i;
            }
            const int16_t r = (int16_t) ((int) rgb[0] + glowUnits (acc[0]));
            const int16_t g = (int16_t) ((int) rgb[1] + glowUnits (acc[1]));
            const int16_t b = (int16_t) ((int) rgb[2] + glowUnits (acc[2]));
            int16_t* er = expanded[0] + cx * S;
            int16_t* eg = expanded[1] + cx * S;
            int16_t* eb = expanded[2] + cx * S;
            // This relies on columns going left to right, as the column before has already been
            // filled. At scale 3 column 1 covers screen columns 3-5 in green and blue, but 2-4 in
            // red.
            if (cx > 0)
                er[-1] = r;             // the fringe: the last screen column of the column before takes this red
            for (int k = 0; k < S; ++k) // the last column keeps its own
            {
                er[k] = r;
                eg[k] = g;
                eb[k] = b;
            }
        }
    };
    composeExpanded<S> (frame, expand, noise, screenRgb, out, outStride);
}

} // namespace

void compose (const Frame& frame, const uint8_t* canvasRgb, const float* canvasAccum, const uint8_t* canvasMask,
              const uint8_t* worldRgb, const float* worldAccum, uint8_t* screenRgb, uint32_t* out, int outStride)
{
    // Made anew here, so the whole grain table is rescaled on each call; PostProcessor keeps one
    // between frames instead.
    NoiseTable noise;
    atScale (frame,
             [&] (auto s)
             {
                 composeAt<decltype (s)::value> (frame, canvasRgb, canvasAccum, canvasMask, worldRgb, worldAccum, noise,
                                                 screenRgb, out, outStride);
             });
}

namespace
{

// A world row's values where the world shows through the canvas (mask 0), shifted sideways with the edges
// held, the canvas row's elsewhere; 3 planes of PostProcessor::kBaseStride.
void mergeWorld (const int16_t* canvas, const int16_t* world, const uint8_t* mask, int shift,
                 int16_t (*merged)[PostProcessor::kBaseStride])
{
    constexpr int stride = PostProcessor::kBaseStride;
    alignas (16) int16_t shifted[stride];
    for (int c = 0; c < 3; ++c)
    {
        const int16_t* w = world + c * stride;
        const int16_t* v = canvas + c * stride;
        // Columns from..to - 1 have a source inside the row. With a shift of -3 the first three
        // repeat w[0] and copying starts at column 3; with 5 the last five repeat the right edge.
        // A shift wider than the row leaves the span empty and repeats a single edge value.
        const int from = std::clamp (-shift, 0, kWidth), to = std::clamp (kWidth - shift, from, kWidth);
        for (int x = 0; x < from; ++x)
            shifted[x] = w[0];
        if (to > from)
            std::memcpy (shifted + from, w + from + shift, sizeof (int16_t) * (size_t) (to - from));
        for (int x = to; x < kWidth; ++x)
            shifted[x] = w[kWidth - 1];
        int16_t* m = merged[c];
        int x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; x + 8 <= kWidth; x += 8)
        {
            const __m128i bytes = _mm_loadl_epi64 ((const __m128i*) (mask + x));
            // Any non-zero mask byte means canvas, as in the plain loop below, so the test is
            // against 0 and not against 1.
            const __m128i world16 = _mm_cmpeq_epi16 (_mm_unpacklo_epi8 (bytes, zero), zero); // all ones: world
            const __m128i a = _mm_loadu_si128 ((const __m128i*) (v + x));
            const __m128i b = _mm_loadu_si128 ((const __m128i*) (shifted + x));
            _mm_storeu_si128 ((__m128i*) (m + x),
                              _mm_or_si128 (_mm_and_si128 (world16, b), _mm_andnot_si128 (world16, a)));
        }
#endif
        for (; x < kWidth; ++x)
            m[x] = mask[x] != 0 ? v[x] : shifted[x];
    }
}

} // namespace

// The buffers that carry a picture from frame to frame. The starting contents of last do not
// matter, because the first render converts each row in full.
PostProcessor::Picture::Picture (int h)
    : height (h)
    , glow ((size_t) h * kWidth * 3)
    , rowSums ((size_t) h * kWidth * 3)
    , base ((size_t) h * 3 * kBaseStride)
    , glowRows ((size_t) h)
    , dirty ((size_t) h)
    , from ((size_t) h)
    , to ((size_t) h)
    , last ((size_t) h * kWidth)
{
}

PostProcessor::PostProcessor()
    : noise (std::make_unique<NoiseTable>())
{
    // Builds the shared tables now, so that the first frame does not pay for it.
    tables();
}

// Defined here because deleting through the unique_ptr needs the full type of NoiseTable.
PostProcessor::~PostProcessor() = default;

// The blur and the values wherever a changed span reaches (two pixels either way, two rows up and down); the
// row pass of the changed rows first.
void PostProcessor::finish (Picture& p, const uint8_t* rgb)
{
    const Tables& t = tables();
    constexpr int n = kWidth * 3;
    const int h = p.height;
    for (int y = 0; y < h; ++y)
    {
        if (!p.dirty[(size_t) y])
            continue;
        // The row pass reaches two pixels either way, so a changed pixel alters sums up to two
        // columns outside the span.
        const int x0 = std::max (0, p.from[(size_t) y] - 2), x1 = std::min (kWidth - 1, p.to[(size_t) y] + 2);
        uint16_t* s = p.rowSums.data() + (size_t) y * n;
        // The glow can only have changed within the span, so sums outside its widened range are
        // already 0 and need no clearing.
        if (!p.glowRows[(size_t) y])
        {
            std::memset (s + x0 * 3, 0, sizeof (uint16_t) * (size_t) (x1 - x0 + 1) * 3);
            continue;
        }
        const uint8_t* g = p.glow.data() + (size_t) y * n;
        for (int x : { 0, 1, kWidth - 2, kWidth - 1 })
        {
            // The edge columns use clamped neighbours, but are redone only if the span reaches
            // them.
            if (x < x0 || x > x1)
                continue;
            for (int c = 0; c < 3; ++c)
            {
                int sum = 0;
                for (int k = -2; k <= 2; ++k)
                    sum += g[std::clamp (x + k, 0, kWidth - 1) * 3 + c];
                s[x * 3 + c] = (uint16_t) sum;
            }
        }
        // Clipped to the inside columns, where all five neighbours exist. A sum is at most 5 * 255
        // = 1275.
        for (int i = std::max (6, x0 * 3), end = std::min (n - 6, x1 * 3 + 3); i < end; ++i)
            s[i] = (uint16_t) (g[i - 6] + g[i - 3] + g[i] + g[i + 3] + g[i + 6]);
    }
    // Needs the sums of up to two rows below, so it can start only once the row pass is complete.
    for (int y = 0; y < h; ++y)
    {
        int rows[5];
        // An empty span to begin with; it stays that way if none of the five rows changed, and the
        // row is skipped.
        int from = kWidth, to = -1;
        bool any = false;
        for (int k = 0; k < 5; ++k)
        {
            rows[k] = std::clamp (y - 2 + k, 0, h - 1);
            if (p.dirty[(size_t) rows[k]])
            {
                from = std::min (from, (int) p.from[(size_t) rows[k]]);
                to = std::max (to, (int) p.to[(size_t) rows[k]]);
            }
            any = any || p.glowRows[(size_t) rows[k]];
        }
        if (to < from)
            continue;
        from = std::max (0, from - 2);
        to = std::min (kWidth - 1, to + 2);
        const uint8_t* in = rgb + (size_t) y * n;
        int16_t* base = p.base.data() + (size_t) y * 3 * kBaseStride;
        // This also covers a row whose glow has just gone: its changed span is still rewritten
        // here, now without glow.
        if (!any)
        {
            for (int x = from; x <= to; ++x)
                for (int c = 0; c < 3; ++c)
                    base[c * kBaseStride + x] = in[x * 3 + c];
            continue;
        }
        const uint16_t* a = p.rowSums.data() + (size_t) rows[0] * n;
        const uint16_t* b = p.rowSums.data() + (size_t) rows[1] * n;
        const uint16_t* c = p.rowSums.data() + (size_t) rows[2] * n;
        const uint16_t* d = p.rowSums.data() + (size_t) rows[3] * n;
        const uint16_t* e = p.rowSums.data() + (size_t) rows[4] * n;
        // The glow is sparse: the table is consulted only in stretches where some sum is not 0.
        uint8_t units[n];
        const int i1 = to * 3 + 3;
        for (int i0 = from * 3; i0 < i1; i0 += 16)
        {
            const int count = std::min (16, i1 - i0);
            uint16_t sums[16];
            int some = 0;
            for (int i = 0; i < count; ++i)
            {
                // At most 5 * 1275 = 6375, which fits 16 bits and is the last index of
                // Tables::units.
                sums[i] = (uint16_t) (a[i0 + i] + b[i0 + i] + c[i0 + i] + d[i0 + i] + e[i0 + i]);
                some |= sums[i];
            }
            for (int i = 0; i < count; ++i)
                units[i0 + i] = some != 0 ? t.units[sums[i]] : 0;
        }
        // The colour and its glow are stored unclamped, up to 255 + 140 = 395. Clamping waits for
        // persist, after grain and gain have been applied.
        for (int x = from; x <= to; ++x)
            for (int k = 0; k < 3; ++k)
                base[k * kBaseStride + x] = (int16_t) (in[x * 3 + k] + units[x * 3 + k]);
    }
}

void wordsToBgr (const uint32_t* words, uint8_t* bytes, int count)
{
#if defined(VK_LOOK_AVX2)
    if (wideLoops())
        return wordsToBgrAvx2 (words, bytes, count);
#endif
    wordsToBgrFrom (words, bytes, count, 0);
}

// Makes a frame and redoes only what differs from the last one. Since unchanged rows are not
// written again, canvasRgb, canvasMask and worldRgb must be the same buffers, untouched, from call
// to call. Both pictures have to be converted and finished before the composition reads their base
// values.
void PostProcessor::render (const Frame& frame, const uint32_t* canvas, int canvasStride, const uint32_t* world,
                            const uint32_t* palette, uint8_t* canvasRgb, uint8_t* canvasMask, uint8_t* worldRgb,
                            uint8_t* screenRgb, uint32_t* out, int outStride)
{
    const Tables& t = tables();
    PaletteRgb paletteRgb;
    paletteBytes (palette, paletteRgb);
    // Must be worked out before lastPalette is overwritten. A new palette can alter grey pixels
    // whose words did not change, so it forces each row to be redone in full.
    const bool samePalette = kept && std::equal (palette, palette + 6, lastPalette);
    std::copy (palette, palette + 6, lastPalette);
    kept = true;

    // Rows whose words and palette are those of the last frame keep what was made of them.
    auto convertPicture =
        [&] (Picture& p, const uint32_t* words, int stride, bool premultiplied, uint8_t* rgb, uint8_t* mask)
    {
        for (int y = 0; y < p.height; ++y)
        {
            const uint32_t* row = words + (size_t) y * (size_t) stride;
            uint32_t* last = p.last.data() + (size_t) y * kWidth;
            // The changed span: from the first word that differs to the last.
            int from = 0, to = kWidth - 1;
            if (samePalette)
            {
                if (std::memcmp (row, last, sizeof (uint32_t) * kWidth) == 0)
                {
                    p.dirty[(size_t) y] = 0;
                    continue;
                }
                // Neither search needs a bound, since memcmp has just shown that some word
                // differs.
                while (row[from] == last[from])
                    ++from;
                while (row[to] == last[to])
                    --to;
            }
            const bool dirty = from < kWidth;
            p.dirty[(size_t) y] = dirty ? 1 : 0;
            if (!dirty)
                continue;
            p.from[(size_t) y] = (int16_t) from;
            p.to[(size_t) y] = (int16_t) to;
            // Words outside the span already match, so copying the span brings the whole stored
            // row up to date.
            std::memcpy (last + from, row + from, sizeof (uint32_t) * (size_t) (to - from + 1));
            uint8_t* glow = p.glow.data() + (size_t) y * kWidth * 3;
            convertRow (t, row, y, premultiplied, premultiplied && y < kWorldHeight, paletteRgb,
                        rgb + (size_t) y * kWidth * 3, glow, mask != nullptr ? mask + (size_t) y * kWidth : nullptr,
                        from, to);
            // The whole row is scanned because convertRow sees just the span, and glow may remain
            // outside it.
            int any = 0;
            for (int i = 0; i < kWidth * 3; ++i)
                any |= glow[i];
            p.glowRows[(size_t) y] = any != 0 ? 1 : 0;
        }
        finish (p, rgb);
    };
    convertPicture (canvasPicture, canvas, canvasStride, true, canvasRgb, canvasMask);
    convertPicture (worldPicture, world, kWidth, false, worldRgb, nullptr);

    // Zeroed because spread reads a few values past kWidth, which mergeWorld does not write.
    alignas (32) int16_t merged[3][kBaseStride] = {};
    atScale (frame,
             [&] (auto s)
             {
                 constexpr int S = decltype (s)::value;
                 auto expand = [&] (int cy, int16_t* const* e)
                 {
                     const int16_t* base = canvasPicture.base.data() + (size_t) cy * 3 * kBaseStride;
                     if (cy < kWorldHeight)
                     {
                         mergeWorld (base, worldPicture.base.data() + (size_t) cy * 3 * kBaseStride,
                                     canvasMask + (size_t) cy * kWidth, frame.worldShift[cy], merged);
                         // The three planes of merged lie kBaseStride apart, like those of a
                         // picture's base, so the code below can treat both alike.
                         base = merged[0];
                     }
                     // Red one screen column ahead: its column k is the spread row's column k + 1, the last its
                     // own.
                     spread<S> (base, e[0] - 1);
                     // Has to follow the spread, which may have written a value from past the
                     // row's end into this column.
                     e[0][screenWidth (S) - 1] = base[kWidth - 1];
                     spread<S> (base + kBaseStride, e[1]);
                     spread<S> (base + 2 * kBaseStride, e[2]);
                 };
                 composeExpanded<S> (frame, expand, *noise, screenRgb, out, outStride);
             });
}

// Returns the former setting so that a caller can restore it. Asking for the wide loops has no
// effect on a machine without AVX2, and in builds that lack them the answer is false.
bool useWideLoops (bool on)
{
#if defined(VK_LOOK_AVX2)
    const bool was = wideLoops();
    wideLoops() = on && __builtin_cpu_supports ("avx2");
    return was;
#else
    (void) on;
    return false;
#endif
}

// The composition written out per pixel, without noise tables, spreading or vector code. It reads
// and updates screenRgb in the same layout as compose, so either can follow the other.
void composePlain (const Frame& frame, const uint8_t* canvasRgb, const float* canvasAccum, const uint8_t* canvasMask,
                   const uint8_t* worldRgb, const float* worldAccum, uint8_t* screenRgb, uint32_t* out, int outStride)
{
    // The value of one channel of canvas column cx in canvas row cy, from the canvas or the world behind it.
    auto value = [&] (int cx, int cy, int c)
    {
        if (cy < kWorldHeight && canvasMask[cy * kWidth + cx] == 0)
        {
            const int wx = std::clamp (cx + frame.worldShift[cy], 0, kWidth - 1);
            const int i = (cy * kWidth + wx) * 3 + c;
            return (int) worldRgb[i] + glowUnits (worldAccum[i]);
        }
        const int i = (cy * kWidth + cx) * 3 + c;
        return (int) canvasRgb[i] + glowUnits (canvasAccum[i]);
    };

    const int scale = scaleOf (frame);
    const int width = screenWidth (scale), height = screenHeight (scale);
    for (int sy = 0; sy < height; ++sy)
        for (int sx = 0; sx < width; ++sx)
        {
            const int cx = sx / scale, cy = sy / scale;
            // Red is sampled one screen column ahead: at scale 3, screen column 2 shows green and
            // blue of canvas column 0 but red of column 1. The minimum keeps the last column on
            // its own red.
            const int redX = std::min ((sx + 1) / scale, kWidth - 1);
            // The product is shifted after the multiplication, exactly as NoiseTable::scale does
            // it, so that both forms round alike.
            const int n = (grain (frame.noiseStart + grainRowStep (scale) * (uint32_t) sy + (uint32_t) sx)
                           * std::clamp (frame.noiseAmp, 0, 255))
                          >> 7;
            const int f = gainQ8 (frame.gain) - vignetteQ8 (frame.gain, sy, (float) height)
                          - vignetteQ8 (frame.gain, sx, (float) width);
            int v[3];
            for (int c = 0; c < 3; ++c)
            {
                uint8_t& p = screenRgb[((size_t) sy * 3 + (size_t) c) * (size_t) width + (size_t) sx];
                const int base = value (c == 0 ? redX : cx, cy, c);
                v[c] = persist (((base + n) * f) >> 8, p);
                p = (uint8_t) v[c];
            }
            out[(size_t) sy * (size_t) outStride + (size_t) sx] =
                0xff000000u | ((uint32_t) v[0] << 16) | ((uint32_t) v[1] << 8) | (uint32_t) v[2];
        }
}

} // namespace vk::look
