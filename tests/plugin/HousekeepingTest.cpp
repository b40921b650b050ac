// The housekeeping thread against real folders: watched kits, load requests and instance files.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using vktest::eventually;
using vktest::nowNanoseconds;

// Captures what the processors write to the standard error stream.
struct StderrCapture
{
    // Points stderr at a temporary file. The flush sends what is already buffered to the old
    // target, and dup keeps that target open, because freopen closes the descriptor it replaces.
    StderrCapture()
    {
        file = juce::File::createTempFile (".log");
        std::fflush (stderr);
        saved = dup (fileno (stderr));
        std::freopen (file.getFullPathName().toRawUTF8(), "w", stderr);
    }
    ~StderrCapture()
    {
        // The stream goes back before its file is deleted; after an earlier restore() this call
        // does nothing.
        restore();
        file.deleteFile();
    }
    // Puts the old target back under the same stream. Tests call it before their last look at the
    // text, so that a failure message reaches the real error stream; -1 marks it as done for the
    // destructor.
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush (stderr);
        dup2 (saved, fileno (stderr));
        close (saved);
        saved = -1;
    }
    // Works while the capture is running as well as after restore(), since it flushes first and
    // then reads the file by its path. That lets a test poll it.
    juce::String text() const
    {
        std::fflush (stderr);
        return file.loadFileAsString();
    }
    juce::File file;
    int saved = -1;
};

class Housekeeping : public testing::Test
{
protected:
    // Unlike text put together by hand, this escapes the path and writes seq as a whole number
    // with all its digits.
    void request (const juce::File& file, const juce::String& load, int64_t seq)
    {
        file.getParentDirectory().createDirectory();
        // The var made in the last line takes a counted reference, which frees the object when the
        // var goes.
        auto* object = new juce::DynamicObject();
        object->setProperty ("load", load);
        // Where int64_t is long, var has no constructor of that exact type and the call would be
        // ambiguous, hence the cast.
        object->setProperty ("seq", (juce::int64) seq);
        ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (juce::var (object))));
    }

    juce::File allRequests() const { return folders.base.getChildFile ("requests/all.json"); }

    // Sets a file's time clearly apart from its last one, as an editor saving it a moment later would.
    static void touch (const juce::File& file, const std::string& text)
    {
        // Read before the write, which sets a time of its own. Each touch then ends two seconds
        // after the last one: 10:00:00 becomes 10:00:02 and then 10:00:04, however quickly the
        // calls follow each other.
        const auto before = file.getLastModificationTime();
        file.replaceWithText (juce::String (text));
        file.setLastModificationTime (before + juce::RelativeTime::seconds (2));
    }

    vktest::TestFolders folders;
};

TEST_F (Housekeeping, AWatchedKitReloadsWhenTouchedAndABrokenEditKeepsTheOldKit)
{
    const auto kitFile = vktest::writeKit (folders.root.getChildFile ("watched"), vktest::synthKit ("First"));
    // Must be set before the processor is built, as the kit is expected to be there as soon as the
    // constructor returns. The variable names the folder here, not the kit.json in it.
    setenv ("VORTAKI_KIT_FILE", kitFile.getParentDirectory().getFullPathName().toRawUTF8(), 1);
    // Declared before the processor and so destroyed after it: what the processor writes while it
    // shuts down is still captured.
    StderrCapture log;
    VortakiProcessor p;
    EXPECT_EQ (p.kitInfo().name, "First");

    touch (kitFile, vktest::synthKit ("Second"));
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Second"; }));

    // The closing brace is missing, so the text does not parse. The name of the kit does not
    // change on a failed reload, which is why the test waits for the status instead.
    touch (kitFile, "{ \"vortaki\": 1, \"name\": \"Broken\" ");
    EXPECT_TRUE (eventually ([&] { return p.kitStatus().isNotEmpty(); }));
    EXPECT_EQ (p.kitInfo().name, "Second");

    // Not retried while the broken file stays as it is: the message is written once.
    juce::Thread::sleep (600);
    log.restore();
    const auto text = log.text();
    // indexOf compares whole lines, so 0 means that the load at the start is the very first line
    // written and has nothing after the path.
    EXPECT_EQ (juce::StringArray::fromLines (text).indexOf ("Vortaki: loaded "
                                                            + kitFile.getParentDirectory().getFullPathName()),
               0)
        << text;
    // The first and the last place being equal means that there is no second copy of the message.
    EXPECT_EQ (text.indexOf ("kit not loaded"), text.lastIndexOf ("kit not loaded")) << text;
}

