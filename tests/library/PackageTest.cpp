#include "Package.h"
#include "Kit.h"
#include "Library.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

using Bytes = std::string;

void put16 (Bytes& b, uint32_t v)
{
    b += (char) (v & 0xFF);
    b += (char) ((v >> 8) & 0xFF);
}

void put32 (Bytes& b, uint32_t v)
{
    put16 (b, v & 0xFFFF);
    put16 (b, v >> 16);
}

// One entry of a hand-made archive: the name exactly as stored, and sizes that may lie.
struct RawEntry
{
    Bytes name;
    Bytes data; // as stored: deflated when `deflated`
    bool deflated = false;
    int64_t declaredSize = -1; // the uncompressed size the directory claims; -1 for the data's own size
    uint32_t attributes = 0;   // external attributes: the high 16 bits are a Unix mode
    int sameDataAs = -1;       // points this entry at an earlier entry's local record
};

// A ZIP archive written byte by byte, so that it can hold what no well-behaved writer produces.
Bytes rawZip (const std::vector<RawEntry>& entries)
{
    Bytes out;
    std::vector<uint32_t> offsets;
    for (const auto& e : entries)
    {
        if (e.sameDataAs >= 0)
        {
            offsets.push_back (offsets[(size_t) e.sameDataAs]);
            continue;
        }
        offsets.push_back ((uint32_t) out.size());
        put32 (out, 0x04034b50);
        put16 (out, 20);
        put16 (out, 0);
        put16 (out, e.deflated ? 8 : 0);
        put32 (out, 0); // time and date
        put32 (out, 0); // no one checks the CRC here
        put32 (out, (uint32_t) e.data.size());
        put32 (out, (uint32_t) (e.declaredSize >= 0 ? e.declaredSize : (int64_t) e.data.size()));
        put16 (out, (uint32_t) e.name.size());
        put16 (out, 0);
        out += e.name;
        out += e.data;
    }

    const auto directory = (uint32_t) out.size();
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        const auto& stored = e.sameDataAs >= 0 ? entries[(size_t) e.sameDataAs] : e;
        put32 (out, 0x02014b50);
        put16 (out, 0x0314);
        put16 (out, 20);
        put16 (out, 0);
        put16 (out, stored.deflated ? 8 : 0);
        put32 (out, 0);
        put32 (out, 0);
        put32 (out, (uint32_t) stored.data.size());
        put32 (out, (uint32_t) (e.declaredSize >= 0 ? e.declaredSize : (int64_t) stored.data.size()));
        put16 (out, (uint32_t) e.name.size());
        put16 (out, 0); // extra
        put16 (out, 0); // comment
        put16 (out, 0); // disk
        put16 (out, 0); // internal attributes
        put32 (out, e.attributes);
        put32 (out, offsets[i]);
        out += e.name;
    }
    const auto directoryEnd = (uint32_t) out.size();
    put32 (out, 0x06054b50);
    put32 (out, 0);
    put16 (out, (uint32_t) entries.size());
    put16 (out, (uint32_t) entries.size());
    put32 (out, directoryEnd - directory);
    put32 (out, directory);
    put16 (out, 0);
    return out;
}

const Bytes kKitJson =
    R"({"vortaki": 1, "id": "pk-1", "name": "Packed", "pads": [{"layers": [{"source": {"type": "sine"}}]}]})";

RawEntry plain (const Bytes& name, const Bytes& data) { return { name, data }; }

// Writes bits the way deflate packs them: the first bit in the lowest place.
struct BitWriter
{
    Bytes out;
    uint32_t pending = 0;
    int count = 0;

    void bit (uint32_t b)
    {
        pending |= (b & 1) << count;
        if (++count == 8)
            flushByte();
    }
    void bits (uint32_t value, int n) // a plain field, lowest bit first
    {
        for (int i = 0; i < n; ++i)
            bit (value >> i);
    }
    void code (uint32_t value, int n) // a Huffman code, highest bit first
    {
        for (int i = n - 1; i >= 0; --i)
            bit (value >> i);
    }
    void flushByte()
    {
        out += (char) pending;
        pending = 0;
        count = 0;
    }
};

// A raw deflate stream of 1 + 258 * matches zero bytes in about matches / 4 bytes: one dynamic block whose
// only codes are a zero literal (10), the longest match (0) at distance 1 (0) and the end of the block (11).
Bytes zeroBomb (int64_t matches)
{
    BitWriter w;
    w.bits (1, 1);  // the last block
    w.bits (2, 2);  // dynamic codes
    w.bits (29, 5); // 286 literal and length codes
    w.bits (0, 5);  // one distance code
    w.bits (14, 4); // 18 code-length codes
    // Code lengths of the code-length alphabet, in deflate's order: 18 gets 1 bit, 2 and 1 get 2 bits.
    for (int symbol : { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1 })
        w.bits (symbol == 18 ? 1 : (symbol == 1 || symbol == 2) ? 2 : 0, 3);
    // Literal and length lengths: 0 gets 2, 255 zeros, 256 gets 2, 28 zeros, 285 gets 1; the distance code 1.
    w.code (3, 2);
    w.code (0, 1), w.bits (127, 7);
    w.code (0, 1), w.bits (106, 7);
    w.code (3, 2);
    w.code (0, 1), w.bits (17, 7);
    w.code (2, 2);
    w.code (2, 2);

    w.code (2, 2); // the zero literal
    for (int64_t i = 0; i < matches; ++i)
        w.code (0, 1), w.code (0, 1);
    w.code (3, 2); // end of block
    if (w.count > 0)
        w.flushByte();
    return w.out;
}

