// What the system will not move across mounts stays where it is: "Audio Files" a bind mount (of
// itself: the same files on another mount), or "Recovered after a crash" a memory disk mounted there.
// A save that meets what saves cut off before their record left, and an open whose settle sets files
// aside before and after the switch, go on, lose nothing, leave a folder the next open and the next
// save accept, and say what stayed. Nothing is copied across a mount.
//
// The mounts are made in a mount namespace of this test program's own where it can make one (so
// they go with it whatever happens), and undone when each test ends. Where mounting is refused (no
// privilege), the tests say so and are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cut_off_save.h"
#include "project/project_file.h"
#include "project_test_util.h"
#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
#include "support/mounts.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using namespace cut_off_save;
using project_test::write_text;

using test::Mount;
using test::own_mount_namespace;

// The contents of the regular files below `folder` but records (which name a save's files and hold
// nothing of the project's) and empty ones, each once.
std::set<std::string> contents_below(const fs::path& folder) {
    std::set<std::string> contents;
    for (const auto& [name, held] : test::folder_contents(folder)) {
        if (name.ends_with(".kept") || held.empty() || held == "(folder)" || held.starts_with("(link to ")) continue;
        contents.insert(held);
    }
    return contents;
}

bool holds_all(const std::set<std::string>& after, const std::set<std::string>& before) {
    return std::includes(after.begin(), after.end(), before.begin(), before.end());
}

// The names below `folder` of a save's kept entries or records, which would keep the next open
// from settling where their record were gone.
std::set<std::string> kept_or_records(const fs::path& folder) {
    std::set<std::string> left;
    for (const std::string& name : names_below(folder)) {
        if (name.ends_with(".old") || name.ends_with(".kept")) left.insert(name);
    }
    return left;
}

std::vector<std::string> strings(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const fs::path& path : paths) texts.push_back(path.string());
    std::sort(texts.begin(), texts.end());
    return texts;
}

// A save of three takes over two, cut off before its switch (the open brings the old version back,
// and the new takes are in its way) and after it (the new version stays, and the kept takes go).
struct CutOffCase {
    const char* name;
    int step;     // the save of version 2 over version 1 killed after it
    int version;  // the version the open brings
};
constexpr CutOffCase kCutOffs[] = {
    {"before the switch", 12, 1},
    {"after the switch", 16, 2},
};

class ProjectAcrossMounts : public ::testing::Test {
protected:
    void SetUp() override {
        (void)own_mount_namespace();
        project_ = root_ / "S";
        fs::create_directories(project_);
    }

    // "Audio Files" bound onto itself, or a memory disk over "Recovered after a crash" (made first);
    // false, with the test skipped, where the system refuses.
    bool bind_audio_files() {
        audio_mount_ = Mount::bind_onto_itself(project_ / "Audio Files", why_);
        return audio_mount_ != nullptr;
    }
    bool memory_disk_for_what_is_set_aside() {
        fs::create_directories(project_ / std::string(kSetAside));
        aside_mount_ = Mount::memory_disk_over(project_ / std::string(kSetAside), why_);
        return aside_mount_ != nullptr;
    }

    test::TempFolder root_;
    fs::path project_;
    std::string why_;
    // Undone before the folder goes.
    std::unique_ptr<Mount> audio_mount_;
    std::unique_ptr<Mount> aside_mount_;
};

