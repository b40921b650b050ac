// vortaki render, run as a user runs it, its WAV files read back.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

vktest::ToolRun vortaki (const juce::StringArray& args) { return vktest::runTool (args); }

struct Wav
{
    double rate = 0.0;
    int bits = 0;
    bool floating = false;
    juce::AudioBuffer<float> audio;
};

Wav readWav (const juce::File& file)
{
    Wav wav;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return wav;
    wav.rate = reader->sampleRate;
    wav.bits = (int) reader->bitsPerSample;
    wav.floating = reader->usesFloatingPointData;
    wav.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return wav;
}

float rms (const juce::AudioBuffer<float>& audio, double rate, double from, double to)
{
    const int start = (int) (from * rate);
    return audio.getRMSLevel (0, start, (int) (to * rate) - start);
}

class RenderTool : public testing::Test
{
protected:
    juce::File out (const char* name) const { return folders.root.getChildFile (name); }
    vktest::TestFolders folders;
};

TEST_F (RenderTool, HitsLandOnTheirSamplesInAFloatFile)
{
    const auto file = out ("hits.wav");
    const auto run = vortaki ({ "render", "builtin", "--hit", "0.5:36", "--hit", "0.25:38:127", "--rate", "44100",
                                "--block", "100", "--out", file.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.startsWith ("rendered 2.50 s to " + file.getFullPathName() + ": peak ")) << run.output;
    EXPECT_TRUE (run.output.contains ("at most 2 voices at once")) << run.output;
    EXPECT_TRUE (run.output.contains ("x realtime")) << run.output;
    EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << run.output;

    const auto wav = readWav (file);
    EXPECT_EQ (wav.rate, 44100.0);
    EXPECT_EQ (wav.bits, 32);
    EXPECT_TRUE (wav.floating);
    ASSERT_EQ (wav.audio.getNumChannels(), 2);
    EXPECT_EQ (wav.audio.getNumSamples(), 110250); // the last hit and two seconds
    const int start = vktest::firstSound (wav.audio);
    EXPECT_GE (start, 11025); // 0.25 s
    EXPECT_LT (start, 11029);
    EXPECT_TRUE (vktest::allClean (wav.audio));
}

TEST_F (RenderTool, BusesAndSettingsByText)
{
    const auto file = out ("buses.wav");
    const auto run = vortaki ({ "render", "builtin", "--hit", "0:36", "--buses", "3", "--set", "pad1_out=Out 3",
                                "--set", "master=0", "--seconds", "1", "--out", file.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto wav = readWav (file);
    ASSERT_EQ (wav.audio.getNumChannels(), 6);
    EXPECT_EQ (wav.audio.getNumSamples(), 48000);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ (wav.audio.getMagnitude (c, 0, 48000), 0.0f) << "channel " << c;
    EXPECT_GT (wav.audio.getMagnitude (4, 0, 48000), 0.01f);
    EXPECT_GT (wav.audio.getMagnitude (5, 0, 48000), 0.01f);
}

TEST_F (RenderTool, AMidiFileIsPlayedThroughItsTempoMap)
{
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);             // 120 BPM for the first beat
    track.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 480);          // then 60 BPM
    track.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 960); // 0.5 s + 1 s
    track.addEvent (juce::MidiMessage::noteOff (1, 36), 1000);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    const auto midiFile = out ("groove.mid");
    {
        juce::FileOutputStream stream (midiFile);
        ASSERT_TRUE (midi.writeTo (stream));
    }
    const auto file = out ("midi.wav");
    const auto run =
        vortaki ({ "render", "builtin", "--midi", midiFile.getFullPathName(), "--out", file.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto wav = readWav (file);
    EXPECT_EQ (wav.audio.getNumSamples(), 48000 * 7 / 2); // the last event at 1.5 s, and two seconds
    const int start = vktest::firstSound (wav.audio);
    EXPECT_GE (start, 72000);
    EXPECT_LT (start, 72004);
}

// A square LFO on LEVEL, one beat long, silences the second half of every beat: where the quiet half
// falls tells the tempo the processor was given.
TEST_F (RenderTool, TheTempoOptionGivesTheProcessorAPlayingTransport)
{
    const auto kit = folders.library.getChildFile ("Long");
    vktest::writeKit (kit, vktest::synthKit ("Long", "long", 1, 5.0));
    const auto render = [&] (const juce::StringArray& extra)
    {
        const auto file = out ("tempo.wav");
        juce::StringArray args{ "render",    kit.getFullPathName(),
                                "--hit",     "0:36",
                                "--seconds", "1.2",
                                "--set",     "pad1_lfo1_target=level",
                                "--set",     "pad1_lfo1_shape=square",
                                "--set",     "pad1_lfo1_depth=1",
                                "--out",     file.getFullPathName() };
        args.addArray (extra);
        const auto run = vortaki (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return readWav (file);
    };
    const auto at120 = render ({ "--tempo", "120" });
    const auto at94 = render ({}); // no transport: the processor's own clock at 94 BPM
    // At 120 BPM beat 1 starts at 0.5 s, so 0.52 to 0.62 s is loud; at 94 BPM that stretch is the quiet
    // end of beat 0.
    EXPECT_GT (rms (at120.audio, 48000.0, 0.52, 0.62), 0.05f);
    EXPECT_LT (rms (at94.audio, 48000.0, 0.52, 0.62), 0.01f);
    EXPECT_LT (rms (at120.audio, 48000.0, 0.27, 0.47), 0.01f);
}

TEST_F (RenderTool, TheDemoGrooveIsAudible)
{
    const auto file = out ("demo.wav");
    const auto run = vortaki ({ "render", "builtin", "--demo", "--out", file.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto wav = readWav (file);
    EXPECT_GT (wav.audio.getNumSamples(), 48000 * 8);
    EXPECT_GT (wav.audio.getMagnitude (0, wav.audio.getNumSamples()), 0.1f);
    EXPECT_GT (rms (wav.audio, 48000.0, 0.0, 8.0), 0.01f);
    EXPECT_FALSE (folders.base.getChildFile ("instances").exists()); // an offline render publishes nothing
}

// Each of these still writes its file and exits 0, but says what the file holds.
// A steady 997 Hz tone, equal in both channels, measures as many LUFS as its peak has dBFS (the EBU R 128
// calibration); silence is below the gate.
TEST_F (RenderTool, ReportsTheIntegratedLoudness)
{
    const auto tone = folders.library.getChildFile ("Tone");
    vktest::writeKit (tone, R"({"vortaki": 1, "pads": [{"level": 0.5, "velocity": 0, "layers": [{"source":
        {"type": "sine"}, "pitch": {"start": 997}, "amp": {"attack": 0, "hold": 2, "decay": 0.001}}]}]})");
    for (const char* buses : { "1", "2" })
    {
        const auto run = vortaki ({ "render", tone.getFullPathName(), "--hit", "0:36:127", "--seconds", "2", "--buses",
                                    buses, "--out", out ("tone.wav").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto dbfs = run.output.fromFirstOccurrenceOf ("dBFS", false, false).isEmpty()
                              ? 0.0
                              : run.output.fromFirstOccurrenceOf ("(", false, false).getDoubleValue();
        const auto lufs = run.output.fromFirstOccurrenceOf ("loudness ", false, false).getDoubleValue();
        EXPECT_LT (dbfs, -3.0) << run.output;
        EXPECT_NEAR (lufs, dbfs, 0.2) << run.output;
    }
    const auto silent =
        vortaki ({ "render", "builtin", "--seconds", "1", "--out", out ("silent.wav").getFullPathName() });
    EXPECT_TRUE (silent.output.contains (", loudness -inf LUFS, ")) << silent.output;
    const auto unmeasured = vortaki (
        { "render", "builtin", "--hit", "0:36", "--no-loudness", "--out", out ("quick.wav").getFullPathName() });
    EXPECT_FALSE (unmeasured.output.contains ("loudness")) << unmeasured.output;
}

TEST_F (RenderTool, SilentAndClippingRendersAreNamedOnTheErrorStream)
{
    const auto emptyMidi = out ("empty.mid");
    {
        juce::MidiFile midi;
        midi.addTrack (juce::MidiMessageSequence());
        juce::FileOutputStream stream (emptyMidi);
        ASSERT_TRUE (midi.writeTo (stream));
    }
    const struct
    {
        juce::StringArray args;
        const char* says; // null: no warning at all
    } rows[] = {
        { { "--seconds", "0.5" }, "warning: no hits to play" },
        { { "--midi", emptyMidi.getFullPathName() }, "warning: no hits to play" },
        { { "--hit", "3:36", "--seconds", "1" }, "warning: no hits to play" }, // after the end
        { { "--hit", "0:100", "--seconds", "0.5" }, "warning: the file is silent: no pad of the kit plays" },
        { { "--hit", "0:36", "--set", "pad1_level=0", "--seconds", "0.5" },
          "warning: the file is silent: the pads that the hits play make no sound" },
        { { "--hit", "0:41", "--set", "pad6_level=0", "--seconds", "0.5" }, // a floor tom, played by the tom
          "warning: the file is silent: the pads that the hits play make no sound" },
        { { "--hit", "0:36", "--hit", "0:38", "--set", "master=6", "--set", "pad1_level=2", "--seconds", "0.5" },
          "warning: the output went over full scale (peak " },
        { { "--hit", "0:36", "--seconds", "0.5" }, nullptr },
    };
    for (const auto& row : rows)
    {
        juce::StringArray args{ "render", "builtin", "--out", out ("warn.wav").getFullPathName() };
        args.addArray (row.args);
        const auto run = vortaki (args);
        EXPECT_EQ (run.exitCode, 0) << args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.startsWith ("rendered ")) << run.output;
        if (row.says == nullptr)
            EXPECT_FALSE (run.output.contains ("warning")) << args.joinIntoString (" ") << "\n" << run.output;
        else
            EXPECT_TRUE (run.output.contains (row.says)) << args.joinIntoString (" ") << "\n" << run.output;
    }
}

// A target that exists and is not a regular file (a pipe here, /dev/null when timing a render) is written
// into, never replaced by a renamed file; what comes through is the file a regular target gets, with
// several buses over many blocks.
TEST_F (RenderTool, APipeIsWrittenIntoAndStaysAPipe)
{
    const juce::StringArray args{ "render", "builtin",        "--demo", "--buses",        "3",
                                  "--set",  "pad2_out=Out 2", "--set",  "pad4_out=Out 3", "--block",
                                  "300",    "--seconds",      "3" };
    const auto regular = out ("regular.wav");
    auto regularArgs = args;
    regularArgs.addArray ({ "--out", regular.getFullPathName() });
    ASSERT_EQ (vortaki (regularArgs).exitCode, 0);

    const auto pipe = out ("pipe.wav").getFullPathName().toStdString();
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    // Opened before the render starts and without waiting for a writer: a render that never opens the
    // pipe (or replaces it) then ends the reading instead of leaving it waiting.
    const int fd = ::open (pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE (fd, 0);
    juce::StringArray command{ VORTAKI_TOOL };
    command.addArray (args);
    command.addArray ({ "--out", juce::String (pipe) });
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (command));
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        pollfd ready{ fd, POLLIN, 0 };
        if (::poll (&ready, 1, 100) <= 0)
        {
            if (!process.isRunning())
                break; // it has gone without ever writing
            continue;
        }
        char chunk[65536];
        const auto n = ::read (fd, chunk, sizeof (chunk));
        if (n > 0)
            received.append (chunk, (size_t) n);
        else if (n == 0)
            break; // the writer has closed the pipe
    }
    ::close (fd);
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    const int exitCode = (int) process.getExitCode();

    EXPECT_EQ (exitCode, 0) << output;
    struct stat target = {};
    ASSERT_EQ (::stat (pipe.c_str(), &target), 0);
    EXPECT_TRUE (S_ISFIFO (target.st_mode));
    juce::MemoryBlock expected;
    ASSERT_TRUE (regular.loadFileAsData (expected));
    EXPECT_EQ (received.size(), expected.getSize());
    EXPECT_TRUE (expected.matches (received.data(), received.size()));
    EXPECT_EQ (out ("").findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
}

// vortaki screen draws the screen at the scale asked for, 3x unless told.
TEST_F (RenderTool, TheScreenCommandDrawsAtTheScaleAsked)
{
    const struct
    {
        const char* scale;
        int width, height;
    } scales[] = { { "2", 600, 598 }, { "4", 1200, 1196 }, { nullptr, 900, 897 } };
    for (const auto& s : scales)
    {
        const auto picture = out ("screen.png");
        juce::StringArray args{ "screen", "builtin", "--frames", "2", "--out", picture.getFullPathName() };
        if (s.scale != nullptr)
            args.addArray ({ "--scale", s.scale });
        const auto run = vortaki (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom (picture);
        EXPECT_EQ (image.getWidth(), s.width) << (s.scale != nullptr ? s.scale : "default");
        EXPECT_EQ (image.getHeight(), s.height) << (s.scale != nullptr ? s.scale : "default");
    }
    for (const char* bad : { "1", "5", "x", "3.0" })
    {
        const auto run = vortaki ({ "screen", "builtin", "--scale", bad });
        EXPECT_EQ (run.exitCode, 2) << bad;
        EXPECT_TRUE (run.output.contains ("--scale wants 2, 3 or 4, not " + juce::String (bad))) << run.output;
    }
}

TEST_F (RenderTool, UsageErrorsExitWithTwoAndBadKitsWithOne)
{
    const struct
    {
        juce::StringArray args;
        int exitCode;
        const char* says;
    } rows[] = {
        { { "render" }, 2, "no kit given" },
        { { "render", "builtin", "--hit", "1:200" }, 2, "--hit wants" },
        { { "render", "builtin", "--hit", "x:36" }, 2, "--hit wants" },
        { { "render", "builtin", "--hit", "1:36:0" }, 2, "--hit wants" },
        { { "render", "builtin", "--buses", "10" }, 2, "--buses wants" },
        { { "render", "builtin", "--rate" }, 2, "--rate needs a value" },
        { { "render", "builtin", "--set", "nope=1" }, 2, "no parameter nope" },
        { { "render", "builtin", "--set", "pad1_lfo1_target=wobble" }, 2, "has no choice wobble" },
        { { "render", "builtin", "--set", "master=100" }, 2, "master wants a value from -24 to 6, not 100" },
        { { "render", "builtin", "--set", "pad1_decay=0.2" }, 2, "pad1_decay wants a value from 0.25 to 4, not 0.2" },
        { { "render", "builtin", "--loud" }, 2, "unknown option --loud" },
        { { "render", "no-such-kit" }, 1, "no such kit" },
        { { "render", "builtin", "--tempo", "1000" }, 2, "--tempo wants beats per minute above 0 and at most 999" },
        { { "render", "builtin", "--rate", "44100.5" }, 2, "--rate wants a whole number of Hz, not 44100.5" },
        { { "render", "builtin", "--out", "x.mp3" }, 2, "--out writes a WAV file: give it a .wav name, not x.mp3" },
    };
    for (const auto& row : rows)
    {
        const auto run = vortaki (row.args);
        EXPECT_EQ (run.exitCode, row.exitCode) << row.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (row.says)) << row.args.joinIntoString (" ") << "\n" << run.output;
    }
    const auto broken = folders.library.getChildFile ("Broken");
    vktest::writeKit (broken, "{ \"vortaki\": 1 }");
    const auto run = vortaki ({ "render", broken.getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    // The command's own failure, with every problem, not the plug-in's log line.
    EXPECT_EQ (run.output.trim(),
               "vortaki render: " + broken.getFullPathName() + ": 1 problem\npads: expected a list of 1 to 8 pads")
        << run.output;
}

} // namespace

// `vortaki screen --browse` draws the kit browser over the screen: its rows show the listing instead of
// the pads and the controls, and the title line above it stays as it was.
TEST_F (RenderTool, TheScreenIsDrawnWithTheKitBrowserOpenOnRequest)
{
    vktest::writeKit (folders.library.getChildFile ("own"), vktest::synthKit ("Own Kit"));
    const auto plain = out ("plain.png"), browsing = out ("browsing.png");
    const auto run = vortaki ({ "screen", "builtin", "--frames", "2", "--out", plain.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto browsed =
        vortaki ({ "screen", "builtin", "--frames", "2", "--browse", "--out", browsing.getFullPathName() });
    ASSERT_EQ (browsed.exitCode, 0) << browsed.output;
    EXPECT_EQ (browsed.output, "");
    const auto a = juce::ImageFileFormat::loadFrom (plain), b = juce::ImageFileFormat::loadFrom (browsing);
    ASSERT_TRUE (a.isValid() && b.isValid());
    auto rowsDiffering = [&a, &b] (int from, int to)
    {
        int rows = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                {
                    ++rows;
                    break;
                }
        return rows;
    };
    EXPECT_GT (rowsDiffering (400, 800), 150); // the pads' and controls' rows, under the list
    // The title line (the grain and the world's moves aside, both drawn from the same start) is the same.
    EXPECT_EQ (rowsDiffering (0, 20), 0);
}
