// The built VST3 and LV2 plug-ins loaded the way a host loads them, through JUCE's own hosting classes.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "../WindowManagerAtoms.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <sys/syscall.h>

namespace
{

juce::File testHome;

struct Loaded
{
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Finds the plug-in through the format manager and makes one instance of it, as a host does.
std::unique_ptr<Loaded> load (const juce::String& formatName, double rate, int block)
{
    auto loaded = std::make_unique<Loaded>();
    loaded->formats.addFormat (new juce::VST3PluginFormat());
    loaded->formats.addFormat (new juce::LV2PluginFormat());
    const juce::String where =
        formatName == "VST3" ? juce::String (VORTAKI_VST3_BUNDLE) : juce::String (VORTAKI_LV2_URI);
    for (auto* format : loaded->formats.getFormats())
    {
        if (format->getName() != formatName)
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, where);
        if (found.isEmpty())
            return nullptr;
        juce::String error;
        loaded->instance = loaded->formats.createPluginInstance (*found[0], rate, block, error);
        if (loaded->instance == nullptr)
            ADD_FAILURE() << error;
    }
    return loaded->instance != nullptr ? std::move (loaded) : nullptr;
}

bool clean (const juce::AudioBuffer<float>& buffer, int samples)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < samples; ++i)
        {
            const float v = buffer.getSample (c, i);
            if (!std::isfinite (v) || (v != 0.0f && std::fpclassify (v) == FP_SUBNORMAL))
                return false;
        }
    return true;
}

int firstSound (const juce::AudioBuffer<float>& buffer)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            if (std::abs (buffer.getSample (c, i)) > 1.0e-6f)
                return i;
    return -1;
}

// The plug-in's own parameters as the host lists them: without the bypass a wrapper adds, and without the
// MIDI controller stand-ins of JUCE's VST3 wrapper (VST3 delivers controllers as parameters).
juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> own;
    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter() && !p->getName (100).startsWith ("MIDI CC "))
            own.add (p);
    return own;
}

juce::AudioProcessorParameter* byName (const juce::Array<juce::AudioProcessorParameter*>& params, const char* name)
{
    for (auto* p : params)
        if (p->getName (100) == name)
            return p;
    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}

class Hosted : public testing::TestWithParam<const char*>
{
};

TEST_P (Hosted, ShowsItsParametersAndBuses)
{
    auto loaded = load (GetParam(), 48000.0, 512);
    ASSERT_NE (loaded, nullptr);
    auto& plugin = *loaded->instance;
    EXPECT_EQ (plugin.getName(), "Vortaki");
    EXPECT_TRUE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_EQ (plugin.getTotalNumInputChannels(), 0);
    EXPECT_GE (plugin.getTotalNumOutputChannels(), 2);

    const auto own = ownParameters (plugin);
    ASSERT_EQ (own.size(), 154);
    // JUCE's LV2 hosting lists parameters sorted by their URIs; VST3 keeps the plug-in's order.
    if (juce::String (GetParam()) == "VST3")
    {
        EXPECT_EQ (own[0]->getName (100), "Master");
        EXPECT_EQ (own[1]->getName (100), "Pad 1 TUNE");
        EXPECT_EQ (own[145]->getName (100), "Alien (whole kit)");
        EXPECT_EQ (own[153]->getName (100), "Pad 8 output");
    }
    juce::StringArray names;
    for (auto* p : own)
        names.add (p->getName (100));
    for (const char* name :
         { "Master", "Pad 1 TUNE", "Pad 3 lfo 2 shape", "Pad 8 ALIEN", "Alien (whole kit)", "Pad 8 output" })
        EXPECT_TRUE (names.contains (name)) << name;
    if (juce::String (GetParam()) == "VST3")
    {
        EXPECT_EQ (plugin.getBusCount (false), 9);
    }
}

TEST_P (Hosted, MidiInSoundOutAtTheRightSample)
{
    auto loaded = load (GetParam(), 48000.0, 512);
    ASSERT_NE (loaded, nullptr);
    auto& plugin = *loaded->instance;
    plugin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    // Settle first: the kit reaches the audio thread in the first block.
    for (int i = 0; i < 4; ++i)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
    }
    EXPECT_EQ (firstSound (buffer), -1);
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 110), 300); // the built-in kit's kick
    plugin.processBlock (buffer, midi);
    // The engine's voices take a sample or two to speak; the hit itself lands on sample 300.
    EXPECT_GE (firstSound (buffer), 300);
    EXPECT_LT (firstSound (buffer), 304);
    EXPECT_TRUE (clean (buffer, 512));
    plugin.releaseResources();
}