// Saves that a time in whole seconds cannot tell apart: a broken save followed at once by its fix, both in
// place, and then an import that puts another file of the same size and time in place.
TEST_F (Housekeeping, AWatchedKitReloadsForEverySaveWithinTheSameSecond)
{
    const auto kitFile = vktest::writeKit (folders.root.getChildFile ("watched"), vktest::synthKit ("First"));
    setenv ("VORTAKI_KIT_FILE", kitFile.getParentDirectory().getFullPathName().toRawUTF8(), 1);
    VortakiProcessor p;
    ASSERT_EQ (p.kitInfo().name, "First");

    const auto path = kitFile.getFullPathName().toStdString();
    // One fixed second in the past, shared by all the saves, so that only the nanoseconds can
    // differ between them.
    const auto second = std::time (nullptr) - 100;
    // Truncating writes into the same file, so its identity stays; utimensat then sets the access
    // and the modification time to the given nanoseconds.
    const auto save = [second] (const std::string& file, const std::string& text, long nanoseconds)
    {
        std::ofstream (file, std::ios::trunc) << text;
        const timespec times[2] = { { second, nanoseconds }, { second, nanoseconds } };
        ASSERT_EQ (utimensat (AT_FDCWD, file.c_str(), times, 0), 0);
    };

    save (path, "{ \"vortaki\": 1, \"name\": \"Broken\" ", 100'000'000);
    ASSERT_TRUE (eventually ([&] { return p.kitStatus().isNotEmpty(); }));
    EXPECT_EQ (p.kitInfo().name, "First");

    // 0.1 s and 0.6 s of the same second: cut to whole seconds, the two times would be equal and
    // the fix would go unseen.
    save (path, vktest::synthKit ("Second"), 600'000'000);
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Second"; })) << p.kitStatus();

    // "Latest" and "Second" have six letters each, so size and modification time both match. What
    // is left to notice is that the rename puts a different file at the path.
    save (path + ".new", vktest::synthKit ("Latest"), 600'000'000);
    ASSERT_EQ (std::rename ((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Latest"; }));
}

// The kit playing follows its files however it came (NEXT, OPEN): a sample replaced reloads it as a saved
// kit.json does, and a kit left behind is no longer followed.
TEST_F (Housekeeping, TheKitPlayingReloadsWhenItsTextOrASampleChanges)
{
    const auto folder = folders.library.getChildFile ("Sampled");
    vktest::writeSampleKit (folder, "Sampled", "sampled-1");
    StderrCapture log;
    VortakiProcessor p;
    vk::LibraryKit entry;
    entry.name = "Sampled";
    entry.folder = folder;
    ASSERT_TRUE (p.loadLibraryKit (entry));

    // Loading through loadLibraryKit does not write this line, as the check after the pause shows,
    // so its presence stands for a reload from disk.
    const auto loads = [&] { return log.text().indexOf ("Vortaki: loaded " + folder.getFullPathName()) >= 0; };
    juce::Thread::sleep (500);
    EXPECT_FALSE (loads()) << "nothing changed yet";

    // Another sample of the same name, written aside and renamed in, as a sound editor saves it.
    const auto sample = folder.getChildFile ("samples/hit.wav");
    // The new file holds the same bytes as the old one, so the reload must come from the file
    // having been replaced, not from its sound.
    ASSERT_TRUE (sample.copyFileTo (folder.getChildFile ("samples/new.wav")));
    ASSERT_TRUE (folder.getChildFile ("samples/new.wav").moveFileTo (sample));
    EXPECT_TRUE (eventually (loads)) << log.text();

    touch (folder.getChildFile ("kit.json"), vktest::synthKit ("Edited"));
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Edited"; }));

    // A kit given as text takes over, and the folder played until now must be let go. The touch
    // below would bring "Edited Again" if it were still followed.
    ASSERT_TRUE (p.loadKit (vktest::synthKit ("Elsewhere")));
    touch (folder.getChildFile ("kit.json"), vktest::synthKit ("Edited Again"));
    juce::Thread::sleep (600);
    EXPECT_EQ (p.kitInfo().name, "Elsewhere");
}

TEST_F (Housekeeping, AKitFileThatNamesNothingSaysSo)
{
    const auto missing = folders.root.getChildFile ("no-such-kit");
    setenv ("VORTAKI_KIT_FILE", missing.getFullPathName().toRawUTF8(), 1);
    StderrCapture log;
    // The checks below do not wait, so the message has to be written and the status set by the
    // time the constructor returns.
    VortakiProcessor p;
    log.restore();
    const auto says = "VORTAKI_KIT_FILE names no kit: " + missing.getFullPathName();
    EXPECT_TRUE (p.kitStatus().contains (says)) << p.kitStatus();
    EXPECT_TRUE (log.text().contains (says)) << log.text();
}

TEST_F (Housekeeping, RequestsLoadKitsInsideTheBaseAndRefuseTheRest)
{
    StderrCapture log;
    // Built before any kit is written, so it starts on the built-in kit, "Hull Breach". The later
    // check for that name relies on this.
    VortakiProcessor p;
    const auto inside = folders.library.getChildFile ("Requested");
    vktest::writeKit (inside, vktest::synthKit ("Requested"));
    const auto outside = folders.root.getChildFile ("outside/Kit");
    vktest::writeKit (outside, vktest::synthKit ("Outside"));
    const auto noKit = folders.library.getChildFile ("Empty");
    noKit.createDirectory();

    // The requests count up from here by one, so each is accepted or ignored by the narrowest
    // margin.
    const auto seq = nowNanoseconds();
    request (allRequests(), outside.getFullPathName(), seq);
    // All requests share one file, so each has to be seen handled before the next overwrites it.
    ASSERT_TRUE (eventually ([&] { return log.text().contains ("ignored a load request"); }));
    request (allRequests(), noKit.getFullPathName(), seq + 1);
    ASSERT_TRUE (
        eventually ([&] { return log.text().contains ("ignored a load request for " + noKit.getFullPathName()); }));
    // Not newer than the last one read: ignored, even though it names a good kit.
    request (allRequests(), inside.getFullPathName(), seq + 1);
    juce::Thread::sleep (500);
    EXPECT_EQ (p.kitInfo().name, "Hull Breach");

    // The request for the empty folder was refused, yet its seq was remembered: seq + 1 no longer
    // counted and seq + 2 is the first that does.
    request (allRequests(), inside.getFullPathName(), seq + 2);
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Requested"; }));
    log.restore();
    const auto text = log.text();
    EXPECT_TRUE (text.contains ("Vortaki: ignored a load request for " + outside.getFullPathName() + "\n")) << text;
    EXPECT_TRUE (text.contains ("Vortaki: loaded " + inside.getFullPathName() + "\n")) << text;

    // A requested kit is then watched like the kit file.
    touch (inside.getChildFile ("kit.json"), vktest::synthKit ("Requested Again"));
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Requested Again"; }));
}

// "builtin" sends an instance back to the kit every instance carries; a seq in seconds, always behind the
// last one in nanoseconds, is named on the error stream as a refused request is.
TEST_F (Housekeeping, ARequestForTheBuiltInKitAndOneInTheWrongUnit)
{
    StderrCapture log;
    VortakiProcessor p;
    const auto inside = folders.library.getChildFile ("Requested");
    vktest::writeKit (inside, vktest::synthKit ("Requested"));
    const auto seq = nowNanoseconds();
    request (allRequests(), inside.getFullPathName(), seq);
    ASSERT_TRUE (eventually ([&] { return p.kitInfo().name == "Requested"; }));

    request (allRequests(), "builtin", seq + 1);
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Hull Breach"; }));
    // Not followed on disk any more: an edit of the kit requested before brings nothing back.
    touch (inside.getChildFile ("kit.json"), vktest::synthKit ("Requested Again"));
    // For example, 1767052800123456789 nanoseconds become 1767052800, far behind the last seq
    // read.
    request (allRequests(), inside.getFullPathName(), seq / 1'000'000'000);
    EXPECT_TRUE (
        eventually ([&] { return log.text().contains ("ignored a load request for " + inside.getFullPathName()); }));
    // The touch above came before the request whose refusal has just been seen, so housekeeping
    // has had a pass in which to reload the edited kit, had it still been watching it.
    EXPECT_EQ (p.kitInfo().name, "Hull Breach");
    log.restore();
    EXPECT_TRUE (log.text().contains ("Vortaki: loaded the built-in kit\n")) << log.text();
}

TEST_F (Housekeeping, TwoInstancesPublishTheirFilesAndBothServeTheSharedRequest)
{
    VortakiProcessor a, b;
    // The name given here is what the instance file must show as its track.
    a.updateTrackProperties ({ "Drums", {} });
    ASSERT_NE (a.getInstanceId(), b.getInstanceId());
    EXPECT_EQ (a.getInstanceId().length(), 32);

    const auto kit = folders.library.getChildFile ("Both");
    vktest::writeKit (kit, vktest::synthKit ("Both", "both-1"));
    const auto seq = nowNanoseconds();
    request (allRequests(), kit.getFullPathName(), seq);
    EXPECT_TRUE (eventually ([&] { return a.kitInfo().name == "Both" && b.kitInfo().name == "Both"; }));

    // The instance file is rewritten in the pass that applied the request.
    const auto fileOf = [] (const VortakiProcessor& p) { return juce::JSON::parse (p.instanceFile()); };
    // The new kit name can be visible before the file is rewritten, so waiting for the name alone
    // would not be enough.
    ASSERT_TRUE (eventually ([&] { return (juce::int64) fileOf (a).getProperty ("request", 0) == seq; }));
    // One reading serves all the checks below, so a rewrite in between cannot mix two versions.
    const auto json = fileOf (a);
    auto* object = json.getDynamicObject();
    ASSERT_NE (object, nullptr);
    const auto& props = object->getProperties();
    // The parsed object keeps its properties in the order of the file, so this checks the order as
    // well as the names. The count is asserted first because the loop indexes this array by the
    // number found.
    const char* order[] = { "id", "track", "kit", "kit_id", "host", "request", "pid", "start", "machine", "heartbeat" };
    ASSERT_EQ (props.size(), (int) std::size (order));
    for (int i = 0; i < props.size(); ++i)
        EXPECT_EQ (props.getName (i).toString(), order[i]);
    EXPECT_EQ (json["id"].toString(), a.getInstanceId());
    EXPECT_EQ (json["track"].toString(), "Drums");
    EXPECT_EQ (json["kit"].toString(), "Both");
    EXPECT_EQ (json["kit_id"].toString(), "both-1");
    EXPECT_EQ (json["host"].toString(), "Unknown");
    EXPECT_EQ ((juce::int64) json["pid"], (juce::int64) getpid());
    EXPECT_GT ((juce::int64) json["start"], 0);
    EXPECT_TRUE (json["machine"].toString().contains (" pid:[")) << json["machine"].toString();
    // Both are in nanoseconds, so the heartbeat may be at most five seconds from now.
    EXPECT_LT (std::abs ((juce::int64) json["heartbeat"] - nowNanoseconds()), 5'000'000'000);
    EXPECT_TRUE (eventually ([&] { return (juce::int64) fileOf (b).getProperty ("request", 0) == seq; }));
    EXPECT_FALSE (a.instancesFolder().getChildFile (a.getInstanceId() + ".tmp").exists());

    // Each instance's own request file reaches that instance only.
    const auto own = folders.library.getChildFile ("Own");
    vktest::writeKit (own, vktest::synthKit ("Own"));
    // A seq of 5 is far below the shared one just served and still counts: the last seq is kept
    // apart for the two request files.
    request (folders.base.getChildFile ("requests/" + b.getInstanceId() + ".json"), own.getFullPathName(), 5);
    EXPECT_TRUE (eventually ([&] { return b.kitInfo().name == "Own"; }));
    EXPECT_EQ (a.kitInfo().name, "Both");
}

TEST_F (Housekeeping, AnOldSharedRequestIsNotAppliedToANewInstanceButAFreshOneIs)
{
    const auto kit = folders.base.getChildFile ("shared/Early"); // inside the base, not in the library
    vktest::writeKit (kit, vktest::synthKit ("Early"));
    // Sixty seconds old against two in the second half of the test: the age up to which a starting
    // instance still takes a shared request lies between them.
    request (allRequests(), kit.getFullPathName(), nowNanoseconds() - 60'000'000'000);
    {
        VortakiProcessor p;
        juce::Thread::sleep (500);
        EXPECT_EQ (p.kitInfo().name, "Hull Breach");
    }
    request (allRequests(), kit.getFullPathName(), nowNanoseconds() - 2'000'000'000);
    VortakiProcessor p;
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Early"; }));
}

TEST_F (Housekeeping, ASharedRequestStampedAheadOfTheClockIsNotTakenForAFreshOne)
{
    const auto kit = folders.base.getChildFile ("shared/Ahead");
    vktest::writeKit (kit, vktest::synthKit ("Ahead"));
    // One hour and then 20 seconds ahead. A check that only asked whether the request was too old
    // would take both, as their age is negative.
    for (const int64_t ahead : { 3'600'000'000'000, 20'000'000'000 })
    {
        request (allRequests(), kit.getFullPathName(), nowNanoseconds() + ahead);
        // A new instance for each row, since the rule concerns what an instance finds when it
        // starts.
        VortakiProcessor p;
        juce::Thread::sleep (500);
        EXPECT_EQ (p.kitInfo().name, "Hull Breach") << ahead;
    }
}

TEST_F (Housekeeping, AStateTheHostRestoresWinsOverARequestWrittenBeforeIt)
{
    const auto kit = folders.library.getChildFile ("Requested");
    vktest::writeKit (kit, vktest::synthKit ("Requested"));
    VortakiProcessor p;
    ASSERT_TRUE (p.loadKit (vktest::synthKit ("Saved")));
    juce::MemoryBlock state;
    p.getStateInformation (state);
    // A third kit, so that "Saved" at the end can only have come from the restore.
    ASSERT_TRUE (p.loadKit (vktest::synthKit ("Other")));

    // Housekeeping reads the request only after the restore, as it would one written just before it.
    const auto seq = nowNanoseconds();
    p.setStateInformation (state.getData(), (int) state.getSize());
    request (allRequests(), kit.getFullPathName(), seq);
    juce::Thread::sleep (500);
    EXPECT_EQ (p.kitInfo().name, "Saved");

    // A request written after it is served.
    request (allRequests(), kit.getFullPathName(), nowNanoseconds());
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Requested"; }));
}

TEST_F (Housekeeping, TheInstanceFileGoesWithTheInstanceAndOfflineProcessorsPublishNone)
{
    juce::File file;
    {
        VortakiProcessor p;
        file = p.instanceFile();
        EXPECT_TRUE (eventually ([&] { return file.existsAsFile(); }));
    }
    // No waiting here: the file has to be gone when the destructor returns.
    EXPECT_FALSE (file.exists());

    // An instance that publishes would have written its file within the pause, as the one above
    // did while it was being polled.
    VortakiProcessor offline (false);
    juce::Thread::sleep (500);
    EXPECT_FALSE (offline.instanceFile().exists());
}

TEST_F (Housekeeping, ARenderProcessorPlaysOnlyTheKitItIsGiven)
{
    // A kit in the library and a kit file are both on offer, so a processor that looked for a kit
    // by itself would find one.
    vktest::writeKit (folders.library.getChildFile ("Library Kit"), vktest::synthKit ("Library"));
    const auto kitFile = vktest::writeKit (folders.root.getChildFile ("watched"), vktest::synthKit ("Watched"));
    setenv ("VORTAKI_KIT_FILE", kitFile.getParentDirectory().getFullPathName().toRawUTF8(), 1);
    // With false the kit file is still loaded; only the Offline constructor below leaves it alone
    // and starts with no kit at all.
    EXPECT_EQ (VortakiProcessor (false).kitInfo().name, "Watched");

    VortakiProcessor offline (VortakiProcessor::Offline{});
    EXPECT_EQ (offline.kitInfo().name, "");
    ASSERT_TRUE (offline.loadKit (vktest::synthKit ("Given")));
    // Shows that the kit file is not followed later either, once a kit has been given.
    touch (kitFile, vktest::synthKit ("Watched Again"));
    juce::Thread::sleep (500);
    EXPECT_EQ (offline.kitInfo().name, "Given");
    EXPECT_FALSE (offline.instanceFile().exists());
}

TEST_F (Housekeeping, AStartingInstancePutsBackAKitThatAKilledImportSetAside)
{
    // What an import killed between its two renames leaves: the old kit set aside, the new one unpacked.
    vktest::writeKit (folders.base.getChildFile (".replacing/Set Aside"), vktest::synthKit ("Set Aside", "sa-1"));
    vktest::writeKit (folders.base.getChildFile (".importing"), vktest::synthKit ("Set Aside", "sa-1"));
    // The repair is awaited rather than checked at once, as it need not be finished when the
    // constructor returns.
    VortakiProcessor p;
    EXPECT_TRUE (eventually ([&] { return folders.library.getChildFile ("Set Aside/kit.json").existsAsFile(); }));
    EXPECT_TRUE (eventually ([&] { return !folders.base.getChildFile (".importing").exists(); }));
    // Checked without waiting, so this needs .replacing to be gone no later than .importing.
    EXPECT_FALSE (folders.base.getChildFile (".replacing").exists());
}

TEST_F (Housekeeping, ReadRequestTakesSeqAndLoadAndGivesZeroForAnythingElse)
{
    const auto file = folders.root.getChildFile ("r.json");
    // The first seq is above 2^53, where doubles are 256 apart, so reading it through a double
    // would change its last digits. The second row has a load but no seq and must still give 0.
    const struct
    {
        const char* text; // null: no file at all
        int64_t seq;
        const char* load;
    } rows[] = {
        { "{ \"load\": \"/a/b\", \"seq\": 1767052800123456789 }", 1767052800123456789, "/a/b" },
        { "{ \"load\": \"/a/b\" }", 0, "/a/b" },
        { "not json", 0, "" },
        { nullptr, 0, "" },
    };
    for (const auto& row : rows)
    {
        file.deleteFile();
        if (row.text != nullptr)
            file.replaceWithText (row.text);
        juce::String load;
        EXPECT_EQ (VortakiProcessor::readRequest (file, load), row.seq) << (row.text ? row.text : "no file");
        // The load is compared only where a request was read; with a seq of 0 the test says
        // nothing about what it holds.
        if (row.seq != 0)
        {
            EXPECT_EQ (load, row.load);
        }
    }
    // The path exists but names a folder, so a check for mere existence would not be enough.
    juce::String load;
    EXPECT_EQ (VortakiProcessor::readRequest (folders.root, load), 0); // a folder
}

} // namespace
