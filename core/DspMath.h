// Branch-free single-precision approximations for the engine's per-sample loops. Each is written so that
// the compiler can vectorise a loop that calls it; errors are near float resolution (about 1e-7).
#pragma once

#include <cstdint>
#include <cstring>

// Always inlined: a call left in a per-sample loop would stop it vectorising, and the compiler's own
// weighing of that changes with whatever else the file holds.
#if defined(__GNUC__)
    #define VK_MATH inline __attribute__ ((always_inline))
    #define VK_MATH_LAMBDA __attribute__ ((always_inline)) // the same for a lambda, after its parameters
#else
    #define VK_MATH inline
    #define VK_MATH_LAMBDA
#endif

namespace vk::dsp
{

inline constexpr float kPi = 3.14159265358979f;
inline constexpr float kTwoPi = 6.28318530717959f;
inline constexpr float kLog2e = 1.44269504088896f;

VK_MATH float bitsToFloat (int32_t i)
{
    float f;
    std::memcpy (&f, &i, sizeof f);
    return f;
}

// 2^x for x in [-126, 126] (clamped outside).
VK_MATH float exp2 (float x)
{
    x = x < -126.0f ? -126.0f : x;
    x = x > 126.0f ? 126.0f : x;
    const int32_t i = (int32_t) (x + 127.0f);       // positive, so truncation is floor (give or take a rounding)
    const float u = (x - (float) (i - 127)) - 0.5f; // taken from x itself, so small exponents keep their precision
    // 2^u on [-0.5, 0.5): Taylor series of e^(u ln 2) to the 7th power, relative error below 6e-9.
    constexpr float c1 = 0.693147180559945f, c2 = 0.240226506959101f, c3 = 0.0555041086648216f,
                    c4 = 0.00961812910762848f, c5 = 0.00133335581464284f, c6 = 0.000154035303933816f,
                    c7 = 1.52527338040598e-05f;
    const float p = 1.0f + u * (c1 + u * (c2 + u * (c3 + u * (c4 + u * (c5 + u * (c6 + u * c7))))));
    return p * 1.41421356237310f * bitsToFloat (i << 23);
}

VK_MATH float exp (float x) { return exp2 (x * kLog2e); }

// sin(x) for |x| <= pi/2.
VK_MATH float sinQuarter (float x)
{
    const float x2 = x * x;
    return x
           * (1.0f
              + x2
                    * (-1.66666666666667e-01f
                       + x2
                             * (8.33333333333333e-03f
                                + x2
                                      * (-1.98412698412698e-04f
                                         + x2
                                               * (2.75573192239859e-06f
                                                  + x2 * (-2.50521083854417e-08f + x2 * 1.60590438368216e-10f))))));
}

// cos(x) for |x| <= pi/2.
VK_MATH float cosQuarter (float x)
{
    const float x2 = x * x;
    return 1.0f
           + x2
                 * (-0.5f
                    + x2
                          * (4.16666666666667e-02f
                             + x2
                                   * (-1.38888888888889e-03f
                                      + x2
                                            * (2.48015873015873e-05f
                                               + x2 * (-2.75573192239859e-07f + x2 * 2.08767569878681e-09f)))));
}

// sin(2 pi c) for a phase in cycles; any finite c with |c| < 2^21.
VK_MATH float sinCycles (float c)
{
    float z = c - (float) (int32_t) c; // (-1, 1)
    z = z > 0.5f ? z - 1.0f : z;       // [-0.5, 0.5]
    z = z < -0.5f ? z + 1.0f : z;
    const float a = z < 0.0f ? -z : z;        // [0, 0.5]
    const float q = a > 0.25f ? 0.5f - a : a; // sin(2 pi (0.5 - a)) = sin(2 pi a)
    const float s = sinQuarter (q * kTwoPi);
    return z < 0.0f ? -s : s;
}

// cos(2 pi c) for a phase in cycles; any finite c with |c| < 2^21.
VK_MATH float cosCycles (float c) { return sinCycles (c + 0.25f); }

// tan(x) for 0 <= x <= 0.45 pi.
VK_MATH float tanFilter (float x)
{
    // sin and cos series reach 1.42 with errors below 1e-9, so their ratio stays accurate near 0.45 pi.
    const float x2 = x * x;
    const float s =
        x
        * (1.0f
           + x2
                 * (-1.66666666666667e-01f
                    + x2
                          * (8.33333333333333e-03f
                             + x2
                                   * (-1.98412698412698e-04f
                                      + x2
                                            * (2.75573192239859e-06f
                                               + x2 * (-2.50521083854417e-08f + x2 * 1.60590438368216e-10f))))));
    const float c =
        1.0f
        + x2
              * (-0.5f
                 + x2
                       * (4.16666666666667e-02f
                          + x2
                                * (-1.38888888888889e-03f
                                   + x2
                                         * (2.48015873015873e-05f
                                            + x2 * (-2.75573192239859e-07f + x2 * 2.08767569878681e-09f)))));
    return s / c;
}

// tanh(x): a series near zero keeps small signals exact; exp elsewhere.
VK_MATH float tanh (float x)
{
    float c = x > 9.0f ? 9.0f : x;
    c = c < -9.0f ? -9.0f : c;
    const float e = exp2 (2.0f * kLog2e * c);
    const float big = (e - 1.0f) / (e + 1.0f);
    const float x2 = x * x;
    const float small =
        x
        * (1.0f
           + x2
                 * (-0.333333333333333f
                    + x2 * (0.133333333333333f + x2 * (-0.053968253968254f + x2 * 0.0218694885361552f))));
    const bool near = x2 < 0.09f;
    return near ? small : big;
}

// tanh(x) to an absolute error near 1e-7, for a saturator whose output is heard at full scale. It drops
// the series that keeps tanh's relative error small near zero, and e^(2|x|) needs no range clamps and a
// shorter polynomial, so it costs about half as much.
VK_MATH float tanhSaturate (float x)
{
    float a = x < 0.0f ? -x : x;
    a = a > 9.0f ? 9.0f : a;
    const float y = 2.0f * kLog2e * a;      // [0, 26]
    const int32_t i = (int32_t) (y + 0.5f); // nearest, so u is in [-0.5, 0.5]
    const float u = y - (float) i;          // exact
    // 2^u: interpolation at the Chebyshev nodes, relative error 1e-7.
    constexpr float c0 = 1.0000000754548972f, c1 = 0.69314718802622866f, c2 = 0.24022107485308208f,
                    c3 = 0.055503571142194612f, c4 = 0.009676031918326564f, c5 = 0.0013390863364533504f;
    const float p = c0 + u * (c1 + u * (c2 + u * (c3 + u * (c4 + u * c5))));
    const float e = p * bitsToFloat ((i + 127) << 23);
    const float t = (e - 1.0f) / (e + 1.0f);
    return x < 0.0f ? -t : t;
}

} // namespace vk::dsp
