// Test seams: what only the tests call, to reach inside the render. Nothing else may use them; EngineRender.cpp
// defines them (engine/TestSeams.inc), beside the stages they reach.
#pragma once

#include "Engine.h"
#include "Kit.h"

#include <cstdint>

namespace vk::testSeams
{

// One sample of layer j of a voice at voice age `age`, through the same stages a render takes; with `right`
// non-null the right channel is written there. The tests hold it to the layer's formulas.
struct EngineSeam
{
    static float layerSample (Engine& e, Engine::Voice& v, int j, double age, float* right);
};

} // namespace vk::testSeams

// The render stages that have a vector form beside their plain scalar one, so that a test can run both forms
// on the same inputs. The vector form is the one render uses on this machine (AVX2 or baseline).
namespace vk::testSeams::stageForms
{

enum class Form
{
    vector,
    scalar
};

// n draws 2 u - 1 of the generator (n at most 512).
void noise (Form form, uint32_t& rng, float* out, int n);
// A voice's ages over count samples (at most 128): out[i] = age, then age += dt, up to the sample whose next
// age passes length (ends then set); returns the samples filled. The vector form fills runs in closed form.
int ages (Form form, double& age, double dt, double length, int count, double* out, bool& ends);
// The vector form counting the ages without storing them, as a plain sample copy does.
int agesCounted (double& age, double dt, double length, int count, bool& ends);
// The pink filter over n white samples (n at most 512), its three states in b.
void pink (Form form, float* b, const float* white, int n, float* out);
// out[k] += gain[r] e^(exponent0[r] + k exponentStep[r]) sin(2 pi (phase[r] + k inc[r])) over k < n <= 128 and
// r < count <= 8.
void modes (Form form, float* out, int n, const double* phase, const double* inc, const float* exponent0,
            const float* exponentStep, const float* gain, int count);
// The same over stretches first[s] to first[s + 1] (s < stretches <= 4, first[stretches] <= 128), each with its
// own increments inc[8 s + r]; a mode is left out of a stretch where its increment is negative. Each mode's
// phase and level run on from one stretch into the next, as in a modal layer whose pitch the controls move.
void modes (Form form, float* out, const int* first, int stretches, const double* phase, const double* inc,
            const float* exponent0, const float* exponentStep, const float* gain, int count);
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

// g = tan(pi fc / sampleRate) of a layer's swept cutoff at the layer times xs (count at most 128, evenly
// spaced at sampleRate for the vector form's knots to apply): straight between knots where the sweep bends
// little, or exact at every sample.
void sweepGains (Form form, const Layer& l, double sampleRate, const double* xs, int count, float* g);
// The swept cutoff before its limits at layer time x, in double; and the derivatives the knots' error bound
// takes there, |dfc/dx| and |d^2 fc/dx^2|.
double sweptCutoff (const Layer& l, double x);
void sweepDerivatives (const Layer& l, double x, double& slope, double& curve);
// Two layers' filters over n samples of buf (n at most 128; buf holds 2 n, the first layer's then the
// second's): side by side, or one after the other. Each layer's filter states come back in s.
void filterPair (Form form, const Layer& a, const Layer& b, double sampleRate, const double* xs, float* buf, int n,
                 float* s);

} // namespace vk::testSeams::stageForms
