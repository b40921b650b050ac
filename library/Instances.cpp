#include "Instances.h"

#include "Library.h"
#include "SafeJson.h"

namespace vk
{

juce::File instanceFolder() { return sharedBase().getChildFile ("instances"); }

bool isStaleInstanceFile (const juce::File& file, juce::Time now)
{
    return now - file.getLastModificationTime() > juce::RelativeTime::seconds (kStaleInstanceSeconds);
}

InstanceList readInstances()
{
    InstanceList list;
    const auto now = juce::Time::getCurrentTime();
    auto files = instanceFolder().findChildFiles (juce::File::findFiles, false, "*.json");
    files.sort();
    for (const auto& f : files)
    {
        if (isStaleInstanceFile (f, now))
        {
            ++list.stale;
            continue;
        }
        const auto v = readJsonFile (f, kMaxRequestBytes);
        if (v.isObject()) // else a file being replaced, or not one of ours
            list.live.add (v);
    }
    return list;
}

int removeStaleInstanceFiles()
{
    int removed = 0;
    const auto now = juce::Time::getCurrentTime();
    for (const auto& f : instanceFolder().findChildFiles (juce::File::findFiles, false, "*.json;*.tmp"))
        if (isStaleInstanceFile (f, now) && f.deleteFile())
            ++removed;
    return removed;
}

} // namespace vk
