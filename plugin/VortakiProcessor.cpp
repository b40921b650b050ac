#include "VortakiProcessor.h"

#include "CpuFeatures.h"
#include "Parameters.h"
#include "Printable.h"
#include "Standalone.h"
#include "VortakiEditor.h"

#include "BinaryData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

juce::AudioProcessor::BusesProperties VortakiProcessor::makeBuses()
{
    const auto names = vk::outputNames();
    auto buses = BusesProperties().withOutput (names[0], juce::AudioChannelSet::stereo(), true);
    for (int i = 1; i < names.size(); ++i)
        buses = buses.withOutput (names[i], juce::AudioChannelSet::stereo(), false);
    return buses;
}

namespace
{

// Some layer of the pad glides in pitch (what the screen draws as a sweep).
bool padSweeps (const vk::Pad& pad)
{
    for (int l = 0; l < pad.layerCount; ++l)
    {
        const auto& layer = pad.layers[l];
        if (!vk::readsFiles (layer.source) && layer.pitchEnd > 0.0f
            && std::abs (layer.pitchStart - layer.pitchEnd) > 0.001f)
            return true;
    }
    return false;
}

// A host can hand a parameter NaN or an infinity; the engine only ever sees a finite value.
float finiteOr (float value, float fallback) { return std::isfinite (value) ? value : fallback; }

juce::String envValue (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); }

// A parameter the engine reads. Every one of them is in the layout by construction; one missing is a fault
// of the build, stopped here at construction rather than at the first block's read through a null pointer.
std::atomic<float>* rawParameter (juce::AudioProcessorValueTreeState& parameters, const juce::String& id)
{
    auto* raw = parameters.getRawParameterValue (id);
    if (raw == nullptr)
    {
        std::fprintf (stderr, "Vortaki: the parameter layout has no %s\n", id.toRawUTF8());
        std::abort();
    }
    return raw;
}

// JUCE's LV2 description generator, which makes one instance when the plug-in is built to write its .ttl files.
bool isLv2DescriptionGenerator (juce::AudioProcessor::WrapperType type)
{
    return type == juce::AudioProcessor::wrapperType_LV2
           && juce::File (juce::PluginHostType::getHostPath()).getFileName().startsWith ("juce_lv2_helper");
}

// The parameters copyControls copies into the engine.
juce::StringArray copiedIds()
{
    juce::StringArray ids ("alien");
    for (int p = 0; p < vk::kMaxPads; ++p)
    {
        for (int c = 0; c < vk::kNumControls; ++c)
            ids.add (vk::controlId (p, c));
        for (int m = 0; m < 2; ++m)
            for (int f = 0; f < vk::kNumLfoFields; ++f)
                ids.add (vk::lfoId (p, m, f));
        ids.add (vk::outputId (p));
    }
    return ids;
}

// The master gain, the same products whatever the vectors' width: JUCE's own multiply works four samples at
// a time, and this one step of every block is worth the eight of AVX2 where the machine has them.
void scale (float* samples, int count, float gain)
{
    for (int n = 0; n < count; ++n)
        samples[n] *= gain;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__ ((target ("avx2"))) void scaleAvx2 (float* samples, int count, float gain)
{
    for (int n = 0; n < count; ++n)
        samples[n] *= gain;
}

// Decided once, before any block.
const auto scaleBy = vk::cpuHasAvx2() ? scaleAvx2 : scale;
#else
const auto scaleBy = scale;
#endif

// What juce::AudioBuffer::applyGain does (nothing at a gain of exactly 1, silence at 0), in scaleBy.
void applyGain (juce::AudioBuffer<float>& buffer, float gain)
{
    if (buffer.hasBeenCleared() || gain == 1.0f)
        return;
    if (gain == 0.0f)
    {
        buffer.applyGain (gain);
        return;
    }
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        scaleBy (buffer.getWritePointer (c), buffer.getNumSamples(), gain);
}

// The source set by setMidiSource.
std::atomic<VortakiProcessor::MidiSource> midiSource{ nullptr };
static_assert (std::atomic<VortakiProcessor::MidiSource>::is_always_lock_free);

} // namespace

