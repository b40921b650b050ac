// Bounded JSON reading, and the kit listing over kit.json files that are deep, special or huge.
#include "SafeJson.h"
#include "Library.h"
#include "SafeFile.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace
{

// Puts all the openers before all the closers, so levels is also the greatest depth: nested (2)
// gives [[]].
juce::String nested (int levels, char open = '[', char close = ']')
{
    return juce::String::repeatedString (juce::String::charToString (open), levels)
           + juce::String::repeatedString (juce::String::charToString (close), levels);
}

TEST (SafeJson, DepthIsMeasuredAsTheParserNestsAndStringsHoldAnyBracket)
{
    // The first four rows pin the limit from both sides. An object counts as a level just as an
    // array does, so 63 arrays inside one object make 64 and pass, while 64 inside it make 65 and
    // fail.
    const struct
    {
        juce::String text;
        bool within;
    } rows[] = {
        { nested (64), true },
        { nested (65), false },
        { "{\"a\": " + nested (63) + "}", true },
        { "{\"a\": " + nested (64) + "}", false },
        { "[\"" + juce::String::repeatedString ("[", 1000) + "\"]", true },      // brackets in a string
        { "['" + juce::String::repeatedString ("{", 1000) + "']", true },        // juce reads 'strings' too
        { "[\"\\\"" + juce::String::repeatedString ("[", 1000) + "\"]", true },  // an escaped quote stays inside
        { "[\"\\\\\"" + juce::String::repeatedString ("[", 1000) + "]", false }, // an escaped backslash does not
        { juce::String::repeatedString ("[]", 100'000), true },                  // long, but flat
        { juce::String::repeatedString ("[", 100'000), false },                  // never closed
    };
    int row = 0;
    for (const auto& r : rows)
        EXPECT_EQ (vk::jsonDepthWithin (r.text), r.within) << "row " << row++;

    // Text beyond the limit comes back as a void var. The shallow object after it shows that
    // parseJson does not simply refuse everything.
    EXPECT_TRUE (vk::parseJson (nested (100'000)).isVoid());
    EXPECT_EQ (vk::parseJson ("{\"seq\": 5}").getProperty ("seq", 0), juce::var (5));
}

class HostileLibrary : public testing::Test
{
protected:
    juce::TemporaryFile temp;
    juce::File root = temp.getFile();
    juce::File user = root.getChildFile ("user");

    void SetUp() override
    {
        // Missing parent directories are created too, so this also brings root into being.
        user.createDirectory();
        ::setenv ("VORTAKI_LIBRARY", user.getFullPathName().toRawUTF8(), 1);
        ::setenv ("VORTAKI_FACTORY", root.getChildFile ("no-factory").getFullPathName().toRawUTF8(), 1);
        vk::builtIns() = juce::StringArray{ R"({"vortaki": 1, "name": "Built In", "pads": []})" };
    }

    void TearDown() override
    {
        ::unsetenv ("VORTAKI_LIBRARY");
        ::unsetenv ("VORTAKI_FACTORY");
        root.deleteRecursively();
    }
};

TEST_F (HostileLibrary, KitFilesThatAreDeepSpecialOrHugeAreListedLikeInvalidOnes)
{
    // Creates the kit's folder but only names the kit.json inside it, because mkfifo and the
    // symbolic link need a path where nothing exists yet.
    const auto make = [this] (const char* name)
    {
        const auto dir = user.getChildFile (name);
        dir.createDirectory();
        return dir.getChildFile ("kit.json");
    };
    make ("Deep").replaceWithText (nested (100'000));
    // The name comes before the deep part, yet the kit is expected under its folder name, not as
    // "Inside".
    make ("DeepInside").replaceWithText ("{\"name\": \"Inside\", \"x\": " + nested (100'000) + "}");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
    ASSERT_EQ (::mkfifo (make ("Fifo").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (make ("Zero"), true));
    // Valid JSON that is too big only through its padding: the 15 bytes of the object take it over
    // kMaxKitFileBytes.
    make ("Huge").replaceWithText ("{\"name\": \"Big\"}"
                                   + juce::String::repeatedString (" ", (int) vk::kMaxKitFileBytes));
    make ("Fine").replaceWithText ("{\"name\": \"Fine Kit\"}");

    // The detached thread shares ownership of the task, so a listing that hangs can outlive the
    // test body. A future from std::async would wait in its destructor and hang the test instead.
    auto task = std::make_shared<std::packaged_task<juce::Array<vk::LibraryKit>()>> ([] { return vk::listKits(); });
    auto future = task->get_future();
    std::thread ([task] { (*task)(); }).detach();
    ASSERT_EQ (future.wait_for (std::chrono::seconds (20)), std::future_status::ready) << "the listing blocked";

    juce::StringArray names;
    for (const auto& k : future.get())
        names.add (k.name);
    // Order counts in this comparison.
    EXPECT_EQ (names, (juce::StringArray{ "Built In", "Deep", "DeepInside", "Fifo", "Fine Kit", "Huge", "Zero" }));
}

} // namespace
