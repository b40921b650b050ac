// vortaki instances and load against instances running in this process, as a user at the command line sees them.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

const auto drum = juce::String::fromUTF8 ("\xF0\x9F\xA5\x81"); // U+1F941, beyond the Basic Multilingual Plane

vktest::ToolRun vortaki (const juce::StringArray& args, bool standardOutputOnly = false)
{
    return vktest::runTool (args, standardOutputOnly);
}

using vktest::eventually;

juce::String describe (const vktest::ToolRun& run) { return "exit " + juce::String (run.exitCode) + "\n" + run.output; }

class InstancesTool : public testing::Test
{
protected:
    // An instance file as a running instance writes it, aged by `age` seconds.
    juce::File fakeInstance (const juce::String& id, double age)
    {
        const auto file = folders.base.getChildFile ("instances/" + id + ".json");
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("{\"id\": \"" + id + "\", \"kit\": \"Old\", \"kit_id\": \"\", \"request\": 0}");
        file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (age));
        return file;
    }

    vktest::TestFolders folders;
};

TEST_F (InstancesTool, ANameBeyondTheBasicPlaneAndStaleFilesOfEndedInstances)
{
    const auto name = "Kit " + drum + juce::String::fromUTF8 (" \xCE\xA9");
    const auto kitFile =
        vktest::writeKit (folders.library.getChildFile ("Emoji"), vktest::synthKit (name.toStdString()));
    setenv ("VORTAKI_KIT_FILE", kitFile.getFullPathName().toRawUTF8(), 1);
    const auto stale = fakeInstance ("00000000000000000000000000000dead", 20.0);

    auto p = std::make_unique<VortakiProcessor>();
    ASSERT_TRUE (eventually ([&] { return p->instanceFile().existsAsFile(); }));
    // The starting instance removed the file that nobody had rewritten for 20 seconds.
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (p->instanceFile().loadFileAsString().contains (drum));
    fakeInstance ("00000000000000000000000000000dead", 20.0);

    const auto json = vortaki ({ "instances", "--json" }, true);
    ASSERT_EQ (json.exitCode, 0) << describe (json);
    const auto lines = juce::StringArray::fromLines (json.output.trim());
    ASSERT_EQ (lines.size(), 1) << json.output;
    EXPECT_EQ (juce::JSON::parse (lines[0])["kit"].toString(), name) << json.output;
    EXPECT_EQ (juce::JSON::parse (lines[0])["id"].toString(), p->getInstanceId());

    const auto plain = vortaki ({ "instances" });
    EXPECT_TRUE (plain.output.contains ("kit \"" + name + "\"")) << plain.output;
    EXPECT_TRUE (plain.output.contains ("left out 1 instance file not rewritten for 10 seconds")) << plain.output;

    p.reset();
    const auto none = vortaki ({ "instances" });
    EXPECT_EQ (none.exitCode, 0);
    EXPECT_TRUE (none.output.contains ("no running instances")) << none.output;
}