VortakiProcessor::VortakiProcessor (bool publishesInstance)
    : VortakiProcessor (publishesInstance, false)
{
}

VortakiProcessor::VortakiProcessor (Offline)
    : VortakiProcessor (false, true)
{
}

VortakiProcessor::VortakiProcessor (bool publishesInstance, bool offlineRender)
    : juce::AudioProcessor (makeBuses())
    , juce::Thread ("Vortaki housekeeping")
    , parameters (*this, nullptr, "PARAMS", makeLayout())
    , learning (*this)
    , instanceId (juce::Uuid().toString())
    , publishes (publishesInstance)
    , offline (offlineRender)
{
    blockMidi.ensureSize (kBlockMidiBytes);
    for (int p = 0; p < vk::kMaxPads; ++p)
    {
        for (int c = 0; c < vk::kNumControls; ++c)
            padParams[p][c] = rawParameter (parameters, vk::controlId (p, c));
        for (int m = 0; m < 2; ++m)
            for (int f = 0; f < vk::kNumLfoFields; ++f)
                lfoParams[p][m][f] = rawParameter (parameters, vk::lfoId (p, m, f));
        outputParams[p] = rawParameter (parameters, vk::outputId (p));
    }
    engine.denormalsFlushed = true; // processBlock holds the mode around every render call
    masterParam = rawParameter (parameters, "master");
    kitAlienParam = rawParameter (parameters, "alien");
    for (const auto& id : copiedIds())
        parameters.addParameterListener (id, &controlWatch);

    // Written once, by the first instance, before anything lists kits; later instances only read it.
    if (vk::builtIns().isEmpty())
        vk::builtIns().add (juce::String::fromUTF8 (BinaryData::hullbreach_json, BinaryData::hullbreach_jsonSize));
    if (offline)
        return;

    // What the generator writes goes into every copy of the bundle: no program of this machine's library.
    // The listing afresh, since a VST3 host reads the programs once, now; the scan reads only the kit.json
    // files changed since the last one of the process, so a large library listed before costs little.
    describingLv2 = isLv2DescriptionGenerator (wrapperType);
    const auto listing = vk::listKits();
    if (!describingLv2)
        programs = listing;

    bool loaded = false;
    for (const auto& entry : listing)
        if (entry.builtIn < 0 && loadLibraryKit (entry))
        {
            loaded = true;
            break;
        }
    if (!loaded)
        loadKit (vk::builtIns().isEmpty() ? std::string() : vk::builtIns()[0].toStdString());

    const auto kitFile = envValue ("VORTAKI_KIT_FILE");
    if (kitFile.isNotEmpty())
    {
        watchedFile = juce::File::getCurrentWorkingDirectory().getChildFile (kitFile);
        const auto named = watchedFile.isDirectory() ? watchedFile.getChildFile ("kit.json") : watchedFile;
        if (!named.existsAsFile())
        {
            // A mistyped name would otherwise leave another kit playing without a word.
            const auto why = "VORTAKI_KIT_FILE names no kit: " + watchedFile.getFullPathName();
            std::fprintf (stderr, "Vortaki: kit not loaded:\n  %s\n", vk::printable (why.toStdString()).c_str());
            const juce::ScopedLock lock (kitLock);
            kitError = "Vortaki: kit not loaded:\n  " + why;
        }
        checkWatched (watchedFile, watchedStamp);
    }

    // Ended by SIGTERM, the application would leave its instance file behind.
    if (wrapperType == wrapperType_Standalone)
        vk::quitOnTerminationSignal();

    if (publishes)
        lastAllSeq = initialBroadcastSeq();

    startThread (juce::Thread::Priority::low);
}