// A save that meets whole temporary files of saves cut off before their record, where "Audio Files"
// is a mount of its own, or where "Recovered after a crash" is a memory disk: every one the system
// will not move stays under its name, byte for byte, and is said; the save goes on. Once the mount is
// undone, the next save moves them as it moves any.
TEST_F(ProjectAcrossMounts, ASaveLeavesTheLeftoversItCannotMove) {
    for (const bool audio_mounted : {true, false}) {
        SCOPED_TRACE(audio_mounted ? "Audio Files a mount of its own" : "a memory disk for what is set aside");
        fs::remove_all(project_);
        fs::create_directories(project_);
        const std::string path = (project_ / "S.dezoruv").string();
        ASSERT_TRUE(save_takes(path, 1));
        const fs::path audio = project_ / "Audio Files";
        const fs::path left_take = audio / "Take 2.wav.00000000000000aa.tmp";
        const fs::path other_take = audio / "Take 5.wav.00000000000000bb.tmp";
        const fs::path empty_take = audio / "Take 6.wav.00000000000000cc.tmp";
        const fs::path left_project = project_ / "S.dezoruv.00000000000000dd.tmp";
        write_text(left_take.string(), "a take a cut-off save wrote");
        write_text(other_take.string(), "another cut-off save's take");
        write_text(empty_take.string(), "");
        write_text(left_project.string(), "a project file a cut-off save wrote");
        if (audio_mounted ? !bind_audio_files() : !memory_disk_for_what_is_set_aside()) {
            GTEST_SKIP() << why_;
        }

        ProjectWrite write;
        write.path = path;
        for (int save = 0; save < 2; ++save) {
            SCOPED_TRACE("save " + std::to_string(save));
            SettleReport report;
            const Status saved = write_project_files(write, &report);
            ASSERT_TRUE(saved) << saved.error();
            std::vector<fs::path> stayed = {left_take, other_take};
            if (!audio_mounted) stayed.push_back(left_project);
            EXPECT_EQ(strings(report.stayed), strings(stayed));
            EXPECT_EQ(project_test::read_text(left_take.string()), "a take a cut-off save wrote");
            EXPECT_EQ(project_test::read_text(other_take.string()), "another cut-off save's take");
            EXPECT_FALSE(fs::exists(empty_take));
            // The project file's leftover lies on the project folder's own mount: it moves.
            EXPECT_EQ(report.left_files_in.size(), audio_mounted && save == 0 ? 1u : 0u);
            EXPECT_EQ(fs::exists(left_project), !audio_mounted);
            const std::string said = stayed_files_text(report.stayed, false);
            EXPECT_NE(said.find("stayed where they are"), std::string::npos) << said;
            EXPECT_NE(said.find("\"" + left_take.string() + "\""), std::string::npos) << said;
        }
        // Nothing was put on the memory disk.
        if (!audio_mounted) {
            EXPECT_TRUE(fs::is_empty(project_ / std::string(kSetAside)));
        }

        audio_mount_.reset();
        aside_mount_.reset();
        SettleReport report;
        ASSERT_TRUE(write_project_files(write, &report));
        EXPECT_TRUE(report.stayed.empty());
        EXPECT_FALSE(fs::exists(left_take));
        EXPECT_FALSE(fs::exists(other_take));
        EXPECT_EQ(report.left_files_in.size(), audio_mounted ? 2u : 3u);  // one folder for each save
    }
}

