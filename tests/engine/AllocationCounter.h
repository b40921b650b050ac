// Counts heap allocations while allocationCounting is set (AllocationCounter.cpp replaces operator new).
#pragma once

#include <atomic>

extern std::atomic<bool> allocationCounting;
extern std::atomic<int> allocationCount;
