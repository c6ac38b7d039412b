// A project command that meets another window holding the project waits, saying so, while the
// window keeps drawing; it runs once the other lets go, or says what runs once the wait has passed.
// The other window is played by a second opening of the project's folder, whose lock is held apart
// from this process's other openings as another process's would be.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/project_wait.h"
#include "file_switch/switch_lock.h"
#include "project/project_file.h"
#include "support/test_app.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

class ProjectWaitTest : public TestApp {
protected:
    void SetUp() override {
        Doc doc;
        doc.title = "Saved";
        doc.channels.emplace_back(std::vector<float>(64, 0.25f));
        ProjectWrite w;
        w.path = project;
        w.takes = {{1, &doc}};
        ASSERT_TRUE(write_project_files(w));
        auto held = hold_folder(folder.path() / "S");
        ASSERT_TRUE(held);
        auto lock = SwitchLock::of(*held, LockPurpose::Save);
        ASSERT_TRUE(lock);
        other = std::move(*lock);
    }

    // Phase 4 of a frame, then the frame's actions.
    void frame() {
        std::vector<Action> actions;
        phase_project_wait(app, actions);
        for (const Action& action : actions) dispatch(app, action);
    }

    test::TempFolder folder{"dz-projwait"};
    std::string project = (folder.path() / "S" / "S.dezoruv").string();
    SwitchLock other;  // the other window's hold of the project
};

TEST_F(ProjectWaitTest, AnOpenWaitsForAnotherWindowsSaveAndOpensOnceItIsOver) {
    ASSERT_TRUE(other.acquire(LockMode::Exclusive));
    dispatch(app, Action::load_path(project));
    EXPECT_EQ(app.status.text, kWaitingForASave);
    EXPECT_FALSE(app.project_path);
    EXPECT_GT(fakes.repaint.delayed_count.load(), 0);
    // Frames go on while it waits; nothing is read.
    fakes.clock.advance(0.5);
    frame();
    EXPECT_EQ(app.status.text, kWaitingForASave);
    EXPECT_FALSE(app.project_path);
    other.release();
    frame();
    EXPECT_EQ(app.project_path, project);
    EXPECT_EQ(app.doc->title, "Saved");
    EXPECT_FALSE(app.project_wait);
}

TEST_F(ProjectWaitTest, OnceTheWaitHasPassedTheCommandSaysWhatRunsAtOnce) {
    ASSERT_TRUE(other.acquire(LockMode::Exclusive));
    dispatch(app, Action::load_path(project));
    fakes.clock.advance(static_cast<double>(switch_lock_wait().count()) / 1000.0 + 0.1);
    const auto started = std::chrono::steady_clock::now();
    frame();
    EXPECT_LT(std::chrono::steady_clock::now() - started, switch_lock_wait() / 2);
    EXPECT_FALSE(app.project_path);
    EXPECT_FALSE(app.project_wait);
    ASSERT_TRUE(app.pending_dialog);
    const auto* message = app.pending_dialog->get<PendingDialog::Message>();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "Could not open " + project +
                                 ": A save of this project is running in another window: open it again once it has "
                                 "finished");
    // The lock waits as long as ever for the next command.
    EXPECT_EQ(switch_lock_wait(), std::chrono::milliseconds(3000));
}

// A save waits for another window's open too, and saves once it has read the project.
TEST_F(ProjectWaitTest, ASaveWaitsForAnotherWindowsOpen) {
    set_doc(make_doc(1, 32));
    ASSERT_TRUE(other.acquire(LockMode::Shared));
    dispatch(app, Action::save_project_to(project, false));
    EXPECT_EQ(app.status.text, kWaitingForAnOpen);
    other.release();
    frame();
    EXPECT_EQ(app.project_path, project);
    EXPECT_NE(app.status.text.find("Saved project"), std::string::npos) << app.status.text;
}

// An open does not wait for another window's open.
TEST_F(ProjectWaitTest, AnOpenDoesNotWaitForAnotherOpen) {
    ASSERT_TRUE(other.acquire(LockMode::Shared));
    dispatch(app, Action::load_path(project));
    EXPECT_EQ(app.project_path, project);
    EXPECT_FALSE(app.project_wait);
}

}  // namespace
}  // namespace dz
