// Each render stage with a vector form against its plain scalar form, on the same random inputs.
#include "engine/TestSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using vk::testSeams::stageForms::Form;

namespace
{

float maxDifference (const float* a, const float* b, int n)
{
    float d = 0.0f;
    for (int i = 0; i < n; ++i)
        d = std::max (d, std::abs (a[i] - b[i]));
    return d;
}

TEST (StageForms, NoiseDrawsAreTheSameSequence)
{
    // Lengths around the jump table's groups of eight and of 32, and the longest chunk of four layers.
    for (int n : { 0, 1, 7, 8, 9, 31, 32, 33, 100, 512 })
    {
        uint32_t a = 0x9e3779b9u + (uint32_t) n, b = a;
        float va[512], vb[512];
        vk::testSeams::stageForms::noise (Form::vector, a, va, n);
        vk::testSeams::stageForms::noise (Form::scalar, b, vb, n);
        EXPECT_EQ (a, b) << n << " draws";
        EXPECT_TRUE (std::equal (va, va + n, vb)) << n << " draws";
    }
}

TEST (StageForms, PinkFilterRunsAheadLikeSampleBySample)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    // Lengths around the groups of four, from states a long run has built up.
    for (int n : { 1, 3, 4, 5, 8, 31, 128, 512 })
    {
        std::vector<float> white ((size_t) n);
        for (auto& x : white)
            x = u (rng);
        float a[3] = { 3.1f, -0.7f, 0.2f }, b[3] = { 3.1f, -0.7f, 0.2f };
        std::vector<float> ahead ((size_t) n), plain ((size_t) n);
        vk::testSeams::stageForms::pink (Form::vector, a, white.data(), n, ahead.data());
        vk::testSeams::stageForms::pink (Form::scalar, b, white.data(), n, plain.data());
        // Four steps of each pole summed in one go round apart from four steps one by one.
        EXPECT_LT (maxDifference (ahead.data(), plain.data(), n), 2e-6f) << n << " samples";
        EXPECT_LT (maxDifference (a, b, 3), 2e-6f * 4.0f) << n << " samples";
    }
}

TEST (StageForms, ModalPhasorsFollowTheDecayingSines)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    for (int trial = 0; trial < 50; ++trial)
    {
        const int count = 1 + trial % 8, n = 1 + (trial * 37) % 128;
        double phase[8], inc[8];
        float start[8], step[8], gain[8];
        float gains = 0.0f;
        for (int r = 0; r < count; ++r)
        {
            phase[r] = u (rng);
            inc[r] = 0.45 * u (rng) + (trial % 3 == 0 ? 3.0 : 0.0); // whole cycles per sample change nothing
            start[r] = (float) (-10.0 * u (rng));
            step[r] = (float) (-0.001 * u (rng));
            gain[r] = (float) u (rng);
            gains += gain[r];
        }
        std::vector<float> a ((size_t) n, 0.25f), b ((size_t) n, 0.25f);
        vk::testSeams::stageForms::modes (Form::vector, a.data(), n, phase, inc, start, step, gain, count);
        vk::testSeams::stageForms::modes (Form::scalar, b.data(), n, phase, inc, start, step, gain, count);
        // The vector form turns each mode's phasor in float from its exact start, 16 steps at most.
        EXPECT_LT (maxDifference (a.data(), b.data(), n), 2e-5f * gains) << "trial " << trial;
    }
}

TEST (StageForms, ModalPhasorsCarryOnAcrossTheControlStretches)
{
    std::mt19937 rng (17);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    // Stretches of the controls' 32 samples and of a chunk cut short, some not a multiple of the lanes.
    const std::vector<std::vector<int>> cuts = {
        { 0, 32, 64, 96, 128 }, { 0, 5, 37, 69, 101 }, { 0, 32, 39 }, { 0, 17, 49, 81, 113 }
    };
    for (int trial = 0; trial < 40; ++trial)
    {
        const std::vector<int>& first = cuts[(size_t) trial % cuts.size()];
        const int count = 1 + trial % 8, stretches = (int) first.size() - 1, n = first.back();
        double phase[8], inc[4 * 8];
        float start[8], step[8], gain[8];
        float gains = 0.0f;
        for (int r = 0; r < count; ++r)
        {
            phase[r] = u (rng);
            const double base = 0.3 * u (rng);
            // A pitch LFO moves every stretch's increments a little; in some trials a mode leaves one stretch
            // (above the top frequency there) and comes back in the next.
            for (int s = 0; s < stretches; ++s)
                inc[s * 8 + r] = (trial % 4 == 1 && s == 1 && r == count / 2) ? -1.0 : base * (1.0 + 0.05 * u (rng));
            start[r] = (float) (-10.0 * u (rng));
            step[r] = (float) (-0.001 * u (rng));
            gain[r] = (float) u (rng);
            gains += gain[r];
        }
        std::vector<float> a ((size_t) n, 0.25f), b ((size_t) n, 0.25f);
        vk::testSeams::stageForms::modes (Form::vector, a.data(), first.data(), stretches, phase, inc, start, step,
                                          gain, count);
        vk::testSeams::stageForms::modes (Form::scalar, b.data(), first.data(), stretches, phase, inc, start, step,
                                          gain, count);
        EXPECT_LT (maxDifference (a.data(), b.data(), n), 2e-5f * gains) << "trial " << trial;
    }
}

