// The housekeeping thread: frees retired kits, watches kit files, serves load requests and keeps this
// instance's file up to date. Everything slow or file-bound happens here, never on the audio thread.
#include "VortakiProcessor.h"

#include "Instances.h"
#include "JsonText.h"
#include "Package.h"
#include "SafeFile.h"
#include "SafeJson.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

namespace
{

constexpr int kPassMilliseconds = 200;
// How often, between passes, the parameters bound to controllers follow them while any binding exists.
constexpr int kControllerMilliseconds = 10;
// How old the process's last kit listing may grow before a housekeeping pass makes it afresh.
constexpr int kListingMilliseconds = 1000;
constexpr int kPassesPerInstanceWrite = 10;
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

juce::File VortakiProcessor::requestsFolder() { return vk::sharedBase().getChildFile ("requests"); }
juce::File VortakiProcessor::instancesFolder() { return vk::sharedBase().getChildFile ("instances"); }
juce::File VortakiProcessor::instanceFile() const { return instancesFolder().getChildFile (instanceId + ".json"); }

int64_t VortakiProcessor::readRequest (const juce::File& file, juce::String& load)
{
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return 0;
    // A request is a few short properties: anything larger, deeper or not a regular file is refused.
    const auto json = vk::readJsonFile (file, vk::kMaxRequestBytes);
    load = json.getProperty ("load", {}).toString();
    // A seq beyond the 64-bit range (1e30) counts as malformed.
    return vk::toInt64 (json.getProperty ("seq", 0));
}

bool VortakiProcessor::requestChanged (const juce::File& file, FileStamp& stamp)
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
int64_t VortakiProcessor::initialBroadcastSeq()
{
    juce::String load;
    const auto seq = readRequest (requestsFolder().getChildFile ("all.json"), load);
    const auto now = nowNanoseconds();
    if (seq < 0 || seq > now + kMaxSeqAheadNanoseconds)
        return 0; // never applied anyway, and must not hold back the requests after it (nor overflow below)
    const auto age = now - seq;
    return age < kFreshRequestNanoseconds && age >= -kRequestClockSkewNanoseconds ? 0 : seq;
}

VortakiProcessor::SourceStamp VortakiProcessor::sourceStamp (const juce::File& folderOrFile)
{
    SourceStamp stamp;
    stamp.source = folderOrFile;
    const auto kitFile = folderOrFile.isDirectory() ? folderOrFile.getChildFile ("kit.json") : folderOrFile;
    const auto kitPath = kitFile.getFullPathName().toStdString();
    // Not juce::File's time, which counts whole seconds here: a second save within the same second, or a
    // kit replaced by one of the same time, would look unchanged and never be loaded.
    stamp.files.emplace_back (kitPath, vk::fileStamp (kitPath));
    std::string text;
    if (vk::readRegularFile (kitPath, vk::kMaxKitFileBytes, text) != vk::FileRead::ok)
        return stamp;
    const auto folder = kitFile.getParentDirectory();
    std::vector<std::string> seen;
    for (const auto& slot : vk::parseKit (text).kit.samples)
    {
        if (slot.file.empty() || std::find (seen.begin(), seen.end(), slot.file) != seen.end())
            continue;
        seen.push_back (slot.file);
        const auto path =
            folder.getChildFile (juce::String::fromUTF8 (slot.file.c_str())).getFullPathName().toStdString();
        stamp.files.emplace_back (path, vk::fileStamp (path));
    }
    return stamp;
}

VortakiProcessor::SourceStamp VortakiProcessor::restamp (const SourceStamp& earlier)
{
    auto now = earlier;
    for (auto& [path, stamp] : now.files)
        stamp = vk::fileStamp (path);
    return now;
}

bool VortakiProcessor::checkWatched (const juce::File& file, SourceStamp& stamp)
{
    const auto kitFile = file.isDirectory() ? file.getChildFile ("kit.json") : file;
    if (!kitFile.existsAsFile())
        return false;
    // The files it named last time, looked at again; what its text names now is read only when one changed.
    if (stamp.source == file && restamp (stamp) == stamp)
        return false;

    // A failed load keeps the new stamp, so a broken file is not retried until it changes again.
    stamp = sourceStamp (file);
    if (!loadKitFolder (file))
        return false;
    std::fprintf (stderr, "Vortaki: loaded %s\n", file.getFullPathName().toRawUTF8());
    return true;
}

// The kit playing, however it came (PREV/NEXT, OPEN, a request, a restore), is reloaded when its kit.json or
// a sample it names changes; a kit that a watch above already follows is left to it.
void VortakiProcessor::followPlayingKit()
{
    SourceStamp playing;
    {
        const juce::ScopedLock lock (kitLock);
        playing = playingSource;
    }
    if (playing.source == juce::File() || playing.files.empty())
        return;
    const auto kitOf = [] (const juce::File& f) { return f.isDirectory() ? f.getChildFile ("kit.json") : f; };
    const auto kitFile = kitOf (playing.source);
    if ((watchedFile != juce::File() && kitOf (watchedFile) == kitFile)
        || (requestedFolder.isNotEmpty() && kitOf (juce::File (requestedFolder)) == kitFile))
        return;
    const auto now = restamp (playing);
    if (now == playing || now == failedStamp || !kitFile.existsAsFile())
        return;
    failedStamp = now;
    if (loadKitFolder (playing.source))
    {
        failedStamp = {};
        std::fprintf (stderr, "Vortaki: loaded %s\n", playing.source.getFullPathName().toRawUTF8());
    }
}

void VortakiProcessor::serveRequest (const juce::File& file, int64_t& lastSeq, FileStamp& stamp)
{
    // A request file is read again only when it has changed, so a large or broken one costs one look.
    if (!requestChanged (file, stamp))
        return;

    juce::String load;
    const auto seq = readRequest (file, load);
    if (seq == 0)
        return;

    // A seq far in the future would hold back every later request: it is refused and not remembered.
    const auto now = nowNanoseconds();
    if (seq < 0 || seq > now + kMaxSeqAheadNanoseconds)
    {
        std::fprintf (stderr, "Vortaki: ignored a load request for %s\n", load.toRawUTF8());
        return;
    }
    // After the clock has stepped back past the last request, newer requests carry smaller numbers.
    const bool clockWentBack = lastSeq > now;
    if (seq == lastSeq || (seq < lastSeq && !clockWentBack))
    {
        // A seq written in seconds or milliseconds is always behind; its writer is told, as for a refused path.
        if (seq < kMinNanosecondSeq)
            std::fprintf (stderr, "Vortaki: ignored a load request for %s\n", load.toRawUTF8());
        return;
    }
    lastSeq = seq;

    if (load == "builtin")
    {
        const juce::ScopedLock oneAtATime (installLock);
        const auto restored = restoredAt.load();
        if (seq <= restored && restored <= now)
            return;
        if (!vk::builtIns().isEmpty() && loadKit (vk::builtIns()[0].toStdString()))
        {
            requestedFolder = {}; // nothing on disk to follow any more
            requestedStamp = {};
            appliedSeq = std::max (appliedSeq, seq);
            countdown = 0;
            std::fprintf (stderr, "Vortaki: loaded the built-in kit\n");
        }
        return;
    }

    const auto folder = juce::File::isAbsolutePath (load) ? juce::File (load) : juce::File();
    const auto realFolder =
        folder == juce::File() ? std::string() : vk::realPath (folder.getFullPathName().toStdString());
    if (!isRequestable (realFolder))
    {
        std::fprintf (stderr, "Vortaki: ignored a load request for %s\n", load.toRawUTF8());
        return;
    }

    // A request written before the host restored this instance's state is older than that state, which wins.
    // Judged under the install lock, which the restore holds too: it comes before this judgement or after the load.
    const juce::ScopedLock oneAtATime (installLock);
    const auto restored = restoredAt.load();
    if (seq <= restored && restored <= now)
        return;

    // Loaded by the path that was checked, so a link changed in between cannot redirect it.
    requestedFolder = juce::String::fromUTF8 (realFolder.c_str());
    requestedStamp = {};
    if (checkWatched (juce::File (requestedFolder), requestedStamp))
    {
        appliedSeq = std::max (appliedSeq, seq);
        countdown = 0;
    }
}

void VortakiProcessor::retryMissingKit()
{
    {
        const juce::ScopedLock lock (kitLock);
        if (missingKitPart == nullptr)
            return;
    }
    // Under the install lock, as the restore that set it: a kit installed meanwhile has ended the wait.
    const juce::ScopedLock oneAtATime (installLock);
    {
        const juce::ScopedLock lock (kitLock);
        if (missingKitPart == nullptr)
            return;
    }
    if (missingFolder != juce::File())
        checkWatched (missingFolder, missingStamp);
}

void VortakiProcessor::servePrograms()
{
    // Under the install lock, which a state's restore holds as it drops the requests made before it.
    const juce::ScopedLock oneAtATime (installLock);
    const int chosen = requestedProgram.exchange (-1);
    if (juce::isPositiveAndBelow (chosen, programs.size()))
        loadListed (programs, chosen);

    const int change = programChange.exchange (-1);
    if (change < 0 || !programChangesOn.load())
        return;
    const auto listing = vk::listKits();
    if (change < listing.size())
        loadListed (listing, change);
    else
        std::fprintf (stderr, "Vortaki: ignored program change %d (bank %d): the library lists %d kits\n", change % 128,
                      change / 128, listing.size());
}

// Loads a kit of a listing as the screen's PREV and NEXT do, and says so as they do.
void VortakiProcessor::loadListed (const juce::Array<vk::LibraryKit>& listing, int index)
{
    const bool loaded = loadLibraryKit (listing.getReference (index));
    countdown = 0; // the instance file tells of the new kit in this pass
    const auto line = loaded ? loadedNotice (kitInfo()) : "REJECTED " + listing.getReference (index).name.toUpperCase();
    const juce::ScopedLock lock (kitLock);
    notice = line;
    noticeIsError = !loaded;
    noticeCount.fetch_add (1);
}

bool VortakiProcessor::isRequestable (const std::string& realFolder)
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
    vk::addInstanceHeartbeat (*object);
    const auto text = vk::toJson (juce::var (object));

