// vortaki screen: runs the processor and the editor's screen offscreen and writes the picture it shows.
#include "Commands.h"
#include "UnpackedKit.h"

#include "Screen.h"
#include "VortakiProcessor.h"

#include <juce_events/juce_events.h>

#include "SafeFile.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Goes to stdout for --help and to stderr after a mistake in the arguments. The defaults and
// ranges in it are plain text, so a change to them in screen() has to be made here as well.
const char* const kUsage = "usage: vortaki screen KIT [options]\n"
                           "  KIT                    a kit folder, its kit.json, or 'builtin'\n"
                           "  --frames N             frames to run, 1-100000 (default 60)\n"
                           "  --hit FRAME:PAD[:VEL]  hit pad 1-8 before frame FRAME (from 0), velocity 1-127\n"
                           "                         (default 127); repeatable\n"
                           "  --out FILE.png         the picture (default vortaki-screen.png)\n"
                           "  --scale N              the screen's scale: 2 (600 x 598), 3 (900 x 897, the\n"
                           "                         default) or 4 (1200 x 1196)\n"
                           "  --browse               with the kit browser open over the screen\n";

// Status 2 marks a command line that was wrong; a kit that does not load or a picture that cannot
// be written ends with 1.
int usageError (const juce::String& message)
{
    std::fprintf (stderr, "vortaki screen: %s\n%s", message.toRawUTF8(), kUsage);
    return 2;
}

// Takes digits alone, so a sign or a decimal point is refused. Nine digits at most keep the
// number, up to 999999999, inside an int before the range is checked. An out-of-range number is
// still stored in value, so callers must go by the result.
bool parseCount (const juce::String& text, int low, int high, int& value)
{
    const auto t = text.trim();
    if (t.isEmpty() || t.length() > 9 || !t.containsOnly ("0123456789"))
        return false;
    value = t.getIntValue();
    return value >= low && value <= high;
}

// A hit as the frame loop wants it: frame and pad count from 0, and velocity is a fraction of
// full, up to 1.
struct Hit
{
    int frame;
    int pad;
    float velocity;
};

constexpr double kRate = 48000.0;
constexpr int kBlock = 400; // four blocks make one frame at 30 frames a second

// A relative name is taken from the working directory, an absolute one as it stands.
juce::File outFileFor (const juce::String& out) { return juce::File::getCurrentWorkingDirectory().getChildFile (out); }

int cannotWrite (const juce::String& out)
{
    std::fprintf (stderr, "vortaki screen: cannot write %s\n", outFileFor (out).getFullPathName().toRawUTF8());
    return 1;
}

// The picture is written beside the target and renamed over it once every byte is out, so a full disk leaves
// the earlier file as it was and nothing half-written. A target that is something else (a device such as
// /dev/null, a pipe) is written straight into: a rename would replace it.
int writeFile (const juce::String& out, const void* data, size_t size)
{
    // A file size limit, or a pipe whose reader has gone, makes writes fail rather than kill us.
    std::signal (SIGXFSZ, SIG_IGN);
    std::signal (SIGPIPE, SIG_IGN);
    const auto outFile = outFileFor (out);
    const auto outPath = outFile.getFullPathName().toStdString();
    struct stat target = {};
    // A target that does not exist yet fails the stat and takes the rename path. So does a
    // directory, where the rename then fails and is reported.
    const bool direct =
        ::stat (outPath.c_str(), &target) == 0 && !S_ISREG (target.st_mode) && !S_ISDIR (target.st_mode);
    // In the target's own folder, as a rename cannot cross file systems; the random part keeps two
    // runs from sharing a name.
    const auto partPath =
        direct ? outPath
               : outFile.getSiblingFile ("." + outFile.getFileName() + "." + juce::Uuid().toString() + ".tmp")
                     .getFullPathName()
                     .toStdString();
    const int fd = direct ? ::open (outPath.c_str(), O_WRONLY | O_CLOEXEC)
                          : ::open (partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return cannotWrite (out);
    const bool written = vk::writeAll (fd, data, size);
    // The close comes first so that it happens even after a failed write, and its own result
    // counts because some write errors only show up there. The rename is reached only when both
    // went well.
    if (::close (fd) != 0 || !written || (!direct && std::rename (partPath.c_str(), outPath.c_str()) != 0))
    {
        // Only the temporary file is ours to remove, never a device or pipe.
        if (!direct)
            ::unlink (partPath.c_str());
        return cannotWrite (out);
    }
    return 0;
}

} // namespace

