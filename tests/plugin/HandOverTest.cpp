// Kits handed over between threads: installs that interleave leave one consistent kit, description and
// saved text, whoever wins.
#include "PluginTestSupport.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

// Two threads install their own kit over and over (as a state restore and a watched-file reload would)
// while a third, holding the kit lock, checks that the pending kit, the description and the saved text
// all name the same kit. No block runs, so only installs move the pending kit.
TEST (HandOver, InterleavedInstallsKeepTheDescriptionTextAndPendingKitTogether)
{
    vktest::TestFolders folders;
    VortakiProcessor p;
    const ProcessorProbe probe (p);
    const std::string texts[] = { vktest::synthKit ("Alpha", "alpha", 2), vktest::synthKit ("Beta", "beta", 3) };
    const vk::ParseResult parsed[] = { vk::parseKit (texts[0]), vk::parseKit (texts[1]) };
    ASSERT_TRUE (parsed[0].ok && parsed[1].ok);

    constexpr int kInstalls = 3000;
    std::atomic<int> running{ 2 };
    std::atomic<int> mismatches{ 0 };
    const auto consistent = [&]
    {
        const juce::ScopedLock lock (probe.kitLock);
        const auto* pending = probe.pendingKit.load();
        const auto name = p.kitInfo().name.toStdString();
        if (pending == nullptr)
            return true;
        return pending->name == name && probe.kitJson.find ("\"" + name + "\"") != std::string::npos;
    };

    std::thread installers[2];
    for (int t = 0; t < 2; ++t)
        installers[t] = std::thread (
            [&, t]
            {
                for (int i = 0; i < kInstalls; ++i)
                    p.install (parsed[t], texts[t]);
                running.fetch_sub (1);
            });
    while (running.load() > 0)
        if (!consistent())
            mismatches.fetch_add (1);
    for (auto& t : installers)
        t.join();

    EXPECT_EQ (mismatches.load(), 0);
    EXPECT_TRUE (consistent());

    // What a host would save now restores the kit that is about to play.
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto* pending = probe.pendingKit.load();
    ASSERT_NE (pending, nullptr);
    VortakiProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.kitInfo().name.toStdString(), pending->name);
}

} // namespace