// Files that tell whether their writer still runs, and files of older builds, which do not: each is listed,
// or left out, not waited for by load and removed by the next instance to start, as it deserves.
TEST_F (InstancesTool, FilesAreJudgedByTheirHeartbeatAndTheProcessTheyName)
{
    VortakiProcessor p;
    ASSERT_TRUE (eventually ([&] { return p.instanceFile().existsAsFile(); }));
    const auto self = juce::JSON::parse (p.instanceFile()); // this process, as an instance names it
    const auto pid = (juce::int64) self["pid"], start = (juce::int64) self["start"];
    ASSERT_GT (pid, 0) << p.instanceFile().loadFileAsString();
    const auto ended = fork();
    if (ended == 0)
        _exit (0);
    ASSERT_EQ (waitpid (ended, nullptr, 0), ended);

    const struct
    {
        const char* id;
        double modifiedAgo;                 // seconds; below 0, ahead of the clock
        std::optional<double> heartbeatAgo; // none: a file of an older build
        juce::int64 pid, start;
        const char* machine; // null: this one
        bool live;
    } rows[] = {
        // Files of an older build, written 3 s ago and touched an hour ahead.
        { "a0000000000000000000000000000001", 3, {}, 0, 0, nullptr, true },
        { "a0000000000000000000000000000002", -3600, {}, 0, 0, nullptr, false },
        // Touched an hour ahead, but the heartbeat and the process tell.
        { "a0000000000000000000000000000003", -3600, 0, pid, start, nullptr, true },
        // A heartbeat that stopped 20 s ago, and one an hour ahead.
        { "a0000000000000000000000000000004", 0, 20, pid, start, nullptr, false },
        { "a0000000000000000000000000000005", 0, -3600, pid, start, nullptr, false },
        // A process that has ended, and a pid that another process has now.
        { "a0000000000000000000000000000006", 0, 0, ended, start, nullptr, false },
        { "a0000000000000000000000000000007", 0, 0, pid, start + 1, nullptr, false },
        // From another machine, where the pid says nothing.
        { "a0000000000000000000000000000008", 0, 0, ended, start, "elsewhere pid:[1]", true },
    };
    const auto writeRows = [&]
    {
        for (const auto& row : rows)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("id", row.id);
            o->setProperty ("kit", "Old");
            o->setProperty ("kit_id", "");
            o->setProperty ("request", 0);
            if (row.heartbeatAgo)
            {
                o->setProperty ("pid", row.pid);
                o->setProperty ("start", row.start);
                o->setProperty ("machine", row.machine != nullptr ? juce::var (row.machine) : self["machine"]);
                o->setProperty ("heartbeat", vktest::nowNanoseconds() - (juce::int64) (*row.heartbeatAgo * 1e9));
            }
            const auto file = folders.base.getChildFile ("instances/" + juce::String (row.id) + ".json");
            ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (juce::var (o))));
            file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::seconds (row.modifiedAgo));
        }
    };
    const auto fileOf = [&] (const char* id)
    { return folders.base.getChildFile ("instances/" + juce::String (id) + ".json"); };

    writeRows();
    const auto json = vortaki ({ "instances", "--json" });
    EXPECT_TRUE (json.output.contains ("left out 5 instance files")) << json.output;
    EXPECT_TRUE (json.output.contains (p.getInstanceId())) << json.output;
    for (const auto& row : rows)
        EXPECT_EQ (json.output.contains (row.id), row.live) << row.id << "\n" << json.output;

    // Only the instance that runs is asked, and it answers at once.
    for (const auto& row : rows)
        if (row.live)
            fileOf (row.id).deleteFile();
    vktest::writeKit (folders.library.getChildFile ("Fresh"), vktest::synthKit ("Fresh"));
    const auto load = vortaki ({ "load", "Fresh" });
    EXPECT_EQ (load.exitCode, 0) << describe (load);

    writeRows();
    VortakiProcessor next;
    ASSERT_TRUE (eventually ([&] { return next.instanceFile().existsAsFile(); }));
    for (const auto& row : rows)
        EXPECT_EQ (fileOf (row.id).exists(), row.live) << row.id;
    EXPECT_TRUE (p.instanceFile().existsAsFile());
}

TEST_F (InstancesTool, LoadWaitsForTheInstancesAndNamesThoseThatDidNotLoad)
{
    VortakiProcessor p;
    ASSERT_TRUE (eventually ([&] { return p.instanceFile().existsAsFile(); }));
    const auto kickName = "Kick " + drum;
    vktest::writeKit (folders.library.getChildFile (kickName), vktest::synthKit (kickName.toStdString(), "kick-1"));

    // By name, to this instance alone, through a folder whose path holds the character too.
    const auto one = vortaki ({ "load", kickName, "--instance", p.getInstanceId() });
    EXPECT_EQ (one.exitCode, 0) << describe (one);
    EXPECT_TRUE (one.output.contains ("instance " + p.getInstanceId() + " loaded \"" + kickName + "\"")) << one.output;
    EXPECT_EQ (p.kitInfo().name, kickName);

    // By id, to every instance: one that never serves requests is named after the wait.
    const juce::String silent = "0123456789abcdef0123456789abcdef";
    fakeInstance (silent, 0.0);
    vktest::writeKit (folders.library.getChildFile ("Other"), vktest::synthKit ("Other", "other-1"));
    const auto all = vortaki ({ "load", "other-1", "--wait", "0.5" });
    EXPECT_EQ (all.exitCode, 1) << describe (all);
    EXPECT_TRUE (all.output.contains ("instance " + p.getInstanceId() + " loaded \"Other\"")) << all.output;
    EXPECT_TRUE (all.output.contains ("instance " + silent + " did not load \"Other\" within 0.5 s")) << all.output;
    EXPECT_EQ (p.kitInfo().name, "Other");

    // A request as other programs write it, every character beyond ASCII escaped.
    const auto snare = folders.library.getChildFile ("Snare " + drum);
    vktest::writeKit (snare, vktest::synthKit ("Snare"));
    auto* request = new juce::DynamicObject();
    request->setProperty ("load", snare.getFullPathName());
    request->setProperty ("seq", (juce::int64) vktest::nowNanoseconds());
    const auto text = juce::JSON::toString (juce::var (request));
    ASSERT_TRUE (text.containsIgnoreCase ("\\ud83e\\udd41")) << text;
    folders.base.getChildFile ("requests/all.json").replaceWithText (text);
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Snare"; }));
}

