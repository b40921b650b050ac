// The render stages that have a vector form beside their plain scalar one, reachable from outside the render
// so that a test can run both forms on the same inputs. The vector form is the one render uses on this
// machine (AVX2 or baseline).
#pragma once

#include <cstdint>

namespace vk::stageForms
{

enum class Form
{
    vector,
    scalar
};

// n draws 2 u - 1 of the generator (n at most 512).
void noise (Form form, uint32_t& rng, float* out, int n);
// out[k] += gain[r] e^(exponent0[r] + k exponentStep[r]) sin(2 pi (phase[r] + k inc[r])) over k < n <= 128 and
// r < count <= 8.
void modes (Form form, float* out, int n, const double* phase, const double* inc, const float* exponent0,
            const float* exponentStep, const float* gain, int count);
// cos and sin of 2 pi (phase + i inc) for i < m <= 128; the vector form may write up to the next multiple of 8.
void phasor (Form form, double phase, double inc, int m, float* cosOut, float* sinOut);
// One run of an alien comb line (2048 floats) from `write`: out[n] = line[write + n] = tap g + s[n].
void comb (Form form, float* line, float delay, float g, const float* s, float* out, int write, int m);
// out += gain (h frame) for n frames of one channel or two (right null: the left for both outputs).
void sampleCopy (Form form, const float* left, const float* right, const float* h, int n, float gainLeft,
                 float gainRight, float* outLeft, float* outRight);
// The same for frames interpolated at at[i] + frac[i], each with a frame before and two after it in the data.
void sampleHermite (Form form, const float* left, const float* right, const int* at, const float* frac, const float* h,
                    int n, float gainLeft, float gainRight, float* outLeft, float* outRight);
// Whether render's vector forms fuse multiplies and adds (the AVX2 set), so that two ways to the same sum may
// differ in their last bits.
bool fusesMultiplyAdd();
// Whether a sample read one whole frame per output sample is copied (the default) or interpolated like any
// other: the two sound the same, and a test renders both. Set while no render runs.
void copySamplesAtUnitStep (bool copy);

} // namespace vk::stageForms
