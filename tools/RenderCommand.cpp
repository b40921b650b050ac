// vortaki render: plays a kit offline through the same processor a host runs and writes a float WAV file.
#include "Commands.h"
#include "ParameterText.h"
#include "UnpackedKit.h"

#include "WavFileWriter.h"

#include "Engine.h"
#include "Kit.h"
#include "Printable.h"
#include "Realtime.h"
#include "SafeFile.h"
#include "VortakiProcessor.h"

#include <ebur128.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
    #include <malloc.h>
    #include <sys/mman.h>
#endif

namespace
{

struct TimedEvent
{
    double seconds;
    juce::MidiMessage message;
};

struct RenderOptions
{
    juce::String kit;
    juce::String out = "vortaki-render.wav";
    double rate = 48000.0;
    int block = 512;
    std::vector<TimedEvent> events;
    juce::String midiFile;
    std::optional<double> tempo;
    std::vector<std::pair<juce::String, juce::String>> settings;
    std::optional<double> seconds;
    int buses = 1;
    bool demo = false;
    bool loudness = true;
};

const char* const kUsage = "usage: vortaki render KIT [options]\n"
                           "  KIT                 a kit folder, its kit.json, a .vortaki package, or 'builtin'\n"
                           "  --out FILE          output WAV file (default vortaki-render.wav)\n"
                           "  --rate HZ           sample rate (default 48000)\n"
                           "  --block N           block size (default 512)\n"
                           "  --hit T:NOTE[:VEL]  a note-on at T seconds, velocity 1-127 (default 100); repeatable\n"
                           "  --midi FILE.mid     the note-ons and controllers of a Standard MIDI File\n"
                           "  --tempo BPM         a playing host transport at this tempo\n"
                           "  --set ID=VALUE      a parameter by identifier and plain value or choice; repeatable\n"
                           "                      ('vortaki params' lists identifiers, ranges and choices)\n"
                           "  --seconds S         length (default: the last event + 2 s)\n"
                           "  --buses N           output buses 1-9 (default 1), 2N channels in the file\n"
                           "  --demo              play a demonstration groove over the kit's pads\n"
                           "  --no-loudness       leave out the loudness measurement (EBU R 128), for timing\n";

int usageError (const juce::String& message)
{
    std::fprintf (stderr, "vortaki render: %s\n%s", message.toRawUTF8(), kUsage);
    return 2;
}

bool parseNumber (const juce::String& text, double& value)
{
    const auto t = text.trim();
    if (t.isEmpty() || !t.containsOnly ("0123456789.-+eE"))
        return false;
    value = t.getDoubleValue();
    return std::isfinite (value);
}

bool parseInt (const juce::String& text, int& value)
{
    const auto t = text.trim();
    if (t.isEmpty() || !(t.containsOnly ("0123456789") || (t[0] == '-' && t.substring (1).containsOnly ("0123456789"))))
        return false;
    value = t.getIntValue();
    return true;
}

bool parseHit (const juce::String& text, TimedEvent& event)
{
    juce::StringArray parts;
    parts.addTokens (text, ":", {});
    double t = 0.0;
    int note = 0;
    int velocity = 100;
    if (parts.size() < 2 || parts.size() > 3 || !parseNumber (parts[0], t) || t < 0.0 || !parseInt (parts[1], note)
        || note < 0 || note > 127 || (parts.size() == 3 && !parseInt (parts[2], velocity)) || velocity < 1
        || velocity > 127)
        return false;
    event = { t, juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity) };
    return true;
}

