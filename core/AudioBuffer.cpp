#include "AudioBuffer.h"

#include <cstdint>
#include <sys/mman.h>

namespace vk
{
namespace
{

constexpr std::size_t kPage = 4096;

std::size_t roundUp (std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A last, partly used huge page is taken only when the buffer fills at least half of it, so a huge page
// never holds more than 1 MiB beyond the audio; a shorter tail comes in small pages.
bool hugeTail (std::size_t bytes)
{
    const auto tail = bytes % kAudioHugePage;
    return tail == 0 || tail >= kAudioHugePage / 2;
}

// How much of the address space a buffer of `bytes` keeps mapped: the same on mapping and unmapping.
std::size_t mappedLength (std::size_t bytes)
{
    return hugeTail (bytes) ? roundUp (bytes, kAudioHugePage) : roundUp (bytes, kPage);
}

} // namespace

void* mapAudio (std::size_t bytes)
{
    const auto length = mappedLength (bytes);
    if (length < bytes || length > static_cast<std::size_t> (-1) - kAudioHugePage)
        throw std::bad_alloc();
    // Mapped a huge page longer than needed, then trimmed at both ends to the aligned part.
    void* raw = ::mmap (nullptr, length + kAudioHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t> (raw);
    const auto aligned = roundUp (start, kAudioHugePage);
    if (aligned > start)
        ::munmap (raw, aligned - start);
    const auto end = start + length + kAudioHugePage;
    if (end > aligned + length)
        ::munmap (reinterpret_cast<void*> (aligned + length), end - (aligned + length));

    auto* p = reinterpret_cast<void*> (aligned);
#ifdef MADV_HUGEPAGE
    // Refused where the system has no huge pages to give; the pages then come small, as anywhere else.
    const auto huge = length / kAudioHugePage * kAudioHugePage;
    ::madvise (p, huge, MADV_HUGEPAGE);
#endif
    return p;
}

void unmapAudio (void* p, std::size_t bytes) noexcept { ::munmap (p, mappedLength (bytes)); }

} // namespace vk