TEST_P (Hosted, StateSavedFromOneInstanceRestoresIntoAnother)
{
    auto a = load (GetParam(), 48000.0, 512);
    auto b = load (GetParam(), 48000.0, 512);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    const auto params = ownParameters (*a->instance);
    const char* const changed[] = { "Master", "Pad 1 BODY", "Pad 5 output" };
    const float values[] = { 0.25f, 0.8f, 0.5f };
    for (int i = 0; i < 3; ++i)
        byName (params, changed[i])->setValueNotifyingHost (values[i]);

    juce::MemoryBlock saved;
    a->instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);
    b->instance->setStateInformation (saved.getData(), (int) saved.getSize());
    // JUCE's LV2 hosting keeps its own copy of the control ports and does not read them back after a
    // restore, so only the VST3 host shows the values; the saved bytes below show them for both.
    const auto restored = ownParameters (*b->instance);
    for (int i = 0; i < 3 && juce::String (GetParam()) == "VST3"; ++i)
        EXPECT_NEAR (byName (restored, changed[i])->getValue(), values[i], 1.0e-6f) << changed[i];

    juce::MemoryBlock again;
    b->instance->getStateInformation (again);
    EXPECT_EQ (again, saved);

    // Playing on does not undo the restore.
    b->instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (b->instance->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 3; ++i)
        b->instance->processBlock (buffer, midi);
    juce::MemoryBlock played;
    b->instance->getStateInformation (played);
    EXPECT_EQ (played, saved);
}

