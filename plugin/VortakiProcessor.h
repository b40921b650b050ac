// The object a host (or the standalone application) creates: one per instance of the instrument.
// Three threads meet here: the host's audio thread (processBlock), the message thread (editor, most host
// calls) and the housekeeping thread (run). Every shared member says who writes it and who reads it.
#pragma once

#include "Engine.h"
#include "Library.h"
#include "MidiLearn.h"
#include "SafeFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

class VortakiProcessor : public juce::AudioProcessor, private juce::Thread, private juce::AsyncUpdater
{
public:
    // A description of the installed kit, copied for the editor and the instance file.
    struct KitInfo
    {
        juce::String name;
        juce::String description;
        juce::String credits; // who made it, its licence and where it comes from; empty when the kit says none
        juce::String id;
        juce::File folder; // empty when the kit is kept as text
        bool usesSamples = false;
        juce::StringArray padNames; // one per pad in use
        juce::Array<bool> padSweeps;
        juce::Array<bool> padLayered;
        juce::Array<int> padNotes; // each pad's note as the kit gives it
    };

    // A processor that publishes no instance (false: the tool's commands) neither writes an instance file
    // nor takes load requests.
    explicit VortakiProcessor (bool publishesInstance = true);
    // A processor for one render of one kit, which its caller installs: it neither lists the library
    // nor loads a kit of its own (nor a watched kit file), runs no housekeeping thread, so a kit it
    // retires is freed with the processor, and measures no output peak, as it has no screen. Its caller
    // runs every block with denormals flushed (inside a vk::ScopedFlushToZero), which its blocks then
    // leave alone.
    struct Offline
    {
    };
    explicit VortakiProcessor (Offline);
    ~VortakiProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) VK_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& dest) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    void processorLayoutsChanged() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();

    // MIDI beside the host's, for every processor of the program: the standalone application's JACK MIDI
    // input. Called on the audio thread at the start of each block, a source adds the events of the block's
    // numSamples frames to `into` at their offsets, within `room` bytes as juce::MidiBuffer counts them (it
    // has that room already), and must not block. Set by the message thread; read by the audio thread.
    using MidiSource = void (*) (juce::MidiBuffer& into, int numSamples, size_t room) noexcept;
    static void setMidiSource (MidiSource source);

    // A kit folder's files as they are: its kit.json and each file its text names, by path, so that replacing
    // a sample is seen as surely as saving the text.
    struct SourceStamp
    {
        juce::File source; // the folder or kit.json as it was given; none for a kit given as text
        std::vector<std::pair<std::string, vk::FileStamp>> files;
        bool operator== (const SourceStamp&) const = default;
    };
    // Any thread but the audio thread: the files of the kit at folderOrFile, the samples as its text now names
    // them; and the same files of `earlier` again, by the paths it holds.
    static SourceStamp sourceStamp (const juce::File& folderOrFile);
    static SourceStamp restamp (const SourceStamp& earlier);

    // Kit operations: any thread but the audio thread.
    bool install (vk::ParseResult result, const std::string& text, SourceStamp source = {});
    bool loadKit (const std::string& text);
    bool loadKitFolder (const juce::File& folderOrFile);
    bool loadLibraryKit (const vk::LibraryKit& entry);
    static int64_t readRequest (const juce::File& file, juce::String& load);

    // What identifies one version of a request or kit file: a rewrite changes at least one field.
    using FileStamp = vk::FileStamp;
    // Whether the file differs from `stamp` (which then takes the file's); false for a missing file.
    static bool requestChanged (const juce::File& file, FileStamp& stamp);

    // Whether a load request may name this kit folder (a real path).
    static bool isRequestable (const std::string& realFolder);

    KitInfo kitInfo() const;
    // The last kit-load message; empty after a successful install. Any thread but the audio thread.
    juce::String kitStatus() const;
    // The installed kit's folder and its text, taken together: the text is empty for a kit kept by folder.
    // Any thread but the audio thread.
    void kitSource (juce::File& folder, std::string& text) const;
    // Queues a pad hit for the audio thread; dropped when the queue is full. Message thread.
    void triggerPad (int pad, float velocity);

    // Whether MIDI program changes load kits (saved with the state; on unless a song turned it off).
    bool followsProgramChanges() const { return programChangesOn.load(); }
    void setFollowsProgramChanges (bool on) { programChangesOn.store (on); }
    // The last word of a kit chosen by a host program or a program change ("KIT 3/9"), for the screen's
    // status line, and whether it is an error; `count` goes up with each. Any thread but the audio thread.
    juce::String kitNotice (bool& error, int& count) const;
    // The status line of a kit just loaded, naming it: "LOADED DRIFT SYNTH. 8/8 PADS".
    static juce::String loadedNotice (const KitInfo& kit);
    int kitNoticeCount() const { return noticeCount.load(); }

    // The shared folders beside the user library.
    static juce::File requestsFolder();
    static juce::File instancesFolder();
    juce::File instanceFile() const;
    const juce::String& getInstanceId() const { return instanceId; }

    juce::AudioProcessorValueTreeState parameters; // host and editor write; everyone reads
    // The screen's undo history of control and kit changes, kept with the instance so that closing the editor
    // loses none of it: at least 100 steps. Message thread only.
    juce::UndoManager undoManager{ 30000, 100 };

    // The controllers bound to controls and the notes learned for pads; saved with the state (see MidiLearn).
    vk::MidiLearn& midiLearn() { return learning; }
    const vk::MidiLearn& midiLearn() const { return learning; }

    // Published by the audio thread for the screen, which polls them every frame.
    std::atomic<float> hitLevels[vk::kMaxPads]{}; // written: audio thread; read: screen
    std::atomic<float> outputPeak{ 0.0f };        // raised by the audio thread, taken and reset by the screen
    std::atomic<int> voiceCount{ 0 };             // written: audio thread; read: screen, render command
    std::atomic<double> beatPosition{ 0.0 };      // beat at the start of the last block; audio thread to screen

