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

constexpr int kGrainSize = 65536;

// The whole-number steps of the composition, shared by both forms.
constexpr int kGlowScale = 140;
constexpr int kPersistQ16 = 47186; // 0.72 in 1/65536
constexpr float kVignette = 0.55f;

inline int glowUnits (float accum) { return (int) ((float) kGlowScale * accum + 0.5f); }
inline int gainQ8 (float gain) { return (int) (256.0f * gain + 0.5f); }

inline int vignetteQ8 (float gain, int s, float size)
{
    const float d = (float) s / size - 0.5f;
    return (int) (256.0f * gain * kVignette * d * d + 0.5f);
}

inline int persist (int v, int previous)
{
    const int t = ((previous * kPersistQ16) >> 16) - v;
    if (t > 0)
        v += (3 * t) >> 2;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

inline float threshold (int x, int y) { return ((float) kBayer[(y & 3) * 4 + (x & 3)] + 0.5f) * 0.0625f; }

int greyIndexPlain (uint8_t green, int x, int y)
{
    const float level = std::min (1.0f, (float) green / 255.0f) * 5.0f;
    const int i = (int) level;
    const float f = level - (float) i;
    return std::clamp (i + (f > threshold (x, y) ? 1 : 0), 0, 5);
}

bool isColourPlain (uint8_t r, uint8_t g, uint8_t b)
{
    const float cr = (float) r / 255.0f, cg = (float) g / 255.0f, cb = (float) b / 255.0f;
    return std::max ({ cr, cg, cb }) - std::min ({ cr, cg, cb }) > 0.12f;
}

// The answers of the plain forms for every input, worked out once.
struct Tables
{
    uint8_t grey[16][256];   // palette index by dither cell and green
    uint8_t colourFrom[256]; // by the darkest channel: the brightest channel from which a pixel is a colour
    int8_t grain[kGrainSize + kScreenWidth]; // the grain sequence, its start repeated past the end
    uint8_t units[25 * 255 + 1];             // glow units of a blurred sum of 25 samples of 0-255

    Tables()
    {
        for (int cell = 0; cell < 16; ++cell)
            for (int g = 0; g < 256; ++g)
                grey[cell][g] = (uint8_t) greyIndexPlain ((uint8_t) g, cell & 3, cell >> 2);
        for (int lo = 0; lo < 256; ++lo)
        {
            int hi = lo;
            while (hi < 256 && !isColourPlain ((uint8_t) hi, (uint8_t) lo, (uint8_t) lo))
                ++hi;
            colourFrom[lo] = (uint8_t) std::min (hi, 255);
            if (hi > 255)
                colourFrom[lo] = 0; // never a colour: marked below
            neverColour[lo] = hi > 255;
        }
        for (int i = 0; i < kGrainSize + kScreenWidth; ++i)
            grain[i] = (int8_t) look::grain ((uint32_t) i & (kGrainSize - 1));
        // 140 S / 6375 rounded, that is (56 S + 1275) / 2550 truncated; never a tie.
        for (int s = 0; s <= 25 * 255; ++s)
            units[s] = (uint8_t) ((56 * s + 1275) / 2550);
    }

    bool neverColour[256];

    bool colour (uint8_t r, uint8_t g, uint8_t b) const
    {
        const uint8_t lo = std::min ({ r, g, b }), hi = std::max ({ r, g, b });
        return !neverColour[lo] && hi >= colourFrom[lo];
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

inline void rgbOf (uint32_t word, bool premultiplied, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a)
{
    a = (uint8_t) (word >> 24);
    r = (uint8_t) (word >> 16);
    g = (uint8_t) (word >> 8);
    b = (uint8_t) word;
    if (premultiplied && a < 255)
    {
        if (a == 0)
            r = g = b = 0;
        else
        {
            r = (uint8_t) std::min (255u, (r * 255u) / a);
            g = (uint8_t) std::min (255u, (g * 255u) / a);
            b = (uint8_t) std::min (255u, (b * 255u) / a);
        }
    }
}

} // namespace

int greyIndex (uint8_t green, int x, int y) { return tables().grey[(y & 3) * 4 + (x & 3)][green]; }

bool isColour (uint8_t r, uint8_t g, uint8_t b) { return tables().colour (r, g, b); }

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

inline float glowOf (uint8_t v, float*) { return (float) v * (1.0f / 255.0f); }
inline uint8_t glowOf (uint8_t v, uint8_t*) { return v; }

// One row of convert; the glow is 0-1 in floats or 0-255 in bytes. Returns whether the row holds any glow.
template <typename G>
bool convertRow (const Tables& t, const uint32_t* row, int y, bool premultiplied, bool masked,
                 const PaletteRgb& paletteRgb, uint8_t* rgbRow, G* glowRow, uint8_t* maskRow)
{
    const uint8_t* greyRow[4] = { t.grey[(y & 3) * 4], t.grey[(y & 3) * 4 + 1], t.grey[(y & 3) * 4 + 2],
                                  t.grey[(y & 3) * 4 + 3] };
    std::memset (glowRow, 0, sizeof (G) * kWidth * 3);
    if (maskRow != nullptr && !masked)
        std::memset (maskRow, 1, kWidth);
    bool anyGlow = false;
    for (int x = 0; x < kWidth; ++x)
    {
        const uint32_t word = row[x];
        uint8_t r, g, b, a;
        if (masked || (premultiplied && word < 0xff000000u))
            rgbOf (word, premultiplied, r, g, b, a);
        else
        {
            a = 255;
            r = (uint8_t) (word >> 16);
            g = (uint8_t) (word >> 8);
            b = (uint8_t) word;
        }
        if (masked)
        {
            maskRow[x] = (uint8_t) (a >= 40);
            if (a < 40)
                continue;
        }
        uint8_t* out = rgbRow + x * 3;
        if (t.colour (r, g, b))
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
            const uint8_t* c = paletteRgb[greyRow[x & 3][g]];
            out[0] = c[0];
            out[1] = c[1];
            out[2] = c[2];
        }
    }
    return anyGlow;
}

} // namespace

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