// A saved state whose wrapper layout claims a length that it does not hold, built from a real saved state.
// LV2 keeps the plug-in's bytes as JUCE's base64 text, "LENGTH.DATA", whose length is allocated as it stands;
// VST3 ends them with JUCE's own section, then its length as 8 bytes and "JUCEPrivateData".
std::vector<juce::MemoryBlock> claimingMoreThanHeld (const juce::String& format, const juce::MemoryBlock& saved)
{
    std::vector<juce::MemoryBlock> hostile;
    if (format == "LV2")
    {
        const auto text = saved.toString();
        const auto quote = text.indexOf (text.indexOf ("StateString"), "\"");
        const auto dot = text.indexOf (quote, ".");
        EXPECT_TRUE (quote > 0 && dot > quote && text.substring (quote + 1, dot).containsOnly ("0123456789")) << text;
        for (const char* length : { "-1", "3000000000" })
        {
            const auto changed = text.substring (0, quote + 1) + length + text.substring (dot);
            hostile.emplace_back (changed.toRawUTF8(), changed.getNumBytesAsUTF8());
        }
        return hostile;
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock bytes;
    if (component == nullptr || !bytes.fromBase64Encoding (component->getAllSubText()) || bytes.getSize() < 23
        || std::memcmp (static_cast<const char*> (bytes.getData()) + bytes.getSize() - 15, "JUCEPrivateData", 15) != 0)
    {
        ADD_FAILURE() << "the VST3 state does not end with JUCE's section";
        return hostile;
    }
    // One longer than the state; one that the wrapper, keeping its low 32 bits, reads as 2^31 - 1 bytes from
    // outside the address space; and the longest.
    const juce::uint64 lengths[] = { bytes.getSize(), (juce::uint64 (1) << 63) + 0x7fffffff, ~juce::uint64 (0) };
    for (const auto length : lengths)
    {
        auto changed = bytes;
        const auto little = juce::ByteOrder::swapIfBigEndian (length);
        std::memcpy (static_cast<char*> (changed.getData()) + changed.getSize() - 23, &little, 8);
        component->deleteAllTextElements();
        component->addTextElement (changed.toBase64Encoding());
        hostile.emplace_back();
        juce::AudioProcessor::copyXmlToBinary (*xml, hostile.back());
    }
    return hostile;
}

// JUCE's wrappers read those lengths before the plug-in sees a byte (a length of 2^64 bytes asked of the
// allocator, or a read that far past the state): the state is refused, the host lives on, and the instance
// keeps the state it had.
TEST_P (Hosted, StateClaimingMoreThanItHoldsIsRefused)
{
    auto plugin = load (GetParam(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    byName (ownParameters (*plugin->instance), "Master")->setValueNotifyingHost (0.25f);
    juce::MemoryBlock before;
    plugin->instance->getStateInformation (before);
    const auto hostile = claimingMoreThanHeld (GetParam(), before);
    for (size_t i = 0; i < hostile.size(); ++i)
    {
        plugin->instance->setStateInformation (hostile[i].getData(), (int) hostile[i].getSize());
        juce::MemoryBlock after;
        plugin->instance->getStateInformation (after);
        EXPECT_EQ (after, before) << "hostile state " << i;
    }
}

// The plug-in's own bytes inside a state a JUCE host saved: `edit` changes its XML and the state is made
// again around it. LV2 keeps the bytes as JUCE's base64 text in its StateString; VST3 keeps them first in
// the component's data, before JUCE's own section, its 8-byte length and "JUCEPrivateData".
juce::MemoryBlock withPluginXml (const juce::String& format, const juce::MemoryBlock& saved,
                                 const std::function<void (juce::XmlElement&)>& edit)
{
    const auto rewrite = [&] (const juce::MemoryBlock& own)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
        EXPECT_NE (xml, nullptr);
        juce::MemoryBlock changed;
        if (xml != nullptr)
        {
            edit (*xml);
            juce::AudioProcessor::copyXmlToBinary (*xml, changed);
        }
        return changed;
    };
    if (format == "LV2")
    {
        const auto text = saved.toString();
        const auto quote = text.indexOf (text.indexOf ("StateString"), "\"");
        const auto end = text.indexOf (quote + 1, "\"");
        juce::MemoryBlock own;
        EXPECT_TRUE (quote > 0 && end > quote && own.fromBase64Encoding (text.substring (quote + 1, end))) << text;
        const auto changed = text.substring (0, quote + 1) + rewrite (own).toBase64Encoding() + text.substring (end);
        return { changed.toRawUTF8(), changed.getNumBytesAsUTF8() };
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock bytes;
    if (component == nullptr || !bytes.fromBase64Encoding (component->getAllSubText()) || bytes.getSize() < 23)
    {
        ADD_FAILURE() << "no VST3 component state";
        return {};
    }
    juce::uint64 privateLength = 0;
    std::memcpy (&privateLength, static_cast<const char*> (bytes.getData()) + bytes.getSize() - 23, 8);
    privateLength = juce::ByteOrder::swapIfBigEndian (privateLength);
    const auto ownLength = bytes.getSize() - 23 - (size_t) privateLength;
    auto changed = rewrite (juce::MemoryBlock (bytes.getData(), ownLength));
    changed.append (static_cast<const char*> (bytes.getData()) + ownLength, bytes.getSize() - ownLength);
    component->deleteAllTextElements();
    component->addTextElement (changed.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    return state;
}

// The plug-in's value of a parameter as its own saved state holds it.
double savedValue (const juce::String& format, juce::AudioPluginInstance& plugin, const juce::String& id)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    double value = std::nan ("");
    withPluginXml (format, state,
                   [&] (juce::XmlElement& xml)
                   {
                       if (auto* params = xml.getChildByName ("PARAMS"))
                           if (auto* param = params->getChildByAttribute ("id", id))
                               value = param->getDoubleAttribute ("value");
                   });
    return value;
}

// A controller bound in the state (as MIDI learn leaves it) reaches the plug-in through each format's MIDI
// (VST3 hands controllers over as parameters of JUCE's wrapper) and moves the parameter it is bound to.
TEST_P (Hosted, AControllerBoundInTheStateMovesItsParameter)
{
    auto a = load (GetParam(), 48000.0, 512);
    auto b = load (GetParam(), 48000.0, 512);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    juce::MemoryBlock saved;
    a->instance->getStateInformation (saved);
    const auto bound = withPluginXml (GetParam(), saved,
                                      [] (juce::XmlElement& xml)
                                      {
                                          auto* cc =
                                              xml.createNewChildElement ("LEARNED")->createNewChildElement ("CC");
                                          cc->setAttribute ("controller", 74);
                                          cc->setAttribute ("channel", "any");
                                          cc->setAttribute ("param", "pad1_tune");
                                      });
    auto& plugin = *b->instance;
    plugin.setStateInformation (bound.getData(), (int) bound.getSize());
    plugin.prepareToPlay (48000.0, 512);
    EXPECT_EQ (savedValue (GetParam(), plugin, "pad1_tune"), 0.0);

    juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 74, 127), 100);
    plugin.processBlock (buffer, midi);
    midi.clear();
    bool moved = false;
    for (int i = 0; i < 300 && !moved; ++i)
    {
        juce::Thread::sleep (10);
        plugin.processBlock (buffer, midi);
        moved = savedValue (GetParam(), plugin, "pad1_tune") == 24.0;
    }
    EXPECT_TRUE (moved) << savedValue (GetParam(), plugin, "pad1_tune");
    // And the binding travels on in the state the host saves.
    juce::MemoryBlock again;
    plugin.getStateInformation (again);
    bool kept = false;
    withPluginXml (GetParam(), again,
                   [&] (juce::XmlElement& xml) { kept = xml.getChildByName ("LEARNED") != nullptr; });
    EXPECT_TRUE (kept);
    plugin.releaseResources();
}

// The threads of this process, each with the number of the system call it waits in (-1 while it runs).
std::map<juce::String, long> systemCallsOfThreads()
{
    std::map<juce::String, long> calls;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto call = task.getChildFile ("syscall").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
        calls[task.getFileName()] =
            call.containsOnly ("0123456789") && call.isNotEmpty() ? call.getLargeIntValue() : -1;
    }
    return calls;
}