// Returns 0 when the arguments are fine, else the exit status after the message has been written.
int parseArgs (const vk::cli::Args& args, RenderOptions& o)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const juce::String arg (args[i]);
        const auto next = [&] (juce::String& value)
        {
            if (i + 1 >= args.size())
                return false;
            value = juce::String (args[++i]);
            return true;
        };
        juce::String value;
        if (arg == "--demo")
            o.demo = true;
        else if (arg == "--no-loudness")
            o.loudness = false;
        else if (!arg.startsWith ("--"))
        {
            if (o.kit.isNotEmpty())
                return usageError ("more than one kit given: " + arg);
            o.kit = arg;
        }
        else if (!juce::StringArray{ "--out", "--rate", "--block", "--hit", "--midi", "--tempo", "--set", "--seconds",
                                     "--buses" }
                      .contains (arg))
            return usageError ("unknown option " + arg);
        else if (!next (value))
            return usageError (arg + " needs a value");
        else if (arg == "--out")
        {
            // The file is a WAV whatever it is called; a name that says otherwise would mislead every
            // program that opens it. A name without an extension (a device, a pipe) is taken as it is.
            const auto extension = juce::File::createFileWithoutCheckingPath (value).getFileExtension();
            if (extension.isNotEmpty() && !extension.equalsIgnoreCase (".wav"))
                return usageError ("--out writes a WAV file: give it a .wav name, not " + value);
            o.out = value;
        }
        else if (arg == "--rate")
        {
            if (!parseNumber (value, o.rate) || o.rate < 8000.0 || o.rate > 768000.0)
                return usageError ("--rate wants a sample rate from 8000 to 768000 Hz, not " + value);
            // A WAV file's rate is a whole number: a fraction would be cut without a word.
            if (o.rate != std::floor (o.rate))
                return usageError ("--rate wants a whole number of Hz, not " + value);
        }
        else if (arg == "--block")
        {
            if (!parseInt (value, o.block) || o.block < 1 || o.block > 65536)
                return usageError ("--block wants a size from 1 to 65536, not " + value);
        }
        else if (arg == "--hit")
        {
            TimedEvent event;
            if (!parseHit (value, event))
                return usageError ("--hit wants T:NOTE[:VEL] (T >= 0 seconds, NOTE 0-127, VEL 1-127), not " + value);
            o.events.push_back (event);
        }
        else if (arg == "--midi")
            o.midiFile = value;
        else if (arg == "--tempo")
        {
            double bpm = 0.0;
            if (!parseNumber (value, bpm) || bpm <= 0.0 || bpm > 999.0)
                return usageError ("--tempo wants beats per minute above 0 and at most 999, not " + value);
            o.tempo = bpm;
        }
        else if (arg == "--set")
        {
            if (!value.containsChar ('='))
                return usageError ("--set wants ID=VALUE, not " + value);
            o.settings.emplace_back (value.upToFirstOccurrenceOf ("=", false, false),
                                     value.fromFirstOccurrenceOf ("=", false, false));
        }
        else if (arg == "--seconds")
        {
            double s = 0.0;
            if (!parseNumber (value, s) || s <= 0.0 || s > 3600.0)
                return usageError ("--seconds wants a length above 0 and at most 3600, not " + value);
            o.seconds = s;
        }
        else if (arg == "--buses")
        {
            if (!parseInt (value, o.buses) || o.buses < 1 || o.buses > 9)
                return usageError ("--buses wants a count from 1 to 9, not " + value);
        }
    }
    if (o.kit.isEmpty())
        return usageError ("no kit given");
    return 0;
}

// The longest render, whether its length is given or taken from the events.
constexpr double kMaxSeconds = 3600.0;
// Far more than an hour of dense MIDI needs.
constexpr std::uint64_t kMaxMidiBytes = 16u << 20;

// Seconds per tick of an SMPTE time division (frames per second as a negative high byte, ticks per
// frame in the low byte), or 0 when the division is not one of the four SMPTE rates.
double smpteSecondsPerTick (int timeFormat)
{
    const int framesPerSecond = -(int) (signed char) ((timeFormat >> 8) & 0xff);
    const int ticksPerFrame = timeFormat & 0xff;
    const double rate = framesPerSecond == 29 ? 30000.0 / 1001.0 : (double) framesPerSecond;
    const bool known = framesPerSecond == 24 || framesPerSecond == 25 || framesPerSecond == 29 || framesPerSecond == 30;
    return known && ticksPerFrame > 0 ? 1.0 / (rate * ticksPerFrame) : 0.0;
}

