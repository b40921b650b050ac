// What a host hears of the parameters, by parameter index: each gesture's begin and end, and (unless told
// not to) the values, a run of them counted once.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vktest
{

struct HostLog : juce::AudioProcessorListener
{
    explicit HostLog (bool withValues = true)
        : values (withValues)
    {
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (values && (events.isEmpty() || events[events.size() - 1] != "value " + juce::String (index)))
            events.add ("value " + juce::String (index));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + juce::String (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + juce::String (index));
    }
    const bool values;
    juce::StringArray events;
};

} // namespace vktest