namespace vk::cli
{

int screen (const Args& args)
{
    juce::String kitArg, out = "vortaki-screen.png";
    int frames = 60, scale = 3;
    std::vector<Hit> hits;
    bool browse = false;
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
        if (arg == "--browse")
        {
            browse = true;
            continue;
        }
        // Checked before the value is looked for, so an unknown option in last place is called
        // unknown rather than short of a value.
        if (arg != "--frames" && arg != "--hit" && arg != "--out" && arg != "--scale")
            return usageError ("unknown option " + arg);
        if (i + 1 >= args.size())
            return usageError (arg + " needs a value");
        // The next argument is the value whatever it looks like, and the loop then skips it.
        const juce::String value = juce::String::fromUTF8 (args[++i].c_str());
        if (arg == "--frames")
        {
            if (!parseCount (value, 1, 100000, frames))
                return usageError ("--frames wants a count from 1 to 100000, not " + value);
        }
        else if (arg == "--out")
            out = value;
        else if (arg == "--scale")
        {
            if (!parseCount (value, 2, 4, scale))
                return usageError ("--scale wants 2, 3 or 4, not " + value);
        }
        else
        {
            juce::StringArray parts;
            parts.addTokens (value, ":", {});
            Hit hit{ 0, 0, 1.0f };
            int velocity = 127;
            // The count of parts is tested before any part is read. For example, 12:3:64 passes
            // and becomes frame 12, pad index 2 and velocity 64/127, about 0.5.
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
    // Waits until all arguments are read, as --frames may follow --hit. With 60 frames the last is
    // 59, so a hit at 60 is warned about and the run goes on.
    for (const auto& h : hits)
        if (h.frame >= frames)
            std::fprintf (stderr,
                          "vortaki screen: warning: --hit %d:%d comes after the last frame (%d) and is not played\n",
                          h.frame, h.pad + 1, frames - 1);

    // Declared before the processor and the screen so that it is destroyed after them: both need
    // JUCE up for as long as they live.
    juce::ScopedJuceInitialiser_GUI juce;
    VortakiProcessor processor (false);
    if (kitArg == "builtin")
    {
        if (!processor.loadKit (vk::builtIns()[0].toStdString()))
            return 1;
    }
    else
    {
        // A package is unpacked as check and render take it; anything else stands as given.
        const vk::cli::UnpackedKit unpacked (kitArg.toStdString());
        if (!unpacked.ok())
        {
            std::fprintf (stderr, "vortaki screen: %s\n", unpacked.error().c_str());
            return 1;
        }
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (unpacked.path()));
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

    // Declared after the processor it is given, so it goes away first.
    Screen screen (processor);
    screen.stopTimer(); // frames are stepped here, one per 1/30 s of audio
    screen.setScale (scale);
    if (browse)
        screen.openBrowser();
    // The order within a frame matters: hits first, then that frame's audio, then the screen's
    // step, so that a hit can already show in the picture of its own frame.
    for (int f = 0; f < frames; ++f)
    {
        for (const auto& h : hits)
            if (h.frame == f)
                processor.triggerPad (h.pad, h.velocity);
        // 48000 / 30 is 1600 samples, or 4 blocks of 400. The division is whole: a block size that
        // does not divide 1600 would let the audio fall behind the frames.
        for (int b = 0; b < (int) (kRate / 30.0) / kBlock; ++b)
        {
            // Hits go in through triggerPad, so each block starts with no MIDI, whatever the last
            // one left in the buffer.
            midi.clear();
            processor.processBlock (buffer, midi);
        }
        screen.timerCallback();
    }
    processor.releaseResources();

    // Encoded in memory first, so a failure here leaves the target untouched.
    juce::MemoryOutputStream png;
    if (!juce::PNGImageFormat().writeImageToStream (screen.screenImage, png))
        return cannotWrite (out);
    return writeFile (out, png.getData(), png.getDataSize());
}

} // namespace vk::cli
