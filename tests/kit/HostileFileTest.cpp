// Kit folders, kit files and WAV files as a stranger might make them: special files, links out of the
// folder, oversized and non-finite data, trailing garbage and memory exhaustion.
#include "Kit.h"
#include "SafeFile.h"
#include "WavBuilder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vktest;

namespace
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
    #else
constexpr bool kSanitized = false;
    #endif
#else
constexpr bool kSanitized = false;
#endif

// Runs `work` on a thread of its own and gives up waiting after a while, so that a read that blocks
// fails the test instead of hanging the suite (the blocked thread goes with the process).
template <typename T>
bool returnsInTime (std::function<T()> work, T& result)
{
    auto task = std::make_shared<std::packaged_task<T()>> (std::move (work));
    auto future = task->get_future();
    std::thread ([task] { (*task)(); }).detach();
    if (future.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
        return false;
    result = future.get();
    return true;
}

class HostileFiles : public testing::Test
{
protected:
    fs::path dir = fs::temp_directory_path() / ("vk-hostile-" + std::to_string (::getpid()));
    fs::path kit = dir / "Kit";

    void SetUp() override { fs::create_directories (kit / "samples"); }
    void TearDown() override { fs::remove_all (dir); }

    void writeText (const fs::path& path, const std::string& text)
    {
        writeFile (path.string(), Bytes (text.begin(), text.end()));
    }

    vk::ParseResult load()
    {
        vk::ParseResult r;
        if (!returnsInTime<vk::ParseResult> ([this] { return vk::loadKitFolder (kit.string()); }, r))
            ADD_FAILURE() << "loading the kit did not return";
        return r;
    }
};

std::string sampleKit (const std::vector<std::string>& files)
{
    std::string list;
    for (const auto& f : files)
        list += (list.empty() ? "" : ", ") + std::string ("{\"file\": \"") + f + "\"}";
    return R"({"vortaki": 1, "pads": [{"layers": [{"source": {"type": "sample", "files": [)" + list + "]}}]}]}";
}

Bytes floatWav (uint32_t channels, const std::vector<float>& values)
{
    Bytes data (values.size() * 4);
    std::memcpy (data.data(), values.data(), data.size());
    return simpleWav (3, channels, 48000, 32, data);
}

const char* kSineKit = R"({"vortaki": 1, "pads": [{"layers": [{"source": {"type": "sine"}}]}]})";

TEST_F (HostileFiles, AKitFileThatIsNotARegularFileOrTooLargeIsRefusedWithoutBlocking)
{
    const auto kitFile = (kit / "kit.json").string();

    ASSERT_EQ (::mkfifo (kitFile.c_str(), 0600), 0);
    EXPECT_EQ (load().errors, (std::vector<std::string>{ kitFile + ": cannot open" })) << "a fifo";
    fs::remove (kitFile);

    fs::create_symlink ("/dev/zero", kitFile);
    EXPECT_EQ (load().errors, (std::vector<std::string>{ kitFile + ": cannot open" })) << "a device";
    fs::remove (kitFile);

    // Valid JSON, but more than any kit could need.
    writeText (kitFile, std::string (kSineKit) + std::string (vk::kMaxKitFileBytes, ' '));
    EXPECT_EQ (load().errors, (std::vector<std::string>{ kitFile + ": larger than 4 MB" })) << "a huge file";

    // A link to a regular file is still a kit file.
    writeText (dir / "elsewhere.json", kSineKit);
    fs::remove (kitFile);
    fs::create_symlink (dir / "elsewhere.json", kitFile);
    EXPECT_TRUE (load().ok);
}

TEST_F (HostileFiles, ASampleThatIsAFifoOrLeadsOutOfTheKitFolderIsRefused)
{
    writeFile ((kit / "samples/in.wav").string(), simpleWav (1, 1, 48000, 16, pcm16 ({ 1, 2, 3 })));
    writeFile ((dir / "secret.wav").string(), simpleWav (1, 1, 48000, 16, pcm16 ({ 4, 5, 6 })));
    fs::create_symlink (dir / "secret.wav", kit / "samples/out.wav"); // a link out of the folder
    fs::create_symlink ("in.wav", kit / "samples/alias.wav");         // a link that stays inside
    fs::create_directory_symlink (dir, kit / "up");                   // a folder link out
    ASSERT_EQ (::mkfifo ((kit / "samples/pipe.wav").c_str(), 0600), 0);

    writeText (kit / "kit.json", sampleKit ({ "samples/in.wav", "samples/out.wav", "samples/alias.wav", "up/secret.wav",
                                              "samples/pipe.wav" }));
    const auto r = load();
    EXPECT_FALSE (r.ok);
    EXPECT_EQ (r.errors, (std::vector<std::string>{ "samples/out.wav: must be a path inside the kit's folder",
                                                    "up/secret.wav: must be a path inside the kit's folder",
                                                    "samples/pipe.wav: cannot open" }));
}

TEST_F (HostileFiles, OneFileNamedByManySlotsIsDecodedOnceAndShared)
{
    writeFile ((kit / "samples/a.wav").string(), simpleWav (1, 1, 48000, 16, pcm16 ({ 1, 2, 3 })));
    writeFile ((kit / "samples/b.wav").string(), simpleWav (1, 1, 48000, 16, pcm16 ({ 4, 5 })));
    fs::create_directory (kit / "more");
    fs::create_hard_link (kit / "samples/a.wav", kit / "samples/link.wav");
    fs::create_hard_link (kit / "samples/a.wav", kit / "more/a.wav");
    std::vector<std::string> files (15, "samples/a.wav");
    files.push_back ("samples/b.wav");
    files[7] = "samples/./a.wav";  // another spelling of the same file
    files[3] = "samples/link.wav"; // other names of it: hard links
    files[11] = "more/a.wav";
    writeText (kit / "kit.json", sampleKit (files));

    const auto r = load();
    ASSERT_TRUE (r.ok) << r.errors[0];
    ASSERT_EQ (r.kit.samples.size(), 16u);
    for (size_t i = 1; i < 15; ++i)
        EXPECT_EQ (r.kit.samples[i].sample, r.kit.samples[0].sample) << "slot " << i;
    EXPECT_NE (r.kit.samples[15].sample, r.kit.samples[0].sample);
    EXPECT_EQ (r.kit.samples[15].sample->frames(), 2u);
}

TEST_F (HostileFiles, RunningOutOfMemoryWhileLoadingIsALoadError)
{
    if (kSanitized)
        GTEST_SKIP() << "sanitizers reserve address space of their own";

    // Thirty seconds of stereo at 384 kHz: a 46 MB file that decodes to 92 MB of floats. Blocks this
    // large are mapped afresh by the allocator, so none of them can come from memory already held.
    const uint32_t rate = 384000;
    writeFile ((kit / "samples/long.wav").string(), simpleWav (1, 2, rate, 16, Bytes (30 * rate * 4)));
    writeText (kit / "kit.json", sampleKit ({ "samples/long.wav" }));

    std::fflush (nullptr);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // Room for the file's bytes but not for its decoded audio as well.
        long pages = 0;
        if (std::FILE* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose (statm);
        }
        const rlim_t limit = (rlim_t) pages * (rlim_t)::sysconf (_SC_PAGESIZE) + (rlim_t) (64u << 20);
        const struct rlimit r = { limit, limit };
        ::setrlimit (RLIMIT_AS, &r);
        const auto result = vk::loadKitFolder (kit.string());
        const bool reported = !result.ok && result.errors.size() == 1
                              && result.errors[0] == "samples/long.wav: not enough memory to load it";
        if (!reported)
            std::fprintf (stderr, "%s\n", result.errors.empty() ? "no error" : result.errors[0].c_str());
        ::_exit (reported ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status)) << "the loader died of signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the failure was not the memory message";
}

