// What a save's sweep of what cut-off saves left, the one place that removes a file, the record's
// question and the project folder's lock make of a running save's files, in each way a file system
// may take locks (support/flock_shim.h, defined for this program by switch_lock_test.cpp): the
// system's; a share whose exclusive locks need a descriptor open for writing (NFS: EBADF on one
// opened for reading); one that interrupts every lock call once (EINTR); and one that refuses every
// lock (ENOLCK). Where locks work at all, a running save's files stay where they are, whole or
// empty, and what saves a crash cut off is set aside; where they are refused, nothing tells the two
// apart, so everything stays and nothing is said.
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/file_test_util.h"
#include "file_switch/file_switch.h"
#include "file_switch/file_switch_internal.h"
#include "file_switch/switch_lock.h"
#include "support/flock_world.h"
#include "support/lock_texts.h"
#include "support/lock_wait.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

using file_switch_internal::held_by_running_save;
using file_switch_internal::Removal;
using file_switch_internal::remove_if_copy;
using file_switch_internal::remove_if_empty;
using test::FlockWorld;
using test::LockingWorld;
using test::read_text;
using test::TempFolder;
using test::write_text;
namespace fs = std::filesystem;

bool is_take(std::string_view name) { return name.starts_with("Take ") && name.ends_with(".wav"); }

// "Audio Files" of a project folder holding, under tokens no record bears: a running save's two
// takes, one written whole and one not begun (empty), each held open by its save; and what two
// saves a crash cut off left, one take whole and one empty.
class RunningSaveAmongLeftovers {
public:
    RunningSaveAmongLeftovers() {
        fs::create_directory(root_ / "Audio Files");
        auto project = hold_folder(root_.path());
        auto audio = project ? hold_subfolder(*project, "Audio Files") : Result<HeldFolder>(fail("no project folder"));
        if (!audio) return;
        project_ = std::move(*project);
        audio_ = std::make_shared<const HeldFolder>(std::move(*audio));
        const std::string suffix = switch_temporary_suffix(kRunning);
        made_ = whole_.open_in(audio_, "Take 1.wav", suffix) && whole_.write(std::string("the running save's take")) &&
                whole_.finish() && empty_.open_in(audio_, "Take 2.wav", suffix);
        write_text(root_ / "Audio Files" / cut_off(), "a cut-off save's take");
        write_text(root_ / "Audio Files" / cut_off_empty(), "");
    }

    bool made() const { return made_; }
    static std::string running(const std::string& take) { return take + "." + std::string(kRunning) + ".tmp"; }
    static std::string cut_off() { return "Take 3.wav." + std::string(kCutOff) + ".tmp"; }
    static std::string cut_off_empty() { return "Take 4.wav." + std::string(kCutOffEmpty) + ".tmp"; }
    bool there(const std::string& name) const { return fs::exists(root_ / "Audio Files" / name); }
    std::string text_of(const std::string& name) const { return read_text(root_ / "Audio Files" / name); }

    static constexpr std::string_view kRunning = "1111222233334444";
    static constexpr std::string_view kCutOff = "5555666677778888";
    static constexpr std::string_view kCutOffEmpty = "99990000aaaabbbb";

    TempFolder root_;
    HeldFolder project_;
    std::shared_ptr<const HeldFolder> audio_;
    ReplaceFile whole_;  // the running save's whole take, finished
    ReplaceFile empty_;  // its take not begun
    bool made_ = false;
};

