// VK_NONBLOCKING marks a function that runs on the audio thread and must never allocate, free, lock or
// wait. Compilers that know clang's `nonblocking` effect check calls against it, and a build with
// -fsanitize=realtime stops the program when such a function (or anything it calls) does any of these at
// run time. Elsewhere it expands to nothing.
#pragma once

#if defined(__clang__) && defined(__has_cpp_attribute)
    #if __has_cpp_attribute(clang::nonblocking)
        #define VK_NONBLOCKING [[clang::nonblocking]]
    #endif
#endif

#ifndef VK_NONBLOCKING
    #define VK_NONBLOCKING
#endif

#if defined(__SSE__) || defined(__x86_64__)
    #include <xmmintrin.h>
#endif

namespace vk
{

// Denormals off for a scope: decaying filters and feedback lines would otherwise crawl through the
// subnormal range at a hundred times the cost. The caller's setting comes back afterwards. The control
// register is written only when the mode is not already set: each write stalls the processor for longer
// than the rest of an empty block's work, and a render inside a block that set it already needs none.
// A caller that knows the mode is held (`held`) does not even read the register, which costs nearly as
// much.
struct ScopedFlushToZero
{
#if defined(__SSE__) || defined(__x86_64__)
    static constexpr unsigned int kBits = 0x8040u; // flush-to-zero and denormals-are-zero
    const unsigned int saved;
    explicit ScopedFlushToZero (bool held = false)
        : saved (held ? kBits : _mm_getcsr())
    {
        if ((saved & kBits) != kBits)
            _mm_setcsr (saved | kBits);
    }
    ~ScopedFlushToZero()
    {
        if ((saved & kBits) != kBits)
            _mm_setcsr (saved);
    }
#else
    explicit ScopedFlushToZero (bool = false) {}
#endif
    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;
};

} // namespace vk
