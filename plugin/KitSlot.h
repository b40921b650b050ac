// The kit hand-over between the threads that install kits and the audio thread that plays them: one kit
// pending (installed, not yet taken), one live (playing) and one retired (taken off the engine, waiting to
// be freed off the audio thread). A slot holds at most these three kits.
#pragma once

#include "Kit.h"

#include <atomic>
#include <memory>

class KitSlot
{
public:
    KitSlot() = default;
    ~KitSlot() { clear(); }

    // Installing threads, one at a time: takes back a kit offered earlier that the audio thread never took
    // (null when there is none), for the caller to free where it likes.
    std::unique_ptr<vk::Kit> dropPending() { return std::unique_ptr<vk::Kit> (pending.exchange (nullptr)); }
    // Installing threads, one at a time, with no kit pending (dropPending first): the kit to play next.
    void offer (std::unique_ptr<vk::Kit> kit) { pending.store (kit.release()); }

    // Audio thread: the pending kit, now live, with the live one retired; null when nothing changes (no kit
    // pending, or a retired kit still waiting to be freed, which keeps the new one pending). Never allocates
    // or frees.
    vk::Kit* take() noexcept
    {
        if (retired.load() != nullptr || pending.load() == nullptr)
            return nullptr;
        auto* kit = pending.exchange (nullptr);
        if (kit == nullptr)
            return nullptr;
        retired.exchange (live);
        live = kit;
        return kit;
    }

    // Any thread but the audio thread: frees the retired kit, so that the next pending one can be taken.
    void freeRetired() { delete retired.exchange (nullptr); }

    // Frees all three, once nothing plays the live one any more (the audio thread is done with it).
    void clear()
    {
        delete pending.exchange (nullptr);
        delete retired.exchange (nullptr);
        delete live;
        live = nullptr;
    }

private:
    friend struct ProcessorProbe; // the tests' view of the hand-over

    std::atomic<vk::Kit*> pending{ nullptr }; // set, dropped: installing threads; taken: audio thread
    std::atomic<vk::Kit*> retired{ nullptr }; // set: audio thread; freed: any other thread
    vk::Kit* live = nullptr;                  // audio thread only (and clear, once it is done)

    static_assert (std::atomic<vk::Kit*>::is_always_lock_free);
};