bool readMidiFile (const juce::File& file, std::vector<TimedEvent>& events, juce::String& error)
{
    // A regular file of bounded size only: a fifo or a device would block or never end.
    std::string bytes;
    juce::MidiFile midi;
    const auto status = vk::readRegularFile (file.getFullPathName().toStdString(), kMaxMidiBytes, bytes);
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    if (status != vk::FileRead::ok || !midi.readFrom (stream))
    {
        error = "cannot read the MIDI file " + file.getFullPathName()
                + (status == vk::FileRead::tooLarge ? " (" + vk::describe (status, kMaxMidiBytes) + ")" : "");
        return false;
    }

    const int timeFormat = midi.getTimeFormat();
    double secondsPerTick = 0.0;
    if (timeFormat < 0)
    {
        secondsPerTick = smpteSecondsPerTick (timeFormat);
        if (secondsPerTick <= 0.0)
        {
            error = "the MIDI file " + file.getFullPathName() + " has an SMPTE time division that is not valid";
            return false;
        }
    }
    else if (timeFormat == 0)
    {
        error = "the MIDI file " + file.getFullPathName() + " has no ticks per quarter note";
        return false;
    }
    else
        // Ticks to seconds through the file's own tempo map (its tempo events live in the first track).
        midi.convertTimestampTicksToSeconds();

    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* holder : *midi.getTrack (t))
        {
            const auto& message = holder->message;
            const double seconds = message.getTimeStamp() * (timeFormat < 0 ? secondsPerTick : 1.0);
            if (!std::isfinite (seconds))
            {
                error = "the MIDI file " + file.getFullPathName() + " has an event at a time that is not finite";
                return false;
            }
            if (message.isNoteOn() || message.isController())
                events.push_back ({ std::max (0.0, seconds), message });
        }
    return true;
}

// A render takes a few mebibytes of heap at start (the engine's buffers, the decoded samples, the
// writer's block) and touches it page by page, and every first touch of a page is a fault that costs
// about as much as rendering a hundred samples. The heap is grown once, up front, and offered to the
// kernel for huge pages, so that those touches fault a few 2 MiB pages instead of hundreds of small ones.
// Kept in a volatile, as a block that is never read could otherwise be optimised away.
void* volatile heapLead = nullptr;

void prepareHeap()
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHuge = 2u << 20;
    constexpr std::size_t kHeap = 8u << 20;
    // Large blocks from the heap as well, and the heap not handed back between them.
    if (mallopt (M_MMAP_THRESHOLD, 32 << 20) == 0 || mallopt (M_TRIM_THRESHOLD, 64 << 20) == 0)
        return;
    void* grown = std::malloc (kHeap);
    if (grown == nullptr)
        return;
    const auto start = ((std::uintptr_t) grown + kHuge - 1) & ~(std::uintptr_t) (kHuge - 1);
    const auto end = ((std::uintptr_t) grown + kHeap) & ~(std::uintptr_t) (kHuge - 1);
    std::free (grown); // back to the top of the heap, where the next blocks are cut from
    if (end <= start)
        return;
    (void) ::madvise ((void*) start, end - start, MADV_HUGEPAGE);
    // The stretch before the first huge page is taken by a block that is never touched, so that the
    // blocks after it begin on huge pages rather than filling small ones first.
    heapLead = std::malloc (start - (std::uintptr_t) grown);
#endif
}

// A two-bar groove repeated twice over the kit's pads, one sixteenth-note row per pad.
void addDemo (const int* notes, int padCount, double bpm, std::vector<TimedEvent>& events)
{
    static const char* const kRows[vk::kMaxPads] = {
        "x.....x...x..x..x.....x...x.....", // low: four on the floor with pushes
        "....x.......x.......x.......x..x", // backbeat
        "......x.........x.....x...x.....", // off-beat accents
        "x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.", // steady eighths
        "..............x...............x.", // fills
        "...x.......x.......x.....x......", "x...............x...............", ".........x..............x.....x.",
    };
    const double step = 60.0 / bpm / 4.0;
    for (int repeat = 0; repeat < 2; ++repeat)
        for (int s = 0; s < 32; ++s)
            for (int p = 0; p < padCount; ++p)
                if (kRows[p][s] == 'x')
                {
                    const int velocity = (s % 4 == 0) ? 118 : (s % 2 == 0 ? 96 : 80);
                    events.push_back (
                        { (repeat * 32 + s) * step, juce::MidiMessage::noteOn (1, notes[p], (juce::uint8) velocity) });
                }
}

// A playing transport at a fixed tempo, its position taken from the block being rendered.
class FixedTempoPlayHead : public juce::AudioPlayHead
{
public:
    FixedTempoPlayHead (double bpmToUse, double rateToUse)
        : bpm (bpmToUse)
        , rate (rateToUse)
    {
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setBpm (bpm);
        position.setIsPlaying (true);
        position.setTimeInSamples (firstSample);
        position.setTimeInSeconds ((double) firstSample / rate);
        position.setPpqPosition ((double) firstSample / rate * bpm / 60.0);
        return position;
    }

    juce::int64 firstSample = 0;

private:
    double bpm;
    double rate;
};

