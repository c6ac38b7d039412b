// Every command of the window that saves, run where the disk is full: a memory disk (tmpfs) of
// 4 MiB filled to its last 64 KiB. Each save into a new folder makes the project's folder and its
// "Audio Files", then its takes' writes find no room: it says "No space left on device" in its own
// message, leaves nothing it made on the disk (no folder, no temporary file), and the window keeps
// its document, its takes and their unsaved marks. The routes: Package project to the window's
// project path; Package project as… through the save panel; Package project as… answered yes, into a
// folder whose project file is a link to nothing (the save makes "Audio Files" there); Package project
// on closing the window, to its project path and through the save panel; and Save sample as…, which
// makes no folder but writes temporary files.
//
// The memory disk is mounted over the test's own folder, in a mount namespace of this program's own
// where it can make one; where mounting is refused (no privilege), the test says so and is skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/dispatch.h"
#include "app/project_commands.h"
#include "app/takes_list.h"
#include "support/folder_contents.h"
#include "support/mounts.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

// One way a command saves into "<disk>/S" (a sample: "<disk>/Tone.wav"): `prepare` lays what the
// route needs on the disk and in the window, `act` runs the command as the user does.
struct SaveRoute {
    const char* text;
    std::function<void(AppState&, const fs::path& disk)> prepare;
    std::function<void(AppState&, TestServices&, const fs::path& disk)> act;
    const char* said;  // the message card's text
};

void package_as(AppState& app, TestServices& fakes, const fs::path& disk) {
    fakes.file_panels.answer((disk / "S.dezoruv").string());
    dispatch(app, Action::SaveProjectAs);
}

void window_project(AppState& app, const fs::path& disk) { app.project_path = (disk / "S" / "S.dezoruv").string(); }

// The close card's Package project, as the card runs it.
void package_on_closing(AppState& app, TestServices&, const fs::path&) { show_file_outcome(app, save_project(app, true)); }

constexpr const char* kNoRoomForTheTake = "Could not save the project: Could not save take 1: No space left on device";

const SaveRoute kRoutes[] = {
    {"Package project (the window's project path)", window_project,
     [](AppState& app, TestServices&, const fs::path&) { dispatch(app, Action::SaveProject); }, kNoRoomForTheTake},
    {"Package project as… (the save panel)", nullptr, package_as, kNoRoomForTheTake},
    // "S" is there, its project file a link into an empty folder: asked, and answered yes.
    {"Package project as…, a question answered yes",
     [](AppState&, const fs::path& disk) {
         fs::create_directories(disk / "S");
         fs::create_directories(disk / "Elsewhere");
         fs::create_symlink("../Elsewhere/S.dezoruv", disk / "S" / "S.dezoruv");
     },
     [](AppState& app, TestServices& fakes, const fs::path& disk) {
         fakes.file_panels.answer((disk / "S" / "S.dezoruv").string());
         dispatch(app, Action::SaveProjectAs);
         const PendingDialog::Confirm* asked =
             app.pending_dialog ? app.pending_dialog->get<PendingDialog::Confirm>() : nullptr;
         ASSERT_TRUE(asked);
         const Action yes = asked->action;
         app.pending_dialog.reset();
         dispatch(app, yes);
     },
     kNoRoomForTheTake},
    {"Package project on closing (the window's project path)", window_project, package_on_closing, kNoRoomForTheTake},
    {"Package project on closing (the save panel)", nullptr,
     [](AppState& app, TestServices& fakes, const fs::path& disk) {
         fakes.file_panels.answer((disk / "S.dezoruv").string());
         package_on_closing(app, fakes, disk);
     },
     kNoRoomForTheTake},
    {"Save sample as… (the save panel)", nullptr,
     [](AppState& app, TestServices& fakes, const fs::path& disk) {
         fakes.file_panels.answer((disk / "Tone.wav").string());
         dispatch(app, Action::SaveSample);
     },
     "Save failed: No space left on device"},
};

TEST(SavesOnAFullDisk, EachSaysSoAndLeavesNothingItMade) {
    test::TempFolder folder{"dz-fulldisk"};
    test::TempFolder scratch{"dz-fulldisk-config"};
    std::string why;
    (void)test::own_mount_namespace();
    const auto mount = test::Mount::memory_disk_over(folder.path(), why, "size=4m");
    if (!mount) GTEST_SKIP() << why;
    const fs::path& disk = folder.path();
    ASSERT_TRUE(test::fill_disk_leaving(disk, "filler", 64 * 1024, why)) << why;

    for (const SaveRoute& route : kRoutes) {
        SCOPED_TRACE(route.text);
        for (const auto& entry : fs::directory_iterator(disk)) {
            if (entry.path().filename() != "filler") fs::remove_all(entry.path());
        }
        TestServices fakes;
        fakes.paths.config = (scratch.path() / "config").string();
        AppState app(fakes.services());
        // A second of stereo, unsaved, as the current take 2, beside take 1, unsaved too.
        app.doc = make_doc(2, 44100);
        app.doc->title = "Tone";
        app.view_len = static_cast<double>(app.doc->length());
        app.publish_doc();
        app.dirty = true;
        auto take = std::make_shared<Take>();
        take->doc = make_doc(2, 44100);
        take->number = 1;
        take->dirty = true;
        app.takes.push_back(take);
        app.current_take_no = 2;
        app.next_take_no = 3;
        if (route.prepare) route.prepare(app, disk);
        const DocPtr doc = app.doc;
        const std::optional<std::string> project_path = app.project_path;
        const test::FolderContents before = test::folder_contents(disk);

        route.act(app, fakes, disk);

        EXPECT_EQ(waiting_message(app), std::vector<std::string>{route.said});
        EXPECT_EQ(test::changed_names(before, test::folder_contents(disk)), std::set<std::string>{});
        EXPECT_EQ(app.doc, doc);
        EXPECT_TRUE(app.dirty);
        ASSERT_EQ(app.takes.size(), 1u);
        EXPECT_EQ(app.takes.front(), take);
        EXPECT_TRUE(take->dirty);
        EXPECT_EQ(app.project_path, project_path);
        EXPECT_FALSE(app.sample_path);
        EXPECT_FALSE(app.quit_requested);
        EXPECT_TRUE(check_invariants(app));
    }
}

}  // namespace
}  // namespace dz
