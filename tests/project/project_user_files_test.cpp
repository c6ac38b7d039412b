// Files of the user beside a project's takes: a save and the settling of a cut-off save touch
// only the files a save of this program kept aside and listed, never a user's backup that
// happens to look like one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "project/project_file.h"
#include "project_test_util.h"
#include "support/kill_while_saving.h"

namespace dz {
namespace {

using namespace project_test;

// A project of two takes, the first with 300 frames and the second with 200.
ProjectWrite two_takes(const std::string& path, const Doc& one, const Doc& two) {
    ProjectWrite w;
    w.path = path;
    w.takes = {{1, &one}, {2, &two}};
    w.shared_markers = SharedMarkers{48000, {}};
    w.current = 1;
    w.take_counter = 2;
    return w;
}

// Opens the project as the open command does: settles, reads the file, reads the takes.
Result<LoadedProject> open(const std::string& path) { return open_project_files(path, std::uint64_t{1} << 32); }

TEST(ProjectUserFiles, BackupsBesideTheTakesSurviveOpenAndSave) {
    const std::map<std::string, std::string> user_files = {
        {"Take 1.wav.old", "my first backup"},
        {"Take 9.wav.old", "a take of another project"},
        {"Take 1.wav.old.bak", "my backup of the backup"},
    };
    for (const bool stale_temporary : {false, true}) {
        SCOPED_TRACE(stale_temporary ? "beside a stale S.dezoruv.tmp" : "without a temporary file");
        TempDir dir;
        const std::string path = dir / "S/S.dezoruv";
        const auto one = audio_doc(2, 300);
        const auto two = audio_doc(1, 200);
        ASSERT_TRUE(write_project_files(two_takes(path, *one, *two)));
        for (const auto& [name, text] : user_files) write_text(dir / ("S/Audio Files/" + name), text);
        if (stale_temporary) write_text(dir / "S/S.dezoruv.tmp", "{\"cut off\": true}");

        const auto check = [&](const char* after) {
            SCOPED_TRACE(after);
            auto loaded = open(path);
            for (const auto& [name, text] : user_files) {
                EXPECT_EQ(read_text(dir / ("S/Audio Files/" + name)), text) << name;
            }
            EXPECT_FALSE(std::filesystem::exists(dir / "S/Audio Files/Take 9.wav"));
            ASSERT_TRUE(loaded) << loaded.error();
            EXPECT_EQ(samples_of(loaded->doc), samples_of(*one));
            ASSERT_EQ(loaded->takes.size(), 1u);
            EXPECT_EQ(samples_of(loaded->takes[0].second), samples_of(*two));
        };
        check("opened");
        ASSERT_TRUE(write_project_files(two_takes(path, *one, *two)));
        check("saved");
    }
}

// A save cut off beside the user's files: settled from its own record, the project is the old
// or the new one as a whole, and the user's files are as they were.
TEST(ProjectUserFiles, ACutOffSaveSettlesWithoutTouchingTheUsersFiles) {
    const struct {
        int step;  // killed after it: 9 take 1 replaced, 13 the project file renamed
        std::size_t frames;
    } cases[] = {{9, 300}, {13, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE("killed after step " + std::to_string(c.step));
        TempDir dir;
        const std::string path = dir / "S/S.dezoruv";
        const auto old_one = audio_doc(2, 300);
        const auto old_two = audio_doc(1, 300);
        const auto new_one = audio_doc(2, 400);
        const auto new_two = audio_doc(1, 400);
        new_one->title = "new";  // so that the project file tells the old save from the new
        ASSERT_TRUE(write_project_files(two_takes(path, *old_one, *old_two)));
        write_text(dir / "S/Audio Files/Take 1.wav.old", "my first backup");
        write_text(dir / "S/Audio Files/Take 2.wav.old.bak", "my backup");
        ASSERT_TRUE(test::kill_at_step(
            [&](int) { return write_project_files(two_takes(path, *new_one, *new_two)).ok(); }, 0, c.step));

        auto loaded = open(path);
        EXPECT_EQ(read_text(dir / "S/Audio Files/Take 1.wav.old"), "my first backup");
        EXPECT_EQ(read_text(dir / "S/Audio Files/Take 2.wav.old.bak"), "my backup");
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->doc.length(), c.frames);
        ASSERT_EQ(loaded->takes.size(), 1u);
        EXPECT_EQ(loaded->takes[0].second.length(), c.frames);
    }
}

}  // namespace
}  // namespace dz