// One screen row, from the expanded values of its canvas row.
struct ScreenRow
{
    const int16_t* e[3]; // red, green, blue, one value a screen column
    const int8_t* grain; // this row's grain, 900 in a row
    int amp;             // grain scale, 0-255
    int rowGain;         // the gain less the row's vignette, 1/256 units
    const int16_t* vx;   // the vignette of each column, 1/256 units
    uint8_t* prev;       // the row's red, green and blue runs of the last frame, overwritten
    uint32_t* out;
};

void screenRowFrom (const ScreenRow& r, int sx)
{
    for (; sx < kScreenWidth; ++sx)
    {
        const int n = ((int) r.grain[sx] * r.amp) >> 7, f = r.rowGain - r.vx[sx];
        int v[3];
        for (int c = 0; c < 3; ++c)
        {
            uint8_t& p = r.prev[c * kScreenWidth + sx];
            v[c] = persist (((r.e[c][sx] + n) * f) >> 8, p);
            p = (uint8_t) v[c];
        }
        r.out[sx] = 0xff000000u | ((uint32_t) v[0] << 16) | ((uint32_t) v[1] << 8) | (uint32_t) v[2];
    }
}

#if defined(__SSE2__)
// Sixteen opaque words from sixteen red, green and blue bytes.
inline void storeWords (uint32_t* o, __m128i r, __m128i g, __m128i b)
{
    const __m128i alpha = _mm_set1_epi8 ((char) 0xff);
    const __m128i bgLo = _mm_unpacklo_epi8 (b, g), bgHi = _mm_unpackhi_epi8 (b, g);
    const __m128i raLo = _mm_unpacklo_epi8 (r, alpha), raHi = _mm_unpackhi_epi8 (r, alpha);
    _mm_storeu_si128 ((__m128i*) o, _mm_unpacklo_epi16 (bgLo, raLo));
    _mm_storeu_si128 ((__m128i*) (o + 4), _mm_unpackhi_epi16 (bgLo, raLo));
    _mm_storeu_si128 ((__m128i*) (o + 8), _mm_unpacklo_epi16 (bgHi, raHi));
    _mm_storeu_si128 ((__m128i*) (o + 12), _mm_unpackhi_epi16 (bgHi, raHi));
}

