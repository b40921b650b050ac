// The instance service alone: which requests it takes from each file, and the instance file it writes.
#include "InstanceService.h"
#include "PluginTestSupport.h"
#include "SafeJson.h"

#include <gtest/gtest.h>

namespace
{

void writeRequest (const juce::File& file, const juce::String& load, int64_t seq)
{
    file.getParentDirectory().createDirectory();
    auto* object = new juce::DynamicObject();
    object->setProperty ("load", load);
    object->setProperty ("seq", (juce::int64) seq);
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (juce::var (object))));
}

juce::String taken (const std::optional<InstanceService::Request>& request)
{
    return request.has_value() ? request->load : juce::String ("nothing");
}

constexpr int64_t kSecond = 1'000'000'000;

} // namespace

TEST (InstanceService, EachFileGivesEachNewerRequestOnce)
{
    vktest::TestFolders folders;
    InstanceService service (true);
    service.start();
    const auto own = InstanceService::requestsFolder().getChildFile (service.id() + ".json");
    const auto now = vktest::nowNanoseconds();
    const struct
    {
        const char* load;
        int64_t seq; // 0: the file is left as it is
        const char* expected;
    } steps[] = {
        { "a", now - 5 * kSecond, "a" },
        { "", 0, "nothing" },                           // read again, the same request
        { "b", now - 10 * kSecond, "nothing" },         // older than the last
        { "c", now + 2 * 86'400 * kSecond, "nothing" }, // beyond any writer's clock, and not remembered
        { "d", now - 4 * kSecond, "d" },
        { "e", 1'700'000'000, "nothing" }, // in seconds, always behind
        { "f", -3, "nothing" },
    };
    for (const auto& step : steps)
    {
        if (step.seq != 0)
            writeRequest (own, step.load, step.seq);
        EXPECT_EQ (taken (service.takeOwn()), step.expected) << step.load;
    }

    // The shared file keeps its own count: a request with the seq the own file took is new there.
    writeRequest (InstanceService::requestsFolder().getChildFile ("all.json"), "shared", now - 4 * kSecond);
    EXPECT_EQ (taken (service.takeShared()), "shared");
    EXPECT_EQ (taken (service.takeShared()), "nothing");
}

TEST (InstanceService, ANewInstanceTakesOnlyAFreshSharedRequest)
{
    vktest::TestFolders folders;
    const auto all = InstanceService::requestsFolder().getChildFile ("all.json");
    for (const auto& [age, expected] : { std::pair{ 60 * kSecond, "nothing" }, std::pair{ 2 * kSecond, "fresh" } })
    {
        writeRequest (all, expected, vktest::nowNanoseconds() - age);
        InstanceService service (true);
        service.start();
        EXPECT_EQ (taken (service.takeShared()), expected);
    }
}

TEST (InstanceService, TheInstanceFileTellsTheKitTrackAndNewestRequestAndGoesWithTheInstance)
{
    vktest::TestFolders folders;
    InstanceService service (true);
    service.applied (42);
    service.applied (7);
    service.writeInstanceFile ("Drums", "Hull Breach", "hull-breach");
    const auto file = service.instanceFile();
    const auto json = vk::readJsonFile (file, vk::kMaxRequestBytes);
    EXPECT_EQ (json["id"].toString(), service.id());
    EXPECT_EQ (json["track"].toString(), "Drums");
    EXPECT_EQ (json["kit"].toString(), "Hull Breach");
    EXPECT_EQ (json["kit_id"].toString(), "hull-breach");
    EXPECT_EQ ((juce::int64) json["request"], 42);
    EXPECT_TRUE (json.hasProperty ("host"));
    service.removeInstanceFile();
    EXPECT_FALSE (file.exists());

    // One that does not publish leaves the instance files alone.
    InstanceService quiet (false);
    EXPECT_NE (quiet.id(), service.id());
    quiet.removeInstanceFile();
    service.writeInstanceFile ("Drums", "Hull Breach", "hull-breach");
    EXPECT_TRUE (file.exists());
    EXPECT_EQ (InstanceService::instancesFolder().getNumberOfChildFiles (juce::File::findFiles), 1);
}
