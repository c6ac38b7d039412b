// A project command that meets another window holding the project waits, saying so, while the
// window keeps drawing; it runs once the other lets go, or says what runs once the wait has passed.
// The other window is played by a second opening of the project's folder, whose lock is held apart
// from this process's other openings as another process's would be.
//
// No try waits inside a frame: the lock's own wait is set to an hour here, so a frame that waited for
// the other window would hang the test instead of passing it.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/project_commands.h"
#include "app/project_wait.h"
#include "base/replace_file.h"
#include "file_switch/switch_lock.h"
#include "project/project_file.h"
#include "recording_test_util.h"
#include "support/folder_contents.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

class ProjectWaitTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        wait_ = switch_lock_wait();
        set_switch_lock_wait(std::chrono::hours(1));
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

    void TearDown() override {
        set_durable_step_observer({});
        set_switch_lock_wait(wait_);
        RecorderTest::TearDown();
    }

    // Phase 4 of a frame at the wait's next look, then the frame's actions.
    void frame() {
        fakes.clock.advance(kProjectWaitLook);
        std::vector<Action> actions;
        phase_project_wait(app, actions);
        for (const Action& action : actions) dispatch(app, action);
    }

    // The dialog's message, or its question; empty without one.
    std::string message() const {
        if (!app.pending_dialog) return {};
        if (const auto* text = app.pending_dialog->get<PendingDialog::Message>()) return text->text;
        if (const auto* asked = app.pending_dialog->get<PendingDialog::Confirm>()) return asked->message;
        return {};
    }
    // A frame once the window's wait, as long as the lock's, has passed.
    void wait_out() {
        fakes.clock.advance(static_cast<double>(switch_lock_wait().count()) / 1000.0);
        frame();
    }
    // The sample of the window, unsaved, with audio.
    void unsaved_sample(float level) {
        set_doc(make_doc(1, 48, 44100));
        app.doc->channels[0] = Channel(std::vector<float>(48, level));
        app.dirty = true;
    }
    // An edit of the window's sample, as the edit commands make one.
    void edit_sample() {
        app.push_undo_unless_large("Gain");
        Doc& doc = make_doc_unique(app.doc);
        doc.channels[0] = Channel(std::vector<float>(doc.channels[0].size(), 0.75f));
        doc.take_revision();
        app.fit_to_doc();
    }
    // The other window takes the project shared (it reads it) at `step` of this window's save of
    // the project file: after its files are written, before its switch.
    void read_at_the_switch() {
        set_durable_step_observer([this](DurableStep step, const std::filesystem::path& path) {
            if (step == DurableStep::SyncFile && path.string().starts_with(project + ".")) {
                EXPECT_TRUE(other.acquire(LockMode::Shared));
            }
        });
    }
    std::size_t temporaries() const {
        std::size_t found = 0;
        for (const auto& [name, bytes] : test::folder_contents(folder.path() / "S")) {
            found += name.ends_with(".tmp") ? 1 : 0;
        }
        return found;
    }

    test::TempFolder folder{"dz-projwait"};
    std::string project = (folder.path() / "S" / "S.dezoruv").string();
    SwitchLock other;  // the other window's hold of the project
    std::chrono::milliseconds wait_{};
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
    wait_out();
    EXPECT_FALSE(app.project_path);
    EXPECT_FALSE(app.project_wait);
    ASSERT_TRUE(app.pending_dialog);
    const auto* message = app.pending_dialog->get<PendingDialog::Message>();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "Could not open " + project +
                                 ": A save of this project is running in another window: open it again once it has "
                                 "finished");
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