// A small WAV: mono 16-bit, a few frames.
Bytes tinyWav()
{
    Bytes data;
    for (int v : { 0, 1000, -1000, 2000 })
        put16 (data, (uint32_t) (uint16_t) v);
    Bytes fmt;
    put16 (fmt, 1);
    put16 (fmt, 1);
    put32 (fmt, 48000);
    put32 (fmt, 96000);
    put16 (fmt, 2);
    put16 (fmt, 16);
    Bytes body = "WAVEfmt ";
    put32 (body, (uint32_t) fmt.size());
    body += fmt + "data";
    put32 (body, (uint32_t) data.size());
    body += data;
    Bytes wav = "RIFF";
    put32 (wav, (uint32_t) body.size());
    return wav + body;
}

long maxResidentKiB()
{
    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class Package : public testing::Test
{
protected:
    juce::TemporaryFile temp;
    juce::File root = temp.getFile();
    juce::File share = root.getChildFile ("share"); // the library's parent
    juce::File library = share.getChildFile ("Kits");
    juce::File work = root.getChildFile ("work"); // packages and kit folders outside the library

    void SetUp() override
    {
        work.createDirectory();
        library.createDirectory();
        // A kit the user already has: no refused package may touch it.
        write (library.getChildFile ("Old kit/kit.json"), R"({"vortaki": 1, "name": "Old kit", "pads": []})");
        ::setenv ("VORTAKI_LIBRARY", library.getFullPathName().toRawUTF8(), 1);
        ::setenv ("VORTAKI_FACTORY", root.getChildFile ("no-factory").getFullPathName().toRawUTF8(), 1);
        vk::builtIns().clear(); // whatever tests before these in the same process listed
    }

    void TearDown() override
    {
        ::unsetenv ("VORTAKI_LIBRARY");
        ::unsetenv ("VORTAKI_FACTORY");
        chmodAll (root, 0755);
        root.deleteRecursively();
    }

    static void chmodAll (const juce::File& dir, int mode)
    {
        if (!dir.isDirectory())
            return;
        ::chmod (dir.getFullPathName().toRawUTF8(), (mode_t) mode);
        for (const auto& sub :
             dir.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
            chmodAll (sub, mode);
    }

    static void write (const juce::File& f, const Bytes& bytes)
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
    }

    static Bytes read (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return Bytes ((const char*) block.getData(), block.getSize());
    }

    // Every path below a folder with its contents, links shown as links.
    static std::map<juce::String, Bytes> tree (const juce::File& dir)
    {
        std::map<juce::String, Bytes> t;
        for (const auto& f :
             dir.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        {
            const auto rel = f.getRelativePathFrom (dir);
            t[rel] = f.isSymbolicLink() ? "link" : f.isDirectory() ? "folder" : read (f);
        }
        return t;
    }

    juce::File package (const Bytes& bytes, const juce::String& name = "test.vortaki")
    {
        const auto f = work.getChildFile (name);
        write (f, bytes);
        return f;
    }

    juce::File builtPackage (const std::vector<std::pair<juce::String, Bytes>>& files)
    {
        juce::ZipFile::Builder builder;
        for (const auto& [name, data] : files)
            builder.addEntry (new juce::MemoryInputStream (data.data(), data.size(), true), 9, name, juce::Time());
        juce::MemoryOutputStream out;
        builder.writeToStream (out, nullptr);
        return package (Bytes ((const char*) out.getData(), out.getDataSize()));
    }

    // Imports an exported package into a library of its own, as a recipient would, and expects the kit that
    // was exported: the same kit.json, and every sample it names with the same bytes.
    void expectImportsAs (const juce::File& pkg, const juce::File& kit)
    {
        const auto elsewhere = root.getChildFile ("elsewhere" + juce::String (++imports) + "/Kits");
        ::setenv ("VORTAKI_LIBRARY", elsewhere.getFullPathName().toRawUTF8(), 1);
        juce::String error;
        const auto folder = vk::importKit (pkg, error);
        ::setenv ("VORTAKI_LIBRARY", library.getFullPathName().toRawUTF8(), 1);
        ASSERT_NE (folder, juce::File()) << error;
        EXPECT_EQ (read (folder.getChildFile ("kit.json")), read (kit.getChildFile ("kit.json")));
        const auto exported = vk::loadKitFolder (kit.getFullPathName().toStdString());
        ASSERT_TRUE (exported.ok);
        for (const auto& slot : exported.kit.samples)
        {
            const auto name = juce::String::fromUTF8 (slot.file.c_str());
            EXPECT_EQ (read (folder.getChildFile (name)), read (kit.getChildFile (name))) << name;
        }
    }

    int imports = 0;

    // Imports, expects a refusal that leaves the library's side of the disk as it was, and returns the reason.
    juce::String refusal (const juce::File& pkg)
    {
        const auto before = tree (share);
        juce::String error;
        EXPECT_EQ (vk::importKit (pkg, error), juce::File());
        EXPECT_EQ (tree (share), before) << "a refused import changed the library or left something beside it";
        return error;
    }

    // Permission bits do not stop every user (root writes anyway); the tests that rely on them ask first.
    static bool permissionsHold (const juce::File& readOnlyDir)
    {
        const auto probe = readOnlyDir.getChildFile ("probe");
        if (probe.create().wasOk() && probe.existsAsFile())
        {
            probe.deleteFile();
            return false;
        }
        return true;
    }
};

TEST_F (Package, ExportedKitImportsElsewhereByteForByte)
{
    const auto kit = work.getChildFile ("My Kit");
    const Bytes kitJson = R"({"vortaki": 1, "id": "rt-1", "name": "Round Trip", "pads": [{"layers": [{"source":
        {"type": "sample", "files": [{"file": "samples/kick.wav"}, {"file": "samples/.hidden/inner.wav"}]}}]}]})";
    Bytes binary;
    for (int i = 0; i < 4096; ++i)
        binary += (char) (i * 7 % 256);
    write (kit.getChildFile ("kit.json"), kitJson);
    write (kit.getChildFile ("samples/kick.wav"), tinyWav());
    write (kit.getChildFile ("samples/.hidden/inner.wav"), tinyWav());
    write (kit.getChildFile ("samples/.DS_Store"), "junk");
    write (kit.getChildFile ("source/notes/ideas.txt"), "take the snare down\n");
    write (kit.getChildFile ("source/raw.bin"), binary);
    write (kit.getChildFile ("other/ignored.txt"), "not part of a kit");
    kit.getChildFile ("samples/kick.wav").createSymbolicLink (kit.getChildFile ("samples/link.wav"), true);

    const auto pkg = work.getChildFile ("out/Round Trip.vortaki");
    pkg.getParentDirectory().createDirectory();
    juce::String error;
    ASSERT_TRUE (vk::exportKit (kit, pkg, error)) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (pkg.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                               | juce::File::ignoreHiddenFiles),
               1);
    EXPECT_EQ (pkg.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "a temporary file was left";

    // An ordinary ZIP archive, every entry deflated, hidden files and links left out.
    juce::ZipFile zip (pkg);
    juce::StringArray names;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        names.add (zip.getEntry (i)->filename);
    names.sort (false);
    EXPECT_EQ (names, (juce::StringArray{ "kit.json", "samples/.hidden/inner.wav", "samples/kick.wav",
                                          "source/notes/ideas.txt", "source/raw.bin" }));
    EXPECT_LT (pkg.getSize(), (juce::int64) (binary.size() + 3 * tinyWav().size() + kitJson.size()));

    // "Another machine": a library that never saw the kit.
    const auto folder = vk::importKit (pkg, error);
    ASSERT_NE (folder, juce::File()) << error;
    EXPECT_EQ (folder, library.getChildFile ("Round Trip 97a5297b"));
    EXPECT_EQ (read (folder.getChildFile ("kit.json")), kitJson);
    EXPECT_EQ (read (folder.getChildFile ("samples/kick.wav")), tinyWav());
    EXPECT_EQ (read (folder.getChildFile ("samples/.hidden/inner.wav")), tinyWav());
    EXPECT_EQ (read (folder.getChildFile ("source/notes/ideas.txt")), "take the snare down\n");
    EXPECT_EQ (read (folder.getChildFile ("source/raw.bin")), binary);
    EXPECT_FALSE (folder.getChildFile ("samples/.DS_Store").exists());
    EXPECT_FALSE (folder.getChildFile ("other").exists());
    EXPECT_FALSE (folder.getChildFile ("samples/link.wav").exists());

    // Only the new kit, the old one and nothing half-done beside them.
    EXPECT_EQ (share.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (vk::listKits().size(), 2);
}

// A kit that loads and plays here imports as the same kit everywhere: the export packs what the kit names
// even where it is a link or a hidden file.
TEST_F (Package, ExportCarriesEveryFileTheKitNames)
{
    struct Case
    {
        const char* what;
        const char* named;
        const char* file;       // where the sample really is
        const char* link;       // a link in the kit, or nullptr
        const char* linkTarget; // what the link holds
    };
    const Case cases[] = {
        { "a link to a file", "samples/kick.wav", "source/kick.wav", "samples/kick.wav", "../source/kick.wav" },
        { "a link to a folder", "samples/drums/kick.wav", "raw/kick.wav", "samples/drums", "../raw" },
        { "a hidden file", "samples/.kick.wav", "samples/.kick.wav", nullptr, nullptr },
        { "a name with empty and . parts", "./samples//kick.wav", "samples/kick.wav", nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto kit = work.getChildFile (c.what);
        write (kit.getChildFile ("kit.json"),
               Bytes (R"({"vortaki": 1, "id": "named", "name": "Named", "pads": [{"layers": [{"source":
                   {"type": "sample", "files": [{"file": ")")
                   + c.named + "\"}]}}]}]}");
        write (kit.getChildFile (c.file), tinyWav());
        if (c.link != nullptr)
        {
            kit.getChildFile (c.link).getParentDirectory().createDirectory();
            ASSERT_EQ (::symlink (c.linkTarget, kit.getChildFile (c.link).getFullPathName().toRawUTF8()), 0);
        }
        ASSERT_TRUE (vk::loadKitFolder (kit.getFullPathName().toStdString()).ok) << "the kit plays here";

        const auto pkg = work.getChildFile (juce::String (c.what) + ".vortaki");
        juce::String error;
        ASSERT_TRUE (vk::exportKit (kit, pkg, error)) << error;
        expectImportsAs (pkg, kit);
    }
}

// What no import would take, or would take as another kit, is refused with the reason, and no file is written.
TEST_F (Package, ExportRefusesAKitThatWouldNotImportAsItself)
{
    const auto sampleKit = [] (const char* file)
    {
        return Bytes (R"({"vortaki": 1, "name": "Refused", "pads": [{"layers": [{"source": {"type": "sample",
            "files": [{"file": ")")
               + file + "\"}]}}]}]}";
    };
    const std::function<void (const juce::File&)> cases[] = {
        [&] (const juce::File& kit)
        {
            write (kit.getChildFile ("kit.json"), sampleKit ("drums/kick.wav"));
            write (kit.getChildFile ("drums/kick.wav"), tinyWav());
        },
        [&] (const juce::File& kit)
        {
            write (kit.getChildFile ("kit.json"), sampleKit ("kick.wav"));
            write (kit.getChildFile ("kick.wav"), tinyWav());
        },
        [&] (const juce::File& kit) { write (kit.getChildFile ("kit.json"), sampleKit ("samples/missing.wav")); },
        [&] (const juce::File& kit)
        {
            write (kit.getChildFile ("kit.json"), sampleKit ("samples/kick.wav"));
            write (root.getChildFile ("outside/kick.wav"), tinyWav());
            kit.getChildFile ("samples").createDirectory();
            root.getChildFile ("outside/kick.wav").createSymbolicLink (kit.getChildFile ("samples/kick.wav"), true);
        },
        [&] (const juce::File& kit)
        {
            write (kit.getChildFile ("kit.json"), kKitJson);
            write (kit.getChildFile ("source/take 1: loud.txt"), "the loud one");
        },
        [&] (const juce::File& kit)
        {
            write (kit.getChildFile ("kit.json"), kKitJson);
            for (int i = 0; i < 1024; ++i)
                write (kit.getChildFile ("source/" + juce::String (i)), "x");
        },
        [&] (const juce::File& kit)
        {
            // 512 MB with kit.json on top, without the disk space: a file with a hole.
            write (kit.getChildFile ("kit.json"), kKitJson);
            write (kit.getChildFile ("source/big"), "x");
            ASSERT_EQ (::truncate (kit.getChildFile ("source/big").getFullPathName().toRawUTF8(), 536870912), 0);
        },
    };
    const juce::String messages[] = {
        "drums/kick.wav: a package carries only kit.json, samples/ and source/",
        "kick.wav: a package carries only kit.json, samples/ and source/",
        "not a usable kit: samples/missing.wav: cannot open",
        "not a usable kit: samples/kick.wav: must be a path inside the kit's folder",
        "source/take 1: loud.txt: a package cannot carry this name",
        "too many files in the kit",
        "the kit is larger than 512 MB",
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (messages[i]);
        const auto kit = work.getChildFile ("kit" + juce::String ((int) i));
        cases[i](kit);
        const auto out = work.getChildFile ("out" + juce::String ((int) i));
        out.createDirectory();
        juce::String error;
        EXPECT_FALSE (vk::exportKit (kit, out.getChildFile ("kit.vortaki"), error));
        EXPECT_EQ (error, messages[i]);
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST_F (Package, ImportAgainReplacesAndAKitWithoutIdIsNamedByItsHash)
{
    const Bytes noId = R"({"vortaki": 1, "name": "Hashed", "pads": [{"layers": [{"source": {"type": "sine"}}]}]})";
    juce::String error;
    const auto first = vk::importKit (builtPackage ({ { "kit.json", noId }, { "source/a.txt", "one" } }), error);
    ASSERT_NE (first, juce::File()) << error;
    const auto hash = juce::String::toHexString (juce::String (noId).hashCode64()).substring (0, 8);
    EXPECT_EQ (first.getFileName(), "Hashed " + hash);

    const auto second = vk::importKit (builtPackage ({ { "kit.json", noId }, { "source/b.txt", "two" } }), error);
    EXPECT_EQ (second, first) << error;
    EXPECT_FALSE (second.getChildFile ("source/a.txt").exists()) << "the old copy was merged, not replaced";
    EXPECT_EQ (read (second.getChildFile ("source/b.txt")), "two");
    EXPECT_EQ (library.getNumberOfChildFiles (juce::File::findDirectories), 2);
    EXPECT_EQ (share.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// Links left where the import unpacks and sets the old copy aside, pointing nowhere: other names are taken,
// and the links stay as they were.
TEST_F (Package, DanglingLinksBesideTheLibraryDoNotBlockAnImport)
{
    for (const char* name : { ".importing", ".replaced" })
        ASSERT_TRUE (root.getChildFile ("gone").createSymbolicLink (share.getChildFile (name), true));
    const auto pkg = builtPackage ({ { "kit.json", kKitJson } });
    juce::String error;
    const auto first = vk::importKit (pkg, error);
    ASSERT_NE (first, juce::File()) << error;
    EXPECT_EQ (vk::importKit (pkg, error), first) << error;
    for (const char* name : { ".importing", ".replaced" })
        EXPECT_TRUE (share.getChildFile (name).isSymbolicLink()) << name;
    // Nothing else was left beside the library and the two links.
    const auto entries = std::distance (std::filesystem::directory_iterator (share.getFullPathName().toStdString()),
                                        std::filesystem::directory_iterator());
    EXPECT_EQ (entries, 3);
}

TEST_F (Package, AKitNamedTildeStaysInTheLibrary)
{
    // "~" is the home folder to File::getChildFile; the kit must land in a folder of that name instead.
    const auto home = root.getChildFile ("home");
    write (home.getChildFile ("precious.txt"), "mine");
    const auto oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    juce::String error;
    const auto folder = vk::importKit (
        builtPackage (
            { { "kit.json",
                R"({"vortaki": 1, "id": "_", "name": "~", "pads": [{"layers": [{"source": {"type": "sine"}}]}]})" } }),
        error);
    ::setenv ("HOME", oldHome.toRawUTF8(), 1);

    EXPECT_EQ (folder.getFullPathName(), library.getFullPathName() + "/~ 019d1bba") << error;
    EXPECT_EQ (read (home.getChildFile ("precious.txt")), "mine");
    EXPECT_FALSE (home.getChildFile ("kit.json").exists());
}

TEST_F (Package, AnImportReplacesOnlyAFolderHoldingTheSameKit)
{
    // A kit the user made by hand, under the name that an id without a letter or digit once left bare.
    const Bytes own = R"({"vortaki": 1, "name": "My Kit", "pads": []})";
    write (library.getChildFile ("My Kit/kit.json"), own);
    write (library.getChildFile ("My Kit/samples/kick.wav"), tinyWav());
    write (library.getChildFile ("My Kit/source/notes.txt"), "mine");
    const auto handMade = tree (library.getChildFile ("My Kit"));
    juce::String error;
    const auto landed = vk::importKit (
        builtPackage (
            { { "kit.json",
                R"({"vortaki": 1, "id": "!!!!", "name": "My Kit", "pads": [{"layers": [{"source": {"type": "sine"}}]}]})" } }),
        error);
    ASSERT_NE (landed, juce::File()) << error;
    EXPECT_NE (landed, library.getChildFile ("My Kit"));
    EXPECT_EQ (tree (library.getChildFile ("My Kit")), handMade);

    // Whatever else is at the name the import would take is kept, and the kit takes the next free name.
    const auto taken = library.getChildFile (vk::folderNameFor ("Packed", "pk-1"));
    const std::vector<std::pair<const char*, Bytes>> occupants = {
        { "kit.json", R"({"vortaki": 1, "id": "pk-2", "name": "Packed", "pads": []})" }, // another id
        { "kit.json", R"({"vortaki": 1, "name": "Packed", "pads": []})" },               // no id
        { "kit.json", "not json" },
        { "samples/kick.wav", tinyWav() }, // a folder but no kit
    };
    for (const auto& [file, bytes] : occupants)
    {
        SCOPED_TRACE (file + (": " + bytes));
        taken.deleteRecursively();
        write (taken.getChildFile (file), bytes);
        const auto before = tree (taken);
        const auto folder = vk::importKit (builtPackage ({ { "kit.json", kKitJson } }), error);
        EXPECT_EQ (folder.getFileName(), taken.getFileName() + " 2") << error;
        EXPECT_EQ (tree (taken), before);
        folder.deleteRecursively();
    }
    taken.deleteRecursively();
    write (taken, "a plain file");
    EXPECT_EQ (vk::importKit (builtPackage ({ { "kit.json", kKitJson } }), error).getFileName(),
               taken.getFileName() + " 2")
        << error;
    EXPECT_EQ (read (taken), "a plain file");
}

TEST_F (Package, OnlyTheSameFullIdIsReplaced)
{
    const auto version = [this] (const char* id, const char* note)
    {
        return builtPackage (
            { { "kit.json", Bytes (R"({"vortaki": 1, "id": ")") + id
                                + R"(", "name": "808", "pads": [{"layers": [{"source": {"type": "sine"}}]}]})" },
              { "source/note.txt", note } });
    };
    // Imported by an earlier build, under the id's first eight characters.
    const auto earlier = library.getChildFile ("808 acme-808");
    write (earlier.getChildFile ("kit.json"), R"({"vortaki": 1, "id": "acme-808-v1", "name": "808", "pads": []})");

    juce::String error;
    const auto v1 = vk::importKit (version ("acme-808-v1", "one"), error);
    EXPECT_EQ (v1, earlier) << error;
    const auto v2 = vk::importKit (version ("acme-808-v2", "two"), error);
    ASSERT_NE (v2, juce::File()) << error;
    EXPECT_NE (v2, v1);
    EXPECT_EQ (vk::importKit (version ("acme-808-v1", "one again"), error), v1) << error;
    EXPECT_EQ (read (v1.getChildFile ("source/note.txt")), "one again");
    EXPECT_EQ (read (v2.getChildFile ("source/note.txt")), "two");
    EXPECT_EQ (library.getNumberOfChildFiles (juce::File::findDirectories), 3);
}

TEST_F (Package, WhatAnInterruptedImportLeftIsFinishedOrUndone)
{
    // An old kit set aside whose library folder is gone goes back; one whose successor is in goes; unpacking
    // folders go, a thousand of them too (which once made every import fail); links of those names stay.
    write (share.getChildFile (".replacing/Gone/kit.json"), "old gone");
    write (share.getChildFile (".replacing2/Old kit/kit.json"), "old replaced");
    for (int n = 1; n <= 1000; ++n)
        write (share.getChildFile (".importing" + (n == 1 ? juce::String() : juce::String (n)) + "/kit.json"), "half");
    ASSERT_TRUE (root.getChildFile ("gone").createSymbolicLink (share.getChildFile (".importing1001"), true));
    const auto oldKit = tree (library);

    ASSERT_TRUE (vk::recoverImports());
    EXPECT_EQ (read (library.getChildFile ("Gone/kit.json")), "old gone");
    library.getChildFile ("Gone").deleteRecursively();
    EXPECT_EQ (tree (library), oldKit);
    EXPECT_EQ (tree (share).size(), tree (library).size() + 2) << "only the library and the link are left";
    EXPECT_TRUE (share.getChildFile (".importing1001").isSymbolicLink());

    // The next import does the same before its own work.
    write (share.getChildFile (".replacing/Gone/kit.json"), "old gone");
    for (int n = 1; n <= 1000; ++n)
        write (share.getChildFile (".importing" + (n == 1 ? juce::String() : juce::String (n)) + "/kit.json"), "half");
    juce::String error;
    ASSERT_NE (vk::importKit (builtPackage ({ { "kit.json", kKitJson } }), error), juce::File()) << error;
    EXPECT_EQ (read (library.getChildFile ("Gone/kit.json")), "old gone");
    EXPECT_EQ (share.getNumberOfChildFiles (juce::File::findDirectories), 1);
}

TEST_F (Package, RefusesEveryNameOutsideTheKit)
{
    const Bytes names[] = {
        "Samples/kick.wav",
        "samples/../kit.json",
        "/kit.json",
        "samples\\kick.wav",
        "C:kit.json",
        "./kit.json",
        "samples/./kick.wav",
        "source/..",
        "notes.txt",
        "kit.json.bak",
        "samples/kick\x01.wav",
        "samples/\x7f",
        "samples/\xc2\x85line",           // a C1 control character
        "samples/\xc0\xae\xc0\xae/x.wav", // an overlong ".." that a lenient decoder turns into a real one
        "\xc0\xae\xc0\xae/kit.json",
        "samples\xc0\xafkick.wav", // an overlong "/"
        "samples/\xff.wav",
        "samples/\xed\xa0\x80.wav", // a UTF-16 surrogate
    };
    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (refusal (package (rawZip ({ plain ("kit.json", kKitJson), plain (name, "x") }))),
                   "the kit holds a file it shouldn't: " + juce::String::fromUTF8 (name.data(), (int) name.size()));
    }
}

TEST_F (Package, RefusesLinksAndNamesThatDecodeAlike)
{
    RawEntry fileLink = plain ("samples/kick.wav", "/etc/passwd");
    fileLink.attributes = 0xA1FF0000;
    RawEntry folderLink = plain ("samples/elsewhere", "/");
    folderLink.attributes = 0xA1ED0000;

    const std::vector<std::vector<RawEntry>> cases = {
        { plain ("kit.json", kKitJson), fileLink },
        { plain ("kit.json", kKitJson), folderLink, plain ("samples/elsewhere/x.wav", "x") },
        { plain ("kit.json", kKitJson), plain (Bytes ("kit.json\0evil", 13), "{}") }, // decodes to kit.json
        { plain ("kit.json", kKitJson), plain ("kit.json", "{}") },
        { plain ("kit.json", kKitJson), plain ("samples/a.wav", "1"), plain ("samples/a.wav", "2") },
    };
    const juce::String refused[] = { "samples/kick.wav", "samples/elsewhere", "kit.json", "kit.json", "samples/a.wav" };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (refusal (package (rawZip (cases[i]))), "the kit holds a file it shouldn't: " + refused[i]);
    }
}

TEST_F (Package, RefusesWhatIsNoKitPackage)
{
    const auto good = rawZip ({ plain ("kit.json", kKitJson), plain ("samples/kick.wav", tinyWav()) });
    const auto cases = std::vector<std::pair<Bytes, juce::String>>{
        { "", "not a .vortaki file (no entries)" },
        { "just some text pretending to be a package", "not a .vortaki file (no entries)" },
        { good.substr (0, good.size() - 30), "not a .vortaki file (no entries)" }, // truncated
        { rawZip ({ plain ("samples/", ""), plain ("source/", "") }), "no kit.json in the file" },
        { rawZip ({ plain ("samples/kick.wav", tinyWav()) }), "no kit.json in the file" },
        { rawZip ({ plain ("kit.json", R"({"vortaki": 1, "name": "N", "pads": 3})") }),
          "not a usable kit: pads: expected a list of 1 to 8 pads" },
    };
    for (const auto& [bytes, message] : cases)
    {
        SCOPED_TRACE (message);
        EXPECT_EQ (refusal (package (bytes)), message);
    }
    EXPECT_EQ (refusal (work.getChildFile ("missing.vortaki")), "not a .vortaki file (no entries)");
    EXPECT_EQ (refusal (work), "not a .vortaki file (no entries)");
}

TEST_F (Package, AtMost1024Entries)
{
    std::vector<RawEntry> entries = { plain ("kit.json", kKitJson) };
    for (int i = 1; i < 1024; ++i)
        entries.push_back (plain ("source/" + std::to_string (i), std::to_string (i)));

    juce::String error;
    const auto folder = vk::importKit (package (rawZip (entries)), error);
    ASSERT_NE (folder, juce::File()) << error;
    EXPECT_EQ (read (folder.getChildFile ("source/1023")), "1023");

    entries.push_back (plain ("source/one-more", "x"));
    EXPECT_EQ (refusal (package (rawZip (entries))), "too many files in the kit");
}

TEST_F (Package, DeclaredSizesAreAddedUp)
{
    // One byte past 512 MiB is refused before anything is written; exactly 512 MiB passes that check and
    // fails only on the data, which holds far less than it declares.
    for (const int64_t extra : { 1, 0 })
    {
        auto big = plain ("source/big", "x");
        big.declaredSize = 536870912 - 5 + extra;
        auto rest = plain ("kit.json", kKitJson);
        rest.declaredSize = 5;
        EXPECT_EQ (refusal (package (rawZip ({ rest, big }))),
                   extra == 1 ? "the kit is larger than 512 MB" : "cannot unpack kit.json: the data is damaged");
    }
}

TEST_F (Package, ABombThatLiesAboutItsSizeStopsAtTheLimit)
{
    // A megabyte that inflates to 1 GiB while the archive declares a few bytes. Then two entries that share
    // 300 MiB of data, the second lying about its size, so the limit has to count across entries too.
    auto bomb = plain ("source/bomb", zeroBomb ((int64_t (1) << 30) / 258));
    bomb.deflated = true;
    bomb.declaredSize = 162;
    const auto pkg = package (rawZip ({ plain ("kit.json", kKitJson), bomb }));
    EXPECT_LT (pkg.getSize(), 2 << 20);

    const int64_t matches = (int64_t (300) << 20) / 258;
    auto half = plain ("source/a", zeroBomb (matches));
    half.deflated = true;
    half.declaredSize = 1 + 258 * matches;
    auto again = half;
    again.name = "source/b";
    again.declaredSize = 10;
    again.sameDataAs = 1;
    const auto pair = package (rawZip ({ plain ("kit.json", kKitJson), half, again }), "pair.vortaki");

    // No file may grow past the limit plus one copy buffer: a longer write fails instead of being refused.
    rlimit old{};
    ::getrlimit (RLIMIT_FSIZE, &old);
    const rlimit cap{ 536870912 + 65536, old.rlim_max };
    ::signal (SIGXFSZ, SIG_IGN);
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &cap), 0);

    const auto residentBefore = maxResidentKiB();
    EXPECT_EQ (refusal (pkg), "the kit is larger than 512 MB");
    EXPECT_EQ (refusal (pair), "the kit is larger than 512 MB");
    ::setrlimit (RLIMIT_FSIZE, &old);

    // Streamed, not held: the process never came near the inflated size.
    EXPECT_LT (maxResidentKiB() - residentBefore, 128 * 1024);
}

TEST_F (Package, AFailedMoveKeepsTheOldKit)
{
    const auto version = [this] (const char* source)
    {
        return builtPackage (
            { { "kit.json",
                Bytes (R"({"vortaki": 1, "id": "same", "name": "Twice", "pads": [{"layers": [{"source": {"type": ")")
                    + source + "\"}}]}]}" } });
    };
    juce::String error;
    const auto folder = vk::importKit (version ("sine"), error);
    ASSERT_NE (folder, juce::File()) << error;
    const auto installed = read (folder.getChildFile ("kit.json"));

    // A library below a plain file cannot be made, whoever runs this.
    write (root.getChildFile ("plain"), "x");
    const auto unmade = root.getChildFile ("plain/Kits");
    ::setenv ("VORTAKI_LIBRARY", unmade.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (refusal (version ("noise")), "cannot move the kit into " + unmade.getFullPathName());
    ::setenv ("VORTAKI_LIBRARY", library.getFullPathName().toRawUTF8(), 1);

    // A read-only library: the kit of the same name and id survives, and nothing is left beside it.
    ::chmod (library.getFullPathName().toRawUTF8(), 0555);
    if (!permissionsHold (library))
        GTEST_SKIP() << "this user writes into read-only folders; the read-only library case needs another user";
    EXPECT_EQ (refusal (version ("noise")), "cannot move the kit into " + library.getFullPathName());
    EXPECT_EQ (read (folder.getChildFile ("kit.json")), installed);
}

TEST_F (Package, ExportFailuresLeaveTheTargetAsItWas)
{
    juce::String error;
    EXPECT_FALSE (vk::exportKit (work, work.getChildFile ("x.vortaki"), error));
    EXPECT_EQ (error, "no kit.json in " + work.getFullPathName());

    const auto kit = work.getChildFile ("Kit");
    write (kit.getChildFile ("kit.json"), kKitJson);
    write (kit.getChildFile ("samples/kick.wav"), tinyWav());

    // A target below a plain file cannot be opened, whoever runs this.
    write (work.getChildFile ("plain"), "x");
    const auto nowhere = work.getChildFile ("plain/kit.vortaki");
    EXPECT_FALSE (vk::exportKit (kit, nowhere, error));
    EXPECT_EQ (error, "cannot write " + nowhere.getFullPathName());

    // A target that is a folder: the finished package cannot replace it, and no temporary file stays.
    const auto folderTarget = work.getChildFile ("dir.vortaki");
    folderTarget.createDirectory();
    write (folderTarget.getChildFile ("inside"), "kept");
    EXPECT_FALSE (vk::exportKit (kit, folderTarget, error));
    EXPECT_EQ (error, "cannot write " + folderTarget.getFullPathName());
    EXPECT_EQ (read (folderTarget.getChildFile ("inside")), "kept");
    EXPECT_TRUE (work.findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "a temporary file was left";

    // An earlier package is replaced only by a complete one.
    const auto target = work.getChildFile ("out/kit.vortaki");
    write (target, "the previous package");
    ASSERT_TRUE (vk::exportKit (kit, target, error)) << error;
    EXPECT_EQ (juce::ZipFile (target).getNumEntries(), 2);
    expectImportsAs (target, kit);

    write (target, "the previous package");
    ::chmod (target.getParentDirectory().getFullPathName().toRawUTF8(), 0555);
    ::chmod (kit.getChildFile ("samples/kick.wav").getFullPathName().toRawUTF8(), 0);
    if (!permissionsHold (target.getParentDirectory()))
        GTEST_SKIP() << "this user writes into read-only folders; the read-only target cases need another user";
    EXPECT_FALSE (vk::exportKit (kit, target, error));
    EXPECT_EQ (error, "cannot write " + target.getFullPathName());
    EXPECT_EQ (read (target), "the previous package");

    // A sample that cannot be read fails the export after the temporary file was opened.
    ::chmod (target.getParentDirectory().getFullPathName().toRawUTF8(), 0755);
    EXPECT_FALSE (vk::exportKit (kit, target, error));
    EXPECT_EQ (error, "cannot write " + target.getFullPathName());
    EXPECT_EQ (read (target), "the previous package");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (Package, WritesCutShortLeaveNothingHalfDone)
{
    // The file size limit stops every user's writes, so this failure needs no permission bits.
    Bytes noise;
    juce::Random random (7);
    for (int i = 0; i < 200000; ++i)
        noise += (char) random.nextInt (256);
    const auto kit = work.getChildFile ("Kit");
    write (kit.getChildFile ("kit.json"), kKitJson);
    write (kit.getChildFile ("source/noise.bin"), noise);
    const auto pkg = work.getChildFile ("full.vortaki");
    juce::String error;
    ASSERT_TRUE (vk::exportKit (kit, pkg, error)) << error;
    expectImportsAs (pkg, kit);
    const auto target = work.getChildFile ("out/kit.vortaki");
    write (target, "the previous package");

    rlimit old{};
    ::getrlimit (RLIMIT_FSIZE, &old);
    const rlimit cap{ 100000, old.rlim_max };
    ::signal (SIGXFSZ, SIG_IGN);
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &cap), 0);
    const bool exported = vk::exportKit (kit, target, error);
    const auto exportError = error;
    const auto importError = refusal (pkg);
    ::setrlimit (RLIMIT_FSIZE, &old);

    EXPECT_FALSE (exported);
    EXPECT_EQ (exportError, "cannot write " + target.getFullPathName());
    EXPECT_EQ (read (target), "the previous package");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "a temporary file was left";
    EXPECT_EQ (importError, "cannot unpack source/noise.bin: cannot write the file");
}

TEST_F (Package, UnpackingAloneLeavesTheLibraryAlone)
{
    const auto pkg = builtPackage ({ { "kit.json", kKitJson }, { "source/a.txt", "a" } });
    const auto before = tree (share);
    const auto folder = work.getChildFile ("look");
    juce::String error;
    ASSERT_TRUE (vk::unpackPackage (pkg, folder, error)) << error;
    EXPECT_EQ (read (folder.getChildFile ("source/a.txt")), "a");
    EXPECT_FALSE (vk::unpackPackage (pkg, folder, error)) << "an existing folder was reused";

    const auto bad =
        package (rawZip ({ plain ("kit.json", kKitJson), plain ("source/a", "x"), plain ("source/a/b", "y") }));
    const auto other = work.getChildFile ("other");
    EXPECT_FALSE (vk::unpackPackage (bad, other, error));
    EXPECT_EQ (error, "cannot unpack source/a/b: cannot create its folder");
    EXPECT_FALSE (other.exists());
    EXPECT_EQ (tree (share), before);
}

} // namespace