TEST (StageForms, RotationsMatchTheExactAngles)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    for (int m : { 1, 7, 8, 9, 32, 100, 128 })
        for (int trial = 0; trial < 10; ++trial)
        {
            const double phase = 1000.0 * u (rng), inc = 0.01 * u (rng);
            float ca[136], sa[136], cb[136], sb[136];
            vk::testSeams::stageForms::phasor (Form::vector, phase, inc, m, ca, sa);
            vk::testSeams::stageForms::phasor (Form::scalar, phase, inc, m, cb, sb);
            EXPECT_LT (maxDifference (ca, cb, m), 1e-6f) << m;
            EXPECT_LT (maxDifference (sa, sb, m), 1e-6f) << m;
            // Without a cosine output only the sine is written.
            vk::testSeams::stageForms::phasor (Form::vector, phase, inc, m, nullptr, sa);
            EXPECT_LT (maxDifference (sa, sb, m), 1e-6f) << m;
        }
}

TEST (StageForms, CombRunsReadAndWriteTheirLineAlike)
{
    std::mt19937 rng (13);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    // Delays from the shortest to the longest, whole and fractional, with writes that wrap round the line.
    for (float delay : { 2.0f, 2.5f, 3.0f, 17.25f, 127.9f, 600.0f, 2045.0f })
        for (int write : { 0, 5, 2000, 2047 })
        {
            std::vector<float> line (2048), s (128);
            for (auto& x : line)
                x = u (rng);
            for (auto& x : s)
                x = u (rng);
            auto lineA = line, lineB = line;
            float a[128], b[128];
            const float g = 0.9f;
            vk::testSeams::stageForms::comb (Form::vector, lineA.data(), delay, g, s.data(), a, write, 128);
            vk::testSeams::stageForms::comb (Form::scalar, lineB.data(), delay, g, s.data(), b, write, 128);
            EXPECT_LT (maxDifference (a, b, 128), 1e-5f) << "delay " << delay << ", write " << write;
            EXPECT_LT (maxDifference (lineA.data(), lineB.data(), 2048), 1e-5f) << "delay " << delay;
        }
}

// A layer with a random cutoff sweep: any start and end over the audible range, from a snap to a slow drift.
vk::Layer sweepingLayer (std::mt19937& rng, int type)
{
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    vk::Layer l;
    l.filterType = type;
    l.cutoff = 20.0f * std::pow (1000.0f, u (rng));
    l.filterStart = 20.0f * std::pow (1000.0f, u (rng));
    l.filterTime = 0.001f * std::pow (20000.0f, u (rng));
    l.q = 0.5f + 9.5f * u (rng) * u (rng);
    return l;
}

TEST (StageForms, SweepDerivativesAreTheCutoffFormulas)
{
    // The knots' error bound rests on these: held to central differences of the cutoff itself, so that a
    // new sweep shape without matching derivatives fails here.
    std::mt19937 rng (17);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial)
    {
        const vk::Layer l = sweepingLayer (rng, vk::filterLowPass);
        const double x = 2.0 * u (rng) * l.filterTime, h = 1e-3 * l.filterTime;
        const double before = vk::testSeams::stageForms::sweptCutoff (l, x - h),
                     at = vk::testSeams::stageForms::sweptCutoff (l, x),
                     after = vk::testSeams::stageForms::sweptCutoff (l, x + h);
        double slope, curve;
        vk::testSeams::stageForms::sweepDerivatives (l, x, slope, curve);
        const double slopeSeen = std::abs (after - before) / (2.0 * h);
        const double curveSeen = std::abs (after - 2.0 * at + before) / (h * h);
        EXPECT_NEAR (slope, slopeSeen, 1e-4 * slopeSeen + 1e-9) << "trial " << trial;
        EXPECT_NEAR (curve, curveSeen, 1e-3 * curveSeen + 1e-6) << "trial " << trial;
    }
}