// With no run loop from the host, JUCE's wrappers dispatch the plug-in's messages on a thread of their own.
// Idle, it waits in poll() for its message queue, its display or its stop; it used to sleep 1 ms at a time
// instead, waking about a thousand times a second for nothing. No thread that the plug-in brings sleeps
// (the kernel keeps no name for that one: JUCE's is longer than 15 bytes).
TEST_P (Hosted, IdleMessageThreadWaitsForItsEventsWithoutSleeping)
{
    // JUCE's LV2 hosting runs a worker thread of its own that sleeps 1 ms at a time, which this cannot tell
    // from the plug-in's threads; jalv-host.sh looks at the LV2 plug-in's in jalv.
    if (juce::String (GetParam()) == "LV2")
        GTEST_SKIP() << "JUCE's LV2 host sleeps in a thread of its own";
    const auto before = systemCallsOfThreads();
    auto plugin = load (GetParam(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    int polling = 0, sleeping = 0;
    for (int look = 0; look < 50; ++look)
    {
        for (const auto& [thread, call] : systemCallsOfThreads())
        {
            if (before.count (thread) != 0)
                continue;
            polling += call == SYS_poll || call == SYS_ppoll;
            sleeping += call == SYS_nanosleep || call == SYS_clock_nanosleep;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    EXPECT_EQ (sleeping, 0);
    EXPECT_GT (polling, 0);
}

TEST_P (Hosted, AnyRateAndBlockSizeGivesCleanOutput)
{
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        auto loaded = load (GetParam(), rate, 4096);
        ASSERT_NE (loaded, nullptr);
        auto& plugin = *loaded->instance;
        plugin.prepareToPlay (rate, 4096);
        juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), 4096);
        const int sizes[] = { 0, 1, 2, 31, 64, 128, 500, 512, 1024, 2048, 4095, 4096, 3, 777 };
        float peak = 0.0f;
        for (int round = 0; round < 4; ++round)
            for (size_t i = 0; i < std::size (sizes); ++i)
            {
                const int size = sizes[i];
                buffer.setSize (buffer.getNumChannels(), size, false, false, true);
                buffer.clear();
                juce::MidiBuffer midi;
                if (size > 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (int) (i % 4), (juce::uint8) 100), size / 2);
                plugin.processBlock (buffer, midi);
                ASSERT_TRUE (clean (buffer, size)) << rate << " Hz, block " << size;
                if (size > 0)
                    peak = std::max (peak, buffer.getMagnitude (0, size));
            }
        EXPECT_GT (peak, 0.0f) << rate;
        plugin.releaseResources();
    }
}

