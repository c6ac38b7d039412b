// A save that fails leaves nothing it made, folders included: on a memory disk (tmpfs) that is full,
// a save into a new folder makes the project's folder and its "Audio Files", fails on the takes'
// writes ("No space left on device"), and takes both away again; on one whose inodes are all taken
// but one, "Audio Files" cannot be made and the project's folder goes. A folder the save did not make,
// or one another program put something into meanwhile, stays as that program left it. A staged save
// that never switches, dropped or failing at its switch for want of room, takes away what it made
// too.
//
// The memory disk is mounted over the test's own folder, in a mount namespace of this program's own
// where it can make one; where mounting is refused (no privilege), the tests say so and are skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "base/replace_file.h"
#include "project/project_file.h"
#include "project_test_util.h"
#include "support/folder_contents.h"
#include "support/mounts.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

// The names below `folder`.
std::set<std::string> names_below(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& [name, held] : test::folder_contents(folder)) names.insert(name);
    return names;
}

class ProjectSaveOnAFullDisk : public ::testing::Test {
protected:
    void TearDown() override { set_durable_step_observer({}); }

    // A memory disk over the test's folder with tmpfs's `options`; false, with the reason in
    // `why`, where the system refuses.
    bool mount(const std::string& options) {
        (void)test::own_mount_namespace();
        disk_ = test::Mount::memory_disk_over(folder_.path(), why, options);
        return disk_ != nullptr;
    }
    // A save of one take of a second of stereo into "<folder>/S/S.dezoruv": 384 KB of audio.
    ProjectWrite one_take() const {
        ProjectWrite write;
        write.path = (folder_.path() / "S" / "S.dezoruv").string();
        write.takes = {{1, take_.get()}};
        return write;
    }
    const fs::path& disk() const { return folder_.path(); }

    std::string why;

private:
    std::shared_ptr<Doc> take_ = project_test::audio_doc(2, 48000);
    test::TempFolder folder_{"dz-fulldisk"};
    std::unique_ptr<test::Mount> disk_;  // undone before the folder goes
};

// What another program does once the save made the project's folder, before the save fails.
enum class Stranger : std::uint8_t { Nothing, PutsAFileIntoIt, MakesAudioFilesInIt };

struct FullDiskCase {
    const char* name;
    bool folder_there;   // "S" is there before the save: it makes only "Audio Files"
    Stranger stranger;
    std::set<std::string> left;  // the names the failed save leaves that were not there before it
};

const FullDiskCase kFullDiskCases[] = {
    {"a new folder", false, Stranger::Nothing, {}},
    {"a folder there before, without its Audio Files", true, Stranger::Nothing, {}},
    {"a new folder another program put a file into", false, Stranger::PutsAFileIntoIt, {"S", "S/notes.txt"}},
    {"a new folder another program made Audio Files in", false, Stranger::MakesAudioFilesInIt,
     {"S", "S/Audio Files"}},
};

// The takes' writes find the disk full: the save says so, and of what it made only what another
// program filled meanwhile stays; a folder that program made stays too, empty.
TEST_F(ProjectSaveOnAFullDisk, AFailedSaveLeavesNoFolderItMade) {
    if (!mount("size=4m")) GTEST_SKIP() << why;
    std::string filled;
    ASSERT_TRUE(test::fill_disk_leaving(disk(), "filler", 64 * 1024, filled)) << filled;
    for (const FullDiskCase& c : kFullDiskCases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(disk() / "S");
        if (c.folder_there) fs::create_directory(disk() / "S");
        const test::FolderContents before = test::folder_contents(disk());
        // The project's folder is made, and the folder it was made in flushed: then the other program acts.
        set_durable_step_observer([&](DurableStep step, const fs::path& path) {
            if (step != DurableStep::SyncFolder || path != disk() || !fs::is_directory(disk() / "S")) return;
            if (c.stranger == Stranger::PutsAFileIntoIt) {
                project_test::write_text((disk() / "S/notes.txt").string(), "notes");
            }
            if (c.stranger == Stranger::MakesAudioFilesInIt) fs::create_directory(disk() / "S/Audio Files");
        });
        const Status saved = write_project_files(one_take());
        set_durable_step_observer({});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "Could not save take 1: No space left on device");
        EXPECT_EQ(test::changed_names(before, test::folder_contents(disk())), c.left);
        if (c.stranger == Stranger::PutsAFileIntoIt) {
            EXPECT_EQ(project_test::read_text((disk() / "S/notes.txt").string()), "notes");
        }
    }
}

// Every inode but one is taken: the project's folder takes it, "Audio Files" finds none, and the
// project's folder goes again.
TEST_F(ProjectSaveOnAFullDisk, AProjectFolderWhoseAudioFilesCannotBeMadeGoes) {
    if (!mount("size=4m,nr_inodes=16")) GTEST_SKIP() << why;
    std::string taken;
    ASSERT_TRUE(test::take_inodes_leaving(disk(), 1, taken)) << taken;
    const test::FolderContents before = test::folder_contents(disk());
    const Status saved = write_project_files(one_take());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Could not create the project folder: No space left on device");
    EXPECT_EQ(test::changed_names(before, test::folder_contents(disk())), std::set<std::string>{});
}

// A staged save that never switches: dropped before its switch, or failing at its switch as its
// record finds the disk full. Once it goes, nothing of it is left.
TEST_F(ProjectSaveOnAFullDisk, AStagedSaveThatNeverSwitchesLeavesNoFolderItMade) {
    if (!mount("size=4m")) GTEST_SKIP() << why;
    for (const bool switch_tried : {false, true}) {
        SCOPED_TRACE(switch_tried ? "its switch finds the disk full" : "dropped before its switch");
        const std::set<std::string> before = names_below(disk());
        {
            SettleReport report;
            auto staged = StagedProjectSave::stage(one_take(), report);
            ASSERT_TRUE(staged) << staged.error();
            EXPECT_TRUE(fs::exists(disk() / "S/Audio Files"));
            if (switch_tried) {
                std::string filled;
                ASSERT_TRUE(test::fill_disk_leaving(disk(), "filler", 0, filled)) << filled;
                const Status switched = staged->try_switch();
                ASSERT_FALSE(switched);
                EXPECT_NE(switched.error().find("No space left on device"), std::string::npos) << switched.error();
            }
        }
        fs::remove(disk() / "filler");
        EXPECT_EQ(names_below(disk()), before);
    }
}

}  // namespace
}  // namespace dz