VortakiProcessor::~VortakiProcessor()
{
    stopThread (2000);
    cancelPendingUpdate();
    for (const auto& id : copiedIds())
        parameters.removeParameterListener (id, &controlWatch);
    if (publishes)
        instanceFile().deleteFile();

    delete pendingKit.exchange (nullptr);
    delete retiredKit.exchange (nullptr);
    engine.setKit (nullptr);
    delete liveKit;
    liveKit = nullptr;
}

//==============================================================================
const juce::String VortakiProcessor::getName() const { return "Vortaki"; }

void VortakiProcessor::prepareToPlay (double rate, int)
{
    sampleRate = rate;
    engine.prepare (rate);
    processorLayoutsChanged();
}

void VortakiProcessor::releaseResources() {}
double VortakiProcessor::getTailLengthSeconds() const { return 2.0; }
bool VortakiProcessor::acceptsMidi() const { return true; }
bool VortakiProcessor::producesMidi() const { return false; }
bool VortakiProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* VortakiProcessor::createEditor() { return new VortakiEditor (*this); }
bool VortakiProcessor::hasEditor() const { return true; }
// A host's programs are the kits of the library listing. Some hosts ask and choose on the audio thread: these
// answer from atomics and values fixed at construction, and the kit is loaded by the housekeeping thread.
int VortakiProcessor::getNumPrograms() { return describingLv2 ? 0 : std::max (1, programs.size()); }
int VortakiProcessor::getCurrentProgram() { return currentProgram.load(); }

void VortakiProcessor::setCurrentProgram (int index)
{
    if (!juce::isPositiveAndBelow (index, programs.size()))
        return;
    currentProgram.store (index);
    requestedProgram.store (index);
}

const juce::String VortakiProcessor::getProgramName (int index)
{
    return juce::isPositiveAndBelow (index, programs.size()) ? programs.getReference (index).name : juce::String();
}
void VortakiProcessor::changeProgramName (int, const juce::String&) {}

void VortakiProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const juce::ScopedLock lock (trackLock);
    trackName = properties.name;
}

