#pragma once

namespace vk
{

// Whether this machine runs the code built for AVX2, with the FMA and BMI sets that come with it on every
// such processor. Each path with an AVX2 build asks once, at start; false where such builds cannot be made.
bool cpuHasAvx2();

} // namespace vk
