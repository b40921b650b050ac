// The test binary's operator new, counting while asked to; kept apart so that no caller sees it inline.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

std::atomic<bool> allocationCounting{ false };
std::atomic<int> allocationCount{ 0 };

void* operator new (std::size_t size)
{
    if (allocationCounting)
        ++allocationCount;
    if (void* p = std::malloc (size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