TEST (StageForms, SweepKnotsStayWithinFloatRoundingOfTheExactGains)
{
    std::mt19937 rng (19);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    for (double sr : { 44100.0, 48000.0, 96000.0 })
        for (int trial = 0; trial < 300; ++trial)
        {
            const vk::Layer l = sweepingLayer (rng, vk::filterBandPass);
            const int count = (int[]){ 9, 17, 32, 100, 128 }[trial % 5];
            double xs[128];
            const double x0 = 4.0 * u (rng) * l.filterTime;
            for (int i = 0; i < count; ++i)
                xs[i] = x0 + (double) i / sr;
            float knotted[128], exact[128];
            vk::testSeams::stageForms::sweepGains (Form::vector, l, sr, xs, count, knotted);
            vk::testSeams::stageForms::sweepGains (Form::scalar, l, sr, xs, count, exact);
            for (int i = 0; i < count; ++i)
                ASSERT_NEAR (knotted[i], exact[i], 1e-6f * exact[i])
                    << "sample " << i << " of " << count << ", cutoff " << l.cutoff << " from " << l.filterStart
                    << " over " << l.filterTime << " s, q " << l.q << ", at " << x0 << " s, " << sr << " Hz";
        }
}

TEST (StageForms, FilterPairRunsLikeEachFilterAlone)
{
    std::mt19937 rng (23);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    const int types[] = { vk::filterLowPass, vk::filterHighPass, vk::filterBandPass, vk::filterNone };
    for (int trial = 0; trial < 40; ++trial)
    {
        // Fixed and sweeping cutoffs, every response, and a layer without a filter beside one with.
        const vk::Layer a = sweepingLayer (rng, types[trial % 4]), b = sweepingLayer (rng, types[(trial / 4) % 3]);
        const int n = 1 + (trial * 29) % 128;
        double xs[128];
        const double x0 = trial % 2 ? 0.0 : 10.0 * a.filterTime;
        for (int i = 0; i < n; ++i)
            xs[i] = x0 + (double) i / 48000.0;
        std::vector<float> pair ((size_t) (2 * n));
        for (auto& x : pair)
            x = u (rng);
        auto alone = pair;
        float sPair[4] = { 0.1f, -0.2f, 0.3f, 0.05f }, sAlone[4];
        std::copy (sPair, sPair + 4, sAlone);
        vk::testSeams::stageForms::filterPair (Form::vector, a, b, 48000.0, xs, pair.data(), n, sPair);
        vk::testSeams::stageForms::filterPair (Form::scalar, a, b, 48000.0, xs, alone.data(), n, sAlone);
        // The same operations in another order of the loop: only fused multiply-adds may round apart.
        float peak = 1.0f;
        for (float x : alone)
            peak = std::max (peak, std::abs (x));
        EXPECT_LT (maxDifference (pair.data(), alone.data(), 2 * n), 1e-5f * peak) << "trial " << trial;
        EXPECT_LT (maxDifference (sPair, sAlone, 4), 1e-5f * peak) << "trial " << trial;
    }
}

TEST (StageForms, SampleRunsAddTheSameFrames)
{
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> left (300), right (300), h (128);
    for (auto& x : left)
        x = u (rng);
    for (auto& x : right)
        x = u (rng);
    for (auto& x : h)
        x = 0.5f + 0.5f * u (rng);
    // Lengths around the vector widths, one channel and two.
    for (int n : { 0, 1, 3, 4, 7, 8, 9, 33, 127, 128 })
        for (bool stereo : { false, true })
        {
            const float* r = stereo ? right.data() : nullptr;
            std::vector<float> la (129, 0.1f), ra (129, -0.2f), lb = la, rb = ra;
            vk::testSeams::stageForms::sampleCopy (Form::vector, left.data() + 5, r, h.data(), n, 0.7f, 0.4f, la.data(),
                                                   ra.data());
            vk::testSeams::stageForms::sampleCopy (Form::scalar, left.data() + 5, r, h.data(), n, 0.7f, 0.4f, lb.data(),
                                                   rb.data());
            EXPECT_LT (maxDifference (la.data(), lb.data(), 128), 1e-6f) << n << " frames, stereo " << stereo;
            EXPECT_LT (maxDifference (ra.data(), rb.data(), 128), 1e-6f) << n << " frames, stereo " << stereo;
            EXPECT_EQ (la[(size_t) n], 0.1f) << "nothing written past the run";

            // Positions from 1 on at a step that is not a whole frame, each with a frame before and two after.
            int at[128];
            float frac[128];
            for (int i = 0; i < n; ++i)
            {
                const double p = 1.0 + 1.37 * i;
                at[i] = (int) p;
                frac[i] = (float) (p - at[i]);
            }
            std::fill (la.begin(), la.end(), 0.1f), std::fill (lb.begin(), lb.end(), 0.1f);
            std::fill (ra.begin(), ra.end(), -0.2f), std::fill (rb.begin(), rb.end(), -0.2f);
            vk::testSeams::stageForms::sampleHermite (Form::vector, left.data(), r, at, frac, h.data(), n, 0.7f, 0.4f,
                                                      la.data(), ra.data());
            vk::testSeams::stageForms::sampleHermite (Form::scalar, left.data(), r, at, frac, h.data(), n, 0.7f, 0.4f,
                                                      lb.data(), rb.data());
            EXPECT_LT (maxDifference (la.data(), lb.data(), 128), 1e-6f) << n << " frames, stereo " << stereo;
            EXPECT_LT (maxDifference (ra.data(), rb.data(), 128), 1e-6f) << n << " frames, stereo " << stereo;
        }
}