// The sweep leaves the running save's files, whole and empty, and the running save then puts its
// takes in place; what the crash left is set aside (whole) or removed (empty). Where locks are
// refused, every file stays and nothing is said.
TEST(RunningSave, TheSweepLeavesARunningSavesFilesInEveryWorld) {
    test::in_every_locking_world([](const LockingWorld& world) {
        RunningSaveAmongLeftovers folder;
        ASSERT_TRUE(folder.made());
        SwitchLeftovers leftovers(folder.project_, std::string(kSetAsideFolder), "S");
        const Status swept = leftovers.sweep(*folder.audio_, "Audio Files", is_take, LiveSwitchTokens{});
        EXPECT_TRUE(swept) << swept.error();
        EXPECT_TRUE(folder.there(folder.running("Take 1.wav")));
        EXPECT_TRUE(folder.there(folder.running("Take 2.wav")));
        EXPECT_EQ(folder.there(folder.cut_off()), !world.locks);
        EXPECT_EQ(folder.there(folder.cut_off_empty()), !world.locks);
        EXPECT_TRUE(leftovers.stayed().empty());
        if (world.locks) {
            EXPECT_EQ(leftovers.set_aside_in().size(), 1u);
            if (!leftovers.set_aside_in().empty()) {
                EXPECT_EQ(read_text(leftovers.set_aside_in().front() / "Audio Files/Take 3.wav"), "a cut-off save's take");
            }
        } else {
            EXPECT_TRUE(leftovers.set_aside_in().empty());
        }
        // The running save goes on: its takes take their names.
        EXPECT_TRUE(folder.whole_.rename_into_place());
        EXPECT_TRUE(folder.empty_.write(std::string("its second take")));
        EXPECT_TRUE(folder.empty_.rename_into_place());
        EXPECT_EQ(folder.text_of("Take 1.wav"), "the running save's take");
        EXPECT_EQ(folder.text_of("Take 2.wav"), "its second take");
    });
}

// The record's question and the one place that removes a file see the running save wherever locks
// work: its files are held, never removed, whole or empty, copy or not.
TEST(RunningSave, TheRemovalAndTheRecordsQuestionSeeARunningSaveWhereverLocksWork) {
    test::in_every_locking_world([](const LockingWorld& world) {
        if (!world.locks) return;
        RunningSaveAmongLeftovers folder;
        ASSERT_TRUE(folder.made());
        const int audio = folder.audio_->fd.get();
        EXPECT_TRUE(held_by_running_save(audio, folder.running("Take 1.wav")));
        EXPECT_TRUE(held_by_running_save(audio, folder.running("Take 2.wav")));
        EXPECT_FALSE(held_by_running_save(audio, folder.cut_off()));
        write_text(folder.root_ / "Audio Files/copy", "the running save's take");
        EXPECT_EQ(remove_if_copy(audio, folder.running("Take 1.wav"), audio, "copy"), Removal::Held);
        EXPECT_EQ(remove_if_empty(audio, folder.running("Take 2.wav")), Removal::Held);
        EXPECT_EQ(remove_if_empty(audio, folder.cut_off_empty()), Removal::Removed);
        EXPECT_TRUE(folder.whole_.rename_into_place());
        EXPECT_TRUE(folder.empty_.rename_into_place());
    });
}

// The project folder's lock, taken and let go of, is seen by another window in every world that
// keeps locks: an interrupted call to let go of it lets go all the same.
TEST(RunningSaveLock, ASaveHoldsTheFoldersLockUntilItLetsGoWhereverLocksWork) {
    const test::LockWaitScope wait(std::chrono::milliseconds(20));
    test::in_every_locking_world([](const LockingWorld& world) {
        if (!world.locks) return;
        TempFolder folder;
        auto held = hold_folder(folder.path());
        ASSERT_TRUE(held);
        auto save = SwitchLock::of(*held, LockPurpose::Save);
        auto open = SwitchLock::of(*held, LockPurpose::Open);
        ASSERT_TRUE(save && open);
        ASSERT_TRUE(save->acquire(LockMode::Exclusive));
        // On a share whose exclusive locks need a descriptor open for writing, a folder's cannot be
        // had: that window goes on as a lone one, and says nothing false.
        const bool enforced = save->enforced();
        EXPECT_EQ(enforced, world.world != FlockWorld::WriteLocksNeedWriting);
        const Status opened = open->acquire(LockMode::Shared);
        EXPECT_EQ(opened ? std::string() : opened.error(), enforced ? std::string(test::kSaveRunningOpen) : "");
        open->release();
        save->release();
        EXPECT_TRUE(open->acquire(LockMode::Shared));
        EXPECT_EQ(open->held(), LockMode::Shared);
    });
}

}  // namespace
}  // namespace dz