bool applySetting (VortakiProcessor& processor, const juce::String& id, const juce::String& text, juce::String& error)
{
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
    {
        error = "no parameter " + id + " ('vortaki params' lists them)";
        return false;
    }
    double value = 0.0;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        int index = 0;
        if (parseInt (text, index))
            value = index;
        else if ((index = choice->choices.indexOf (text.trim(), true)) >= 0)
            value = index;
        else
        {
            error = id + " has no choice " + text + " (choices: " + choice->choices.joinIntoString (", ") + ")";
            return false;
        }
        if (index < 0 || index >= choice->choices.size())
        {
            error = id + " has choices 0 to " + juce::String (choice->choices.size() - 1);
            return false;
        }
    }
    else if (!parseNumber (text, value))
    {
        error = id + " wants a number, not " + text;
        return false;
    }
    else if (const auto& range = parameter->getNormalisableRange(); value < range.start || value > range.end)
    {
        // Set quietly, the host's range would clamp it: a render that is not what was asked for.
        error = id + " wants a value from " + vk::cli::numberText (range.start) + " to "
                + vk::cli::numberText (range.end) + ", not " + text.trim();
        return false;
    }
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
    return true;
}

bool loadRenderKit (VortakiProcessor& processor, const juce::String& kit, std::vector<int>& notes)
{
    std::string text;
    if (kit == "builtin")
    {
        text = vk::builtIns()[0].toStdString();
        if (!processor.loadKit (text))
            return false;
    }
    else
    {
        const vk::cli::UnpackedKit unpacked (kit.toStdString());
        if (!unpacked.ok())
        {
            std::fprintf (stderr, "vortaki render: %s\n", unpacked.error().c_str());
            return false;
        }
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (unpacked.path()));
        if (!file.exists())
        {
            std::fprintf (stderr, "vortaki render: no such kit: %s\n", kit.toRawUTF8());
            return false;
        }
        // Loaded here rather than by the processor, so that a kit with problems is reported as this
        // command's failure, with every problem, as 'vortaki check' prints them.
        auto loaded = vk::loadKitFolder (file.getFullPathName().toStdString(), &text);
        if (!loaded.ok)
        {
            loaded = vk::cli::checkKit (file.getFullPathName().toStdString()); // every problem, with its place
            std::fprintf (stderr, "vortaki render: %s: %s\n",
                          vk::printable (file.getFullPathName().toStdString()).c_str(),
                          vk::cli::counted (loaded.errors.size(), "problem").c_str());
            for (const auto& e : loaded.errors)
                std::fprintf (stderr, "%s\n", vk::printable (e).c_str());
            return false;
        }
        for (int p = 0; p < loaded.kit.padCount; ++p)
            notes.push_back (loaded.kit.pads[p].note);
        // As the processor keeps it: a kit without samples as its text alone.
        const bool textOnly = loaded.kit.samples.empty();
        if (textOnly)
            loaded.kit.folder.clear();
        return processor.install (std::move (loaded), textOnly ? text : std::string());
    }
    // The demo groove needs only the pads' notes.
    const auto parsed = vk::parseKit (text);
    for (int p = 0; p < parsed.kit.padCount; ++p)
        notes.push_back (parsed.kit.pads[p].note);
    return true;
}

// Whether a note-on among the events reaches a pad, directly or through a General MIDI stand-in.
bool playsAny (const std::vector<int>& padNotes, const std::vector<TimedEvent>& events)
{
    const auto isPad = [&padNotes] (int note)
    { return std::find (padNotes.begin(), padNotes.end(), note) != padNotes.end(); };
    const auto plays = [&isPad] (int note)
    {
        if (isPad (note))
            return true;
        for (const auto& row : vk::kStandIns)
            if (row[0] == note)
                for (int a = 1; a < 8 && row[a] != 0; ++a)
                    if (isPad (row[a]))
                        return true;
        return false;
    };
    return std::any_of (events.begin(), events.end(),
                        [&plays] (const TimedEvent& e)
                        { return e.message.isNoteOn() && plays (e.message.getNoteNumber()); });
}

} // namespace