// Eight values at a time in 16 bits: (e + n) * f >> 8 is the high half of (16 (e + n)) (16 f), and 0.72 p the
// high half of p * 47186; the pack clamps to 0-255 as the plain form does.
void screenRowSse2 (const ScreenRow& r)
{
    const __m128i persistQ = _mm_set1_epi16 ((short) kPersistQ16);
    const __m128i zero = _mm_setzero_si128();
    const __m128i amp = _mm_set1_epi16 ((short) r.amp);
    const __m128i rowGain = _mm_set1_epi16 ((short) r.rowGain);
    int sx = 0;
    for (; sx + 16 <= kScreenWidth; sx += 16)
    {
        const __m128i grain = _mm_loadu_si128 ((const __m128i*) (r.grain + sx));
        const __m128i n[2] = {
            _mm_srai_epi16 (_mm_mullo_epi16 (_mm_srai_epi16 (_mm_unpacklo_epi8 (grain, grain), 8), amp), 7),
            _mm_srai_epi16 (_mm_mullo_epi16 (_mm_srai_epi16 (_mm_unpackhi_epi8 (grain, grain), 8), amp), 7)
        };
        const __m128i f[2] = {
            _mm_slli_epi16 (_mm_sub_epi16 (rowGain, _mm_loadu_si128 ((const __m128i*) (r.vx + sx))), 4),
            _mm_slli_epi16 (_mm_sub_epi16 (rowGain, _mm_loadu_si128 ((const __m128i*) (r.vx + sx + 8))), 4)
        };
        __m128i packed[3];
        for (int c = 0; c < 3; ++c)
        {
            uint8_t* p = r.prev + c * kScreenWidth + sx;
            const __m128i previous = _mm_loadu_si128 ((const __m128i*) p);
            __m128i v[2];
            for (int h = 0; h < 2; ++h)
            {
                const __m128i en = _mm_add_epi16 (_mm_loadu_si128 ((const __m128i*) (r.e[c] + sx + 8 * h)), n[h]);
                const __m128i x = _mm_mulhi_epi16 (_mm_slli_epi16 (en, 4), f[h]);
                const __m128i pw = h ? _mm_unpackhi_epi8 (previous, zero) : _mm_unpacklo_epi8 (previous, zero);
                __m128i d = _mm_max_epi16 (_mm_sub_epi16 (_mm_mulhi_epu16 (pw, persistQ), x), zero);
                d = _mm_srai_epi16 (_mm_add_epi16 (d, _mm_add_epi16 (d, d)), 2);
                v[h] = _mm_add_epi16 (x, d);
            }
            packed[c] = _mm_packus_epi16 (v[0], v[1]);
            _mm_storeu_si128 ((__m128i*) p, packed[c]);
        }
        storeWords (r.out + sx, packed[0], packed[1], packed[2]);
    }
    screenRowFrom (r, sx);
}
#endif

#if defined(VK_LOOK_AVX2)
// The same sixteen lanes at a time.
__attribute__ ((target ("avx2"))) void screenRowAvx2 (const ScreenRow& r)
{
    const __m256i persistQ = _mm256_set1_epi16 ((short) kPersistQ16);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i amp = _mm256_set1_epi16 ((short) r.amp);
    const __m256i rowGain = _mm256_set1_epi16 ((short) r.rowGain);
    int sx = 0;
    for (; sx + 16 <= kScreenWidth; sx += 16)
    {
        const __m256i grain = _mm256_cvtepi8_epi16 (_mm_loadu_si128 ((const __m128i*) (r.grain + sx)));
        const __m256i n = _mm256_srai_epi16 (_mm256_mullo_epi16 (grain, amp), 7);
        const __m256i f =
            _mm256_slli_epi16 (_mm256_sub_epi16 (rowGain, _mm256_loadu_si256 ((const __m256i*) (r.vx + sx))), 4);
        __m128i packed[3];
        for (int c = 0; c < 3; ++c)
        {
            uint8_t* p = r.prev + c * kScreenWidth + sx;
            const __m256i pw = _mm256_cvtepu8_epi16 (_mm_loadu_si128 ((const __m128i*) p));
            const __m256i en = _mm256_add_epi16 (_mm256_loadu_si256 ((const __m256i*) (r.e[c] + sx)), n);
            const __m256i x = _mm256_mulhi_epi16 (_mm256_slli_epi16 (en, 4), f);
            __m256i d = _mm256_max_epi16 (_mm256_sub_epi16 (_mm256_mulhi_epu16 (pw, persistQ), x), zero);
            d = _mm256_srai_epi16 (_mm256_add_epi16 (d, _mm256_add_epi16 (d, d)), 2);
            const __m256i v = _mm256_add_epi16 (x, d);
            packed[c] = _mm_packus_epi16 (_mm256_castsi256_si128 (v), _mm256_extracti128_si256 (v, 1));
            _mm_storeu_si128 ((__m128i*) p, packed[c]);
        }
        storeWords (r.out + sx, packed[0], packed[1], packed[2]);
    }
    screenRowFrom (r, sx);
}
#endif