// Loads the kit in a child that may map only `headroom` bytes more than it holds already, and tells what
// came of it: "ok" and how many decoded copies its slots hold, or its errors, one a line.
std::string loadWithin (const fs::path& kit, rlim_t headroom)
{
    int out[2];
    if (::pipe (out) != 0)
        return "no pipe";
    std::fflush (nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0)
    {
        ::close (out[0]);
        long pages = 0;
        if (std::FILE* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose (statm);
        }
        const rlim_t limit = (rlim_t) pages * (rlim_t)::sysconf (_SC_PAGESIZE) + headroom;
        const struct rlimit r = { limit, limit };
        ::setrlimit (RLIMIT_AS, &r);
        const auto result = vk::loadKitFolder (kit.string());
        std::string told;
        if (result.ok)
        {
            std::set<const vk::Sample*> copies;
            for (const auto& slot : result.kit.samples)
                copies.insert (slot.sample.get());
            told = "ok, " + std::to_string (copies.size()) + " decoded";
        }
        for (const auto& e : result.errors)
            told += (told.empty() ? "" : "\n") + e;
        const bool written = ::write (out[1], told.data(), told.size()) == (ssize_t) told.size();
        ::_exit (written ? 0 : 3);
    }
    ::close (out[1]);
    std::string told;
    char buffer[4096];
    for (ssize_t n; (n = ::read (out[0], buffer, sizeof (buffer))) > 0;)
        told.append (buffer, (size_t) n);
    ::close (out[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    if (!WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return "the loader died: " + told;
    return told;
}

TEST_F (HostileFiles, AKitWhoseSamplesWouldNotFitIsRefusedBeforeAnyIsDecoded)
{
    if (kSanitized)
        GTEST_SKIP() << "sanitizers reserve address space of their own";

    // A header that claims 30 s of stereo at 384 kHz (92 MB decoded), over a sparse file that holds
    // nothing but the header on disk; the kit names 512 of them, a few kilobytes of folder in all.
    const uint32_t rate = 384000;
    Bytes c;
    chunk (c, "fmt ", fmtChunk (1, 2, rate, 16));
    c.insert (c.end(), { 'd', 'a', 't', 'a' });
    put32 (c, 30 * rate * 4);
    const auto header = riff (c);
    writeFile ((kit / "samples/long.wav").string(), header);
    fs::resize_file (kit / "samples/long.wav", header.size() + 30 * rate * 4);

    std::string pads;
    for (int p = 0; p < vk::kMaxPads; ++p)
    {
        std::string layers;
        for (int l = 0; l < vk::kMaxLayers; ++l)
        {
            std::string files;
            for (int f = 0; f < vk::kMaxFiles; ++f)
                files += std::string (files.empty() ? "" : ", ") + "{\"file\": \"samples/" + std::to_string (p) + "-"
                         + std::to_string (l) + "-" + std::to_string (f) + ".wav\"}";
            layers += std::string (layers.empty() ? "" : ", ") + R"({"source": {"type": "sample", "files": [)" + files
                      + "]}}";
        }
        pads += std::string (pads.empty() ? "" : ", ") + "{\"note\": " + std::to_string (36 + p) + ", \"layers\": ["
                + layers + "]}";
    }
    writeText (kit / "kit.json", R"({"vortaki": 1, "pads": [)" + pads + "]}");
    const auto name = [] (int i)
    {
        return "samples/" + std::to_string (i / 64) + "-" + std::to_string (i / 16 % 4) + "-" + std::to_string (i % 16)
               + ".wav";
    };

    // Hard links are one file, decoded once: the kit fits in the room of one decoded copy.
    for (int i = 0; i < 512; ++i)
        fs::create_hard_link (kit / "samples/long.wav", kit / name (i));
    EXPECT_EQ (loadWithin (kit, 256u << 20), "ok, 1 decoded");

    // Files of their own would take 47 GB: refused with room for not even one of them.
    for (int i = 0; i < 512; ++i)
    {
        fs::remove (kit / name (i));
        writeFile ((kit / name (i)).string(), header);
        fs::resize_file (kit / name (i), header.size() + 30 * rate * 4);
    }
    EXPECT_EQ (loadWithin (kit, 64u << 20),
               (kit / "kit.json").string() + ": samples too large (more than 1024 MB decoded)");
}

TEST (HostileWav, NonFiniteSamplesBecomeSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = 3.0e38f;
    struct Row
    {
        uint32_t channels;
        std::vector<float> values; // interleaved
        std::vector<float> left;   // expected
    };
    const Row rows[] = {
        { 1, { inf, -inf, nan, 0.25f }, { 0.0f, 0.0f, 0.0f, 0.25f } },
        { 2, { inf, 0.5f, -0.5f, -inf }, { 0.0f, -0.5f } },
        // Three channels mix to mono; a mix that overflows is as unusable as an infinity.
        { 3, { big, big, big, inf, 0.3f, 0.6f }, { 0.0f, 0.3f } },
    };
    for (const auto& r : rows)
    {
        vk::Sample s;
        std::string e;
        const auto bytes = floatWav (r.channels, r.values);
        ASSERT_TRUE (vk::decodeWav (bytes.data(), bytes.size(), s, e)) << e;
        ASSERT_EQ (s.left.size(), r.left.size());
        for (size_t i = 0; i < s.left.size(); ++i)
            EXPECT_NEAR (s.left[i], r.left[i], 1.0e-6f) << r.channels << " channels, frame " << i;
        for (float v : s.right)
            EXPECT_TRUE (std::isfinite (v));
    }
}

TEST (HostileWav, AnExtensibleHeaderNamesPcmOrFloatOnlyByTheWholeStandardGuid)
{
    Bytes otherGuid = kSubFormatTail;
    otherGuid[13] ^= 0x01;
    struct Row
    {
        uint32_t tag;
        Bytes tail;
        bool accepted;
    };
    const Row rows[] = { { 1, kSubFormatTail, true },
                         { 3, kSubFormatTail, true },
                         { 1, otherGuid, false },
                         { 3, otherGuid, false },
                         { 1, Bytes (14), false } };
    for (const auto& r : rows)
    {
        Bytes c;
        chunk (c, "fmt ", fmtChunk (r.tag, 1, 48000, r.tag == 3 ? 32 : 16, true, r.tail));
        chunk (c, "data", Bytes (8));
        const auto bytes = riff (c);
        vk::Sample s;
        std::string e;
        EXPECT_EQ (vk::decodeWav (bytes.data(), bytes.size(), s, e), r.accepted) << "tag " << r.tag;
        if (!r.accepted)
        {
            EXPECT_EQ (e, "unsupported format (use 16/24/32-bit PCM or 32-bit float)");
        }
    }
}

TEST (HostileKitText, ANulByteAndWhatFollowsItMakeTheTextInvalid)
{
    EXPECT_TRUE (vk::parseKit (kSineKit).ok);
    for (const auto& tail : { std::string ("\0", 1), std::string ("\0garbage", 8), std::string ("\0{]", 3) })
    {
        const auto r = vk::parseKit (std::string (kSineKit) + tail);
        EXPECT_FALSE (r.ok);
        ASSERT_EQ (r.errors.size(), 1u);
        EXPECT_EQ (r.errors[0].rfind ("not valid JSON: ", 0), 0u) << r.errors[0];
    }
}

TEST (HostileKitText, RealPathsDecideWhatIsInsideAFolder)
{
    EXPECT_TRUE (vk::isBelow ("/a/b/c", "/a/b"));
    EXPECT_TRUE (vk::isBelow ("/a", "/"));
    EXPECT_FALSE (vk::isBelow ("/a/b", "/a/b"));
    EXPECT_FALSE (vk::isBelow ("/a/bc", "/a/b"));
    EXPECT_FALSE (vk::isBelow ("", "/a"));
    EXPECT_EQ (vk::realPath ("/no/such/path/here"), "");
}

} // namespace