bool VortakiProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (!layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    if (layout.outputBuses.getReference (0) != juce::AudioChannelSet::stereo())
        return false;
    for (int i = 1; i < layout.outputBuses.size(); ++i)
    {
        const auto& set = layout.outputBuses.getReference (i);
        if (!set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

//==============================================================================
bool VortakiProcessor::install (vk::ParseResult result, const std::string& text, SourceStamp source)
{
    if (!result.ok)
    {
        juce::String msg = "Vortaki: kit not loaded:";
        std::string logged = msg.toStdString();
        for (const auto& e : result.errors)
        {
            msg << "\n  " << juce::String::fromUTF8 (e.c_str());
            logged += "\n  " + vk::printable (e); // what a kit file says reaches a terminal only escaped
        }
        std::fprintf (stderr, "%s\n", logged.c_str());
        const juce::ScopedLock lock (kitLock);
        kitError = msg;
        return false;
    }

    // The description is built, and the kit moved to the heap, before the kit lock is taken.
    const auto& parsed = result.kit;
    KitInfo described;
    described.name = juce::String::fromUTF8 (parsed.name.c_str());
    described.description = juce::String::fromUTF8 (parsed.description.c_str());
    described.id = juce::String::fromUTF8 (parsed.id.c_str());
    juce::StringArray credits;
    if (!parsed.author.empty())
        credits.add ("BY " + juce::String::fromUTF8 (parsed.author.c_str()));
    for (const auto* credit : { &parsed.license, &parsed.url })
        if (!credit->empty())
            credits.add (juce::String::fromUTF8 (credit->c_str()));
    described.credits = credits.joinIntoString (", ");
    described.folder =
        parsed.folder.empty()
            ? juce::File()
            : juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (parsed.folder.c_str()));
    described.usesSamples = !parsed.samples.empty();
    for (int k = 0; k < parsed.padCount; ++k)
    {
        described.padNames.add (juce::String::fromUTF8 (parsed.pads[k].name.c_str()));
        described.padSweeps.add (padSweeps (parsed.pads[k]));
        described.padLayered.add (parsed.pads[k].layerCount >= 2);
        described.padNotes.add (parsed.pads[k].note);
    }

    // One install at a time, and a kit installed earlier that the audio thread never took is freed before
    // the next one is built: the processor holds at most three kits (the one playing, the retired one
    // waiting to be freed and one waiting to go live). The free is outside the kit lock, so readers of the
    // description never wait for it.
    const juce::ScopedLock oneAtATime (installLock);
    vk::Kit* dropped = nullptr;
    std::unique_ptr<juce::XmlElement> missingEnded; // freed after the kit lock, like the dropped kit
    {
        const juce::ScopedLock lock (kitLock);
        dropped = pendingKit.exchange (nullptr);
    }
    delete dropped;
    auto* kit = new vk::Kit (std::move (result.kit));
    const auto folder = described.folder;
    const auto id = described.id;

    // Description, saved text and the pending kit change in one step, so two installs that interleave
    // (a state restore and a watched-file reload) never leave the text describing another kit than the
    // one that plays. The audio thread only exchanges pendingKit and never takes this lock.
    {
        const juce::ScopedLock lock (kitLock);
        kitJson = text;
        kitError = {};
        playingSource = std::move (source);
        missingEnded = std::move (missingKitPart); // a kit installed is the song's kit from now on
        info = std::move (described);
        pendingKit.store (kit); // empty: only installs fill it, one at a time
    }
    noteProgram (folder, id, text);
    return true;
}

bool VortakiProcessor::loadKit (const std::string& text) { return install (vk::parseKit (text), text); }

bool VortakiProcessor::loadKitFolder (const juce::File& folderOrFile)
{
    // Stamped before it is read: a save while it loads is then seen as a change afterwards.
    auto source = sourceStamp (folderOrFile);
    std::string text; // the very text that was parsed, never a second read of a file that may have changed
    auto result = vk::loadKitFolder (folderOrFile.getFullPathName().toStdString(), &text);
    if (result.ok && result.kit.samples.empty())
    {
        // A kit without samples is kept, and saved, as its text alone.
        result.kit.folder.clear();
        return install (std::move (result), text, std::move (source));
    }
    return install (std::move (result), {}, std::move (source));
}

bool VortakiProcessor::loadLibraryKit (const vk::LibraryKit& entry)
{
    if (entry.builtIn < 0)
        return loadKitFolder (entry.folder);
    const auto& texts = vk::builtIns();
    return loadKit (juce::isPositiveAndBelow (entry.builtIn, texts.size()) ? texts[entry.builtIn].toStdString()
                                                                           : std::string());
}

// The host's current program follows the kit that plays, whoever chose it; a kit outside the programs leaves it.
void VortakiProcessor::noteProgram (const juce::File& folder, const juce::String& id, const std::string& text)
{
    if (programs.isEmpty())
        return;
    const int index = vk::indexOfKit (programs, folder, id, text);
    if (index >= 0 && currentProgram.exchange (index) != index)
        triggerAsyncUpdate();
}

void VortakiProcessor::handleAsyncUpdate() { updateHostDisplay (ChangeDetails().withProgramChanged (true)); }

juce::String VortakiProcessor::kitNotice (bool& error, int& count) const
{
    const juce::ScopedLock lock (kitLock);
    error = noticeIsError;
    count = noticeCount.load();
    return notice;
}

juce::String VortakiProcessor::loadedNotice (const KitInfo& kit)
{
    return "LOADED " + kit.name.toUpperCase() + ". " + juce::String (kit.padNames.size()) + "/8 PADS";
}

VortakiProcessor::KitInfo VortakiProcessor::kitInfo() const
{
    const juce::ScopedLock lock (kitLock);
    return info;
}

juce::String VortakiProcessor::kitStatus() const
{
    const juce::ScopedLock lock (kitLock);
    return kitError;
}

void VortakiProcessor::kitSource (juce::File& folder, std::string& text) const
{
    const juce::ScopedLock lock (kitLock);
    folder = info.folder;
    text = kitJson;
}

void VortakiProcessor::triggerPad (int pad, float velocity)
{
    const auto scope = triggerFifo.write (1);
    if (scope.blockSize1 > 0)
    {
        triggerPads[scope.startIndex1] = pad;
        triggerVelocities[scope.startIndex1] = velocity;
    }
}

//==============================================================================
void VortakiProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) VK_NONBLOCKING
{
#if defined(__SSE__) || defined(__x86_64__)
    // The same mode as JUCE's guard, the register left alone when it is set already, and not even read for a
    // render, whose caller holds the mode for all its blocks.
    const vk::ScopedFlushToZero noDenormals (offline);
#else
    const juce::ScopedNoDenormals noDenormals;
#endif
    const int numSamples = buffer.getNumSamples();
    buffer.clear();

    takeNewKit();
    // Looked at before it is taken: a locked exchange in every block costs more than the rest of an empty one.
    if (controlWatch.changed.load() && controlWatch.changed.exchange (false))
        copyControls();
    runClock (numSamples);

    Hit hits[kMaxHits];
    const int hitCount = collectHits (withSourceMidi (midi, numSamples), numSamples, hits);
    sortByOffset (hits, hitCount);

    uint64_t layout = busLayout.load (std::memory_order_relaxed);
    if ((int) (layout >> 58) != buffer.getNumChannels())
        layout = busLayoutOf (buffer.getNumChannels());
    float* busChannels[2 * vk::Engine::kMaxBuses]; // the first 2 busCount written below, the rest never read
    const int busCount = (int) (layout >> 54) & 15;
    for (int i = 0; i < busCount; ++i)
    {
        const int c = (int) (layout >> (6 * i)) & 63;
        busChannels[2 * i] = c != 63 ? buffer.getWritePointer (c) : nullptr;
        busChannels[2 * i + 1] = c != 63 ? buffer.getWritePointer (c + 1) : nullptr;
    }

    renderBetweenHits (busChannels, busCount, hits, hitCount, numSamples);

    // A master level that is not a number plays nothing rather than a guessed level. The gain is worked out
    // again only when the level moves.
    const float master = finiteOr (masterParam->load (std::memory_order_relaxed), -100.0f);
    if (!(master == masterLevel))
    {
        masterLevel = master;
        masterGain = master > -100.0f ? std::pow (10.0f, master * 0.05f) : 0.0f;
    }
    applyGain (buffer, masterGain);

    publish (buffer);
}

uint64_t VortakiProcessor::busLayoutOf (int bufferChannels) const
{
    // The engine is handed the buses up to the last one it can write to: the ones after it would only be
    // looked at in every span of the block (a voice sent to one of them plays on bus 0 either way).
    const int buses = std::min (getBusCount (false), vk::Engine::kMaxBuses);
    uint64_t layout = ~uint64_t{ 0 } >> 10; // every bus without channels
    int busCount = 0;
    for (int i = 0, c = 0; i < buses; ++i)
    {
        const auto* bus = getBus (false, i);
        const int channels = bus != nullptr ? bus->getNumberOfChannels() : 0;
        if (channels == 2 && c + 1 < std::min (bufferChannels, 63))
        {
            layout &= ~(uint64_t{ 63 } << (6 * i));
            layout |= (uint64_t) c << (6 * i);
            busCount = i + 1;
        }
        c += channels;
    }
    return layout | (uint64_t) busCount << 54 | (uint64_t) std::min (bufferChannels, 63) << 58;
}

void VortakiProcessor::processorLayoutsChanged()
{
    busLayout.store (busLayoutOf (getTotalNumOutputChannels()), std::memory_order_relaxed);
}

void VortakiProcessor::takeNewKit()
{
    // While a retired kit still waits to be freed, a new kit stays pending.
    if (retiredKit.load() != nullptr)
        return;
    if (pendingKit.load() == nullptr)
        return;
    if (auto* kit = pendingKit.exchange (nullptr))
    {
        retiredKit.exchange (liveKit);
        liveKit = kit;
        engine.setKit (kit);
    }
}

void VortakiProcessor::copyControls()
{
    const auto read = [] (const std::atomic<float>* raw, float fallback)
    { return finiteOr (raw->load (std::memory_order_relaxed), fallback); };
    engine.kitAlien = read (kitAlienParam, 0.0f);
    for (int p = 0; p < vk::kMaxPads; ++p)
    {
        engine.outputs[p] = (int) std::clamp (read (outputParams[p], 0.0f), 0.0f, (float) (vk::Engine::kMaxBuses - 1));
        for (int c = 0; c < vk::kNumControls; ++c)
            engine.controls[p][c] = read (padParams[p][c], vk::kControls[c].defaultValue);
        for (int m = 0; m < 2; ++m)
        {
            auto& lfo = engine.lfos[p][m];
            lfo.target = juce::roundToInt (read (lfoParams[p][m][0], 0.0f));
            lfo.rate = juce::roundToInt (read (lfoParams[p][m][1], 0.0f));
            lfo.shape = juce::roundToInt (read (lfoParams[p][m][2], 0.0f));
            lfo.depth = read (lfoParams[p][m][3], 0.0f);
        }
    }
}

void VortakiProcessor::runClock (int numSamples)
{
    double bpm = 94.0;
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto hostBpm = position->getBpm())
            {
                bpm = *hostBpm;
                if (position->getIsPlaying())
                    if (const auto ppq = position->getPpqPosition())
                        beatClock = *ppq;
            }

    engine.beat = beatClock;
    engine.tempo = bpm > 1.0 ? bpm : 120.0;
    beatPosition.store (beatClock, std::memory_order_relaxed);
    // Divisions in a chain, worked out again only when the length, the rate or the tempo moves.
    if (!(numSamples == clockStepOf.samples && sampleRate == clockStepOf.rate && bpm == clockStepOf.bpm))
        clockStepOf = { numSamples, sampleRate, bpm, numSamples / sampleRate * bpm / 60.0 };
    beatClock += clockStepOf.beats;
}