namespace vk::cli
{

int render (const Args& args)
{
    for (const auto& a : args)
        if (a == "--help" || a == "-h")
        {
            std::fputs (kUsage, stdout);
            return 0;
        }

    RenderOptions o;
    if (const int status = parseArgs (args, o))
        return status;

    prepareHeap();
    juce::ScopedJuceInitialiser_GUI juce;
    // On the heap, on its huge pages, rather than on the stack's small ones: the engine is large.
    const auto held = std::make_unique<VortakiProcessor> (VortakiProcessor::Offline{});
    auto& processor = *held;

    std::vector<int> notes;
    if (!loadRenderKit (processor, o.kit, notes))
        return 1; // the processor has written why

    juce::String error;
    if (o.midiFile.isNotEmpty()
        && !readMidiFile (juce::File::getCurrentWorkingDirectory().getChildFile (o.midiFile), o.events, error))
    {
        std::fprintf (stderr, "vortaki render: %s\n", error.toRawUTF8());
        return 1;
    }
    if (o.demo)
        addDemo (notes.data(), (int) notes.size(), o.tempo.value_or (100.0), o.events);
    for (const auto& [id, value] : o.settings)
        if (!applySetting (processor, id, value, error))
            return usageError (error);

    auto layout = processor.getBusesLayout();
    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) =
            i < o.buses ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    if (!processor.setBusesLayout (layout))
    {
        std::fprintf (stderr, "vortaki render: the processor refused %d output buses\n", o.buses);
        return 1;
    }

    std::optional<FixedTempoPlayHead> playHead;
    if (o.tempo)
    {
        playHead.emplace (*o.tempo, o.rate);
        processor.setPlayHead (&*playHead);
    }
    processor.setRateAndBufferSizeDetails (o.rate, o.block);
    processor.prepareToPlay (o.rate, o.block);

    std::stable_sort (o.events.begin(), o.events.end(),
                      [] (const TimedEvent& a, const TimedEvent& b) { return a.seconds < b.seconds; });
    double lastEvent = 0.0;
    for (const auto& e : o.events)
        lastEvent = std::max (lastEvent, e.seconds);
    if (!o.seconds && lastEvent + 2.0 > kMaxSeconds)
    {
        std::fprintf (stderr,
                      "vortaki render: the last event, at %.2f s, is past the %.0f s a render may last; "
                      "give --seconds\n",
                      lastEvent, kMaxSeconds);
        return 1;
    }
    const double seconds = o.seconds.value_or (lastEvent + 2.0);
    const auto totalSamples = (juce::int64) std::llround (seconds * o.rate);

