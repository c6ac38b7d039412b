// The Software update window in the dialog host, over scripted frames: it follows the check
// and the installation by itself, Update now starts the download, Escape does nothing while
// installing, and Restart now starts the new bundle and closes the window — only without
// unsaved work.
#include <gtest/gtest.h>


#include "app/takes_list.h"
#include "dialogs/dialog_frames.h"
#include "support/temp_folder.h"
#include "update/sha256.h"
#include "update/update.h"
#include "update/update_test_util.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

// The fixture runs the update against a temporary folder, with a scripted runner answering the
// commands in place of the network. The runner serves a manifest and an archive built in memory,
// and the update handle and the app share it, so downloads and restarts can both be observed
// there. Tests either drive the whole path from the check to the restart or set a state on the
// handle directly, then draw frames and send clicks or keys. A state change needs a new frame
// before the window's controls are looked up.
class UpdateWindowTest : public DialogFrames {
protected:
    UpdateWindowTest() {
        // The archive carries the marker "2" and the bundle on disk below starts with "1", so
        // reading the marker back tells whether the bundle was really replaced.
        zip = test::make_zip(test::bundle_entries("", "2"));
        // curl prints the manifest, or the archive.
        runner = std::make_shared<test::ScriptedRunner>([this](const std::vector<std::string>& argv) -> Result<CommandOutput> {
            // The last argument decides the answer: a path ending in /version.json gets the
            // manifest, and anything else gets the archive bytes. Both are read when the command
            // runs, through the captured fixture.
            if (argv.back().ends_with("/version.json")) return CommandOutput{0, manifest(), ""};
            return CommandOutput{0, zip, ""};
        });
        // The same runner goes to the handle below, and the restart test reads the started
        // programs from it.
        app.services.commands = runner.get();
        UpdateConfig config;
        config.base_address = "https://updates.example.test";
        config.work_parent = (folder / "work").string();
        config.running_bundle = (folder / "apps" / "Dezoruv.app").string();
        test::make_bundle(*config.running_bundle, "1");
        app.update_state = std::make_shared<UpdateHandle>(runner, nullptr, config);
    }
    std::string manifest() const {
        // Hashed from the archive itself, so the manifest's digest matches the bytes that are
        // served even if the bundle entries change.
        const std::string digest = sha256_hex({reinterpret_cast<const unsigned char*>(zip.data()), zip.size()});
        return R"({"version": "1.11.0", "notes": ["Safer"], "files": {"linux-x86_64": {"file": "D.zip", "sha256": ")" +
               digest + R"("}}})";
    }
    // Frames until no update thread runs and the window shows the outcome.
    void settle_update() {
        // Wait first and draw second; a frame drawn earlier could still show the work in progress.
        test::settled_state(*app.update_state);
        show();
    }
    bool shown(const std::string& control) const { return dialog_item_rect(control).has_value(); }

    test::TempFolder folder{"dz-update-window"};
    std::string zip;
    std::shared_ptr<test::ScriptedRunner> runner;
};

TEST_F(UpdateWindowTest, CheckUpdateAndRestart) {
    dispatch(Action::CheckForUpdates);
    show();
    EXPECT_EQ(window_titles(), std::vector<std::string>{"Software update"});
    settle_update();
    // Stops the test here if the button is missing, since the click below depends on it.
    ASSERT_TRUE(shown("Update now"));
    EXPECT_TRUE(shown("Later"));

    click("Update now");
    EXPECT_TRUE(dialog<PendingDialog::SoftwareUpdate>());  // the window stays and follows
    settle_update();
    ASSERT_TRUE(app.update_state->snapshot().is<UpdateState::Installed>());
    EXPECT_EQ(test::bundle_version(folder / "apps" / "Dezoruv.app"), "2");
    ASSERT_TRUE(shown("Restart now"));

    click("Restart now");
    // Exactly one program with a single argument is expected: the binary inside the bundle that
    // was just replaced.
    EXPECT_EQ(runner->spawned(),
              std::vector<std::vector<std::string>>{{(folder / "apps" / "Dezoruv.app" / "bin" / "dezoruv").string()}});
    EXPECT_TRUE(app.closing);
    EXPECT_TRUE(fakes.window.closed);
    EXPECT_FALSE(app.pending_dialog);
}

TEST_F(UpdateWindowTest, EscapeAndEnterDoNothingWhileInstalling) {
    // Setting the state by hand starts no installation, so it stays Installing until the test
    // changes it.
    app.update_state->set_state(UpdateState{UpdateState::Installing{}});
    set_pending_dialog(app, PendingDialog::SoftwareUpdate{});
    show();
    EXPECT_FALSE(shown("OK"));
    // Both keys are sent before the check, so the window must survive the two of them.
    key(Key::Escape);
    key(Key::Enter);
    EXPECT_TRUE(dialog<PendingDialog::SoftwareUpdate>());

    app.update_state->set_state(UpdateState{UpdateState::Failed{"curl failed"}});
    show();
    EXPECT_TRUE(shown("OK"));
    key(Key::Escape);
    EXPECT_FALSE(app.pending_dialog);
}

TEST_F(UpdateWindowTest, UnsavedTakesMeanNoRestart) {
    auto take = std::make_shared<Take>();
    take->doc = make_doc(1, 10);
    // The changed take is what makes Enter mean OK here instead of Restart now.
    take->dirty = true;
    app.takes.push_back(take);
    app.update_state->set_state(UpdateState{UpdateState::Installed{"1.11.0"}});
    set_pending_dialog(app, PendingDialog::SoftwareUpdate{});
    show();
    EXPECT_FALSE(shown("Restart now"));
    key(Key::Enter);  // OK: closes, never restarts
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_TRUE(runner->spawned().empty());
    EXPECT_FALSE(app.closing);
}

TEST_F(UpdateWindowTest, ARestartThatCannotStartBecomesAMessage) {
    // The handle is rebuilt from a changed copy of its configuration, and the state is set
    // afterwards because the new handle does not take over the old one's.
    UpdateConfig config = app.update_state->config();
    config.running_bundle.reset();
    app.update_state = std::make_shared<UpdateHandle>(runner, nullptr, config);
    app.update_state->set_state(UpdateState{UpdateState::Installed{"1.11.0"}});
    set_pending_dialog(app, PendingDialog::SoftwareUpdate{});
    show();
    // Without unsaved takes Enter asks for the restart, which fails with no bundle to start; the
    // message replaces the update window and the app stays open.
    key(Key::Enter);
    ASSERT_TRUE(dialog<PendingDialog::Message>());
    EXPECT_EQ(dialog<PendingDialog::Message>()->text, "Could not restart Dezoruv: Cannot find Dezoruv");
    EXPECT_FALSE(app.closing);
}

}  // namespace
}  // namespace dz
