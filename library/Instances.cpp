#include "Instances.h"

#include "Library.h"
#include "SafeFile.h"
#include "SafeJson.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace vk
{

namespace
{

// What names this process in an instance file; pid 0 where the system does not tell.
struct ProcessStamp
{
    juce::int64 pid = 0;
    juce::int64 start = -1;
    juce::String machine;
};

constexpr juce::int64 kEnded = -2;

// The start time of a process, in clock ticks since boot (the 22nd field of /proc/PID/stat), or kEnded for
// a process that has ended and not yet been reaped; -1 when it cannot be read.
juce::int64 processStart (juce::int64 pid)
{
    std::string text;
    if (readRegularFile ("/proc/" + std::to_string (pid) + "/stat", 4096, text) != FileRead::ok)
        return -1;
    // The second field is the program's name in parentheses, which may hold spaces and parentheses itself.
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return -1;
    const char* p = text.data() + close + 1;
    const char* const end = text.data() + text.size();
    for (int field = 3;; ++field)
    {
        while (p < end && *p == ' ')
            ++p;
        const char* const begin = p;
        while (p < end && *p != ' ')
            ++p;
        if (begin == p)
            return -1;
        if (field == 3 && (*begin == 'Z' || *begin == 'X'))
            return kEnded;
        if (field == 22)
        {
            juce::int64 start = -1;
            const auto [last, error] = std::from_chars (begin, p, start);
            return error == std::errc() && last == p && start >= 0 ? start : -1;
        }
    }
}

// The running system: its boot id and this process's pid namespace, within which a pid names one process.
juce::String machineName()
{
    std::string boot;
    if (readRegularFile ("/proc/sys/kernel/random/boot_id", 256, boot) != FileRead::ok)
        return {};
    char ns[128];
    const auto n = ::readlink ("/proc/self/ns/pid", ns, sizeof (ns));
    if (n <= 0 || (size_t) n >= sizeof (ns))
        return {};
    const auto id = juce::String::fromUTF8 (boot.data(), (int) boot.size()).trim();
    return id.isEmpty() ? juce::String() : id + " " + juce::String::fromUTF8 (ns, (int) n);
}

const ProcessStamp& thisProcess()
{
    static const ProcessStamp stamp = []
    {
        ProcessStamp s;
        s.machine = machineName();
        const auto pid = (juce::int64)::getpid();
        s.start = processStart (pid);
        if (s.machine.isNotEmpty() && s.start >= 0)
            s.pid = pid;
        return s;
    }();
    return stamp;
}

bool isInteger (const juce::var& v) { return v.isInt() || v.isInt64(); }

// Whether the object names a process of this machine that has ended (or whose pid another process has
// taken since). A file from another machine, or one without the keys, tells nothing.
bool ownerEnded (const juce::var& object)
{
    const auto& self = thisProcess();
    const auto pidValue = object.getProperty ("pid", {});
    const auto startValue = object.getProperty ("start", {});
    if (self.pid == 0 || !isInteger (pidValue) || !isInteger (startValue)
        || object.getProperty ("machine", {}).toString() != self.machine)
        return false;

    const auto pid = (juce::int64) pidValue;
    const auto start = (juce::int64) startValue;
    if (pid <= 0 || pid > INT_MAX || start < 0)
        return true; // no process of this machine has such a pid or start
    const auto running = processStart (pid);
    if (running == kEnded)
        return true;
    if (running >= 0)
        return running != start;
    // Unreadable, as another user's process can be: ended only when there is no such process at all.
    return ::kill ((pid_t) pid, 0) != 0 && errno == ESRCH;
}

} // namespace

juce::File instanceFolder() { return sharedBase().getChildFile ("instances"); }

void addInstanceHeartbeat (juce::DynamicObject& object)
{
    const auto& self = thisProcess();
    if (self.pid != 0)
    {
        object.setProperty ("pid", self.pid);
        object.setProperty ("start", self.start);
        object.setProperty ("machine", self.machine);
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    object.setProperty ("heartbeat", (juce::int64) std::chrono::duration_cast<std::chrono::nanoseconds> (now).count());
}

bool isStaleInstance (const juce::var& object, juce::Time modified, juce::Time now)
{
    // Files of earlier versions carry no heartbeat: their modification time is the time of their last write.
    // Either is compared both ways, so that neither a clock set wrong nor a touched file keeps a file fresh
    // for ever.
    const auto heartbeat = object.getProperty ("heartbeat", {});
    const auto written = isInteger (heartbeat) ? (juce::int64) heartbeat / 1'000'000 : modified.toMilliseconds();
    const auto age = now.toMilliseconds() - written;
    if (age > kStaleInstanceSeconds * 1000 || age < -kStaleInstanceSeconds * 1000)
        return true;
    return ownerEnded (object);
}

bool isStaleInstanceFile (const juce::File& file, juce::Time now)
{
    return isStaleInstance (readJsonFile (file, kMaxRequestBytes), file.getLastModificationTime(), now);
}

InstanceList readInstances()
{
    InstanceList list;
    const auto now = juce::Time::getCurrentTime();
    auto files = instanceFolder().findChildFiles (juce::File::findFiles, false, "*.json");
    files.sort();
    for (const auto& f : files)
    {
        const auto v = readJsonFile (f, kMaxRequestBytes);
        if (isStaleInstance (v, f.getLastModificationTime(), now))
        {
            ++list.stale;
            continue;
        }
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