using ScreenRowFn = void (*) (const ScreenRow&);

ScreenRowFn pickScreenRow()
{
#if defined(VK_LOOK_AVX2)
    if (__builtin_cpu_supports ("avx2"))
        return screenRowAvx2;
#endif
#if defined(__SSE2__)
    return screenRowSse2;
#else
    return [] (const ScreenRow& r) { screenRowFrom (r, 0); };
#endif
}

// Each of 300 values three times (dst 912 long, src read to 304).
void tripleFrom (const int16_t* src, int16_t* dst)
{
    for (int x = 0; x < kWidth; ++x)
        dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
}

#if defined(VK_LOOK_AVX2)
__attribute__ ((target ("avx2"))) void tripleAvx2 (const int16_t* src, int16_t* dst)
{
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

using TripleFn = void (*) (const int16_t*, int16_t*);

TripleFn pickTriple()
{
#if defined(VK_LOOK_AVX2)
    if (__builtin_cpu_supports ("avx2"))
        return tripleAvx2;
#endif
    return tripleFrom;
}

// The composition from the expanded values of each canvas row: expand (cy, e) fills e[0], e[1] and e[2]
// (red, green, blue, 900 values each, with room for 16 before and 928 from the start) for canvas row cy, each
// canvas column spelt out three times with the red plane's third from the next column (the fringe); the
// three screen rows of the canvas row share it.
template <typename Expand>
void composeExpanded (const Frame& frame, Expand&& expand, uint8_t* screenRgb, uint32_t* out, int outStride)
{
    static const ScreenRowFn screenRow = pickScreenRow();
    const Tables& t = tables();
    const int gain = gainQ8 (frame.gain);
    alignas (32) int16_t vx[kScreenWidth];
    for (int sx = 0; sx < kScreenWidth; ++sx)
        vx[sx] = (int16_t) vignetteQ8 (frame.gain, sx, (float) kScreenWidth);
    alignas (32) int16_t expanded[3][16 + 928];
    int16_t* const e[3] = { expanded[0] + 16, expanded[1] + 16, expanded[2] + 16 };

    ScreenRow row;
    row.e[0] = e[0];
    row.e[1] = e[1];
    row.e[2] = e[2];
    row.amp = std::clamp (frame.noiseAmp, 0, 255);
    row.vx = vx;
    for (int cy = 0; cy < kCanvasHeight; ++cy)
    {
        expand (cy, e);
        for (int sy = cy * 3; sy < cy * 3 + 3; ++sy)
        {
            row.grain = t.grain + ((frame.noiseStart + 907u * (uint32_t) sy) & (kGrainSize - 1));
            row.rowGain = gain - vignetteQ8 (frame.gain, sy, (float) kScreenHeight);
            row.prev = screenRgb + (size_t) sy * kScreenWidth * 3;
            row.out = out + (size_t) sy * (size_t) outStride;
            screenRow (row);
        }
    }
}

} // namespace

