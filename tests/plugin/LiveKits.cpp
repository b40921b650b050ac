// The processor tests' operator new and delete: plain malloc and free, which remember the blocks of a
// vk::Kit's size in a small table so that their frees are seen whichever form of delete frees them.
#include "LiveKits.h"

#include "Kit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace
{

constexpr std::size_t kKitBytes = sizeof (vk::Kit);
constexpr int kSlots = 32;

std::atomic<void*> slots[kSlots]{};
std::atomic<int> alive{ 0 };
std::atomic<int> highest{ 0 };

void remember (void* p)
{
    for (auto& slot : slots)
    {
        void* empty = nullptr;
        if (slot.compare_exchange_strong (empty, p))
        {
            const int n = alive.fetch_add (1) + 1;
            for (int seen = highest.load(); n > seen && !highest.compare_exchange_weak (seen, n);)
            {
            }
            return;
        }
    }
    std::fprintf (stderr, "more than %d kits alive at once\n", kSlots);
    std::abort();
}

void forget (void* p)
{
    if (p == nullptr || alive.load() == 0)
        return;
    for (auto& slot : slots)
    {
        void* expected = p;
        if (slot.compare_exchange_strong (expected, nullptr))
        {
            alive.fetch_sub (1);
            return;
        }
    }
}

} // namespace

namespace livekits
{

int now() { return alive.load(); }
int most() { return highest.load(); }
void restart() { highest.store (alive.load()); }

} // namespace livekits

void* operator new (std::size_t size)
{
    void* p = std::malloc (size > 0 ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    if (size == kKitBytes)
        remember (p);
    return p;
}

void operator delete (void* p) noexcept
{
    forget (p);
    std::free (p);
}

void operator delete (void* p, std::size_t size) noexcept
{
    if (size == kKitBytes)
        forget (p);
    std::free (p);
}