// An open whose settle sets files aside, of a save of three takes over two cut off before its switch
// (the old version comes back: the new takes are in the way) and after it (the new version stays: the
// kept takes go), where "Audio Files" is a mount of its own, and where "Recovered after a crash" is a
// memory disk. The open goes on into the version it brings, whole; nothing is lost; nothing is left
// kept aside or under a record's name, so the next open settles nothing; the files that stayed are
// said, each where it is now: a temporary file under its name, a take in the way or a kept one under
// a save's temporary name beside it. The next save takes them as what a cut-off save left.
TEST_F(ProjectAcrossMounts, AnOpenWhoseSettleSetsAsideLeavesWhatItCannotMove) {
    for (const CutOffCase& c : kCutOffs) {
        for (const bool audio_mounted : {true, false}) {
            SCOPED_TRACE(std::string(c.name) +
                         (audio_mounted ? ", Audio Files a mount of its own" : ", a memory disk for what is set aside"));
            fs::remove_all(root_.path() / "S");
            const CutOff cut_off = cut_off_after(root_.path(), c.step);
            ASSERT_FALSE(cut_off.path.empty());
            if (audio_mounted ? !bind_audio_files() : !memory_disk_for_what_is_set_aside()) {
                GTEST_SKIP() << why_;
            }
            const std::set<std::string> before = contents_below(project_);

            auto opened = open_as_the_command_does(cut_off.path);
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(whole_version(*opened), c.version);
            EXPECT_FALSE(opened->stayed.empty());
            for (const fs::path& stayed : opened->stayed) {
                EXPECT_TRUE(fs::is_regular_file(stayed)) << stayed;
                EXPECT_TRUE(stayed.filename().string().ends_with(".tmp")) << stayed;
                EXPECT_EQ(token_of_temporary(stayed.filename().string()).size(), 16u) << stayed;
            }
            std::set<std::string> after = contents_below(project_);
            EXPECT_TRUE(holds_all(after, before));
            EXPECT_EQ(kept_or_records(project_), std::set<std::string>{});
            if (!audio_mounted) {
                EXPECT_TRUE(fs::is_empty(project_ / std::string(kSetAside)));
            }

            // The next open finds nothing to settle and the same version.
            const auto settled = test::folder_contents(project_);
            auto again = open_as_the_command_does(cut_off.path);
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(whole_version(*again), c.version);
            EXPECT_TRUE(again->stayed.empty());
            EXPECT_EQ(test::folder_contents(project_), settled);

            // The next save goes on, and says again what stays; once the mount is undone, a save
            // moves them aside, whole.
            SettleReport report;
            ProjectWrite write;
            write.path = cut_off.path;
            ASSERT_TRUE(write_project_files(write, &report));
            EXPECT_EQ(strings(report.stayed), strings(opened->stayed));
            std::set<std::string> stayed_bytes;
            for (const fs::path& stayed : opened->stayed) stayed_bytes.insert(project_test::read_text(stayed.string()));
            audio_mount_.reset();
            aside_mount_.reset();
            ASSERT_TRUE(write_project_files(write, &report));
            EXPECT_TRUE(report.stayed.empty());
            for (const fs::path& stayed : opened->stayed) EXPECT_FALSE(fs::exists(stayed)) << stayed;
            EXPECT_TRUE(holds_all(contents_below(project_ / std::string(kSetAside)), stayed_bytes));
        }
    }
}

// An open whose settle is itself killed after each of its steps, where "Audio Files" is a mount of
// its own: the files it left in place under a save's temporary name are in no version's way, so the
// next open settles again into the same version, whole, loses nothing, and leaves nothing kept aside
// or under a record's name.
TEST_F(ProjectAcrossMounts, ASettleKilledAtAnyStepSettlesAgainIntoTheSameVersion) {
    for (const CutOffCase& c : kCutOffs) {
        int steps = 0;
        for (int killed = 1;; ++killed) {
            SCOPED_TRACE(std::string(c.name) + ", the settle killed after its step " + std::to_string(killed));
            audio_mount_.reset();
            fs::remove_all(project_);
            const CutOff cut_off = cut_off_after(root_.path(), c.step);
            ASSERT_FALSE(cut_off.path.empty());
            if (!bind_audio_files()) GTEST_SKIP() << why_;
            const std::set<std::string> before = contents_below(project_);
            const bool cut = test::kill_at_step([&](int) { return open_as_the_command_does(cut_off.path).ok(); }, 0,
                                                killed);
            auto opened = open_as_the_command_does(cut_off.path);
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(whole_version(*opened), c.version);
            EXPECT_EQ(kept_or_records(project_), std::set<std::string>{});
            EXPECT_TRUE(holds_all(contents_below(project_), before));
            if (!cut) break;  // past its last step
            steps = killed;
        }
        // Its renames in place, set-asides, flushes and the records' removals: a kill fell between each.
        EXPECT_GE(steps, 4) << c.name;
    }
}

}  // namespace
}  // namespace dz
