// Small kits built in code for the engine tests.
#pragma once

#include "Kit.h"

#include <cmath>
#include <functional>
#include <memory>

namespace testkits
{

using vk::Kit;
using vk::Layer;
using vk::Pad;

// `edit` runs after `source` is set, so it can override anything; fields it leaves alone keep
// Layer's defaults. Without the test, calling the empty default would throw
// std::bad_function_call.
inline Layer layer (int source, std::function<void (Layer&)> edit = {})
{
    Layer l;
    l.source = source;
    if (edit)
        edit (l);
    return l;
}

inline Layer pitched (int source, float start, float end, float time, float decay)
{
    Layer l;
    l.source = source;
    l.pitchStart = start;
    l.pitchEnd = end;
    l.pitchTime = time;
    l.decay = decay;
    return l;
}

// Layers are copied in list order, with layerCount serving as both next index and final count, so
// the list must not be longer than `layers` holds. `edit` runs last and can change layers already
// in place.
inline Pad pad (int note, std::initializer_list<Layer> layers, std::function<void (Pad&)> edit = {})
{
    Pad p;
    p.note = note;
    for (const auto& l : layers)
        p.layers[p.layerCount++] = l;
    if (edit)
        edit (p);
    return p;
}

inline Kit kit (std::initializer_list<Pad> pads, const char* id = "test-kit")
{
    Kit k;
    k.id = id;
    for (const auto& p : pads)
        k.pads[k.padCount++] = p;
    return k;
}

// A decaying chord with a click, `seconds` long; two channels when stereo.
inline std::shared_ptr<vk::Sample> makeSample (float rate, float seconds, bool stereo)
{
    auto s = std::make_shared<vk::Sample>();
    s->rate = rate;
    const int n = (int) (rate * seconds);
    s->left.resize ((size_t) n);
    if (stereo)
        s->right.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / (double) rate;
        // Falls to e^-6, about 0.0025, after one second.
        const double env = std::exp (-t * 6.0);
        // The click lasts 40 frames at any rate and bypasses the envelope: i % 7 runs 0 to 6,
        // giving steps from -0.4 to 0.4.
        s->left[(size_t) i] =
            (float) (env * (0.5 * std::sin (2 * M_PI * 180 * t) + 0.3 * std::sin (2 * M_PI * 1230 * t))
                     + (i < 40 ? 0.4 * ((i % 7) / 3.0 - 1.0) : 0.0));
        if (stereo)
            s->right[(size_t) i] = (float) (env * 0.6 * std::sin (2 * M_PI * 310 * t + 0.5));
    }
    return s;
}

// Adds a sample layer over the given files (velocity each) to the kit's slot list.
inline Layer sampleLayer (Kit& k, std::initializer_list<std::pair<std::shared_ptr<vk::Sample>, float>> files,
                          bool hasAmp, float decay = 0.3f)
{
    Layer l;
    l.source = vk::sourceSample;
    // Taken before the loop appends: with three slots already in `k` and two files, firstSlot is 3
    // and slotCount 2. The layer therefore belongs in a pad of this same kit.
    l.firstSlot = (int) k.samples.size();
    for (const auto& [s, vel] : files)
    {
        vk::SampleSlot slot;
        slot.file = "s.wav";
        slot.velocity = vel;
        slot.sample = s;
        k.samples.push_back (slot);
        ++l.slotCount;
    }
    l.hasAmp = hasAmp;
    l.decay = decay;
    return l;
}

} // namespace testkits
