#include "Look.h"

#include "World.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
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

void convert (const uint32_t* argb, int stride, int height, bool premultiplied, int maskRows, const uint32_t* palette,
              uint8_t* rgb, float* glow, uint8_t* mask, uint8_t* glowRows)
{
    const Tables& t = tables();
    uint8_t paletteRgb[6][3];
    for (int i = 0; i < 6; ++i)
    {
        paletteRgb[i][0] = (uint8_t) (palette[i] >> 16);
        paletteRgb[i][1] = (uint8_t) (palette[i] >> 8);
        paletteRgb[i][2] = (uint8_t) palette[i];
    }
    constexpr float toUnit = 1.0f / 255.0f;

    for (int y = 0; y < height; ++y)
    {
        const uint32_t* row = argb + (size_t) y * (size_t) stride;
        const uint8_t* greyRow[4] = { t.grey[(y & 3) * 4], t.grey[(y & 3) * 4 + 1], t.grey[(y & 3) * 4 + 2],
                                      t.grey[(y & 3) * 4 + 3] };
        uint8_t* rgbRow = rgb + (size_t) y * kWidth * 3;
        float* glowRow = glow + (size_t) y * kWidth * 3;
        uint8_t* maskRow = mask != nullptr ? mask + (size_t) y * kWidth : nullptr;
        const bool masked = premultiplied && y < maskRows;
        std::memset (glowRow, 0, sizeof (float) * kWidth * 3);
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
                float* gl = glowRow + x * 3;
                gl[0] = (float) r * toUnit;
                gl[1] = (float) g * toUnit;
                gl[2] = (float) b * toUnit;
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
        glowRows[y] = anyGlow ? 1 : 0;
    }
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

void compose (const Frame& frame, const uint8_t* canvasRgb, const float* canvasAccum, const uint8_t* canvasMask,
              const uint8_t* worldRgb, const float* worldAccum, uint8_t* screenRgb, uint32_t* out, int outStride)
{
    const Tables& t = tables();
    const int gain = gainQ8 (frame.gain);
    const int amp = std::clamp (frame.noiseAmp, 0, 255);
    alignas (16) int16_t vx[kScreenWidth];
    for (int sx = 0; sx < kScreenWidth; ++sx)
        vx[sx] = (int16_t) vignetteQ8 (frame.gain, sx, (float) kScreenWidth);

    // One canvas row's values, each column spelt out three times (the red plane's third from the next column,
    // the fringe); the three screen rows of the canvas row share it.
    alignas (16) int16_t expanded[3][kScreenWidth];
    alignas (16) int16_t grain16[kScreenWidth];
    alignas (16) int16_t factor[kScreenWidth];

    for (int cy = 0; cy < kCanvasHeight; ++cy)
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

        for (int sy = cy * 3; sy < cy * 3 + 3; ++sy)
        {
            const int8_t* grainRow = t.grain + ((frame.noiseStart + 907u * (uint32_t) sy) & (kGrainSize - 1));
            const int rowGain = gain - vignetteQ8 (frame.gain, sy, (float) kScreenHeight);
            for (int sx = 0; sx < kScreenWidth; ++sx)
            {
                grain16[sx] = (int16_t) (((int) grainRow[sx] * amp) >> 7);
                factor[sx] = (int16_t) (rowGain - vx[sx]);
            }
            uint8_t* prev = screenRgb + (size_t) sy * kScreenWidth * 3;
            uint32_t* o = out + (size_t) sy * (size_t) outStride;
            int sx = 0;
#if defined(__SSE2__)
            // Eight values at a time in 16 bits: (e + n) * f >> 8 is the high half of (16 (e + n)) (16 f), and
            // 0.72 p the high half of p * 47186; the pack clamps to 0-255 as the plain form does.
            const __m128i persistQ = _mm_set1_epi16 ((short) kPersistQ16);
            const __m128i zero = _mm_setzero_si128();
            const __m128i alpha = _mm_set1_epi8 ((char) 0xff);
            auto plane = [&] (const int16_t* e, uint8_t* p, int at, __m128i n0, __m128i n1, __m128i f0, __m128i f1)
            {
                const __m128i previous = _mm_loadu_si128 ((const __m128i*) (p + at));
                __m128i v[2];
                for (int h = 0; h < 2; ++h)
                {
                    const __m128i en = _mm_add_epi16 (_mm_load_si128 ((const __m128i*) (e + at + 8 * h)), h ? n1 : n0);
                    __m128i x = _mm_mulhi_epi16 (_mm_slli_epi16 (en, 4), h ? f1 : f0);
                    const __m128i pw = h ? _mm_unpackhi_epi8 (previous, zero) : _mm_unpacklo_epi8 (previous, zero);
                    __m128i d = _mm_max_epi16 (_mm_sub_epi16 (_mm_mulhi_epu16 (pw, persistQ), x), zero);
                    d = _mm_srai_epi16 (_mm_add_epi16 (d, _mm_add_epi16 (d, d)), 2);
                    v[h] = _mm_add_epi16 (x, d);
                }
                const __m128i packed = _mm_packus_epi16 (v[0], v[1]);
                _mm_storeu_si128 ((__m128i*) (p + at), packed);
                return packed;
            };
            for (; sx + 16 <= kScreenWidth; sx += 16)
            {
                const __m128i n0 = _mm_load_si128 ((const __m128i*) (grain16 + sx));
                const __m128i n1 = _mm_load_si128 ((const __m128i*) (grain16 + sx + 8));
                const __m128i f0 = _mm_slli_epi16 (_mm_load_si128 ((const __m128i*) (factor + sx)), 4);
                const __m128i f1 = _mm_slli_epi16 (_mm_load_si128 ((const __m128i*) (factor + sx + 8)), 4);
                const __m128i r = plane (expanded[0], prev, sx, n0, n1, f0, f1);
                const __m128i g = plane (expanded[1], prev + kScreenWidth, sx, n0, n1, f0, f1);
                const __m128i b = plane (expanded[2], prev + 2 * kScreenWidth, sx, n0, n1, f0, f1);
                const __m128i bgLo = _mm_unpacklo_epi8 (b, g), bgHi = _mm_unpackhi_epi8 (b, g);
                const __m128i raLo = _mm_unpacklo_epi8 (r, alpha), raHi = _mm_unpackhi_epi8 (r, alpha);
                _mm_storeu_si128 ((__m128i*) (o + sx), _mm_unpacklo_epi16 (bgLo, raLo));
                _mm_storeu_si128 ((__m128i*) (o + sx + 4), _mm_unpackhi_epi16 (bgLo, raLo));
                _mm_storeu_si128 ((__m128i*) (o + sx + 8), _mm_unpacklo_epi16 (bgHi, raHi));
                _mm_storeu_si128 ((__m128i*) (o + sx + 12), _mm_unpackhi_epi16 (bgHi, raHi));
            }
#endif
            for (; sx < kScreenWidth; ++sx)
            {
                const int n = grain16[sx], f = factor[sx];
                int v[3];
                for (int c = 0; c < 3; ++c)
                {
                    uint8_t& p = prev[c * kScreenWidth + sx];
                    v[c] = persist (((expanded[c][sx] + n) * f) >> 8, p);
                    p = (uint8_t) v[c];
                }
                o[sx] = 0xff000000u | ((uint32_t) v[0] << 16) | ((uint32_t) v[1] << 8) | (uint32_t) v[2];
            }
        }
    }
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