void compose (const Frame& frame, const uint8_t* canvasRgb, const float* canvasAccum, const uint8_t* canvasMask,
              const uint8_t* worldRgb, const float* worldAccum, uint8_t* screenRgb, uint32_t* out, int outStride)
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
            if (worldRow && mask[cx] == 0)
            {
                const int wx = std::clamp (cx + shift, 0, kWidth - 1);
                const size_t i = ((size_t) cy * kWidth + (size_t) wx) * 3;
                rgb = worldRgb + i;
                acc = worldAccum + i;
            }
            const int16_t r = (int16_t) ((int) rgb[0] + glowUnits (acc[0]));
            const int16_t g = (int16_t) ((int) rgb[1] + glowUnits (acc[1]));
            const int16_t b = (int16_t) ((int) rgb[2] + glowUnits (acc[2]));
            int16_t* er = expanded[0] + cx * 3;
            int16_t* eg = expanded[1] + cx * 3;
            int16_t* eb = expanded[2] + cx * 3;
            er[0] = er[1] = r;
            if (cx > 0)
                er[-1] = r; // the fringe: the last screen column of the column before takes this red
            er[2] = r;      // the last column keeps its own
            eg[0] = eg[1] = eg[2] = g;
            eb[0] = eb[1] = eb[2] = b;
        }
    };
    composeExpanded (frame, expand, screenRgb, out, outStride);
}

namespace
{

// A world row's values where the world shows through the canvas (mask 0), shifted sideways with the edges
// held, the canvas row's elsewhere; 3 planes of ScreenLook::kBaseStride.
void mergeWorld (const int16_t* canvas, const int16_t* world, const uint8_t* mask, int shift,
                 int16_t (*merged)[ScreenLook::kBaseStride])
{
    constexpr int stride = ScreenLook::kBaseStride;
    alignas (16) int16_t shifted[stride];
    for (int c = 0; c < 3; ++c)
    {
        const int16_t* w = world + c * stride;
        const int16_t* v = canvas + c * stride;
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

ScreenLook::Picture::Picture (int h)
    : height (h)
    , glow ((size_t) h * kWidth * 3)
    , rowSums ((size_t) h * kWidth * 3)
    , base ((size_t) h * 3 * kBaseStride)
    , glowRows ((size_t) h)
    , dirty ((size_t) h)
    , last ((size_t) h * kWidth)
{
}

ScreenLook::ScreenLook() { tables(); }

// The blur and the values of every row that a dirty row reaches; the row pass of the dirty rows first.
void ScreenLook::finish (Picture& p, const uint8_t* rgb)
{
    const Tables& t = tables();
    constexpr int n = kWidth * 3;
    const int h = p.height;
    for (int y = 0; y < h; ++y)
    {
        if (!p.dirty[(size_t) y])
            continue;
        uint16_t* s = p.rowSums.data() + (size_t) y * n;
        if (!p.glowRows[(size_t) y])
        {
            std::memset (s, 0, sizeof (uint16_t) * n);
            continue;
        }
        const uint8_t* g = p.glow.data() + (size_t) y * n;
        for (int x : { 0, 1, kWidth - 2, kWidth - 1 })
            for (int c = 0; c < 3; ++c)
            {
                int sum = 0;
                for (int k = -2; k <= 2; ++k)
                    sum += g[std::clamp (x + k, 0, kWidth - 1) * 3 + c];
                s[x * 3 + c] = (uint16_t) sum;
            }
        for (int i = 6; i < n - 6; ++i)
            s[i] = (uint16_t) (g[i - 6] + g[i - 3] + g[i] + g[i + 3] + g[i + 6]);
    }
    for (int y = 0; y < h; ++y)
    {
        int rows[5];
        bool reached = false, any = false;
        for (int k = 0; k < 5; ++k)
        {
            rows[k] = std::clamp (y - 2 + k, 0, h - 1);
            reached = reached || p.dirty[(size_t) rows[k]];
            any = any || p.glowRows[(size_t) rows[k]];
        }
        if (!reached)
            continue;
        const uint8_t* in = rgb + (size_t) y * n;
        int16_t* base = p.base.data() + (size_t) y * 3 * kBaseStride;
        if (!any)
        {
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    base[c * kBaseStride + x] = in[x * 3 + c];
            continue;
        }
        const uint16_t* a = p.rowSums.data() + (size_t) rows[0] * n;
        const uint16_t* b = p.rowSums.data() + (size_t) rows[1] * n;
        const uint16_t* c = p.rowSums.data() + (size_t) rows[2] * n;
        const uint16_t* d = p.rowSums.data() + (size_t) rows[3] * n;
        const uint16_t* e = p.rowSums.data() + (size_t) rows[4] * n;
        for (int x = 0; x < kWidth; ++x)
            for (int k = 0; k < 3; ++k)
            {
                const int i = x * 3 + k;
                base[k * kBaseStride + x] = (int16_t) (in[i] + t.units[a[i] + b[i] + c[i] + d[i] + e[i]]);
            }
    }
}

void ScreenLook::render (const Frame& frame, const uint32_t* canvas, int canvasStride, const uint32_t* world,
                         const uint32_t* palette, uint8_t* canvasRgb, uint8_t* canvasMask, uint8_t* worldRgb,
                         uint8_t* screenRgb, uint32_t* out, int outStride)
{
    const Tables& t = tables();
    PaletteRgb paletteRgb;
    paletteBytes (palette, paletteRgb);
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
            const bool dirty = !samePalette || std::memcmp (row, last, sizeof (uint32_t) * kWidth) != 0;
            p.dirty[(size_t) y] = dirty ? 1 : 0;
            if (!dirty)
                continue;
            std::memcpy (last, row, sizeof (uint32_t) * kWidth);
            p.glowRows[(size_t) y] =
                convertRow (t, row, y, premultiplied, premultiplied && y < kWorldHeight, paletteRgb,
                            rgb + (size_t) y * kWidth * 3, p.glow.data() + (size_t) y * kWidth * 3,
                            mask != nullptr ? mask + (size_t) y * kWidth : nullptr)
                    ? 1
                    : 0;
        }
        finish (p, rgb);
    };
    convertPicture (canvasPicture, canvas, canvasStride, true, canvasRgb, canvasMask);
    convertPicture (worldPicture, world, kWidth, false, worldRgb, nullptr);

    static const TripleFn triple = pickTriple();
    alignas (32) int16_t merged[3][kBaseStride] = {};
    auto expand = [&] (int cy, int16_t* const* e)
    {
        const int16_t* base = canvasPicture.base.data() + (size_t) cy * 3 * kBaseStride;
        if (cy < kWorldHeight)
        {
            mergeWorld (base, worldPicture.base.data() + (size_t) cy * 3 * kBaseStride,
                        canvasMask + (size_t) cy * kWidth, frame.worldShift[cy], merged);
            base = merged[0];
        }
        // Red one screen column ahead: its column k is the tripled row's column k + 1, the last its own.
        triple (base, e[0] - 1);
        e[0][kScreenWidth - 1] = base[kWidth - 1];
        triple (base + kBaseStride, e[1]);
        triple (base + 2 * kBaseStride, e[2]);
    };
    composeExpanded (frame, expand, screenRgb, out, outStride);
}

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

