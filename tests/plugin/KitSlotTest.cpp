// The kit hand-over alone: which kit plays after each offer, take and free, and that a kit taken back or
// retired is handed out once.
#include "KitSlot.h"

#include <gtest/gtest.h>

namespace
{

std::unique_ptr<vk::Kit> kitNamed (const char* name)
{
    auto kit = std::make_unique<vk::Kit>();
    kit->name = name;
    return kit;
}

const char* nameOf (const vk::Kit* kit) { return kit == nullptr ? "none" : kit->name.c_str(); }

} // namespace

TEST (KitSlot, ANewKitGoesLiveOnlyOnceTheRetiredOneIsFreed)
{
    KitSlot slot;
    EXPECT_STREQ (nameOf (slot.take()), "none");

    slot.offer (kitNamed ("a"));
    EXPECT_STREQ (nameOf (slot.take()), "a");
    EXPECT_STREQ (nameOf (slot.take()), "none"); // taken once

    slot.offer (kitNamed ("b"));
    EXPECT_STREQ (nameOf (slot.take()), "b"); // a retired
    slot.offer (kitNamed ("c"));
    EXPECT_STREQ (nameOf (slot.take()), "none"); // c waits while a is not freed
    EXPECT_STREQ (nameOf (slot.take()), "none");
    slot.freeRetired();
    EXPECT_STREQ (nameOf (slot.take()), "c"); // b retired
    slot.freeRetired();
    slot.freeRetired(); // nothing retired: nothing freed
    EXPECT_STREQ (nameOf (slot.take()), "none");
}

TEST (KitSlot, AKitNeverTakenIsHandedBackToTheInstaller)
{
    KitSlot slot;
    EXPECT_EQ (slot.dropPending(), nullptr);
    slot.offer (kitNamed ("first"));
    const auto dropped = slot.dropPending();
    ASSERT_NE (dropped, nullptr);
    EXPECT_EQ (dropped->name, "first");
    EXPECT_STREQ (nameOf (slot.take()), "none");

    slot.offer (kitNamed ("second"));
    EXPECT_STREQ (nameOf (slot.take()), "second");
    slot.offer (kitNamed ("third"));
    EXPECT_EQ (slot.dropPending()->name, "third");
    // A slot cleared or destroyed with kits in all three places frees each once (ASan builds check it).
    slot.offer (kitNamed ("fourth"));
    EXPECT_STREQ (nameOf (slot.take()), "fourth");
    slot.offer (kitNamed ("fifth"));
    slot.clear();
    EXPECT_STREQ (nameOf (slot.take()), "none");
    slot.offer (kitNamed ("sixth"));
    EXPECT_STREQ (nameOf (slot.take()), "sixth");
    slot.offer (kitNamed ("seventh"));
}
