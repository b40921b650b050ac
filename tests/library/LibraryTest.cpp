#include "Library.h"
#include "Kit.h"
#include "NaturalOrder.h"

#include <clocale>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace
{

class Library : public testing::Test
{
protected:
    juce::TemporaryFile temp;
    juce::File root = temp.getFile();
    juce::File user = root.getChildFile ("user");
    juce::File factory = root.getChildFile ("factory");

    void SetUp() override
    {
        root.createDirectory();
        ::setenv ("VORTAKI_LIBRARY", user.getFullPathName().toRawUTF8(), 1);
        ::setenv ("VORTAKI_FACTORY", factory.getFullPathName().toRawUTF8(), 1);
        vk::builtIns() = juce::StringArray{ R"({"vortaki": 1, "name": "Built In", "pads": []})" };
    }

    void TearDown() override
    {
        ::unsetenv ("VORTAKI_LIBRARY");
        ::unsetenv ("VORTAKI_FACTORY");
        root.deleteRecursively();
    }

    static juce::File kit (const juce::File& in, const juce::String& folder, const juce::String& json)
    {
        const auto dir = in.getChildFile (folder);
        dir.createDirectory();
        dir.getChildFile ("kit.json").replaceWithText (json);
        return dir;
    }

    static juce::StringArray names (const juce::Array<vk::LibraryKit>& kits)
    {
        juce::StringArray n;
        for (const auto& k : kits)
            n.add (k.name + (k.factory ? " [f]" : ""));
        return n;
    }
};

// What stepping moves on from. The screen's tests step through such a listing; here, the cases it cannot
// reach: a kit.json edited since its kit was loaded, and a kit that is in no entry.
TEST_F (Library, TheKitPlayingIsFoundByItsFolderItsTextOrItsId)
{
    const std::string builtIn = vk::builtIns()[0].toStdString();
    const std::string twin = R"({"vortaki": 1, "name": "Built In", "id": "twin", "pads": []})";
    const auto sampled = kit (user, "Sampled", R"({"vortaki": 1, "name": "Sampled", "id": "s"})");
    kit (user, "Twin", twin);
    const auto listing = vk::listKits();
    ASSERT_EQ (listing.size(), 3); // Built In, Built In (Twin), Sampled

    const struct
    {
        juce::File folder;
        const char* id;
        std::string text;
        int index;
    } rows[] = {
        { sampled, "s", "", 2 },
        { user.getChildFile ("SAMPLED"), "s", "", -1 },
        { {}, "", builtIn, 0 },
        { {}, "twin", twin, 1 },
        { {}, "twin", R"({"vortaki": 1, "name": "Built In", "id": "twin", "pads": [ ]})", 1 },
        { {}, "", R"({"vortaki": 1, "name": "Built In", "pads": [ ]})", -1 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (vk::indexOfKit (listing, row.folder, row.id, row.text), row.index) << row.text << row.id;
}

TEST_F (Library, EmptyLibraryListsTheBuiltInKitAlone)
{
    const auto kits = vk::listKits();
    ASSERT_EQ (kits.size(), 1);
    EXPECT_EQ (kits[0].name, "Built In");
    EXPECT_EQ (kits[0].builtIn, 0);
    EXPECT_EQ (kits[0].folder, juce::File());
    EXPECT_FALSE (kits[0].factory);
}

TEST_F (Library, FactoryKitsByLevelThenUserKitsByName)
{
    kit (factory, "a", R"({"name": "Three", "vort_level": 3})");
    kit (factory, "b", R"({"name": "Zero", "far_out": 0})");
    kit (factory, "c", R"({"name": "None"})");
    kit (factory, "d", R"({"name": "Both", "vort_level": 1, "far_out": 9})");
    kit (user, "x", R"({"name": "kit 10"})");
    kit (user, "y", R"({"name": "Kit 2", "vort_level": 0})");
    kit (user, "Unnamed", "not json at all");
    user.getChildFile ("empty").createDirectory();
    user.getChildFile ("dir/kit.json").createDirectory();

    const auto kits = vk::listKits();
    EXPECT_EQ (names (kits),
               juce::StringArray ({ "Zero [f]", "Both [f]", "Three [f]", "None [f]", "Kit 2", "kit 10", "Unnamed" }));
    EXPECT_EQ (kits[4].folder, user.getChildFile ("y"));
    EXPECT_EQ (kits[4].builtIn, -1);
}

// Levels as a stranger's kit.json may write them: beyond any int, they sort at the ends.
TEST_F (Library, LevelsBeyondTheIntRangeSortAtTheEnds)
{
    kit (factory, "a", R"({"name": "Huge", "vort_level": 1e30})");
    kit (factory, "b", R"({"name": "Plain", "vort_level": 5})");
    kit (factory, "c", R"({"name": "Tiny", "far_out": -1e30})");
    kit (factory, "d", R"({"name": "Fraction", "vort_level": 2.9})");
    EXPECT_EQ (names (vk::listKits()), juce::StringArray ({ "Tiny [f]", "Fraction [f]", "Plain [f]", "Huge [f]" }));
}

TEST_F (Library, UserKitsShadowFactoryKitsOfTheSameId)
{
    kit (factory, "f1", R"({"name": "Factory One", "id": "one", "vort_level": 1})");
    kit (factory, "f2", R"({"name": "Factory Two", "id": "two", "vort_level": 2})");
    kit (user, "a", R"({"name": "Mine First", "id": "one"})");
    kit (user, "b", R"({"name": "Mine Second", "id": "one"})");
    kit (user, "c", R"({"name": "Not Two", "id": "TWO"})");
    kit (user, "d", R"({"name": "Twin", "id": "free"})");
    kit (user, "e", R"({"name": "Twin", "id": "free"})");

    const auto kits = vk::listKits();
    EXPECT_EQ (names (kits), juce::StringArray ({ "Mine First", "Factory Two [f]", "Not Two", "Twin", "Twin" }));
    EXPECT_FALSE (kits[0].factory);
    EXPECT_EQ (kits[0].folder, user.getChildFile ("a"));
}

// A host that sets a locale must step through the kits in the order the tool, which sets none, lists them.
TEST_F (Library, TheOrderOfNamesInEveryScriptIsTheSameUnderEveryLocale)
{
    juce::StringArray expected;
    for (const char* name : { "🥁 Drums", "alpha 2", "Alpha 10", "Zulu", "Éclair", "éclair 2", "δέλτα", "ΔΈΛΤΑ 2",
                              "барабан", "Барабан 2" })
        expected.add (juce::String::fromUTF8 (name));
    for (int i = 0; i < expected.size(); ++i)
        kit (user, juce::String (expected.size() - i), "{\"name\": \"" + expected[i] + "\"}");

    std::vector<std::string> locales{ "C" };
    for (const char* utf8 : { "C.UTF-8", "C.utf8", "en_US.UTF-8" })
        if (std::setlocale (LC_ALL, utf8) != nullptr)
        {
            locales.push_back (utf8);
            break;
        }
    for (const auto& locale : locales)
    {
        ASSERT_NE (std::setlocale (LC_ALL, locale.c_str()), nullptr);
        EXPECT_EQ (names (vk::listKits()).joinIntoString (" | ").toStdString(),
                   "Built In | " + expected.joinIntoString (" | ").toStdString())
            << locale;
    }
    std::setlocale (LC_ALL, "C");
    EXPECT_GE (locales.size(), 2u) << "no UTF-8 locale to compare with";
}

// The listing's cache reads a kit.json again whenever it may have changed: each edit below is seen by the
// next scan, however fast it follows the last one and whatever it keeps of the file's size. The last listing
// (what a click steps through) stays as it was until a scan, and is never another library's.
TEST_F (Library, EveryEditIsSeenByTheNextScanAndTheLastListingWaitsForIt)
{
    const auto a = kit (user, "a", R"({"name": "Alpha", "id": "a1"})");
    kit (user, "b", R"({"name": "Beta"})");
    const auto file = a.getChildFile ("kit.json");
    ASSERT_EQ (names (vk::listKits()), juce::StringArray ({ "Built In", "Alpha", "Beta" }));

    const auto overwrite = [&file] (const char* text)
    {
        // In place, as an editor that keeps the inode writes.
        std::unique_ptr<juce::FileOutputStream> out (file.createOutputStream());
        ASSERT_TRUE (out != nullptr && out->setPosition (0) && out->truncate().wasOk());
        out->writeText (text, false, false, nullptr);
    };
    const struct
    {
        std::function<void()> edit;
        juce::StringArray listed;
    } rows[] = {
        { [&] { overwrite (R"({"name": "Omega", "id": "a1"})"); }, { "Built In", "Beta", "Omega" } },
        { [&] { overwrite (R"({"name": "Omega", "id": "a2"})"); }, { "Built In", "Beta", "Omega" } },
        { [&] { file.replaceWithText (R"({"name": "Gamma", "id": "a2"})"); }, { "Built In", "Beta", "Gamma" } },
        { [&] { overwrite ("not json at all"); }, { "Built In", "a", "Beta" } },
        { [&] { kit (user, "c", R"({"name": "Able", "id": "c"})"); }, { "Built In", "a", "Able", "Beta" } },
        { [&] { a.deleteRecursively(); }, { "Built In", "Able", "Beta" } },
    };
    juce::StringArray previous ({ "Built In", "Alpha", "Beta" });
    for (const auto& row : rows)
    {
        row.edit();
        EXPECT_EQ (names (vk::lastListing()), previous);
        const auto listing = vk::listKits();
        EXPECT_EQ (names (listing), row.listed);
        EXPECT_EQ (names (vk::lastListing()), row.listed);
        // The second edit keeps the name and the size, and changes only the id.
        if (listing.size() > 2 && listing[2].name == "Omega")
        {
            EXPECT_EQ (listing[2].id, row.listed == previous ? "a2" : "a1");
        }
        previous = row.listed;
    }
    EXPECT_EQ (vk::listKits()[1].id, "c");

    // The last listing is kept until a scan older than asked for makes it afresh.
    kit (user, "d", R"({"name": "Delta"})");
    EXPECT_EQ (vk::lastListing().size(), 3);
    vk::refreshListing (60'000);
    EXPECT_EQ (vk::lastListing().size(), 3);
    vk::refreshListing (0);
    EXPECT_EQ (vk::lastListing().size(), 4);

    // Another library (the folders moved) is listed afresh, not answered with this one's listing.
    ::setenv ("VORTAKI_LIBRARY", root.getChildFile ("elsewhere").getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (names (vk::lastListing()), juce::StringArray ({ "Built In" }));
}

// The quick reading of a kit.json's top-level members gives what the full parse gives, for plain kits and
// for every text that leaves plain JSON in a way juce::JSON reads otherwise or refuses.
TEST (KitFields, TheQuickReadingAgreesWithTheFullParse)
{
    const std::string deep = std::string (63, '[') + std::string (63, ']');
    const std::string deeper = std::string (64, '[') + std::string (64, ']');
    const std::string cases[] = {
        R"({"name": "Three", "vort_level": 3})",
        R"({"name": "Zero", "far_out": 0})",
        R"({"name": "Both", "vort_level": 1, "far_out": 9})",
        R"({"name": "Huge", "vort_level": 1e30})",
        R"({"name": "Tiny", "far_out": -1e30})",
        R"({"name": "Fraction", "vort_level": 2.9})",
        R"({"vort_level": -0, "name": "Minus zero", "id": "z"})",
        R"({"vort_level": 1234567890, "name": "Ten digits"})",
        R"({"vort_level": "3", "far_out": true})",
        R"({"vort_level": null})",
        R"({"name": 12, "id": ["x"]})",
        "not json at all",
        "",
        "[1, 2]",
        R"("a string")",
        R"({"name": "Esc\u00e9", "id": "a\"b"})",
        R"({"na\u006de": "Escaped key"})",
        R"({"name": "First", "name": "Second"})",
        R"({"id": "one", "id": "two"})",
        R"({"name": "Trailing comma",})",
        R"({"name": "Garbage after"} trailing)",
        R"({"name": "Deep after"} )" + deeper,
        R"({"name": "Deep", "x": )" + deep + "}",
        R"({"name": "Too deep", "x": )" + deeper + "}",
        R"({"name": "Single", 'id': 'quoted'})",
        R"({"name": "Numbers", "a": [0, -1, 1.5, 2e3, 4E-2, 1e+2]})",
        R"({"name": "Leading zero", "a": 012})",
        R"({"name": "Minus space", "a": - 5})",
        R"({"name": "Literals", "a": [true, false, null]})",
        R"({"name": "Broken literal", "a": nul})",
        R"({"": 1, "name": "Empty key"})",
        R"({"name": "Nested empty key", "a": {"": 1}})",
        R"({"name": "Surrogate escapes \ud83e\udd41", "d": "\ud83e\udd41 and \u00e9"})",
        R"({"name": "Short escape", "d": "\u12"})",
        "{\"name\": \"\xC3\xA9"
        "clair \xF0\x9F\xA5\x81\", \"id\": \"\xE2\x82\"}",
        "{\"name\": \"Overlong \xC0\xAF\"}",
        "\xEF\xBB\xBF{\"name\": \"With a byte order mark\"}",
        std::string ("{\"name\": \"A\0B\"}", 14),
        "{\"name\":\t\"Tabs\",\r\n\"id\":\"t\"\n}",
        "{\"name\": \"Vertical tab\"\v}",
        "{\"name\": \"Control \x01 in it\", \"d\": \"\x02\"}",
        R"({"name": "Description", "description": ")" + std::string (100000, 'x') + R"(", "id": "d"})",
        R"({"name": "Unclosed)",
        R"({"name": "Open", "pads": [)",
        R"({"name": {"type": "hp"}, "id": {"a": 1}} trailing)",
    };
    for (const auto& text : cases)
    {
        const auto quick = vk::kitFields (text, "Folder");
        const auto full = vk::kitFieldsParsed (text, "Folder");
        EXPECT_EQ (quick.name, full.name) << text.substr (0, 80);
        EXPECT_EQ (quick.id, full.id) << text.substr (0, 80);
        EXPECT_EQ (quick.level, full.level) << text.substr (0, 80);
    }
    // An object's text would be its address, another at each reading: it counts as no name and no id.
    const auto objects = vk::kitFieldsParsed (R"({"name": {"type": "hp"}, "id": {"a": 1}})", "Folder");
    EXPECT_EQ (objects.name, "Folder");
    EXPECT_EQ (objects.id, "");
}

// The listing sorts by the level the kit's own parse gives it: both read the same member, whichever of the
// level's names a kit uses (99 in the listing where the parse has none).
TEST (KitFields, TheListingTakesTheLevelThatTheParserTakes)
{
    for (const auto* members : { R"("vort_level": 3)", R"("far_out": 4)", R"("vort_level": 1, "far_out": 9)",
                                 R"("far_out": 2, "vort_level": 6)", R"("id": "none")" })
    {
        const auto text = std::string (R"({"vortaki": 1, "name": "K", )") + members
                          + R"(, "pads": [{"layers": [{"source": {"type": "sine"}}]}]})";
        const auto parsed = vk::parseKit (text);
        ASSERT_TRUE (parsed.ok) << text;
        const int level = parsed.kit.vortLevel < 0 ? 99 : parsed.kit.vortLevel;
        EXPECT_EQ (vk::kitFields (text, "Folder").level, level) << text;
        EXPECT_EQ (vk::kitFieldsParsed (text, "Folder").level, level) << text;
    }
}

TEST (NaturalOrder, CaseIgnoringInEveryScriptAndNumbersByValue)
{
    const struct
    {
        const char* a;
        const char* b;
        int sign;
    } rows[] = {
        { "Kit 2", "kit 10", -1 },    // digits by value, case ignored
        { "kit 2", "kit2", -1 },      // a space ends the word first
        { "ΟΔΟΣ", "οδος", 0 },        // final sigma meets capital sigma
        { "ÉCLAIR", "éclair", 0 },    // accented Latin
        { "ЯБЛОКО", "яблоко 1", -1 }, // Cyrillic
        { "Æther", "zulu", 1 },       // letters beyond ASCII after z, by code point
        { "🥁", "a", -1 },          // symbols before letters and digits
        { "_x", "0", -1 },
    };
    for (const auto& row : rows)
    {
        const auto a = juce::String::fromUTF8 (row.a), b = juce::String::fromUTF8 (row.b);
        const int sign = vk::compareNatural (a, b);
        EXPECT_EQ ((sign > 0) - (sign < 0), row.sign) << row.a << " vs " << row.b;
        const int back = vk::compareNatural (b, a);
        EXPECT_EQ ((back > 0) - (back < 0), -row.sign) << row.b << " vs " << row.a;
    }
}

TEST (LibraryFolders, EnvironmentAndXdgRules)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ::setenv ("VORTAKI_LIBRARY", "", 1);
    ::setenv ("XDG_DATA_HOME", "relative/path", 1);
    EXPECT_EQ (vk::libraryFolder(), home.getChildFile (".local/share/Vortaki/Kits"));

    ::setenv ("XDG_DATA_HOME", "/tmp/xdg", 1);
    EXPECT_EQ (vk::libraryFolder(), juce::File ("/tmp/xdg/Vortaki/Kits"));
    EXPECT_EQ (vk::sharedBase(), juce::File ("/tmp/xdg/Vortaki"));

    ::setenv ("VORTAKI_LIBRARY", "some/lib", 1);
    EXPECT_EQ (vk::libraryFolder(), juce::File::getCurrentWorkingDirectory().getChildFile ("some/lib"));
    ::unsetenv ("VORTAKI_LIBRARY");
    ::unsetenv ("XDG_DATA_HOME");
}

TEST (LibraryFolders, FolderNameForKits)
{
    struct Row
    {
        const char* name;
        const char* id;
        const char* folder;
    };
    const Row rows[] = {
        // A kit with an id is tagged by a hash of the whole id, the same on every machine: ids alike in their
        // first characters, or without a single letter or digit, still get a tag of their own.
        { "Hull Breach", "hb-01", "Hull Breach 54d64930" },
        { "Hull Breach", "Hull-Breach_01", "Hull Breach 5ab2137c" },
        { "My Kit", "!!!!", "My Kit 35e1d80d" },
        { "808", "acme-808-v1", "808 0369b03b" },
        { "808", "acme-808-v2", "808 9a55b72c" },
        { "  ", "", "Kit" },
        { "v1.2", "", "v1-2" },
        { "../../etc", "", "----etc" },
        { "a/b:c", "zz", "abc e892d08e" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (vk::folderNameFor (r.name, r.id), r.folder) << r.name;

    EXPECT_EQ (vk::folderNameFor (juce::String::repeatedString ("é", 70), "").length(), 60);
}

} // namespace

// For names in ASCII, where the C library's answers do not depend on the locale, the order is juce's own
// natural, case-ignoring comparison: random names of letters, digits, spaces and punctuation agree.
TEST (NaturalOrder, AgreesWithJuceForAsciiNames)
{
    const char alphabet[] = "aAbBzZ0129 _-.~!";
    uint32_t r = 12345;
    const auto draw = [&r] (uint32_t n)
    {
        r = r * 1664525u + 1013904223u;
        return (r >> 20) % n;
    };
    int differ = 0;
    for (int n = 0; n < 20000; ++n)
    {
        juce::String s[2];
        for (auto& t : s)
            for (auto length = draw (7); length > 0; --length)
                t += juce::String::charToString ((juce::juce_wchar) alphabet[draw (sizeof (alphabet) - 1)]);
        const int ours = vk::compareNatural (s[0], s[1]);
        const int juces = s[0].compareNatural (s[1], false);
        if ((ours > 0) - (ours < 0) != (juces > 0) - (juces < 0) && ++differ <= 10)
            ADD_FAILURE() << "'" << s[0] << "' vs '" << s[1] << "': " << ours << ", juce " << juces;
    }
    EXPECT_EQ (differ, 0);
}
