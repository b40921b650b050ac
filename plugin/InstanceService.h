// One instance among the running ones: its instance file, which tells other programs what it plays, and the
// load requests written to every instance (requests/all.json) or to it alone (requests/<id>.json). The
// housekeeping thread owns it; what a request asks is then the processor's to do.
#pragma once

#include "SafeFile.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

class InstanceService
{
public:
    // `publishes`: whether this instance writes an instance file and takes requests at all.
    explicit InstanceService (bool publishes);
    // Once the instance is made: a shared request written shortly before it started is meant for it, an
    // older one is not.
    void start();

    const juce::String& id() const { return instanceId; } // any thread

    // The shared folders beside the user library, and this instance's file among the instances.
    static juce::File requestsFolder();
    static juce::File instancesFolder();
    juce::File instanceFile() const;

    // A request file's seq (0 for none, or a file that cannot be read), and what it asks to load.
    static int64_t readRequest (const juce::File& file, juce::String& load);
    // Whether the file differs from `stamp` (which then takes the file's); false for a missing file.
    static bool requestChanged (const juce::File& file, vk::FileStamp& stamp);
    // Whether a load request may name this kit folder (a real path).
    static bool isRequestable (const std::string& realFolder);

    // A request to act on, newer than every one before it from the same file.
    struct Request
    {
        juce::String load;
        int64_t seq = 0;
        int64_t judgedAt = 0; // the clock, in the requests' nanoseconds, when it was judged new
    };
    // Housekeeping thread: the shared request and this instance's own, each when its file has changed and
    // holds a request newer than the last one taken from it. One refused is never returned; one whose seq
    // no writer could have taken (beyond any clock, or in another unit) is told on the standard error stream.
    std::optional<Request> takeShared() { return take (requestsFolder().getChildFile ("all.json"), all); }
    std::optional<Request> takeOwn() { return take (requestsFolder().getChildFile (instanceId + ".json"), own); }
    // Housekeeping thread: a request taken was carried out; the instance file tells the newest one.
    void applied (int64_t seq) { appliedSeq = std::max (appliedSeq, seq); }

    // Housekeeping thread: writes the instance file afresh (aside, then renamed over the old one).
    void writeInstanceFile (const juce::String& track, const juce::String& kitName, const juce::String& kitId);
    // Removes the instance file, as the instance ends.
    void removeInstanceFile();

private:
    struct Source
    {
        int64_t lastSeq = 0;
        vk::FileStamp stamp; // the request file as last read
    };
    static std::optional<Request> take (const juce::File& file, Source& source);
    static int64_t initialBroadcastSeq();

    const juce::String instanceId;
    const bool published;
    Source all, own;        // housekeeping thread only, after start
    int64_t appliedSeq = 0; // housekeeping thread only
};
