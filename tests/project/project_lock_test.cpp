// Two windows on one project: an open never reads it while a save switches it, a save never switches
// it while another runs (with the system's locks, and where every lock call is interrupted once
// before it goes through), and where the file system refuses locks each goes on as a lone window.
// Two openings of a folder in one process hold its lock apart as two processes do, so the
// durable-step observer of one save plays the other window at each of its steps.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cut_off_save.h"
#include "file_switch/switch_lock.h"
#include "project/project_file.h"
#include "support/flock_shim.h"
#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
#include "support/lock_texts.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using cut_off_save::open_as_the_command_does;
using cut_off_save::save_takes;
using cut_off_save::whole_version;
using test::changed_names;
using test::folder_contents;
using test::TempFolder;

using test::kSaveRunningOpen;
using test::kSaveRunningSave;

class ProjectLock : public ::testing::Test {
protected:
    void SetUp() override {
        wait_ = switch_lock_wait();
        set_switch_lock_wait(std::chrono::milliseconds(20));
        fs::create_directories(folder_ / "S");
        path_ = (folder_ / "S/S.dezoruv").string();
    }
    void TearDown() override {
        set_durable_step_observer({});
        set_switch_lock_wait(wait_);
    }

    TempFolder folder_;
    std::string path_;
    std::chrono::milliseconds wait_{};
};

// The same in each world whose locks work (support/flock_shim.h).
class ProjectLockInEachWorld : public ProjectLock, public ::testing::WithParamInterface<test::FlockWorld> {
protected:
    ProjectLockInEachWorld() : world_(GetParam()) {}

    test::FlockWorldScope world_;
};

// At every durable step of a save of version 2 over version 1, the other window opens the project:
// before the save's switch holds the lock it reads version 1 whole; from then on until the switch is
// over it is told that a save runs, and nothing it could read changed. Never a mix.
TEST_P(ProjectLockInEachWorld, AnOpenAtAnyStepOfASaveReadsOneWholeVersionOrIsToldASaveRuns) {
    ASSERT_TRUE(save_takes(path_, 1));
    int told = 0;
    int read = 0;
    set_durable_step_observer([&](DurableStep, const fs::path&) {
        const test::FolderContents before = folder_contents(folder_.path());
        auto opened = open_as_the_command_does(path_);
        if (opened) {
            ++read;
            EXPECT_EQ(whole_version(*opened), 1);
        } else {
            ++told;
            EXPECT_EQ(opened.error(), kSaveRunningOpen);
        }
        EXPECT_EQ(changed_names(before, folder_contents(folder_.path())), std::set<std::string>{});
    });
    ASSERT_TRUE(save_takes(path_, 2));
    set_durable_step_observer({});
    EXPECT_GT(told, 0);
    EXPECT_GT(read, 0);
    auto opened = open_as_the_command_does(path_);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(whole_version(*opened), 2);
}

// A save that meets another save in its switch waits, then fails with nothing of its own left; the
// running save finishes whole.
TEST_P(ProjectLockInEachWorld, ASaveMeetingAnotherInItsSwitchFailsWithNothingChanged) {
    ASSERT_TRUE(save_takes(path_, 1));
    bool met = false;
    set_durable_step_observer([&](DurableStep step, const fs::path&) {
        if (step != DurableStep::KeepOld || met) return;
        met = true;
        const test::FolderContents before = folder_contents(folder_.path());
        SettleReport report;
        ProjectWrite w;
        w.path = path_;
        const Status saved = write_project_files(w, &report);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), kSaveRunningSave);
        EXPECT_EQ(changed_names(before, folder_contents(folder_.path())), std::set<std::string>{});
    });
    ASSERT_TRUE(save_takes(path_, 2));
    set_durable_step_observer({});
    EXPECT_TRUE(met);
    auto opened = open_as_the_command_does(path_);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(whole_version(*opened), 2);
}

// An open that waits for a switch a moment long reads what it left: the wait is what lets it in.
TEST_P(ProjectLockInEachWorld, AnOpenWaitsForASwitchThatEndsWithinTheWait) {
    ASSERT_TRUE(save_takes(path_, 1));
    set_switch_lock_wait(std::chrono::seconds(10));
    auto folder = hold_folder(folder_ / "S");
    ASSERT_TRUE(folder);
    auto running = SwitchLock::of(*folder, LockPurpose::Save);
    ASSERT_TRUE(running);
    ASSERT_TRUE(running->acquire(LockMode::Exclusive));
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running->release();
    });
    EXPECT_EQ(project_activity(path_), FolderActivity::Saving);
    auto opened = open_as_the_command_does(path_);
    other.join();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(whole_version(*opened), 1);
    EXPECT_EQ(project_activity(path_), FolderActivity::None);
}

// Where the file system refuses locks (a network share without its lock service), nothing says that
// another save runs: a first save, a save over it, an open, and the settle of a save a crash cut off
// all go on as a lone window's.
TEST_F(ProjectLock, WhereLocksAreRefusedSavesAndOpensGoOnAsALoneWindows) {
    const test::FlockWorldScope refused(test::FlockWorld::Refused);
    ASSERT_TRUE(save_takes(path_, 1));
    ASSERT_TRUE(save_takes(path_, 2));
    auto opened = open_as_the_command_does(path_);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(whole_version(*opened), 2);
    // Cut off with its record written and a take kept aside: the open settles it.
    ASSERT_TRUE(test::kill_at_step([&](int version) { return save_takes(path_, version); }, 3, 9));
    opened = open_as_the_command_does(path_);
    ASSERT_TRUE(opened) << opened.error();
    const int version = whole_version(*opened);
    EXPECT_TRUE(version == 2 || version == 3) << version;
    EXPECT_TRUE(save_takes(path_, 4));
    opened = open_as_the_command_does(path_);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(whole_version(*opened), 4);
}

INSTANTIATE_TEST_SUITE_P(Worlds, ProjectLockInEachWorld,
                         ::testing::Values(test::FlockWorld::Real, test::FlockWorld::Interrupted),
                         [](const ::testing::TestParamInfo<test::FlockWorld>& world) {
                             return world.param == test::FlockWorld::Real ? "TheSystemsLocks" : "EveryCallInterruptedOnce";
                         });

}  // namespace
}  // namespace dz