// An open runs on the work the user confirmed it drops. Work made in the window while it waited (an
// edit of the sample, another edit of a sample whose loss the user confirmed) is asked about again,
// and the answer's open drops it only then; where nothing changed, it opens as confirmed.
TEST_F(ProjectWaitTest, AnOpenThatWaitedAsksAgainAboutWorkMadeMeanwhile) {
    struct Case {
        const char* name;
        bool unsaved_before;  // the window held unsaved work when the user gave the open
        bool edit_meanwhile;
    };
    const Case cases[] = {
        {"an edit of a saved sample", false, true},
        {"another edit of an unsaved sample the user agreed to drop", true, true},
        {"nothing done meanwhile, unsaved work agreed to drop", true, false},
        {"nothing done meanwhile, nothing unsaved", false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        unsaved_sample(0.5f);
        app.dirty = each.unsaved_before;
        app.pending_dialog.reset();
        ASSERT_TRUE(other.acquire(LockMode::Exclusive));
        dispatch(app, Action::load_path(project));
        if (each.unsaved_before) {
            ASSERT_EQ(message(), kDiscardSample);
            app.pending_dialog.reset();
            dispatch(app, Action::load_path_confirmed(project));
        }
        ASSERT_EQ(app.status.text, kWaitingForASave);
        if (each.edit_meanwhile) edit_sample();
        const DocPtr before = app.doc;
        other.release();
        frame();
        if (each.edit_meanwhile) {
            EXPECT_EQ(message(), kDiscardSample);
            EXPECT_EQ(app.doc, before);
            EXPECT_FALSE(app.project_path);
            EXPECT_FALSE(app.project_wait);
            // The answer opens it.
            app.pending_dialog.reset();
            dispatch(app, Action::load_path_confirmed(project));
        }
        EXPECT_EQ(app.project_path, project);
        EXPECT_EQ(app.doc->title, "Saved");
        EXPECT_FALSE(app.project_wait);
        app.project_path.reset();
    }
}

// A recording started while a command waits drops the command, and says so: nothing waits through
// the recording to run when it stops, over the take.
TEST_F(ProjectWaitTest, ARecordingStartedWhileACommandWaitsDropsIt) {
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "open" : "save");
        set_doc(make_doc(1, 32));
        ASSERT_TRUE(other.acquire(open ? LockMode::Exclusive : LockMode::Shared));
        const auto before = test::folder_contents(folder.path() / "S");
        dispatch(app, open ? Action::load_path(project) : Action::save_project_to(project, false));
        ASSERT_TRUE(app.project_wait);
        dispatch(app, Action::RecordToggle);
        ASSERT_TRUE(app.recording);
        pump_level(480, 0.25f);
        frame();
        EXPECT_EQ(app.status.text, open ? kOpenStoppedByRecording : kSaveStoppedByRecording);
        EXPECT_FALSE(app.project_wait);
        dispatch(app, Action::RecordToggle);
        ASSERT_FALSE(app.recording);
        other.release();
        for (int look = 0; look < 3; ++look) frame();
        EXPECT_FALSE(app.project_path);
        EXPECT_EQ(test::folder_contents(folder.path() / "S"), before);
    }
}

// Another window starts to read the project between this save's writes and its switch: the window
// waits, its files kept, and switches once the other lets go. What was edited meanwhile stays
// unsaved: the save wrote the sample as it was.
TEST_F(ProjectWaitTest, ASaveMeetingAReadAtItsSwitchWaitsKeepingItsFilesAndSwitchesOnceItIsOver) {
    unsaved_sample(0.5f);
    read_at_the_switch();
    dispatch(app, Action::save_project_to(project, false));
    set_durable_step_observer({});
    EXPECT_EQ(app.status.text, kWaitingForAnOpen);
    ASSERT_TRUE(app.project_wait);
    EXPECT_EQ(temporaries(), 2u);  // the take and the project file, written
    edit_sample();
    for (int look = 0; look < 5; ++look) frame();
    EXPECT_EQ(app.status.text, kWaitingForAnOpen);
    other.release();
    frame();
    EXPECT_FALSE(app.project_wait);
    EXPECT_EQ(app.status.text, "Saved project S.dezoruv");
    EXPECT_EQ(app.project_path, project);
    EXPECT_TRUE(app.dirty) << "the edit made while the save waited is not saved";
    EXPECT_EQ(temporaries(), 0u);
    auto read = open_project_files(project, 1u << 30);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->doc.channels[0][0], 0.5f);
}

// Where the other window reads on past the wait, the save fails with what runs, and its files go.
TEST_F(ProjectWaitTest, ASaveWhoseSwitchWaitsInVainRemovesItsFiles) {
    const auto before = test::folder_contents(folder.path() / "S");
    unsaved_sample(0.5f);
    read_at_the_switch();
    dispatch(app, Action::save_project_to(project, false));
    set_durable_step_observer({});
    ASSERT_TRUE(app.project_wait);
    wait_out();
    EXPECT_FALSE(app.project_wait);
    EXPECT_EQ(message(), "Could not save the project: This project is being opened in another window: save again "
                         "once it has opened");
    EXPECT_TRUE(app.dirty);
    EXPECT_EQ(test::folder_contents(folder.path() / "S"), before);
}