void VortakiProcessor::setMidiSource (MidiSource source) { midiSource.store (source); }

// The host's buffer as it is when the source adds nothing; otherwise a copy with the source's events, in the
// room reserved for it, the host's events last (an event of the host's past that room is left out).
const juce::MidiBuffer& VortakiProcessor::withSourceMidi (const juce::MidiBuffer& midi, int numSamples)
{
    const auto source = midiSource.load();
    if (source == nullptr)
        return midi;
    blockMidi.clear();
    source (blockMidi, numSamples, kBlockMidiBytes);
    if (blockMidi.isEmpty())
        return midi;
    auto used = (size_t) blockMidi.data.size();
    for (const auto metadata : midi)
    {
        const auto cost = sizeof (juce::int32) + sizeof (juce::uint16) + (size_t) metadata.numBytes;
        if (used + cost > kBlockMidiBytes)
            break;
        blockMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
        used += cost;
    }
    return blockMidi;
}

int VortakiProcessor::collectHits (const juce::MidiBuffer& midi, int numSamples, Hit* hits)
{
    // A zero-sample block has no last sample: its hits all land at offset 0.
    const int lastOffset = std::max (numSamples - 1, 0);
    int count = 0;
    for (const auto metadata : midi)
    {
        if (count >= kMaxHits)
            break;
        const auto* data = metadata.data;
        if (metadata.numBytes < 2)
            continue;
        const int status = data[0] & 0xf0;
        if (status == 0xc0)
        {
            // Loaded by the housekeeping thread; the last change of a block wins.
            const int bank = ((bankSelect[0] & 0x7f) << 7) | (bankSelect[1] & 0x7f);
            programChange.store (bank * 128 + (data[1] & 0x7f), std::memory_order_relaxed);
            continue;
        }
        if (metadata.numBytes < 3)
            continue;
        const int offset = metadata.samplePosition < 0 ? 0 : std::min (metadata.samplePosition, lastOffset);
        if (status == 0x90 && data[2] != 0)
            hits[count++] = { offset, learning.playedNote (data[1], engine.kit), data[2] / 127.0f, false };
        else if (status == 0xb0)
        {
            if (data[1] == 123 || data[1] == 120)
                hits[count++] = { offset, -1, 0.0f, true };
            else if (data[1] == 0 || data[1] == 32)
                bankSelect[data[1] == 32] = data[2];
            else
                learning.controller (data[0] & 0x0f, data[1], data[2]);
        }
    }

    // Most blocks bring no screen hit: the read, whose end stores the queue's new start with a locked
    // exchange, is left out then.
    const int ready = triggerFifo.getNumReady();
    if (ready == 0)
        return count;
    const auto scope = triggerFifo.read (ready);
    const auto take = [&] (int start, int size)
    {
        for (int i = start; i < start + size && count < kMaxHits; ++i)
        {
            const int pad = triggerPads[i];
            int note = -1;
            if (engine.kit != nullptr && pad >= 0 && pad < engine.kit->padCount)
                note = engine.kit->pads[pad].note;
            hits[count++] = { 0, note, triggerVelocities[i], false };
        }
    };
    take (scope.startIndex1, scope.blockSize1);
    take (scope.startIndex2, scope.blockSize2);
    return count;
}

