/*
 * Asks the processor at run time for AVX2, FMA, BMI and BMI2, answering true only with all four.
 */
#include "CpuFeatures.h"

namespace vk
{

bool cpuHasAvx2()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("bmi")
           && __builtin_cpu_supports ("bmi2");
#else
    return false;
#endif
}

} // namespace vk
