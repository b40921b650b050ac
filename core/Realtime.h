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