    // Written aside and renamed over the old file, so a reader never sees half a file or none.
    // Another instance may create the folder at the same moment: what counts is that it is there.
    if (!instancesFolder().createDirectory() && !instancesFolder().isDirectory())
        return;
    vk::replaceFileAtomically (instanceFile(), text);
}

void VortakiProcessor::run()
{
    bool tidied = false;
    const auto pass = [this, &tidied]
    {
        // Files of instances that ended without removing them would be listed as running for ever, and an
        // import killed halfway would leave a kit set aside. Tried once, in the first pass, where whatever it
        // runs into cannot end the thread either.
        if (publishes && !tidied)
        {
            tidied = true;
            vk::removeStaleInstanceFiles();
            vk::recoverImports();
        }

        delete retiredKit.exchange (nullptr);

        if (watchedFile != juce::File())
            checkWatched (watchedFile, watchedStamp);
        retryMissingKit();
        servePrograms();
        followPlayingKit();
        // The listing a click steps through and a new instance starts from, kept fresh off the message thread.
        vk::refreshListing (kListingMilliseconds);

        if (publishes)
        {
            serveRequest (requestsFolder().getChildFile ("all.json"), lastAllSeq, allStamp);
            serveRequest (requestsFolder().getChildFile (instanceId + ".json"), lastOwnSeq, ownStamp);
            if (requestedFolder.isNotEmpty())
                checkWatched (juce::File (requestedFolder), requestedStamp);

            if (countdown <= 1)
            {
                writeInstanceFile();
                countdown = kPassesPerInstanceWrite;
            }
            else
                --countdown;
        }
    };

    while (!threadShouldExit())
    {
        // Whatever one pass runs into (a file that exhausts memory, say), the thread lives on to the next.
        try
        {
            pass();
        }
        catch (const std::exception& e)
        {
            std::fprintf (stderr, "Vortaki: housekeeping failed: %s\n", e.what());
        }
        catch (...)
        {
            std::fprintf (stderr, "Vortaki: housekeeping failed\n");
        }

        // Between passes, the bound controllers' moves reach the parameters every few milliseconds.
        const auto passEnd = juce::Time::getMillisecondCounterHiRes() + kPassMilliseconds;
        for (auto now = juce::Time::getMillisecondCounterHiRes(); now < passEnd && !threadShouldExit();
             now = juce::Time::getMillisecondCounterHiRes())
        {
            if (!learning.busy())
            {
                wait ((int) std::ceil (passEnd - now));
                continue;
            }
            wait (kControllerMilliseconds);
            try
            {
                learning.applyControllers (juce::Time::getMillisecondCounterHiRes());
            }
            catch (...)
            {
                std::fprintf (stderr, "Vortaki: a controller's move was not applied\n");
            }
        }
    }
}
