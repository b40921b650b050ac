// vortaki screen: runs the processor and the editor's screen offscreen and writes the picture it shows.
#include "Commands.h"

#include "Screen.h"
#include "VortakiProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <vector>

namespace
{

const char* const kUsage = "usage: vortaki screen KIT [options]\n"
                           "  KIT                    a kit folder, its kit.json, or 'builtin'\n"
                           "  --frames N             frames to run, 1-100000 (default 60)\n"
                           "  --hit FRAME:PAD[:VEL]  hit pad 1-8 before frame FRAME (from 0), velocity 1-127\n"
                           "                         (default 127); repeatable\n"
                           "  --out FILE.png         the picture (default vortaki-screen.png)\n";

int usageError (const juce::String& message)
{
    std::fprintf (stderr, "vortaki screen: %s\n%s", message.toRawUTF8(), kUsage);
    return 2;
}

bool parseCount (const juce::String& text, int low, int high, int& value)
{
    const auto t = text.trim();
    if (t.isEmpty() || t.length() > 9 || !t.containsOnly ("0123456789"))
        return false;
    value = t.getIntValue();
    return value >= low && value <= high;
}

struct Hit
{
    int frame;
    int pad;
    float velocity;
};

constexpr double kRate = 48000.0;
constexpr int kBlock = 400; // four blocks make one frame at 30 frames a second

} // namespace

namespace vk::cli
{

int screen (const Args& args)
{
    juce::String kitArg, out = "vortaki-screen.png";
    int frames = 60;
    std::vector<Hit> hits;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const juce::String arg = juce::String::fromUTF8 (args[i].c_str());
        if (arg == "--help" || arg == "-h")
        {
            std::fputs (kUsage, stdout);
            return 0;
        }
        if (!arg.startsWith ("--"))
        {
            if (kitArg.isNotEmpty())
                return usageError ("more than one kit given: " + arg);
            kitArg = arg;
            continue;
        }
        if (arg != "--frames" && arg != "--hit" && arg != "--out")
            return usageError ("unknown option " + arg);
        if (i + 1 >= args.size())
            return usageError (arg + " needs a value");
        const juce::String value = juce::String::fromUTF8 (args[++i].c_str());
        if (arg == "--frames")
        {
            if (!parseCount (value, 1, 100000, frames))
                return usageError ("--frames wants a count from 1 to 100000, not " + value);
        }
        else if (arg == "--out")
            out = value;
        else
        {
            juce::StringArray parts;
            parts.addTokens (value, ":", {});
            Hit hit{ 0, 0, 1.0f };
            int velocity = 127;
            if (parts.size() < 2 || parts.size() > 3 || !parseCount (parts[0], 0, 100000, hit.frame)
                || !parseCount (parts[1], 1, 8, hit.pad)
                || (parts.size() == 3 && !parseCount (parts[2], 1, 127, velocity)))
                return usageError ("--hit wants FRAME:PAD[:VEL] (FRAME >= 0, PAD 1-8, VEL 1-127), not " + value);
            hit.pad -= 1;
            hit.velocity = (float) velocity / 127.0f;
            hits.push_back (hit);
        }
    }
    if (kitArg.isEmpty())
        return usageError ("no kit given");

    juce::ScopedJuceInitialiser_GUI juce;
    VortakiProcessor processor (false);
    if (kitArg == "builtin")
    {
        if (!processor.loadKit (vk::builtIns()[0].toStdString()))
            return 1;
    }
    else
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (kitArg);
        if (!file.exists())
        {
            std::fprintf (stderr, "vortaki screen: no such kit: %s\n", kitArg.toRawUTF8());
            return 1;
        }
        if (!processor.loadKitFolder (file))
            return 1; // the processor has written why
    }

    processor.setRateAndBufferSizeDetails (kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), kBlock);
    juce::MidiBuffer midi;

    Screen screen (processor);
    screen.stopTimer(); // frames are stepped here, one per 1/30 s of audio
    for (int f = 0; f < frames; ++f)
    {
        for (const auto& h : hits)
            if (h.frame == f)
                processor.triggerPad (h.pad, h.velocity);
        for (int b = 0; b < (int) (kRate / 30.0) / kBlock; ++b)
        {
            midi.clear();
            processor.processBlock (buffer, midi);
        }
        screen.timerCallback();
    }
    processor.releaseResources();

    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (out);
    juce::FileOutputStream stream (outFile);
    if (!stream.openedOk())
    {
        std::fprintf (stderr, "vortaki screen: cannot write %s\n", outFile.getFullPathName().toRawUTF8());
        return 1;
    }
    stream.setPosition (0);
    stream.truncate();
    if (!juce::PNGImageFormat().writeImageToStream (screen.screenImage, stream))
    {
        std::fprintf (stderr, "vortaki screen: cannot write %s\n", outFile.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}

} // namespace vk::cli
