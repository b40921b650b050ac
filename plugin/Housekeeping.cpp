// The housekeeping thread: frees retired kits, watches kit files, serves load requests and keeps this
// instance's file up to date. Everything slow or file-bound happens here, never on the audio thread.
#include "VortakiProcessor.h"

#include "Instances.h"
#include "JsonText.h"

#include <chrono>
#include <cstdio>

namespace
{

constexpr int kPassMilliseconds = 200;
constexpr int kPassesPerInstanceWrite = 10;
constexpr int64_t kFreshRequestNanoseconds = 15'000'000'000;

int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

juce::File VortakiProcessor::requestsFolder() { return vk::sharedBase().getChildFile ("requests"); }
juce::File VortakiProcessor::instancesFolder() { return vk::sharedBase().getChildFile ("instances"); }
juce::File VortakiProcessor::instanceFile() const { return instancesFolder().getChildFile (instanceId + ".json"); }

int64_t VortakiProcessor::readRequest (const juce::File& file, juce::String& load)
{
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return 0;
    const auto json = vk::parseJson (file.loadFileAsString());
    load = json.getProperty ("load", {}).toString();
    return static_cast<juce::int64> (json.getProperty ("seq", 0));
}

// A request written shortly before this instance started is meant for it; an older one is not.
int64_t VortakiProcessor::initialBroadcastSeq()
{
    juce::String load;
    const auto seq = readRequest (requestsFolder().getChildFile ("all.json"), load);
    return nowNanoseconds() - seq < kFreshRequestNanoseconds ? 0 : seq;
}

bool VortakiProcessor::checkWatched (const juce::File& file, juce::Time& time)
{
    const auto kitFile = file.isDirectory() ? file.getChildFile ("kit.json") : file;
    if (!kitFile.existsAsFile())
        return false;
    const auto modified = kitFile.getLastModificationTime();
    if (modified.toMilliseconds() == time.toMilliseconds())
        return false;

    // A failed load keeps the new time, so a broken file is not retried until it changes again.
    time = modified;
    if (!loadKitFolder (file))
        return false;
    std::fprintf (stderr, "Vortaki: loaded %s\n", file.getFullPathName().toRawUTF8());
    return true;
}

void VortakiProcessor::serveRequest (const juce::File& file, int64_t& lastSeq)
{
    juce::String load;
    const auto seq = readRequest (file, load);
    if (seq == 0 || seq <= lastSeq)
        return;
    lastSeq = seq;

    const auto base = vk::sharedBase();
    const auto folder = juce::File::isAbsolutePath (load) ? juce::File (load) : juce::File();
    if (folder == juce::File() || !folder.isAChildOf (base) || !folder.getChildFile ("kit.json").existsAsFile())
    {
        std::fprintf (stderr, "Vortaki: ignored a load request for %s\n", load.toRawUTF8());
        return;
    }

    requestedFolder = folder.getFullPathName();
    requestedTime = juce::Time();
    if (checkWatched (folder, requestedTime))
    {
        appliedSeq = std::max (appliedSeq, seq);
        countdown = 0;
    }
}

void VortakiProcessor::writeInstanceFile()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", instanceId);
    {
        const juce::ScopedLock lock (trackLock);
        object->setProperty ("track", trackName);
    }
    {
        const juce::ScopedLock lock (kitLock);
        object->setProperty ("kit", info.name);
        object->setProperty ("kit_id", info.id);
    }
    const auto host = juce::PluginHostType().getHostDescription();
    object->setProperty ("host", juce::String (host).isEmpty() ? juce::String ("Unknown") : juce::String (host));
    object->setProperty ("request", (juce::int64) appliedSeq);
    const auto text = vk::toJson (juce::var (object));

    // Written aside and moved into place, so a reader never sees half a file.
    const auto folder = instancesFolder();
    if (!folder.createDirectory())
        return;
    const auto temporary = folder.getChildFile (instanceId + ".tmp");
    if (temporary.replaceWithText (text, false, false, "\n"))
        temporary.moveFileTo (instanceFile());
}

void VortakiProcessor::run()
{
    // Files of instances that ended without removing them would be listed as running for ever.
    if (publishes)
        vk::removeStaleInstanceFiles();

    while (!threadShouldExit())
    {
        delete retiredKit.exchange (nullptr);

        if (watchedFile != juce::File())
            checkWatched (watchedFile, watchedTime);

        if (publishes)
        {
            serveRequest (requestsFolder().getChildFile ("all.json"), lastAllSeq);
            serveRequest (requestsFolder().getChildFile (instanceId + ".json"), lastOwnSeq);
            if (requestedFolder.isNotEmpty())
                checkWatched (juce::File (requestedFolder), requestedTime);

            if (countdown <= 1)
            {
                writeInstanceFile();
                countdown = kPassesPerInstanceWrite;
            }
            else
                --countdown;
        }

        wait (kPassMilliseconds);
    }
}