// The editor as a host uses it: opened, given time to draw its frames, closed, 200 times over, while the
// audio thread plays notes the whole time.
TEST_P (Hosted, EditorOpensAndClosesWhileAudioRuns)
{
    // JUCE's LV2 host embeds the plug-in's window in a native one of its own, which takes a display (the
    // test runs under Xvfb as hosted-editor.sh) and the atoms of a window manager.
    std::unique_ptr<vktest::WindowManagerAtoms> atoms;
    if (juce::String (GetParam()) == "LV2")
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display";
        atoms = std::make_unique<vktest::WindowManagerAtoms>();
        ASSERT_TRUE (atoms->made()) << "the display cannot be opened";
    }
    auto loaded = load (GetParam(), 48000.0, 512);
    ASSERT_NE (loaded, nullptr);
    auto& plugin = *loaded->instance;
    ASSERT_TRUE (plugin.hasEditor());
    plugin.prepareToPlay (48000.0, 512);

    std::atomic<bool> playing{ true };
    std::atomic<int> blocks{ 0 };
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), 512);
            juce::MidiBuffer midi;
            for (int n = 0; playing.load(); ++n)
            {
                midi.clear();
                if (n % 8 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (n / 8) % 4, (juce::uint8) 100), 0);
                plugin.processBlock (buffer, midi);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    for (int round = 0; round < 200; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << round;
        EXPECT_EQ (editor->getWidth(), 900) << round;
        EXPECT_EQ (editor->getHeight(), 897) << round;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (round == 0 ? 200 : 20);
        editor.reset();
    }
    playing = false;
    audio.join();
    EXPECT_GT (blocks.load(), 50);
    plugin.releaseResources();
}

// A host resizing the editor's window through its format (VST3's onSize, LV2's ui_resize) gets it snapped to
// the nearest of the screen's scales, 600 x 598, 900 x 897 or 1200 x 1196, the plug-in asking for that size
// once the host's own call has returned.
TEST_P (Hosted, AHostsResizeSnapsTheEditorToTheNearestScale)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";       // a window of its own (the test runs under Xvfb as hosted-editor.sh)
    const vktest::WindowManagerAtoms atoms; // which a window on the desktop needs
    ASSERT_TRUE (atoms.made()) << "the display cannot be opened";
    auto loaded = load (GetParam(), 48000.0, 512);
    ASSERT_NE (loaded, nullptr);
    auto& plugin = *loaded->instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto sizeBecomes = [&] (int width, int height)
    {
        for (int i = 0; i < 100 && (editor->getWidth() != width || editor->getHeight() != height); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        return juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight());
    };
    // The display is 1280 x 1024: 3x fits, 4x does not.
    EXPECT_EQ (sizeBecomes (900, 897), "900 x 897");
    const struct
    {
        int width, height;
        const char* snapped;
    } requests[] = { { 1150, 1146, "1200 x 1196" }, { 640, 640, "600 x 598" }, { 950, 930, "900 x 897" } };
    for (const auto& r : requests)
    {
        editor->setSize (r.width, r.height);
        const juce::String snapped (r.snapped);
        EXPECT_EQ (sizeBecomes (snapped.getIntValue(), snapped.fromLastOccurrenceOf (" ", false, false).getIntValue()),
                   snapped)
            << r.width << " x " << r.height;
    }
    editor.reset();
}

// The kits the running instances' files name (the hosted plug-in is the only one running).
juce::StringArray instanceKits()
{
    juce::StringArray kits;
    for (const auto& file :
         testHome.getChildFile ("data/Vortaki/instances").findChildFiles (juce::File::findFiles, false, "*.json"))
        kits.add (juce::JSON::parse (file).getProperty ("kit", {}).toString());
    return kits;
}

// Plays blocks until the instance's file names `name`; the kit comes with a housekeeping pass, five a second.
bool playsKit (juce::AudioPluginInstance& plugin, const juce::String& name, juce::MidiBuffer midi = {})
{
    juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), 512);
    for (int i = 0; i < 500; ++i)
    {
        plugin.processBlock (buffer, midi);
        midi.clear();
        if (instanceKits() == juce::StringArray (name))
            return true;
        juce::Thread::sleep (10);
    }
    return false;
}

