// The processor against files a stranger made: deep or special request files, states that nest without
// end or hold non-finite values, requests that would block the channel or reach outside the library.
#include "PluginTestSupport.h"

#include "SafeFile.h"
#include "SafeJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace
{

using vktest::eventually;
using vktest::nowNanoseconds;

// Runs `work` on a thread of its own; false when it has not returned after a generous while, so that a
// read that blocks fails the test instead of hanging the suite.
bool returnsInTime (std::function<void()> work)
{
    // The thread is detached and holds its own share of the task, so a blocked read can outlive
    // this call. A future from a packaged_task does not wait in its destructor, as one from
    // std::async would, so a timeout really returns.
    auto task = std::make_shared<std::packaged_task<void()>> (std::move (work));
    auto future = task->get_future();
    std::thread ([task] { (*task)(); }).detach();
    // An exception in the work also makes the future ready. It stays stored there, since get is
    // not called, and counts as having returned.
    return future.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
}

// nested (3) is "[[[]]]": the brackets balance, so depth is the only thing a parser can object to.
std::string nested (int levels) { return std::string ((size_t) levels, '[') + std::string ((size_t) levels, ']'); }

// Each test gets a fresh fixture. The processors are locals of the test bodies, so they are gone
// before `folders` is destroyed.
class HostileInput : public testing::Test
{
protected:
    // Takes seq as text and writes it without quotes, so that a test can give a number no 64-bit
    // integer holds. Neither argument is escaped: a load with a quote or a backslash in it would
    // break the JSON. A failed ASSERT_TRUE leaves this helper only, not the test that called it.
    void request (const juce::File& file, const juce::String& load, const juce::String& seq)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText ("{ \"load\": \"" + load + "\", \"seq\": " + seq + " }"));
    }

    juce::File allRequests() const { return folders.base.getChildFile ("requests/all.json"); }

    // A file in the binary form copyXmlToBinary writes, around any text.
    static juce::MemoryBlock binaryState (const juce::String& xml)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        // The length counts the closing zero byte as well: ten bytes of text give 11.
        out.writeInt ((int) xml.getNumBytesAsUTF8() + 1);
        out << xml;
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    vktest::TestFolders folders;
};

