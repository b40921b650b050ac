// The kit hand-over as the processor's tests see it: the pending and retired kits, and the lock and text
// an install writes together. Everything else reaches the processor through its public interface.
#pragma once

#include "VortakiProcessor.h"

struct ProcessorProbe
{
    explicit ProcessorProbe (VortakiProcessor& processor)
        : pendingKit (processor.kitSlot.pending)
        , retiredKit (processor.kitSlot.retired)
        , kitLock (processor.kitLock)
        , kitJson (processor.kitJson)
    {
    }

    std::atomic<vk::Kit*>& pendingKit;
    std::atomic<vk::Kit*>& retiredKit;
    const juce::CriticalSection& kitLock;
    const std::string& kitJson;
};