    // A new file or a regular one is written beside the target and renamed over it only when every byte
    // is out, so a failed render leaves no half-written file. A target that exists and is something
    // else (a device such as /dev/null, a pipe) is written straight into: a rename would replace it.
    // A file size limit, or a pipe whose reader has gone, makes writes fail rather than kill us.
    std::signal (SIGXFSZ, SIG_IGN);
    std::signal (SIGPIPE, SIG_IGN);
    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (o.out);
    const auto outPath = outFile.getFullPathName().toStdString();
    struct stat target = {};
    const bool direct =
        ::stat (outPath.c_str(), &target) == 0 && !S_ISREG (target.st_mode) && !S_ISDIR (target.st_mode);
    const auto partPath =
        direct ? outPath
               : outFile.getSiblingFile ("." + outFile.getFileName() + "." + juce::Uuid().toString() + ".tmp")
                     .getFullPathName()
                     .toStdString();
    const int fd = direct ? ::open (outPath.c_str(), O_WRONLY | O_CLOEXEC)
                          : ::open (partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const auto cannotWrite = [&]
    {
        if (fd >= 0)
            ::close (fd);
        if (!direct)
            ::unlink (partPath.c_str());
        std::fprintf (stderr, "vortaki render: cannot write %s\n", outPath.c_str());
        return 1;
    };
    if (fd < 0)
    {
        std::fprintf (stderr, "vortaki render: cannot write %s\n", outPath.c_str());
        return 1;
    }
    const int channels = 2 * o.buses;
    vk::cli::FloatWavWriter writer (fd, o.rate, channels, (std::uint64_t) totalSamples);
    if (!writer.start())
        return cannotWrite();

    juce::AudioBuffer<float> buffer (channels, o.block);
    juce::MidiBuffer midi;
    // The integrated loudness of what a listener hears: every bus, mixed to stereo.
    const std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> meter (
        o.loudness ? ebur128_init (2, (unsigned long) o.rate, EBUR128_MODE_I) : nullptr,
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    std::vector<float> mixed ((size_t) (2 * o.block));
    size_t next = 0;
    int hits = 0; // note-ons inside the rendered length
    int mostVoices = 0;
    const auto started = std::chrono::steady_clock::now();
    // The processor's denormal mode for the whole loop, so that its blocks find it set and leave the control
    // register alone: writing it twice a block cost more than the rest of an empty block of 16 frames. The
    // output, which comes out of that mode, and its loudness, far above the subnormal range, are the same.
    const vk::ScopedFlushToZero noDenormals;
    for (juce::int64 first = 0; first < totalSamples; first += o.block)
    {
        const int length = (int) std::min<juce::int64> (o.block, totalSamples - first);
        midi.clear();
        for (; next < o.events.size(); ++next)
        {
            const auto index = (juce::int64) std::llround (o.events[next].seconds * o.rate);
            if (index >= first + o.block)
                break;
            midi.addEvent (o.events[next].message, (int) (index - first));
            if (o.events[next].message.isNoteOn() && index < totalSamples)
                ++hits;
        }
        if (playHead)
            playHead->firstSample = first;
        buffer.setSize (channels, length, false, false, true);
        processor.processBlock (buffer, midi);
        mostVoices = std::max (mostVoices, processor.voiceCount.load());
        if (!writer.write (buffer.getArrayOfReadPointers(), length))
            return cannotWrite();
        if (meter != nullptr)
        {
            for (int i = 0; i < length; ++i)
            {
                float l = 0.0f, r = 0.0f;
                for (int b = 0; b < o.buses; ++b)
                {
                    l += buffer.getSample (2 * b, i);
                    r += buffer.getSample (2 * b + 1, i);
                }
                mixed[(size_t) (2 * i)] = l;
                mixed[(size_t) (2 * i + 1)] = r;
            }
            ebur128_add_frames_float (meter.get(), mixed.data(), (size_t) length);
        }
    }
    if (!writer.finish())
        return cannotWrite();
    // The loudest sample, or NaN when any sample is not a finite number: a render's summary never hides one.
    const float peak = writer.peak();
    const int closed = ::close (fd);
    if (closed != 0 || (!direct && std::rename (partPath.c_str(), outPath.c_str()) != 0))
    {
        if (!direct)
            ::unlink (partPath.c_str());
        std::fprintf (stderr, "vortaki render: cannot write %s\n", outPath.c_str());
        return 1;
    }
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    processor.releaseResources();

    const auto peakText = std::isnan (peak) ? juce::String ("nan (samples that are not numbers)")
                                            : juce::String::formatted ("%.3f (%.1f dBFS)", peak,
                                                                       juce::Decibels::gainToDecibels (peak, -200.0f));
    // Below the gate's -70 LUFS nothing is measured: silence, or all but.
    double lufs = -HUGE_VAL;
    juce::String loudnessText;
    if (o.loudness && (meter == nullptr || ebur128_loudness_global (meter.get(), &lufs) != EBUR128_SUCCESS))
        loudnessText = ", loudness unknown";
    else if (o.loudness)
        loudnessText = std::isinf (lufs) ? juce::String (", loudness -inf LUFS")
                                         : juce::String::formatted (", loudness %.1f LUFS", lufs);
    std::printf ("rendered %.2f s to %s: peak %s%s, at most %s at once, %.0fx realtime\n",
                 (double) totalSamples / o.rate, vk::printable (o.out.toStdString()).c_str(), peakText.toRawUTF8(),
                 loudnessText.toRawUTF8(), vk::cli::counted ((size_t) mostVoices, "voice").c_str(),
                 elapsed > 0.0 ? ((double) totalSamples / o.rate) / elapsed : 0.0);
    std::fflush (stdout);

    // A file of silence, or one that clips once converted to fixed point, is still a file: say what it is.
    if (hits == 0)
        std::fprintf (stderr, "vortaki render: warning: no hits to play (no --hit, --demo or note-on before the "
                              "end), so the file is silent\n");
    else if (peak == 0.0f && !playsAny (notes, o.events))
        std::fprintf (stderr, "vortaki render: warning: the file is silent: no pad of the kit plays the hits' notes\n");
    else if (peak == 0.0f)
        std::fprintf (stderr, "vortaki render: warning: the file is silent: the pads that the hits play make no sound "
                              "(a level or control at 0?)\n");
    if (peak > 1.0f)
        std::fprintf (stderr,
                      "vortaki render: warning: the output went over full scale (peak %.3f, %+.1f dBFS); a "
                      "fixed-point copy of the file would clip\n",
                      peak, juce::Decibels::gainToDecibels (peak));
    return 0;
}

} // namespace vk::cli
