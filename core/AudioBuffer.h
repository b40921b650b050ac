// Storage for decoded audio. A kit's samples are hundreds of megabytes, and the pages of a buffer taken 4 KiB
// at a time cost more in page faults than decoding the audio into them, so large buffers are mapped on their
// own, aligned to the system's huge pages and asked to be backed by them.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace vk
{

// Buffers of at least this many bytes are mapped on their own (2 MiB, the huge page of x86-64 and arm64).
constexpr std::size_t kAudioHugePage = std::size_t (2) << 20;

// Maps `bytes` (at least kAudioHugePage) aligned to kAudioHugePage; throws std::bad_alloc when refused.
void* mapAudio (std::size_t bytes);
// Unmaps what mapAudio (bytes) returned.
void unmapAudio (void* p, std::size_t bytes) noexcept;

// std::allocator for small buffers, mapAudio for large ones. Stateless: any two compare equal.
template <typename T>
struct AudioAllocator
{
    using value_type = T;

    AudioAllocator() = default;
    template <typename U>
    AudioAllocator (const AudioAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n)
    {
        if (n > static_cast<std::size_t> (-1) / sizeof (T))
            throw std::bad_array_new_length();
        if (n * sizeof (T) < kAudioHugePage)
            return std::allocator<T>().allocate (n);
        return static_cast<T*> (mapAudio (n * sizeof (T)));
    }

    void deallocate (T* p, std::size_t n) noexcept
    {
        if (n * sizeof (T) < kAudioHugePage)
            std::allocator<T>().deallocate (p, n);
        else
            unmapAudio (p, n * sizeof (T));
    }

    template <typename U>
    bool operator== (const AudioAllocator<U>&) const noexcept
    {
        return true;
    }
};

using AudioBuffer = std::vector<float, AudioAllocator<float>>;

} // namespace vk