// A VST3 host lists the library's kits as programs, through the program parameter and list JUCE's wrapper
// makes of them, and chooses one there. The LV2 description holds no presets, being the same on every
// machine; there a MIDI program change reaches every kit.
TEST_P (Hosted, KitsAreVst3ProgramsAndLv2ProgramChanges)
{
    const auto library = testHome.getChildFile ("data/Vortaki/Kits");
    for (const char* name : { "Alpha", "Bravo" })
    {
        const auto folder = library.getChildFile (juce::String (name).toLowerCase());
        folder.createDirectory();
        folder.getChildFile ("kit.json")
            .replaceWithText (juce::String ("{ \"vortaki\": 1, \"name\": \"") + name
                              + "\", \"pads\": [ { \"name\": \"P\", \"note\": 36, \"layers\": [ { \"source\": "
                                "{ \"type\": \"sine\" } } ] } ] }");
    }
    struct Tidy
    {
        juce::File folder;
        ~Tidy() { folder.deleteRecursively(); }
    } tidy{ library };

    auto loaded = load (GetParam(), 48000.0, 512);
    ASSERT_NE (loaded, nullptr);
    auto& plugin = *loaded->instance;
    plugin.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (playsKit (plugin, "Alpha")) << instanceKits().joinIntoString (", "); // the first library kit

    if (juce::String (GetParam()) == "VST3")
    {
        ASSERT_EQ (plugin.getNumPrograms(), 3);
        EXPECT_EQ (plugin.getProgramName (0), "Hull Breach");
        EXPECT_EQ (plugin.getProgramName (1), "Alpha");
        EXPECT_EQ (plugin.getProgramName (2), "Bravo");
        EXPECT_EQ (plugin.getCurrentProgram(), 1);
        plugin.setCurrentProgram (2);
        EXPECT_TRUE (playsKit (plugin, "Bravo"));
        EXPECT_EQ (plugin.getCurrentProgram(), 2);
        // The 154 parameters are still there under their names, the program parameter beside them.
        const auto own = ownParameters (plugin);
        ASSERT_EQ (own.size(), 155);
        EXPECT_EQ (own[0]->getName (100), "Master");
        EXPECT_EQ (own[153]->getName (100), "Pad 8 output");
        EXPECT_EQ (own[154]->getName (100), "Program");
    }
    else
    {
        EXPECT_EQ (plugin.getNumPrograms(), 0);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (5, 2), 10); // entry 3 of the listing
        EXPECT_TRUE (playsKit (plugin, "Bravo", midi));
        midi.addEvent (juce::MidiMessage::programChange (1, 0), 10);
        EXPECT_TRUE (playsKit (plugin, "Hull Breach", midi));
    }
    plugin.releaseResources();
}

// An instance file names its host where JUCE knows the host, by its program's name. Run under the name of
// JUCE's own AudioPluginHost (the test vortaki_host_named) this program is that host; under its own name,
// one JUCE does not know.
TEST_P (Hosted, TheInstanceFileNamesTheHostWhereJuceKnowsIt)
{
    auto loaded = load (GetParam(), 48000.0, 512);
    ASSERT_NE (loaded, nullptr);
    const bool named =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName().contains ("AudioPluginHost");
    const auto folder = testHome.getChildFile ("data/Vortaki/instances");
    juce::String host;
    for (int i = 0; i < 500 && host.isEmpty(); ++i)
    {
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.json"))
            host = juce::JSON::parse (file).getProperty ("host", {}).toString();
        juce::Thread::sleep (10);
    }
    EXPECT_EQ (host, named ? "JUCE AudioPluginHost" : "Unknown");
}

INSTANTIATE_TEST_SUITE_P (Formats, Hosted, testing::Values ("VST3", "LV2"));

// The version a VST3 host shows beside the plug-in is the project's. (JUCE's LV2 hosting reads none; the
// package test reads the LV2 description's.)
TEST (Vst3Description, CarriesTheProjectVersion)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, VORTAKI_VST3_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->version, VORTAKI_VERSION);
    EXPECT_EQ (found[0]->manufacturerName, "Vortaki");
}

} // namespace

// JUCE's LV2 hosting finds bundles in ~/.lv2 only, so the test gets a home of its own holding the built
// bundle; the library folders point there too, so nothing of the real user is touched.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    testHome = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("vortaki-host-" + juce::Uuid().toString());
    testHome.getChildFile (".lv2").createDirectory();
    juce::File (VORTAKI_LV2_BUNDLE).createSymbolicLink (testHome.getChildFile (".lv2/Vortaki.lv2"), true);
    setenv ("HOME", testHome.getFullPathName().toRawUTF8(), 1);
    setenv ("VORTAKI_LIBRARY", testHome.getChildFile ("data/Vortaki/Kits").getFullPathName().toRawUTF8(), 1);
    setenv ("VORTAKI_FACTORY", testHome.getChildFile ("factory").getFullPathName().toRawUTF8(), 1);
    unsetenv ("VORTAKI_KIT_FILE");

    // Xlib keeps tables for the whole process (its quarks and locale data) that only its own globals point
    // to. A host keeps libX11 loaded to the end; so does this one, or once the last JUCE module that opened
    // it has closed it, LeakSanitizer finds those tables with nothing left pointing at them.
    dlopen ("libX11.so.6", RTLD_NOW | RTLD_NODELETE);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    testHome.deleteRecursively();
    return result;
}
