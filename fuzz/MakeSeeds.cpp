// Writes the committed seed corpora (fuzz/corpus/<target>/) from the project's own code: the built-in
// kit, the test kits, WAV files as the tests build them, a processor's saved states and instance file,
// and a load request as `vortaki load` writes it. Run: vk_fuzz_seeds <corpus folder>.
#include "../tests/kit/WavBuilder.h"
#include "../tests/plugin/PluginTestSupport.h"
#include "BinaryData.h"
#include "Commands.h"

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
    std::printf ("seeds written to %s\n", corpus.getFullPathName().toRawUTF8());
    return 0;
}
