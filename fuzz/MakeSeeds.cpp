// Writes the committed seed corpora (fuzz/corpus/<target>/) from the project's own code: the built-in
// kit, the test kits, WAV files as the tests build them, a processor's saved states and instance file,
// a load request as `vortaki load` writes it, and kit packages as export writes them and as a stranger
// might bend them. Run: vk_fuzz_seeds <corpus folder>.
#include "../tests/kit/WavBuilder.h"
#include "../tests/plugin/PluginTestSupport.h"
#include "BinaryData.h"
#include "Commands.h"
#include "Package.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <string>

namespace
{

void put (const juce::File& corpus, const char* target, const char* name, const void* data, size_t size)
{
    const auto folder = corpus.getChildFile (target);
    folder.createDirectory();
    folder.getChildFile (name).replaceWithData (data, size);
}

void put (const juce::File& corpus, const char* target, const char* name, const std::string& text)
{
    put (corpus, target, name, text.data(), text.size());
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string ((const char*) block.getData(), block.getSize());
}

// Every stored copy of an entry's name (local header and directory) changed to another of the same length.
std::string renamed (std::string zip, const std::string& from, const std::string& to)
{
    for (auto at = zip.find (from); at != std::string::npos; at = zip.find (from, at + to.size()))
        zip.replace (at, from.size(), to);
    return zip;
}

// A field of the central directory record of the entry called `name`: 24 is its uncompressed size, 38
// its external attributes (a Unix mode in the high half). The reader takes both from the directory.
std::string patched (std::string zip, const std::string& name, size_t field, uint32_t value)
{
    for (auto at = zip.find ("PK\x01\x02"); at != std::string::npos; at = zip.find ("PK\x01\x02", at + 4))
    {
        const auto length = (size_t) (uint8_t) zip[at + 28] | (size_t) (uint8_t) zip[at + 29] << 8;
        if (zip.compare (at + 46, length, name) != 0)
            continue;
        for (size_t i = 0; i < 4; ++i)
            zip[at + field + i] = (char) (value >> (8 * i));
    }
    return zip;
}

std::string exported (const juce::File& kitFolder)
{
    const auto package = kitFolder.getSiblingFile (kitFolder.getFileName() + ".vortaki");
    juce::String error;
    if (!vk::exportKit (kitFolder, package, error))
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        std::exit (1);
    }
    return bytesOf (package);
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: vk_fuzz_seeds CORPUS-FOLDER\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    vktest::TestFolders folders;

    // The seeds name no folder of the machine that wrote them.
    const auto neutral = [&folders] (const juce::String& text)
    { return text.replace (folders.root.getFullPathName(), "/srv/vortaki").toStdString(); };

    const std::string builtIn (BinaryData::hullbreach_json, (size_t) BinaryData::hullbreach_jsonSize);
    const auto synth = vktest::synthKit ("Synth", "synth-1", 3);
    const auto sampled = folders.library.getChildFile ("Sampled");
    vktest::writeSampleKit (sampled, "Sampled", "sampled-1");
    const auto sampledJson = sampled.getChildFile ("kit.json").loadFileAsString().toStdString();
    const auto hitWav = bytesOf (sampled.getChildFile ("samples/hit.wav"));

    for (const char* target : { "kit", "library" })
    {
        put (corpus, target, "builtin.json", builtIn);
        put (corpus, target, "synth.json", synth);
        put (corpus, target, "sampled.json", sampledJson);
    }

    // Short files in every sample format the reader takes, and the sample kit's own 16-bit file.
    using namespace vktest;
    const auto tiny = [] (uint32_t tag, uint32_t channels, uint32_t bits, bool extensible)
    {
        Bytes data (channels * bits / 8 * 6);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = (unsigned char) (i * 37);
        Bytes c;
        chunk (c, "fmt ", fmtChunk (tag, channels, 44100, bits, extensible));
        chunk (c, "data", data);
        return riff (c);
    };
    const struct
    {
        const char* name;
        Bytes bytes;
    } wavs[] = { { "pcm16-mono.wav", tiny (1, 1, 16, false) },
                 { "pcm24-stereo.wav", tiny (1, 2, 24, false) },
                 { "pcm32-ext.wav", tiny (1, 2, 32, true) },
                 { "float32.wav", tiny (3, 1, 32, false) },
                 { "float32-ext.wav", tiny (3, 2, 32, true) } };
    for (const auto& w : wavs)
        put (corpus, "wav", w.name, w.bytes.data(), w.bytes.size());
    put (corpus, "wav", "hit.wav", hitWav);