// The screen shows an instance by the first eight digits of its id: load takes that, in either case, and
// refuses a start that more than one instance's id has.
TEST_F (InstancesTool, LoadTakesTheShortIdTheScreenShows)
{
    VortakiProcessor p;
    ASSERT_TRUE (eventually ([&] { return p.instanceFile().existsAsFile(); }));
    vktest::writeKit (folders.library.getChildFile ("Short"), vktest::synthKit ("Short", "short-1"));
    const auto shortId = p.getInstanceId().substring (0, 8).toUpperCase();
    const auto one = vortaki ({ "load", "Short", "--instance", shortId });
    EXPECT_EQ (one.exitCode, 0) << describe (one);
    EXPECT_TRUE (one.output.contains ("instance " + p.getInstanceId() + " loaded \"Short\"")) << one.output;
    EXPECT_EQ (p.kitInfo().name, "Short");

    fakeInstance (p.getInstanceId().substring (0, 8) + "0123456789abcdef01234567", 0.0);
    const auto both = vortaki ({ "load", "Short", "--instance", shortId });
    EXPECT_EQ (both.exitCode, 1) << describe (both);
    EXPECT_TRUE (both.output.contains ("the ids of 2 running instances begin with " + shortId)) << both.output;
    // The whole id still names one.
    EXPECT_EQ (vortaki ({ "load", "Short", "--instance", p.getInstanceId() }).exitCode, 0);
}

// A track name and a kit name come from other programs' files: what load prints of them cannot colour the
// terminal or forge a line.
TEST_F (InstancesTool, LoadPrintsTrackAndKitNamesEscaped)
{
    vktest::writeKit (folders.library.getChildFile ("Bell"), vktest::synthKit ("Bell\\u0007", "bell-1"));

    // Without a running instance the request is still written, and the user is told who would take it.
    const auto nobody = vortaki ({ "load", "bell-1" });
    EXPECT_EQ (nobody.exitCode, 1) << describe (nobody);
    EXPECT_TRUE (nobody.output.contains ("an instance that starts within 15 seconds still takes the request"))
        << nobody.output;

    VortakiProcessor p;
    juce::AudioProcessor::TrackProperties track;
    track.name = "Drums\x1b[31m\nfake line";
    p.updateTrackProperties (track);
    ASSERT_TRUE (eventually ([&] { return p.instanceFile().existsAsFile(); }));

    const auto run = vortaki ({ "load", "bell-1", "--instance", p.getInstanceId() });
    EXPECT_EQ (run.exitCode, 0) << describe (run);
    EXPECT_TRUE (run.output.contains ("(track \"Drums\\x1b[31m\\nfake line\") loaded \"Bell\\x07\"")) << run.output;
    EXPECT_FALSE (run.output.containsAnyOf (juce::String::charToString (0x1b) + juce::String::charToString (7)))
        << run.output;
    EXPECT_EQ (juce::StringArray::fromLines (run.output.trim()).size(), 1) << run.output;
}

TEST_F (InstancesTool, LoadRefusesBrokenKitsUnknownKitsAndInstancesThatAreNotRunning)
{
    vktest::writeKit (folders.library.getChildFile ("Broken"), "{ \"vortaki\": 1, \"name\": \"Broken\" }");
    vktest::writeKit (folders.library.getChildFile ("Twin A"), vktest::synthKit ("Twin"));
    vktest::writeKit (folders.library.getChildFile ("Twin B"), vktest::synthKit ("Twin"));
    const auto good = folders.library.getChildFile ("Good");
    vktest::writeKit (good, vktest::synthKit ("Good"));

    const struct
    {
        juce::StringArray args;
        int exitCode;
        const char* says;
    } rows[] = {
        { { "load", "Broken" }, 1, "Broken: 1 problem\npads: expected a list of 1 to 8 pads" },
        { { "load", "Nope" }, 1, "no kit folder and no kit of the library is named Nope" },
        { { "load", "Twin" }, 1, "more than one kit is named Twin" },
        { { "load", "Hull Breach" }, 1, "is the built-in kit" },
        { { "load", "Good", "--instance", "deadbeef" }, 1, "no running instance has the id deadbeef" },
        { { "load", "Good", "--wait", "0" }, 2, "--wait wants seconds" },
    };
    for (const auto& row : rows)
    {
        const auto run = vortaki (row.args);
        EXPECT_EQ (run.exitCode, row.exitCode) << row.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (row.says)) << row.args.joinIntoString (" ") << "\n" << run.output;
    }
    EXPECT_FALSE (folders.base.getChildFile ("requests").exists());
}

} // namespace
