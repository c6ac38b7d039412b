// Whether a running save holds a file, asked in each way a file system may take locks
// (support/flock_shim.h, defined for this program here): the system's; a share whose exclusive locks
// need a descriptor open for writing (NFS: EBADF on one opened for reading); one that interrupts
// every lock call once (EINTR); and one that refuses every lock (ENOLCK). Where locks work at all, a
// running save's file is told, and a file no save holds is free; where they are refused, nothing
// tells.
#include "base/file_lock.h"

#include <fcntl.h>

#include <filesystem>
#include <ostream>
#include <string>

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

using test::LockingWorld;
using test::TempFolder;
using test::write_text;
namespace fs = std::filesystem;

UniqueFd open_for_reading(const fs::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// A running save's temporary file is told; a file no save holds is free, and the one who asked
// holds it shared from then on, so that no save takes it meanwhile.
TEST(FileLock, ARunningSavesFileIsToldWhereverLocksWork) {
    test::in_every_locking_world([](const LockingWorld& world) {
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
    });
}

}  // namespace
}  // namespace dz
