// Helpers every render stage shares: the chunk length, the vector types, the -60 dB constant, exact tests
// for an envelope's end and for a run of ages within one binade, phase wrapping, and tables of decay
// powers.
// Part of the render stages: engine/Stages.h includes it once, without VK_ISA.

#if !defined(VK_ISA)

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

#endif