TEST_F (HostileInput, RequestFilesThatAreDeepSpecialOrHugeGiveNoRequestAndDoNotBlock)
{
    const auto file = folders.root.getChildFile ("r.json");
    const auto good = "{ \"load\": \"/a/b\", \"seq\": 5 }";
    // Row 2's FIFO has no writer, so a plain open for reading would wait for ever, and row 3's
    // link leads to a device that never ends. Row 4 is the good request with 70,000 spaces after
    // it, still valid JSON, so only its size can refuse it.
    const std::function<void()> makers[] = {
        [&] { file.replaceWithText (nested (100'000)); },
        [&] { file.replaceWithText ("{ \"load\": " + nested (100'000) + ", \"seq\": 5 }"); },
        [&] { ::mkfifo (file.getFullPathName().toRawUTF8(), 0600); },
        [&] { ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (file, true)); },
        [&] { file.replaceWithText (juce::String (good) + juce::String::repeatedString (" ", 70'000)); },
        [&] { file.replaceWithText ("{ \"load\": \"/a/b\", \"seq\": 1e30 }"); }, // no 64-bit integer
        [&] { file.replaceWithText ("{ \"load\": \"/a/b\", \"seq\": -1e300 }"); },
    };
    int row = 0;
    for (const auto& make : makers)
    {
        // mkfifo fails on a path that exists. Without this, row 2 would quietly test row 1's file
        // again, which also gives 0.
        file.deleteFile();
        make();
        // Neither 0 nor 5, so a read that never came back cannot pass for a refusal.
        int64_t seq = -1;
        EXPECT_TRUE (returnsInTime (
            [&]
            {
                juce::String load;
                seq = VortakiProcessor::readRequest (file, load);
            }))
            << "row " << row;
        EXPECT_EQ (seq, 0) << "row " << row;
        ++row;
    }
    // The text of row 4 without its padding is read, so it was the size that counted there.
    file.deleteFile();
    file.replaceWithText (good);
    juce::String load;
    EXPECT_EQ (VortakiProcessor::readRequest (file, load), 5);
    // An exponent alone is no reason to refuse: 1.5e18 is below the 64-bit limit of about 9.2e18
    // and exact as a double, whereas 1e30 is far beyond it.
    file.replaceWithText ("{ \"load\": \"/a/b\", \"seq\": 1.5e18 }");
    EXPECT_EQ (VortakiProcessor::readRequest (file, load), 1'500'000'000'000'000'000);
}

TEST_F (HostileInput, AnInstanceLivesThroughHostileRequestFilesAndServesTheNextGoodOne)
{
    VortakiProcessor p;
    const auto kit = folders.library.getChildFile ("Good");
    vktest::writeKit (kit, vktest::synthKit ("Good"));
    const auto own = folders.base.getChildFile ("requests/" + p.getInstanceId() + ".json");

    // Called because it creates the requests folder; its text lasts only until the next line.
    request (allRequests(), "x", "1");
    allRequests().replaceWithText (nested (100'000));
    own.deleteFile();
    ASSERT_EQ (::mkfifo (own.getFullPathName().toRawUTF8(), 0600), 0);
    juce::Thread::sleep (500); // a few passes over both

    // Only the shared file is cleared away. The FIFO stays in the instance's own place, so the
    // good request has to be served in passes that still meet it.
    allRequests().deleteFile();
    request (allRequests(), kit.getFullPathName(), juce::String (nowNanoseconds()));
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Good"; }));
}

TEST_F (HostileInput, ASeqFarAheadOfTheClockIsRefusedAndAClockThatStepsBackIsStillHeard)
{
    const auto first = folders.library.getChildFile ("First");
    const auto second = folders.library.getChildFile ("Second");
    const auto third = folders.library.getChildFile ("Third");
    vktest::writeKit (first, vktest::synthKit ("First"));
    vktest::writeKit (second, vktest::synthKit ("Second"));
    vktest::writeKit (third, vktest::synthKit ("Third"));
    // The kit the processor starts on, as the assertion below checks, so it has to be written
    // before the processor is built. No request here names it, so one that is served shows as a
    // change of name.
    vktest::writeKit (folders.library.getChildFile ("Aardvark"), vktest::synthKit ("Aardvark"));
    VortakiProcessor p;
    ASSERT_EQ (p.kitInfo().name, "Aardvark");

    // This has 21 digits, where the largest 64-bit integer has 19.
    request (allRequests(), first.getFullPathName(), "999999999999999999999");
    juce::Thread::sleep (500);
    EXPECT_EQ (p.kitInfo().name, "Aardvark");

    // Not remembered: the next ordinary request is served.
    const auto hourAhead = nowNanoseconds() + 3'600'000'000'000;
    request (allRequests(), second.getFullPathName(), juce::String (hourAhead));
    ASSERT_TRUE (eventually ([&] { return p.kitInfo().name == "Second"; }));

    // That request was written an hour ahead, as by a clock since set back: the clock's own time still counts.
    request (allRequests(), third.getFullPathName(), juce::String (nowNanoseconds()));
    // The seq is about an hour lower than the last one served. A plain rule of "greater than the
    // last" would leave the instance deaf until the clock had caught up.
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Third"; }));
}

TEST_F (HostileInput, RequestsAreContainedByRealPathsAndNeverLoadFromTheRequestOrInstanceFolders)
{
    const auto outside = folders.root.getChildFile ("outside/Kit");
    vktest::writeKit (outside, vktest::synthKit ("Outside"));
    const auto link = folders.base.getChildFile ("shared/Linked"); // inside the base by its path only
    link.getParentDirectory().createDirectory();
    ASSERT_TRUE (outside.createSymbolicLink (link, true));
    const auto inRequests = folders.base.getChildFile ("requests/Smuggled");
    vktest::writeKit (inRequests, vktest::synthKit ("Smuggled"));
    const auto inInstances = folders.base.getChildFile ("instances/Smuggled");
    vktest::writeKit (inInstances, vktest::synthKit ("Smuggled"));
    VortakiProcessor p;
    const auto good = folders.library.getChildFile ("Good");
    vktest::writeKit (good, vktest::synthKit ("Good"));
    // Raised before each request, so that none can be turned down as old and the folder is the
    // only reason left.
    auto seq = nowNanoseconds();
    for (const auto& folder : { link, inRequests, inInstances })
    {
        request (allRequests(), folder.getFullPathName(), juce::String (++seq));
        // A refusal gives the test no event to wait for here, so housekeeping gets a fixed time in
        // which a wrong load would show.
        juce::Thread::sleep (300);
        EXPECT_NE (p.kitInfo().name, "Outside");
        EXPECT_NE (p.kitInfo().name, "Smuggled") << folder.getFullPathName();
    }
    // An instance that had stopped reading requests would also pass the loop above; this one shows
    // that the channel still works.
    request (allRequests(), good.getFullPathName(), juce::String (++seq));
    EXPECT_TRUE (eventually ([&] { return p.kitInfo().name == "Good"; }));
}

TEST_F (HostileInput, AnUnchangedRequestFileIsNotReadAgain)
{
    const auto file = folders.root.getChildFile ("r.json");
    file.replaceWithText ("{ \"seq\": 5 }");
    // Both texts have the same length, so the size cannot give the rewrite away. With the first
    // time a minute back, the second save has a clearly later one even where file times are
    // coarse.
    file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1));
    // Starts blank, so the first call reports a change and records the file in it; the second call
    // compares with that record.
    VortakiProcessor::FileStamp stamp;
    EXPECT_TRUE (VortakiProcessor::requestChanged (file, stamp));
    EXPECT_FALSE (VortakiProcessor::requestChanged (file, stamp));

    file.replaceWithText ("{ \"seq\": 6 }");
    EXPECT_TRUE (VortakiProcessor::requestChanged (file, stamp));
    file.deleteFile();
    EXPECT_FALSE (VortakiProcessor::requestChanged (file, stamp));
}

TEST_F (HostileInput, AStateNestedWithoutEndChangesNothing)
{
    VortakiProcessor p;
    juce::MemoryBlock before;
    p.getStateInformation (before);

    const juce::String deep = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VORTAKI version=\"1\">"
                              + juce::String::repeatedString ("<A>", 100'000)
                              + juce::String::repeatedString ("</A>", 100'000) + "</VORTAKI>";
    // The entity is defined as itself: replacing &a; yields &a; again, so expanding it would never
    // end.
    const juce::String doctype = "<?xml version=\"1.0\"?><!DOCTYPE VORTAKI [<!ENTITY a \"&a;\">]>"
                                 "<VORTAKI version=\"1\"><KIT>&a;</KIT></VORTAKI>";
    for (const auto& text : { deep, doctype })
    {
        const auto state = binaryState (text);
        p.setStateInformation (state.getData(), (int) state.getSize());
        juce::MemoryBlock after;
        p.getStateInformation (after);
        EXPECT_EQ (after, before);
    }
}

// A kit text costs many times its size to parse: a state's is held to the size of a kit.json on disk, and the
// whole state to what such a text can become in it, both before anything is parsed.
TEST_F (HostileInput, AStateOrItsKitTextBeyondWhatAKitFileMayHoldIsRefused)
{
    VortakiProcessor p;
    ASSERT_TRUE (p.loadKit (vktest::synthKit ("Before")));
    const auto stateHolding = [] (const std::string& inside)
    { return binaryState (juce::String::fromUTF8 (("<VORTAKI version=\"1\">" + inside + "</VORTAKI>").c_str())); };

    // The rows lie one byte apart around the limit, and their order matters: the first must leave
    // "Before" playing and set the status, the second then loads and clears that status.
    const struct
    {
        size_t size;
        const char* name;
        const char* status;
    } rows[] = { { vk::kMaxKitFileBytes + 1, "Before", "Vortaki: kit not loaded:\n  saved kit: larger than 4 MB" },
                 { vk::kMaxKitFileBytes, "Padded", "" } };
    for (const auto& row : rows)
    {
        auto text = vktest::synthKit ("Padded");
        // Spaces after the JSON add bytes without changing the kit, so the text meets the wanted
        // size exactly.
        text.append (row.size - text.size(), ' ');
        const auto state = stateHolding ("<KIT>" + text + "</KIT>");
        p.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (p.kitInfo().name, juce::String (row.name)) << row.size;
        EXPECT_EQ (p.kitStatus(), juce::String (row.status)) << row.size;
    }

    // A state far longer than its largest kit text could make it is refused whole.
    const auto huge =
        stateHolding (std::string (26u << 20, ' ') + "<PARAMS><PARAM id=\"master\" value=\"2.0\"/></PARAMS>");
    // The 26 MiB of spaces stand outside any KIT element, so the limit on the kit text cannot be
    // what refuses this state. Were it read, its PARAMS would set master to 2.0.
    const auto* master = p.parameters.getRawParameterValue ("master");
    const float before = master->load();
    p.setStateInformation (huge.getData(), (int) huge.getSize());
    EXPECT_EQ (master->load(), before);

    // What this build saves of a kit as large as a kit.json may be, its quotes written six bytes each, comes back.
    auto quoted = vktest::synthKit ("Quoted");
    // An escaped quote is two bytes in the kit text but seven in the state, the backslash and six
    // for the quote, so 4 MB grow to about 14. That must still pass the limit on a whole state.
    std::string description = ", \"description\": \"";
    // The 3 leaves room for one more pair of two bytes and for the closing quote, so the finished
    // text cannot pass the limit.
    while (quoted.size() + description.size() + 3 <= vk::kMaxKitFileBytes)
        description += "\\\"";
    // Relies on synthKit writing exactly this text before its pads. If it did not, find would give
    // npos and insert would throw.
    quoted.insert (quoted.find (", \"pads\""), description + "\"");
    ASSERT_TRUE (p.loadKit (quoted));
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    ASSERT_TRUE (p.loadKit (vktest::synthKit ("Other")));
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (p.kitInfo().name, "Quoted");
}

TEST_F (HostileInput, NonFiniteParameterValuesInAStateBecomeTheirDefaults)
{
    VortakiProcessor p;
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    // 1e999 is too large for a double, so it stands for a value that looks like a number and turns
    // infinite only when parsed.
    const std::pair<const char*, const char*> poisoned[] = {
        { "master", "nan" }, { "pad1_tune", "inf" }, { "pad2_level", "-inf" }, { "alien", "1e999" }
    };
    auto* params = xml->getChildByName (p.parameters.state.getType());
    ASSERT_NE (params, nullptr);
    for (auto* param : params->getChildIterator())
        for (const auto& [id, value] : poisoned)
            if (param->getStringAttribute ("id") == id)
                param->setAttribute ("value", value);
    // A finite value is taken as it is.
    for (auto* param : params->getChildIterator())
        if (param->getStringAttribute ("id") == "pad3_level")
            param->setAttribute ("value", "0.25");

    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    VortakiProcessor q;
    q.setStateInformation (state.getData(), (int) state.getSize());
    for (const auto& [id, value] : poisoned)
    {
        auto* parameter = q.parameters.getParameter (id);
        const float plain = q.parameters.getRawParameterValue (id)->load();
        EXPECT_TRUE (std::isfinite (plain)) << id;
        // The default is on the 0 to 1 scale and the raw value in the parameter's own units, so
        // the default is converted before the two are compared.
        EXPECT_FLOAT_EQ (plain, parameter->convertFrom0to1 (parameter->getDefaultValue())) << id;
    }
    // Shows that the state was applied: one refused whole would have left the defaults above in
    // place too.
    EXPECT_FLOAT_EQ (q.parameters.getRawParameterValue ("pad3_level")->load(), 0.25f);
}

TEST_F (HostileInput, ConcurrentWritersEachReplaceTheFileWholeAndItNeverGoesMissing)
{
    const auto target = folders.base.getChildFile ("requests/all.json");
    target.getParentDirectory().createDirectory();
    // The file has to exist before the reader starts, or its first reads would count as missing.
    ASSERT_TRUE (vk::replaceFileAtomically (target, "{}"));

    std::atomic<bool> stop{ false };
    std::atomic<int> missing{ 0 }, failed{ 0 }, torn{ 0 };
    std::thread reader (
        [&]
        {
            while (!stop)
            {
                juce::String text;
                if (!vk::readTextFile (target, 1 << 16, text))
                    ++missing;
                else if (!juce::JSON::parse (text).isObject())
                    ++torn;
            }
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back (
            [&, w]
            {
                // The closing brace comes after 4,000 bytes of padding, so a file seen half
                // written would not parse and would count as torn. The eight writers make 800
                // replacements of the one path.
                for (int i = 0; i < 100; ++i)
                    if (!vk::replaceFileAtomically (target, "{ \"writer\": " + juce::String (w)
                                                                + ", \"n\": " + juce::String (i) + ", \"pad\": \""
                                                                + juce::String::repeatedString ("x", 4000) + "\" }"))
                        ++failed;
            });
    // The writers are joined before the reader is told to stop, so that it reads for as long as
    // the file is being replaced.
    for (auto& t : writers)
        t.join();
    stop = true;
    reader.join();

    EXPECT_EQ (failed.load(), 0);
    EXPECT_EQ (missing.load(), 0);
    EXPECT_EQ (torn.load(), 0);
    EXPECT_EQ (target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
}

} // namespace