// The ages of a voice from its hit on, chunk by chunk, against the plain running sum: bit for bit through
// every binade, at the usual rates and at steps whose sums fall halfway between two values of a binade.
TEST (StageForms, AgesFollowTheRunningSumBitForBit)
{
    std::vector<double> steps;
    for (double rate : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
        steps.push_back (1.0 / rate);
    // A step whose last bits are 1, 10 or 100 rounds to even in the first, second or third binade above it.
    uint64_t bits;
    double odd = 1.0 / 48000.0;
    std::memcpy (&bits, &odd, sizeof bits);
    for (uint64_t tail = 1; tail < 8; ++tail)
    {
        const uint64_t b = (bits & ~uint64_t (7)) | tail;
        std::memcpy (&odd, &b, sizeof odd);
        steps.push_back (odd);
    }
    std::mt19937 rng (11);
    for (double dt : steps)
    {
        // The age after 4000 sums as the length lands the end on a sum exactly; infinity never ends.
        double at4000 = 0.0;
        for (int i = 0; i < 4000; ++i)
            at4000 += dt;
        // From the hit, and from ages a sum may reach in the first binades, with their last bits odd or even.
        const double inf = std::numeric_limits<double>::infinity();
        for (double start :
             { 0.0, std::nextafter (3 * dt, inf), 4 * dt, std::nextafter (4 * dt, inf), std::nextafter (5 * dt, inf),
               std::nextafter (6 * dt, inf), std::nextafter (std::nextafter (6 * dt, inf), inf), 0.3 })
            for (double length : { at4000, 0.3, inf })
                // A first chunk of one to three samples stays inside the small binades where ties are.
                for (int firstCount : { 1, 2, 3, 0 })
                {
                    double a = start, b = start, c = start;
                    bool endsA = false, endsB = false, endsC = false;
                    long total = 0;
                    while (!endsA && total < 50000)
                    {
                        const int count = total == 0 && firstCount > 0 ? firstCount : 1 + (int) (rng() % 128);
                        double va[128], vb[128];
                        const int na = vk::testSeams::stageForms::ages (Form::vector, a, dt, length, count, va, endsA);
                        const int nb = vk::testSeams::stageForms::ages (Form::scalar, b, dt, length, count, vb, endsB);
                        ASSERT_EQ (na, nb) << "dt " << dt << " from " << start << " at sample " << total;
                        ASSERT_EQ (endsA, endsB) << "dt " << dt << " from " << start << " at sample " << total;
                        ASSERT_EQ (std::memcmp (va, vb, sizeof (double) * (size_t) na), 0)
                            << "dt " << dt << " from " << start << " at sample " << total;
                        ASSERT_EQ (a, b) << "dt " << dt << " from " << start << " at sample " << total;
                        // Counted only, as a plain sample copy does: the same count, end and age.
                        ASSERT_EQ (vk::testSeams::stageForms::agesCounted (c, dt, length, count, endsC), na);
                        ASSERT_EQ (endsC, endsA);
                        ASSERT_EQ (c, a) << "dt " << dt << " from " << start << " at sample " << total;
                        total += na;
                    }
                    if (start == 0.0 && length == at4000 && firstCount == 0)
                    {
                        EXPECT_EQ (total, 4001) << "dt " << dt << ": the age that equals the length still plays";
                    }
                }
    }
}

} // namespace
