// Helpers every render stage shares: the chunk length, the vector types, the -60 dB constant, exact tests
// for an envelope's end and for a run of ages within one binade, phase wrapping, and tables of decay
// powers.
// Every instruction set's loops share them.
#pragma once

#include "DspMath.h"
#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vk
{

namespace
{

constexpr int kChunk = Engine::kMaxChunk;

// -DVORTAKI_SCALAR=ON renders with the plain scalar form of every stage that has one beside its vector form.
#if defined(VK_SCALAR_FORMS)
constexpr bool kScalarForms = true;
#else
constexpr bool kScalarForms = false;
#endif

typedef float Float4 __attribute__ ((vector_size (16)));
typedef float Float8 __attribute__ ((vector_size (32)));
constexpr int kRotationLanes = 8;
static_assert (kMaxModes == kRotationLanes, "the modal phasors are turned from a row per sample into a row per mode");

constexpr double kLn001 = -6.9077554;           // ln(0.001), for every time to -60 dB
constexpr double kLnDead = -11.512925464970229; // ln(0.00001), where an envelope gives up
constexpr float kSqrt2f = 1.41421356237309504880f;
constexpr double kMaxIncrement = 0.49;    // cycles per sample, the carrier's cap
constexpr double kTopFraction = 0.45;     // of the sample rate: the highest cutoff, and the highest audible mode
constexpr double kExponentFloor = -200.0; // an envelope exponent this low is silence, and keeps exp in range
constexpr double kMinAttack = 0.000001;   // seconds: what a zero attack divides by

// The gain 9 drive + 1 in front of a drive's tanh, for a drive in (0, 1].
VK_MATH double driveGain (float drive) { return 9.0 * (double) drive + 1.0; }

// An 8 x 8 transposition of eight-lane vectors: cols[j][i] = rows[i][j].
template <typename Lanes>
VK_MATH void transpose8 (const Lanes* rows, Lanes* cols)
{
    Lanes t[8], u[8];
    for (int i = 0; i < 8; i += 2)
    {
        t[i] = __builtin_shufflevector (rows[i], rows[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector (rows[i], rows[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
        for (int j = 0; j < 2; ++j)
        {
            u[i + 2 * j] = __builtin_shufflevector (t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2 * j + 1] = __builtin_shufflevector (t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int j = 0; j < 4; ++j)
    {
        cols[j] = __builtin_shufflevector (u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        cols[j + 4] = __builtin_shufflevector (u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Whether e^arg < 0.00001, decided as the plain expression would: the exponential is evaluated only when
// the exponent sits right on the edge.
inline bool envelopeDead (double arg)
{
    if (arg < kLnDead - 1e-9)
        return true;
    if (arg > kLnDead + 1e-9)
        return false;
    return std::exp (arg) < 0.00001;
}

// Whether two positive doubles share their exponent (a zero never does).
inline bool sameBinade (double a, double b)
{
    uint64_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return a > 0.0 && (x >> 52) == (y >> 52);
}

// Cycles per sample of a frequency in Hz: the plain form divides by the rate, the vector form multiplies by
// the period, 1 / sr, worked out once.
VK_MATH double perSample (double hz, double sr, double period) { return kScalarForms ? hz / sr : hz * period; }

// The power of two above a positive double's binade: the least value with a larger exponent.
inline double binadeTop (double a)
{
    uint64_t x;
    std::memcpy (&x, &a, sizeof x);
    x = (x & 0x7ff0000000000000u) + 0x0010000000000000u;
    std::memcpy (&a, &x, sizeof a);
    return a;
}

// A voice's ages over up to `count` samples, as the plain walk makes them: ages[i] = age, then age += dt,
// stopping after the sample whose next age passes `length` (`ends` then set). Returns the samples filled
// and leaves `age` at the next one. Within a binade every sum adds the same rounded step, except that where
// dt falls halfway between two of the binade's values the first sum rounds to even and every later one adds
// the same, so each run inside a binade is filled in closed form, bit for bit; the sums that enter a binade
// are taken one by one. Without Store, only counted: where the voice ends and the age it ends at.
template <bool Store = true>
inline int fillAges (double& age, double dt, double length, int count, double* ages, bool& ends)
{
    if constexpr (!Store)
    {
        // Most chunks: every sum in one binade without a tie, and the voice going on past them.
        const double a1 = age + dt;
        const double step = a1 - age;
        const double last = age + (double) count * step;
        if (sameBinade (age, last) && (a1 + dt) - a1 == step && !(last > length))
        {
            age = last;
            return count;
        }
    }
    int i = 0;
    while (i < count)
    {
        const double a1 = age + dt;
        const double step = a1 - age;
        const double a2 = a1 + dt;
        if (!sameBinade (age, a2) || a2 - a1 != step)
        {
            if constexpr (Store)
                ages[i] = age;
            ++i;
            age = a1;
            if (age > length)
            {
                ends = true;
                return i;
            }
            continue;
        }
        // The run: age + k step for the k that stay below the binade's top (at least three, as a2 does).
        const double top = binadeTop (age);
        int n = count - i;
        if (!(age + (double) (n - 1) * step < top))
        {
            n = (int) std::clamp ((top - age) / step, 1.0, (double) n);
            while (n > 1 && !(age + (double) (n - 1) * step < top))
                --n;
            while (n < count - i && age + (double) n * step < top)
                ++n;
        }
        if constexpr (Store)
            for (int k = 0; k < n; ++k)
                ages[i + k] = age + (double) k * step;
        // The age after the run's last sample may leave the binade: that sum is taken as it comes.
        const double after = (age + (double) (n - 1) * step) + dt;
        if (after > length)
        {
            int k = 0;
            while (k < n - 1 && !(age + (double) (k + 1) * step > length))
                ++k;
            age = k < n - 1 ? age + (double) (k + 1) * step : after;
            ends = true;
            return i + k + 1;
        }
        age = after;
        i += n;
    }
    return count;
}

// x - floor(x) without a library call.
inline double wrapPhase (double x)
{
    double t = (double) (int64_t) x;
    t = t > x ? t - 1.0 : t;
    return x - t;
}

// e^(step k) for k < kChunk, kept with the step it was worked out for: a decay fixed for the hit needs it once.
inline void decayPowers (double step, double& keptStep, float* powers)
{
    if (keptStep == step)
        return;
    keptStep = step;
    const double factor = std::exp (step);
    double power = 1.0;
    for (int k = 0; k < kChunk; ++k)
    {
        powers[k] = (float) power;
        power *= factor;
    }
}

} // namespace

} // namespace vk
