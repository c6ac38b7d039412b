// The lock of a project's folder that saves and opens share. Two openings of a folder in one process
// hold its lock apart as two processes do, so one test process plays both windows.
#include "file_switch/switch_lock.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/flock_shim.h"
#include "support/lock_texts.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

using test::FlockWorld;
using test::FlockWorldScope;
using test::TempFolder;

using test::kOpeningOpen;
using test::kOpeningSave;
using test::kSaveRunningOpen;
using test::kSaveRunningSave;

class SwitchLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        wait_ = switch_lock_wait();
        set_switch_lock_wait(std::chrono::milliseconds(20));
        auto held = hold_folder(folder_.path());
        ASSERT_TRUE(held);
        held_ = std::move(*held);
    }
    void TearDown() override { set_switch_lock_wait(wait_); }

    SwitchLock lock(LockPurpose purpose) {
        auto made = SwitchLock::of(held_, purpose);
        EXPECT_TRUE(made);
        return made ? std::move(*made) : SwitchLock();
    }

    TempFolder folder_;
    HeldFolder held_;
    std::chrono::milliseconds wait_{};
};

// What each waits for, and what it says when it waits in vain: a table of the one holding the lock
// and the one asking for it.
TEST_F(SwitchLockTest, EachWaitsForWhatConflictsAndSaysWhatRuns) {
    struct Case {
        LockMode holder;
        LockPurpose asker;
        LockMode asked;
        std::string_view said;  // empty: it gets the lock
    };
    const Case cases[] = {
        {LockMode::Shared, LockPurpose::Open, LockMode::Shared, {}},
        {LockMode::Shared, LockPurpose::Save, LockMode::Exclusive, kOpeningSave},
        {LockMode::Shared, LockPurpose::Open, LockMode::Exclusive, kOpeningOpen},
        {LockMode::Exclusive, LockPurpose::Open, LockMode::Shared, kSaveRunningOpen},
        {LockMode::Exclusive, LockPurpose::Save, LockMode::Exclusive, kSaveRunningSave},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(::testing::Message() << "held " << static_cast<int>(each.holder) << ", asked "
                                          << static_cast<int>(each.asked) << " for " << static_cast<int>(each.asker));
        SwitchLock holder = lock(LockPurpose::Save);
        ASSERT_TRUE(holder.acquire(each.holder));
        SwitchLock asker = lock(each.asker);
        const Status got = asker.acquire(each.asked);
        if (each.said.empty()) {
            EXPECT_TRUE(got);
            EXPECT_EQ(asker.held(), each.asked);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), each.said);
            EXPECT_FALSE(asker.held());
            // The holder keeps it, and once it lets go the other gets it.
            EXPECT_EQ(holder.held(), each.holder);
            holder.release();
            EXPECT_TRUE(asker.acquire(each.asked));
        }
    }
}

// An open that finds something to settle holds the lock exclusive only while there is, so two opens
// of one folder do not wait for each other: the second finds the first's settle done.
TEST_F(SwitchLockTest, AnOpenHoldsItExclusiveOnlyWhileThereIsSomethingToSettle) {
    SwitchLock first = lock(LockPurpose::Open);
    SwitchLock second = lock(LockPurpose::Open);
    ASSERT_TRUE(first.acquire(LockMode::Shared));
    ASSERT_TRUE(second.acquire(LockMode::Shared));
    bool to_settle = true;
    // The second holds it shared: the first cannot have it exclusive while it still must settle...
    const Status waited = first.acquire_exclusive_while([&] { return to_settle; });
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), kOpeningOpen);
    ASSERT_TRUE(first.acquire(LockMode::Shared));
    // ...and goes on shared once there is nothing left to settle (another open settled it).
    to_settle = false;
    EXPECT_TRUE(first.acquire_exclusive_while([&] { return to_settle; }));
    EXPECT_EQ(first.held(), LockMode::Shared);
    // Alone, it holds it exclusive, and the second waits in vain meanwhile.
    second.release();
    to_settle = true;
    EXPECT_TRUE(first.acquire_exclusive_while([&] { return to_settle; }));
    EXPECT_EQ(first.held(), LockMode::Exclusive);
    EXPECT_FALSE(second.acquire(LockMode::Shared));
}

TEST_F(SwitchLockTest, WhatHoldsTheFolderIsToldWithoutWaitingOrHoldingIt) {
    EXPECT_EQ(folder_activity(held_), FolderActivity::None);
    SwitchLock open = lock(LockPurpose::Open);
    ASSERT_TRUE(open.acquire(LockMode::Shared));
    EXPECT_EQ(folder_activity(held_), FolderActivity::Opening);
    ASSERT_TRUE(open.acquire(LockMode::Exclusive));
    EXPECT_EQ(folder_activity(held_), FolderActivity::Saving);
    open.release();
    EXPECT_EQ(folder_activity(held_), FolderActivity::None);
    // Asking took nothing: a save gets it at once.
    SwitchLock save = lock(LockPurpose::Save);
    EXPECT_TRUE(save.acquire(LockMode::Exclusive));
}

// Where the file system refuses locks, nothing says another window runs: each goes on as a lone
// window, and says so by enforced().
TEST_F(SwitchLockTest, AFileSystemThatRefusesLocksLetsEachGoOnAlone) {
    const FlockWorldScope refused(FlockWorld::Refused);
    SwitchLock first = lock(LockPurpose::Save);
    SwitchLock second = lock(LockPurpose::Open);
    EXPECT_TRUE(first.acquire(LockMode::Exclusive));
    EXPECT_TRUE(second.acquire(LockMode::Shared));
    EXPECT_TRUE(second.acquire_exclusive_while([] { return true; }));
    EXPECT_FALSE(first.enforced());
    EXPECT_FALSE(second.enforced());
    EXPECT_FALSE(first.held());
    EXPECT_EQ(folder_activity(held_), FolderActivity::None);
    EXPECT_EQ(try_lock(held_.fd.get(), LockMode::Shared), LockTry::Refused);
}

TEST_F(SwitchLockTest, ALockNotMadeOfAFolderHoldsNothing) {
    SwitchLock none;
    EXPECT_FALSE(none.acquire(LockMode::Shared));
    EXPECT_FALSE(none.held());
    none.release();
}

}  // namespace
}  // namespace dz
