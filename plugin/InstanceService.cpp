#include "InstanceService.h"

#include "Instances.h"
#include "JsonText.h"
#include "Library.h"
#include "SafeJson.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdio>

namespace
{

constexpr int64_t kFreshRequestNanoseconds = 15'000'000'000;
// How far ahead of this instance's clock a fresh request may be stamped: the clocks of writer and reader differ.
constexpr int64_t kRequestClockSkewNanoseconds = 1'000'000'000;
// A sequence number further ahead of the clock than this is not a time any writer could have taken.
constexpr int64_t kMaxSeqAheadNanoseconds = 86'400'000'000'000;
// Nanoseconds since 1970 have been past this since 2001; a smaller seq was written in another unit.
constexpr int64_t kMinNanosecondSeq = 1'000'000'000'000'000'000;

int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

InstanceService::InstanceService (bool publishes)
    : instanceId (juce::Uuid().toString())
    , published (publishes)
{
}

void InstanceService::start()
{
    if (published)
        all.lastSeq = initialBroadcastSeq();
}

juce::File InstanceService::requestsFolder() { return vk::sharedBase().getChildFile ("requests"); }
juce::File InstanceService::instancesFolder() { return vk::sharedBase().getChildFile ("instances"); }
juce::File InstanceService::instanceFile() const { return instancesFolder().getChildFile (instanceId + ".json"); }

int64_t InstanceService::readRequest (const juce::File& file, juce::String& load)
{
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return 0;
    // A request is a few short properties: anything larger, deeper or not a regular file is refused.
    const auto json = vk::readJsonFile (file, vk::kMaxRequestBytes);
    load = json.getProperty ("load", {}).toString();
    // A seq beyond the 64-bit range (1e30) counts as malformed.
    return vk::toInt64 (json.getProperty ("seq", 0));
}

bool InstanceService::requestChanged (const juce::File& file, vk::FileStamp& stamp)
{
    const auto now = vk::fileStamp (file.getFullPathName().toStdString());
    // File times tick coarsely: a file rewritten within the same tick looks unchanged, so one written
    // in the last second is read again whatever its stamp says.
    const auto age = nowNanoseconds() - now.modified;
    const bool recent = age > -1'000'000'000 && age < 1'000'000'000;
    const bool changed = now != stamp || recent;
    stamp = now;
    return changed && now.size >= 0;
}

// A request written shortly before this instance started is meant for it; an older one is not, nor one stamped
// further ahead of the clock than a writer's clock may be: it would look fresh to every start for as long.
int64_t InstanceService::initialBroadcastSeq()
{
    juce::String load;
    const auto seq = readRequest (requestsFolder().getChildFile ("all.json"), load);
    const auto now = nowNanoseconds();
    if (seq < 0 || seq > now + kMaxSeqAheadNanoseconds)
        return 0; // never applied anyway, and must not hold back the requests after it (nor overflow below)
    const auto age = now - seq;
    return age < kFreshRequestNanoseconds && age >= -kRequestClockSkewNanoseconds ? 0 : seq;
}

std::optional<InstanceService::Request> InstanceService::take (const juce::File& file, Source& source)
{
    // A request file is read again only when it has changed, so a large or broken one costs one look.
    if (!requestChanged (file, source.stamp))
        return {};

    juce::String load;
    const auto seq = readRequest (file, load);
    if (seq == 0)
        return {};

    // A seq far in the future would hold back every later request: it is refused and not remembered.
    const auto now = nowNanoseconds();
    if (seq < 0 || seq > now + kMaxSeqAheadNanoseconds)
    {
        std::fprintf (stderr, "Vortaki: ignored a load request for %s\n", load.toRawUTF8());
        return {};
    }
    // After the clock has stepped back past the last request, newer requests carry smaller numbers.
    const bool clockWentBack = source.lastSeq > now;
    if (seq == source.lastSeq || (seq < source.lastSeq && !clockWentBack))
    {
        // A seq written in seconds or milliseconds is always behind; its writer is told, as for a refused path.
        if (seq < kMinNanosecondSeq)
            std::fprintf (stderr, "Vortaki: ignored a load request for %s\n", load.toRawUTF8());
        return {};
    }
    source.lastSeq = seq;
    return Request{ load, seq, now };
}

bool InstanceService::isRequestable (const std::string& realFolder)
{
    // Decided on real paths: a link inside the base may point anywhere. The folders other programs
    // write into hold requests and instance files, never kits.
    const auto realBase = vk::realPath (vk::sharedBase().getFullPathName().toStdString());
    if (realBase.empty() || !vk::isBelow (realFolder, realBase))
        return false;
    for (const char* written : { "/requests", "/instances" })
    {
        const auto folder = realBase + written;
        if (realFolder == folder || vk::isBelow (realFolder, folder))
            return false;
    }
    return juce::File (juce::String::fromUTF8 (realFolder.c_str())).getChildFile ("kit.json").existsAsFile();
}

void InstanceService::writeInstanceFile (const juce::String& track, const juce::String& kitName,
                                         const juce::String& kitId)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", instanceId);
    object->setProperty ("track", track);
    object->setProperty ("kit", kitName);
    object->setProperty ("kit_id", kitId);
    const auto host = juce::PluginHostType().getHostDescription();
    object->setProperty ("host", juce::String (host).isEmpty() ? juce::String ("Unknown") : juce::String (host));
    object->setProperty ("request", (juce::int64) appliedSeq);
    vk::addInstanceHeartbeat (*object);
    const auto text = vk::toJson (juce::var (object));

    // Written aside and renamed over the old file, so a reader never sees half a file or none.
    // Another instance may create the folder at the same moment: what counts is that it is there.
    if (!instancesFolder().createDirectory() && !instancesFolder().isDirectory())
        return;
    vk::replaceFileAtomically (instanceFile(), text);
}

void InstanceService::removeInstanceFile()
{
    if (published)
        instanceFile().deleteFile();
}