    // Kit folders for `vortaki check`: kit.json, the marker, then the sample.
    const std::string marker = "\n--wav--\n";
    put (corpus, "check", "builtin", builtIn);
    put (corpus, "check", "sampled", sampledJson + marker + hitWav);
    const std::string twoFiles =
        R"({ "vortaki": 1, "name": "Two", "pads": [ { "note": 36, "layers": [ { "source": { "type": "sample",
        "files": [ { "file": "a.wav", "velocity": 0.5 }, { "file": "samples/a.wav" } ] } } ] } ] })";
    put (corpus, "check", "two-files", twoFiles + marker + std::string (wavs[1].bytes.begin(), wavs[1].bytes.end()));

    // Saved states: a kit kept as text, one kept as a folder reference, and moved parameters.
    {
        VortakiProcessor p (false);
        p.loadKit (builtIn);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        put (corpus, "state", "builtin-kit", state.getData(), state.getSize());
        p.loadKitFolder (sampled);
        p.parameters.getParameter ("pad1_tune")->setValueNotifyingHost (0.8f);
        p.parameters.getParameter ("pad2_lfo1_target")->setValueNotifyingHost (0.5f);
        state.reset();
        p.getStateInformation (state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* ref = xml->getChildByName ("KITREF");
        ref->setAttribute ("folder", neutral (ref->getStringAttribute ("folder")));
        state.reset();
        juce::AudioProcessor::copyXmlToBinary (*xml, state);
        put (corpus, "state", "sample-kit", state.getData(), state.getSize());
    }
    // A state with what an instance learned: controllers bound on a channel and on any, and a pad's note.
    {
        VortakiProcessor p (false);
        p.loadKit (builtIn);
        p.midiLearn().add ({ 0, 74, "pad1_tune" });
        p.midiLearn().add ({ 10, 7, "master" });
        p.midiLearn().add ({ 16, 119, "pad8_lfo2_depth" });
        p.midiLearn().learnNote (2);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        juce::AudioBuffer<float> buffer (2, 32);
        p.processBlock (buffer, midi);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        put (corpus, "state", "learned", state.getData(), state.getSize());
    }

    // A load request as the tool writes it, and the instance file a running processor publishes.
    {
        vk::cli::load ({ sampled.getFullPathName().toStdString() });
        const auto request = VortakiProcessor::requestsFolder().getChildFile ("all.json");
        put (corpus, "request", "load.json", neutral (request.loadFileAsString()));
        put (corpus, "request", "own.json", R"({ "load": "/nowhere/kit", "seq": 17 })");
    }
    {
        VortakiProcessor p;
        p.updateTrackProperties ({ "Drums", {} });
        for (int i = 0; i < 500 && !p.instanceFile().existsAsFile(); ++i)
            juce::Thread::sleep (10);
        put (corpus, "instances", "instance.json", p.instanceFile().loadFileAsString().toStdString());
    }

    // Packages: a kit of one file, a sample kit with its source notes, a megabyte of zeros that deflate
    // packs into a kilobyte; then names that climb out, a kit without kit.json, a link, two entries of one
    // name, a size that lies and a declared size past the limit.
    {
        const auto synthFolder = folders.root.getChildFile ("work/Synth");
        synthFolder.createDirectory();
        synthFolder.getChildFile ("kit.json").replaceWithText (synth);
        // The sample kit again with a sample of six frames: small seeds keep the fuzzer's runs short.
        const auto small = folders.root.getChildFile ("work/Sampled");
        small.getChildFile ("samples").createDirectory();
        small.getChildFile ("source").createDirectory();
        small.getChildFile ("kit.json").replaceWithText (sampledJson);
        small.getChildFile ("samples/hit.wav").replaceWithData (wavs[0].bytes.data(), wavs[0].bytes.size());
        small.getChildFile ("source/notes.txt").replaceWithText ("recorded in one take\n");
        const auto twoSamples = folders.root.getChildFile ("work/Two");
        twoSamples.getChildFile ("samples").createDirectory();
        twoSamples.getChildFile ("kit.json")
            .replaceWithText (R"({ "vortaki": 1, "name": "Two", "pads": [ { "note": 36, "layers": [ { "source": {
            "type": "sample", "files": [ { "file": "samples/a.wav", "velocity": 0.5 }, { "file": "samples/b.wav" }
            ] } } ] } ] })");
        twoSamples.getChildFile ("samples/a.wav").replaceWithData (wavs[1].bytes.data(), wavs[1].bytes.size());
        twoSamples.getChildFile ("samples/b.wav").replaceWithData (wavs[0].bytes.data(), wavs[0].bytes.size());
        const auto zeros = folders.root.getChildFile ("work/Zeros");
        zeros.getChildFile ("samples").createDirectory();
        zeros.getChildFile ("kit.json").replaceWithText (synth);
        const std::string megabyte (1 << 20, '\0');
        zeros.getChildFile ("samples/zeros.raw").replaceWithData (megabyte.data(), megabyte.size());

        const auto one = exported (synthFolder);
        const auto sample = exported (small);
        const auto two = exported (twoSamples);
        const auto bomb = exported (zeros);
        const std::pair<const char*, std::string> packages[] = {
            { "synth.vortaki", one },
            { "sampled.vortaki", sample },
            { "two.vortaki", two },
            { "zeros.vortaki", bomb },
            { "climbing.vortaki", renamed (sample, "samples/hit.wav", "../../s/hit.wav") },
            { "no-kit.vortaki", renamed (one, "kit.json", "source/k") },
            { "link.vortaki", patched (sample, "samples/hit.wav", 38, 0120777u << 16) },
            { "same-name.vortaki", renamed (two, "samples/b.wav", "samples/a.wav") },
            { "short.vortaki", patched (sample, "samples/hit.wav", 24, 100) },
            { "too-large.vortaki", patched (bomb, "samples/zeros.raw", 24, 600u << 20) },
        };
        for (const auto& [name, bytes] : packages)
            put (corpus, "package", name, bytes);
    }
    std::printf ("seeds written to %s\n", corpus.getFullPathName().toRawUTF8());
    return 0;
}
