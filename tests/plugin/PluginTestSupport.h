// Shared by the processor tests: throw-away library folders, small kits written on the spot, and blocks.
#pragma once

#include "VortakiProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace vktest
{

// The current time in nanoseconds since 1970, as the writers of request files stamp their requests.
inline int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Polls until `done` holds; a pass comes every 0.2 s, the generous limit only keeps a loaded machine from failing.
inline bool eventually (const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; ++i)
    {
        if (done())
            return true;
        juce::Thread::sleep (10);
    }
    return done();
}

// A fresh library, factory and home folder for one test; the environment points at them while it lives.
struct TestFolders
{
    TestFolders()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("vortaki-test-" + juce::Uuid().toString());
        library = root.getChildFile ("data/Vortaki/Kits");
        base = library.getParentDirectory();
        factory = root.getChildFile ("factory");
        home = root.getChildFile ("home");
        library.createDirectory();
        home.createDirectory();
        setenv ("VORTAKI_LIBRARY", library.getFullPathName().toRawUTF8(), 1);
        setenv ("VORTAKI_FACTORY", factory.getFullPathName().toRawUTF8(), 1);
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME"); // the settings go to the home's, not the user's
        unsetenv ("VORTAKI_KIT_FILE");
    }

    ~TestFolders()
    {
        unsetenv ("VORTAKI_KIT_FILE");
        root.deleteRecursively();
    }

    juce::File root, library, base, factory, home;
};

// A sample-free kit of `pads` square-wave pads on notes 36, 37, ..., loud from their very first sample.
inline std::string synthKit (const std::string& name, const std::string& id = {}, int pads = 4, double decay = 0.2)
{
    std::string text = "{ \"vortaki\": 1, \"name\": \"" + name + "\"";
    if (!id.empty())
        text += ", \"id\": \"" + id + "\"";
    text += ", \"pads\": [";
    for (int p = 0; p < pads; ++p)
        text += std::string (p > 0 ? ", " : "") + "{ \"name\": \"P" + std::to_string (p + 1)
                + "\", \"note\": " + std::to_string (36 + p)
                + ", \"layers\": [ { \"source\": { \"type\": \"square\" }, \"pitch\": { \"start\": "
                + std::to_string (200 + 50 * p) + " }, \"amp\": { \"attack\": 0, \"decay\": " + std::to_string (decay)
                + " } } ] }";
    return text + "] }";
}

inline juce::File writeKit (const juce::File& folder, const std::string& text)
{
    folder.createDirectory();
    const auto file = folder.getChildFile ("kit.json");
    file.replaceWithText (juce::String::fromUTF8 (text.c_str()));
    return file;
}

// A one-pad kit playing a short decaying sine from a WAV file of its own.
inline void writeSampleKit (const juce::File& folder, const std::string& name, const std::string& id)
{
    folder.getChildFile ("samples").createDirectory();
    const auto wavFile = folder.getChildFile ("samples/hit.wav");
    {
        juce::AudioBuffer<float> audio (1, 4800);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.8f * std::exp (-i / 800.0f) * std::sin (i * 0.05f));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (wavFile), 48000.0, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    writeKit (folder, "{ \"vortaki\": 1, \"name\": \"" + name + "\", \"id\": \"" + id
                          + "\", \"pads\": [ { \"name\": \"HIT\", \"note\": 36, \"layers\": [ { \"source\": "
                            "{ \"type\": \"sample\", \"files\": [ { \"file\": \"samples/hit.wav\" } ] } } ] } ] }");
}

#ifdef VORTAKI_TOOL
// The `vortaki` tool run as a user runs it: its exit status and what it wrote.
struct ToolRun
{
    int exitCode = -1;
    juce::String output;
};

inline ToolRun runTool (const juce::StringArray& args, bool standardOutputOnly = false)
{
    juce::StringArray command{ VORTAKI_TOOL };
    command.addArray (args);
    juce::ChildProcess process;
    ToolRun run;
    if (!process.start (command, standardOutputOnly ? juce::ChildProcess::wantStdOut
                                                    : juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = (int) process.getExitCode();
    return run;
}
#endif

// Blocks through processBlock, as a host would call it.
struct BlockRunner
{
    explicit BlockRunner (VortakiProcessor& p, int channels = 2)
        : processor (p)
        , channelCount (channels)
    {
    }

    // Renders `samples` samples in blocks of `block`, MIDI from `midi` at absolute sample positions.
    juce::AudioBuffer<float> run (int samples, int block, const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> out (channelCount, samples);
        out.clear();
        juce::AudioBuffer<float> buffer (channelCount, block);
        juce::MidiBuffer part;
        for (int first = 0; first < samples; first += block)
        {
            const int length = std::min (block, samples - first);
            part.clear();
            for (const auto m : midi)
                if (m.samplePosition >= first && m.samplePosition < first + length)
                    part.addEvent (m.getMessage(), m.samplePosition - first);
            buffer.setSize (channelCount, length, false, false, true);
            processor.processBlock (buffer, part);
            for (int c = 0; c < channelCount; ++c)
                out.copyFrom (c, first, buffer, c, 0, length);
        }
        return out;
    }

    VortakiProcessor& processor;
    int channelCount;
};

// The first sample index whose magnitude exceeds `threshold` on any channel, or -1.
inline int firstSound (const juce::AudioBuffer<float>& buffer, float threshold = 1.0e-6f)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (std::abs (buffer.getSample (c, i)) > threshold)
                return i;
    return -1;
}

// Finite and no denormals anywhere.
inline bool allClean (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (c, i);
            if (!std::isfinite (v) || (v != 0.0f && std::fpclassify (v) == FP_SUBNORMAL))
                return false;
        }
    return true;
}

} // namespace vktest