// A save into a new folder meets at its switch another window, which opened the folder once the save
// had made it, and never switches: its wait passes, or a recording started meanwhile drops it. Its
// files go, and so do the folders it made.
TEST_F(ProjectWaitTest, ASaveIntoANewFolderThatNeverSwitchesLeavesNoFolder) {
    const std::filesystem::path made = folder.path() / "N";
    const std::string fresh = (made / "N.dezoruv").string();
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "a recording started while it waited" : "its wait passed");
        unsaved_sample(0.5f);
        SwitchLock reader;
        set_durable_step_observer([&](DurableStep step, const std::filesystem::path& path) {
            if (step != DurableStep::SyncFile || !path.string().starts_with(fresh + ".")) return;
            auto held = hold_folder(made);
            ASSERT_TRUE(held);
            auto lock = SwitchLock::of(*held, LockPurpose::Open);
            ASSERT_TRUE(lock);
            reader = std::move(*lock);
            EXPECT_TRUE(reader.acquire(LockMode::Shared));
        });
        dispatch(app, Action::save_project_to(fresh, false));
        set_durable_step_observer({});
        ASSERT_TRUE(app.project_wait);
        EXPECT_TRUE(std::filesystem::is_directory(made / "Audio Files"));
        if (recording) {
            dispatch(app, Action::RecordToggle);
            ASSERT_TRUE(app.recording);
            pump_level(480, 0.25f);
            frame();
            EXPECT_EQ(app.status.text, kSaveStoppedByRecording);
            dispatch(app, Action::RecordToggle);
        } else {
            wait_out();
            EXPECT_EQ(message(), "Could not save the project: This project is being opened in another window: save "
                                 "again once it has opened");
        }
        EXPECT_FALSE(app.project_wait);
        EXPECT_FALSE(app.project_path);
        EXPECT_FALSE(std::filesystem::exists(made));
    }
}

// Package project on closing: a save that waited closes the window only where nothing is left
// unsaved; an edit made while it waited keeps the window open, and the status line says why.
TEST_F(ProjectWaitTest, ASaveThatClosesTheWindowLeavesItOpenWithWorkItDidNotWrite) {
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "edited while it waited" : "nothing done meanwhile");
        unsaved_sample(0.5f);
        app.quit_requested = false;
        read_at_the_switch();
        dispatch(app, Action::save_project_to(project, true));
        set_durable_step_observer({});
        ASSERT_TRUE(app.project_wait);
        EXPECT_FALSE(app.quit_requested);
        if (edit) edit_sample();
        other.release();
        frame();
        EXPECT_EQ(app.quit_requested, !edit);
        EXPECT_EQ(app.dirty, edit);
        EXPECT_EQ(app.status.text,
                  edit ? "Saved project S.dezoruv" + std::string(kLeftOpenWithUnsavedWork) : "Saved project S.dezoruv");
    }
}

// An open whose settle would change files while another window reads the project waits too, with
// nothing changed, and opens once the other lets go.
TEST_F(ProjectWaitTest, AnOpenWhoseSettleMeetsAnotherReadWaitsWithNothingChanged) {
    // A save of the project cut off by a crash as it renamed its first file into place: the next open
    // settles it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        set_durable_step_observer([](DurableStep step, const std::filesystem::path&) {
            if (step == DurableStep::Rename) ::_exit(0);
        });
        Doc doc;
        doc.title = "Cut off";
        doc.channels = {Channel(std::vector<float>(64, 0.5f))};
        ProjectWrite w;
        w.path = project;
        w.takes = {{1, &doc}};
        (void)write_project_files(w);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto before = test::folder_contents(folder.path() / "S");
    ASSERT_TRUE(other.acquire(LockMode::Shared));
    dispatch(app, Action::load_path(project));
    EXPECT_EQ(app.status.text, kWaitingForAnOpen);
    EXPECT_FALSE(app.project_path);
    frame();
    EXPECT_EQ(test::folder_contents(folder.path() / "S"), before);
    other.release();
    frame();
    EXPECT_FALSE(app.project_wait);
    EXPECT_EQ(app.project_path, project);
    EXPECT_EQ(app.doc->title, "Saved");
}

}  // namespace
}  // namespace dz