    for (int sy = 0; sy < kScreenHeight; ++sy)
        for (int sx = 0; sx < kScreenWidth; ++sx)
        {
            const int cx = sx / 3, cy = sy / 3;
            const int redX = std::min ((sx + 1) / 3, kWidth - 1);
            const int n =
                (grain (frame.noiseStart + 907u * (uint32_t) sy + (uint32_t) sx) * std::clamp (frame.noiseAmp, 0, 255))
                >> 7;
            const int f = gainQ8 (frame.gain) - vignetteQ8 (frame.gain, sy, (float) kScreenHeight)
                          - vignetteQ8 (frame.gain, sx, (float) kScreenWidth);
            int v[3];
            for (int c = 0; c < 3; ++c)
            {
                uint8_t& p = screenRgb[((size_t) sy * 3 + (size_t) c) * kScreenWidth + (size_t) sx];
                const int base = value (c == 0 ? redX : cx, cy, c);
                v[c] = persist (((base + n) * f) >> 8, p);
                p = (uint8_t) v[c];
            }
            out[(size_t) sy * (size_t) outStride + (size_t) sx] =
                0xff000000u | ((uint32_t) v[0] << 16) | ((uint32_t) v[1] << 8) | (uint32_t) v[2];
        }
}

} // namespace vk::look
