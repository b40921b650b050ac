/*
 * Runs vk::loadKitFolder against real files in a temporary folder. The fixture makes an empty kit
 * folder before each test and deletes it afterwards; a test then writes kit.json and its WAV
 * files, loads the kit and checks either the decoded samples or the exact error lines. No kit.json
 * exists until a test calls writeKit, which the missing-file test relies on.
 */
#include "Kit.h"
#include "WavBuilder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vktest;

namespace
{

class KitFolder : public testing::Test
{
protected:
    // The process id keeps test processes that run at the same time out of each other's folders.
    fs::path dir = fs::temp_directory_path() / ("vk-kit-" + std::to_string (::getpid()));
    fs::path kit = dir / "MyKit";

    void SetUp() override { fs::create_directories (kit / "samples"); }
    // Runs after a failed ASSERT too, so the next test in this process starts from a fresh folder.
    void TearDown() override { fs::remove_all (dir); }

    void writeKit (const std::string& text)
    {
        writeFile ((kit / "kit.json").string(), Bytes (text.begin(), text.end()));
    }
};

const char* kSampleKit = R"({"vortaki": 1, "name": "S", "pads": [{"layers": [{"source": {"type": "sample",
    "files": [{"file": "samples/a.wav"}, {"file": "samples/b.wav", "velocity": 0.2}]}}]}]})";

TEST_F (KitFolder, FolderAndKitFileLoadTheSameKit)
{
    writeKit (kSampleKit);
    writeFile ((kit / "samples/a.wav").string(), simpleWav (1, 2, 44100, 16, pcm16 ({ 1, 2, 3, 4 })));
    // Nine zero bytes at 24 bits mono are three frames, the left.size() checked below.
    writeFile ((kit / "samples/b.wav").string(), simpleWav (1, 1, 48000, 24, Bytes (9)));

    const auto byFolder = vk::loadKitFolder (kit.string());
    const auto byFile = vk::loadKitFolder ((kit / "kit.json").string());
    for (const auto* r : { &byFolder, &byFile })
    {
        // errors[0] is evaluated only when the assertion fails, so a good load with an empty list
        // never indexes it.
        ASSERT_TRUE (r->ok) << r->errors[0];
        EXPECT_EQ (r->kit.folder, kit.string());
        ASSERT_EQ (r->kit.samples.size(), 2u);
        ASSERT_NE (r->kit.samples[0].sample, nullptr);
        EXPECT_TRUE (r->kit.samples[0].sample->isStereo());
        EXPECT_EQ (r->kit.samples[0].sample->rate, 44100.0f);
        EXPECT_EQ (r->kit.samples[1].sample->left.size(), 3u);
    }
}

// a.wav is never written and b.wav holds four bytes that are no RIFF header. Two lines are
// expected, so loading must go on after the first bad file.
TEST_F (KitFolder, EveryBadFileIsOneLineAndTheKitFails)
{
    writeKit (kSampleKit);
    writeFile ((kit / "samples/b.wav").string(), Bytes{ 'n', 'o', 'p', 'e' });
    const auto r = vk::loadKitFolder (kit.string());
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.errors, (std::vector<std::string>{ "samples/a.wav: cannot open", "samples/b.wav: not a WAV file" }));
}

TEST_F (KitFolder, MissingKitFileAndParseErrors)
{
    auto r = vk::loadKitFolder (kit.string());
    EXPECT_EQ (r.errors, (std::vector<std::string>{ (kit / "kit.json").string() + ": cannot open" }));

    writeKit (R"({"vortaki": 1, "pads": 3})");
    r = vk::loadKitFolder (kit.string());
    EXPECT_EQ (r.errors, (std::vector<std::string>{ "pads: expected a list of 1 to 8 pads" }));
    // A kit that fails to parse leaves folder empty.
    EXPECT_TRUE (r.kit.folder.empty());
}

TEST_F (KitFolder, SampleFreeKitNeedsNoFiles)
{
    writeKit (R"({"vortaki": 1, "pads": [{"layers": [{"source": {"type": "sine"}}]}]})");
    // The trailing slash must not end up in kit.folder, which is compared with the plain path.
    const auto r = vk::loadKitFolder (kit.string() + "/");
    ASSERT_TRUE (r.ok);
    EXPECT_EQ (r.kit.folder, kit.string());
}

} // namespace