private:
    friend struct ProcessorProbe; // the tests' view of the kit hand-over

    vk::Engine engine;      // audio thread only, after construction
    vk::MidiLearn learning; // made after the parameters; its own threads' rules

    VortakiProcessor (bool publishesInstance, bool offlineRender);
    static BusesProperties makeBuses();
    void run() override;
    bool checkWatched (const juce::File& file, SourceStamp& stamp);
    void followPlayingKit();
    void restoreState (const void* data, int sizeInBytes);
    void writeInstanceFile();
    void serveRequest (const juce::File& file, int64_t& lastSeq, FileStamp& stamp);
    void retryMissingKit();
    void servePrograms();
    void loadListed (const juce::Array<vk::LibraryKit>& listing, int index);
    void noteProgram (const juce::File& folder, const juce::String& id, const std::string& text);
    void handleAsyncUpdate() override;
    static int64_t initialBroadcastSeq();

    // Steps of processBlock.
    struct Hit
    {
        int offset;
        int note;
        float velocity;
        bool allOff;
    };
    static constexpr int kMaxHits = 192;
    static constexpr int kFifoSize = 64;

    void takeNewKit();
    void copyControls();
    void runClock (int numSamples);
    const juce::MidiBuffer& withSourceMidi (const juce::MidiBuffer& midi, int numSamples);
    int collectHits (const juce::MidiBuffer& midi, int numSamples, Hit* hits);
    static void sortByOffset (Hit* hits, int count);
    void renderBetweenHits (float* const* buses, int busCount, const Hit* hits, int hitCount, int numSamples);
    void publish (const juce::AudioBuffer<float>& buffer);
    // Where each output bus's two channels are in a buffer of bufferChannels channels, for the engine: six
    // bits a bus from bus 0 up (the bus's first channel, or 63 for a bus it cannot write to), then four for
    // the count of buses up to the last usable one, then six for bufferChannels (63 for 63 or more).
    uint64_t busLayoutOf (int bufferChannels) const;

    std::atomic<vk::Kit*> pendingKit{ nullptr }; // set, dropped: installs, under kitLock; taken: audio thread
    // Installing threads only, never the audio thread: one install at a time, and a state's restore or a load
    // request's judgement and load, each as one step.
    juce::CriticalSection installLock;
    std::atomic<vk::Kit*> retiredKit{ nullptr }; // set: audio thread; freed: housekeeping thread
    vk::Kit* liveKit = nullptr;                  // audio thread only

    juce::CriticalSection kitLock; // guards kitJson, kitError, info, missingKitPart; never on the audio thread
    std::string kitJson;           // written by install; read by state saving and the editor
    juce::String kitError;         // last kit-load message; empty after a successful install
    KitInfo info;                  // under kitLock
    // The files the kit playing was read from, as they were just before they were read; written by each
    // install (empty for a kit given as text), read by housekeeping, which reloads the kit when they change.
    // Under kitLock.
    SourceStamp playingSource;
    // The KIT and KITREF of a restored state whose kit is not on this computer, saved as they came while
    // another kit plays; null from the next install on. Under kitLock.
    std::unique_ptr<juce::XmlElement> missingKitPart;
    // That kit's folder, and its kit.json's stamp when last tried; under installLock (the restore, housekeeping).
    juce::File missingFolder;
    SourceStamp missingStamp;

    // Housekeeping thread only, after construction.
    juce::File watchedFile;
    SourceStamp watchedStamp; // the watched kit's files as last loaded, or tried
    juce::String requestedFolder;
    SourceStamp requestedStamp; // the requested kit's files as last loaded, or tried
    SourceStamp failedStamp;    // the playing kit's files when a reload of them last failed
    const juce::String instanceId;
    int64_t lastAllSeq = 0;
    int64_t lastOwnSeq = 0;
    int64_t appliedSeq = 0;
    FileStamp allStamp, ownStamp; // the request files as last read
    int countdown = 0;

    // The host's programs: the library listing as it stood when this instance was made, since a VST3 host
    // reads the count once, then. Empty in JUCE's LV2 description generator, whose presets would otherwise
    // name the build machine's kits. Written by the constructor only.
    juce::Array<vk::LibraryKit> programs;
    bool describingLv2 = false;              // made by that generator; constructor only
    std::atomic<int> currentProgram{ 0 };    // written: installs; read: the host, on any thread
    std::atomic<int> requestedProgram{ -1 }; // written: setCurrentProgram, any thread; taken: housekeeping
    // A MIDI program change, as a listing index (bank * 128 + program); written: audio thread; taken: housekeeping.
    std::atomic<int> programChange{ -1 };
    int bankSelect[2]{};                        // bank select MSB and LSB as last sent; audio thread only
    std::atomic<bool> programChangesOn{ true }; // written: state restore, the option's setter; read: housekeeping
    juce::String notice;                        // under kitLock
    bool noticeIsError = false;                 // under kitLock
    std::atomic<int> noticeCount{ 0 };          // raised under kitLock with each notice; read: the screen

    juce::CriticalSection trackLock; // guards trackName
    juce::String trackName;          // written by the host's updateTrackProperties; read by housekeeping

    // When the host last restored a state, in the requests' nanoseconds; written: host's thread; read: housekeeping.
    std::atomic<int64_t> restoredAt{ 0 };

    juce::AbstractFifo triggerFifo{ kFifoSize }; // written: message thread; read: audio thread
    int triggerPads[kFifoSize]{};
    float triggerVelocities[kFifoSize]{};

    // A block's MIDI with the source's merged in, its room reserved at construction; audio thread only.
    static constexpr size_t kBlockMidiBytes = 16384;
    juce::MidiBuffer blockMidi;

    double sampleRate = 48000.0; // written by prepareToPlay, read by the audio thread

    // busLayoutOf the output channels, worked out when the layout may have changed rather than read through
    // JUCE's bus objects in every block. Written by prepareToPlay and processorLayoutsChanged, read by the
    // audio thread, which works the layout out itself for a buffer of another width.
    std::atomic<uint64_t> busLayout{ 0 };

    // Raw parameter values, cached so the audio thread never looks a parameter up by name.
    std::atomic<float>* padParams[vk::kMaxPads][vk::kNumControls]{};
    std::atomic<float>* lfoParams[vk::kMaxPads][2][vk::kNumLfoFields]{};

    double beatClock = 0.0; // audio thread only
    // The block length, rate and tempo the clock's step was last worked out for, and that step in beats;
    // audio thread only.
    struct ClockStep
    {
        int samples = -1;
        double rate = 0.0, bpm = 0.0, beats = 0.0;
    } clockStepOf;
    // The master level the gain was last worked out for (NaN: none yet), and that gain; audio thread only.
    float masterLevel = std::numeric_limits<float>::quiet_NaN();
    float masterGain = 0.0f;

    // Raised by every change of a value copyControls copies, on whichever thread makes it, once the new
    // value is stored; taken by the audio thread, which copies the controls into the engine only then.
    struct ControlWatch : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float) override { changed.store (true); }
        std::atomic<bool> changed{ true }; // written: parameter changes, audio thread; read: audio thread
    };
    ControlWatch controlWatch;
    std::atomic<float>* outputParams[vk::kMaxPads]{};
    std::atomic<float>* masterParam = nullptr;
    std::atomic<float>* kitAlienParam = nullptr;

    const bool publishes; // whether this instance writes an instance file and serves load requests
    const bool offline;   // made for one render (VortakiProcessor (Offline)): outputPeak stays 0

    static_assert (std::atomic<vk::Kit*>::is_always_lock_free);
    static_assert (std::atomic<float>::is_always_lock_free);
    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<int>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VortakiProcessor)
};