// Same-offset hits keep their order (a note-on after an all-notes-off must survive it). An insertion sort:
// stable, in place and allocation-free, and nearly linear on hits that arrive mostly in order.
void VortakiProcessor::sortByOffset (Hit* hits, int count)
{
    for (int i = 1; i < count; ++i)
    {
        const Hit hit = hits[i];
        int j = i;
        for (; j > 0 && hits[j - 1].offset > hit.offset; --j)
            hits[j] = hits[j - 1];
        hits[j] = hit;
    }
}

void VortakiProcessor::renderBetweenHits (float* const* buses, int busCount, const Hit* hits, int hitCount,
                                          int numSamples)
{
    float* channels[2 * vk::Engine::kMaxBuses]; // the first 2 busCount set for each range, the rest never read
    const auto renderRange = [&] (int from, int to)
    {
        for (int i = 0; i < 2 * busCount; ++i)
            channels[i] = buses[i] != nullptr ? buses[i] + from : nullptr;
        engine.render (channels, busCount, to - from);
    };

    int pos = 0;
    for (int h = 0; h < hitCount; ++h)
    {
        const auto& hit = hits[h];
        if (hit.offset > pos)
        {
            renderRange (pos, hit.offset);
            pos = hit.offset;
        }
        if (hit.allOff)
            engine.allOff();
        else if (hit.note >= 0)
            engine.noteOn (hit.note, hit.velocity);
    }
    if (pos < numSamples)
        renderRange (pos, numSamples);
}

void VortakiProcessor::publish (const juce::AudioBuffer<float>& buffer)
{
    // Lone values for the screen, which needs no order between them: plain stores, not locked exchanges.
    for (int p = 0; p < vk::kMaxPads; ++p)
        hitLevels[p].store (engine.padLevels[p], std::memory_order_relaxed);

    if (!offline)
    {
        const float peak = buffer.hasBeenCleared() ? 0.0f : buffer.getMagnitude (0, buffer.getNumSamples());
        float seen = outputPeak.load();
        while (peak > seen && !outputPeak.compare_exchange_weak (seen, peak))
        {
        }
    }
    voiceCount.store (engine.activeVoices(), std::memory_order_relaxed);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new VortakiProcessor(); }
