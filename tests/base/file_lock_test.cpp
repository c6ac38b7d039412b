// Whether a running save holds a file, asked in each way a file system may take locks
// (support/flock_shim.h): the system's; a share whose exclusive locks need a descriptor open for
// writing (NFS: EBADF on one opened for reading); one that interrupts every lock call once (EINTR);
// and one that refuses every lock (ENOLCK). Where locks work at all, a running save's file is told
// and stays, and what a save that no longer runs left is removed; where they are refused, nothing
// tells, and the file stays with the save saying so.
#include "base/file_lock.h"

#include <fcntl.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "file_test_util.h"
#include "support/flock_shim.h"
#include "support/temp_folder.h"

namespace dz {

void PrintTo(RunningSave said, std::ostream* out) {
    switch (said) {
        case RunningSave::None: *out << "None"; break;
        case RunningSave::Holds: *out << "Holds"; break;
        case RunningSave::Unknown: *out << "Unknown"; break;
    }
}

namespace {

using test::FlockWorld;
using test::FlockWorldScope;
using test::read_text;
using test::TempFolder;
using test::write_text;
namespace fs = std::filesystem;

struct World {
    FlockWorld world;
    const char* text;
    bool locks;  // whether it keeps locks at all
};

const World kWorlds[] = {
    {FlockWorld::Real, "the system's locks", true},
    {FlockWorld::WriteLocksNeedWriting, "exclusive locks need a descriptor open for writing", true},
    {FlockWorld::Interrupted, "every lock call interrupted once", true},
    {FlockWorld::Refused, "every lock refused", false},
};

constexpr std::string_view kStillRunning = "Another save of this file is still running";

std::string in_the_way(std::string_view name) {
    return "\"" + std::string(name) +
           "\" is in the way of this save, and this file system keeps no locks that tell whether another window is "
           "still writing it: if none is, remove it, then save again";
}

// What a save said: its error, or that it saved.
std::string said(const Status& saved) { return saved ? std::string("saved") : saved.error(); }

UniqueFd open_for_reading(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// A running save's temporary file is told; a file no save holds is free, and the one who asked
// holds it shared from then on, so that no save takes it meanwhile.
TEST(FileLock, ARunningSavesFileIsToldWhereverLocksWork) {
    for (const World& world : kWorlds) {
        SCOPED_TRACE(world.text);
        const FlockWorldScope scope(world.world);
        TempFolder folder;
        ReplaceFile running;
        ASSERT_TRUE(running.open(folder / "take.wav"));
        ASSERT_TRUE(running.write(std::string("half a take")));
        const UniqueFd held = open_for_reading(running.temporary());
        EXPECT_EQ(running_save_on(held.get()), world.locks ? RunningSave::Holds : RunningSave::Unknown);

        write_text(folder / "left.tmp", "what a crash left");
        const UniqueFd left = open_for_reading(folder / "left.tmp");
        EXPECT_EQ(running_save_on(left.get()), world.locks ? RunningSave::None : RunningSave::Unknown);
        if (world.locks) {
            const UniqueFd save(::open((folder / "left.tmp").c_str(), O_WRONLY | O_CLOEXEC));
            EXPECT_EQ(try_lock(save.get(), LockMode::Exclusive), LockTry::Busy);
            unlock(left.get());
            EXPECT_EQ(try_lock(save.get(), LockMode::Exclusive), LockTry::Taken);
        }
    }
}

// A second save of a file meets the first one's temporary file: it is refused and the first one's
// file stays, so the first save ends whole; where locks are refused, the second cannot tell a
// running save's file from a crash's and says so.
TEST(FileLock, ASecondSaveLeavesTheFirstOnesTemporaryFileInEveryWorld) {
    for (const World& world : kWorlds) {
        SCOPED_TRACE(world.text);
        const FlockWorldScope scope(world.world);
        TempFolder folder;
        const fs::path target = folder / "settings.json";
        ReplaceFile first;
        ASSERT_TRUE(first.open(target));
        ASSERT_TRUE(first.write(std::string("first")));

        const Status second = replace_file_contents(target, "second");
        EXPECT_EQ(said(second), world.locks ? std::string(kStillRunning) : in_the_way("settings.json.tmp"));
        const Status committed = first.commit();
        EXPECT_TRUE(committed) << committed.error();
        EXPECT_EQ(read_text(target), "first");
    }
}

// What a save that no longer runs left under the temporary name is removed where the locks tell
// that none holds it; where they are refused, it stays as it is, and the save says what to do.
TEST(FileLock, AStaleTemporaryFileGoesOnlyWhereLocksTellThatNoSaveHoldsIt) {
    for (const World& world : kWorlds) {
        SCOPED_TRACE(world.text);
        const FlockWorldScope scope(world.world);
        TempFolder folder;
        const fs::path target = folder / "take.wav";
        write_text(target, "old");
        write_text(folder / "take.wav.tmp", "what a crash left");
        const Status saved = replace_file_contents(target, "new");
        if (world.locks) {
            EXPECT_TRUE(saved) << saved.error();
            EXPECT_EQ(read_text(target), "new");
            EXPECT_FALSE(fs::exists(folder / "take.wav.tmp"));
        } else {
            EXPECT_EQ(said(saved), in_the_way("take.wav.tmp"));
            EXPECT_EQ(read_text(target), "old");
            EXPECT_EQ(read_text(folder / "take.wav.tmp"), "what a crash left");
        }
    }
}

}  // namespace
}  // namespace dz
