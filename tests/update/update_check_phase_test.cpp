// The window's side of the update check: the start-up rule of the frame, the time of the last
// check, the window a start-up check opens, Check for updates, and the spinner's repaint.
#include <gtest/gtest.h>

#include "app/dispatch_dialog.h"
#include "app/frame_update.h"
#include "support/test_app.h"
#include "update/update.h"
#include "update/update_test_util.h"
#include "update/update_window_model.h"

namespace dz {
namespace {

constexpr const char* kNewer =
    R"({"version": "1.11.0", "files": {"linux-x86_64": {"file": "D-1.11.0.zip", "sha256": "00"}}})";
constexpr const char* kSame = R"({"version": "1.10.0"})";

class UpdateCheckPhaseTest : public TestApp {
protected:
    // Gives the window an update handle whose curl prints `manifest`, or fails when it is null.
    void attach(const char* manifest) {
        runner = std::make_shared<test::ScriptedRunner>([manifest](const std::vector<std::string>&) -> Result<CommandOutput> {
            if (!manifest) return CommandOutput{6, "", "curl: (6) Could not resolve host: updates.example.test\n"};
            return CommandOutput{0, manifest, ""};
        });
        UpdateConfig config;
        config.base_address = "https://updates.example.test";
        app.update_state = std::make_shared<UpdateHandle>(runner, std::make_shared<FakeRepaint>(), config);
    }
    void frame() {
        FrameInput input;
        update_frame(app, input, ui);
    }
    // Runs frames until the check has ended and one more frame has read its outcome.
    void settle() {
        frame();
        test::settled_state(*app.update_state);
        frame();
    }
    bool window_pending() const {
        return app.pending_dialog && app.pending_dialog->is<PendingDialog::SoftwareUpdate>();
    }
    std::uint64_t unix_now() const { return static_cast<std::uint64_t>(fakes.clock.unix); }

    FrameUi ui;
    std::shared_ptr<test::ScriptedRunner> runner;
};

TEST_F(UpdateCheckPhaseTest, StartUpRule) {
    struct Case {
        const char* name;
        bool check_updates;
        std::int64_t last_check_age;  // seconds before now; negative: in the future
        const char* manifest;         // null: curl fails
        bool dialog_waiting;          // another dialog is pending when the check ends
        bool checks, stamps, opens_window;
    };
    const Case cases[] = {
        {"a newer version opens the window", true, 86401, kNewer, false, true, true, true},
        {"up to date: the time is kept, nothing shown", true, 200000, kSame, false, true, true, false},
        {"a failure stays silent and keeps the old time", true, 86401, nullptr, false, true, false, false},
        {"a waiting dialog is not replaced", true, 86401, kNewer, true, true, true, false},
        {"exactly a day is not more than a day", true, 86400, kNewer, false, false, false, false},
        {"a last check in the future counts as none passed", true, -5, kNewer, false, false, false, false},
        {"checking switched off", false, 10'000'000, kNewer, false, false, false, false},
    };
    for (const Case& c : cases) {
        attach(c.manifest);
        app.pending_dialog.reset();
        app.check_updates = c.check_updates;
        const std::uint64_t before = static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_now()) - c.last_check_age);
        app.last_update_check = before;
        if (c.dialog_waiting) set_pending_dialog(app, PendingDialog::About{});
        const std::uint64_t started = unix_now();
        frame();
        test::settled_state(*app.update_state);
        fakes.clock.advance(3.0);
        frame();
        frame();
        EXPECT_EQ(runner->ran().size(), c.checks ? 1u : 0u) << c.name;
        // Stamped with the time of the frame that saw the outcome (the first one, when the
        // check was that quick).
        if (c.stamps) {
            EXPECT_TRUE(app.last_update_check == started || app.last_update_check == unix_now()) << c.name;
        } else {
            EXPECT_EQ(app.last_update_check, before) << c.name;
        }
        EXPECT_EQ(window_pending(), c.opens_window) << c.name;
        if (c.dialog_waiting) {
            EXPECT_TRUE(app.pending_dialog && app.pending_dialog->is<PendingDialog::About>()) << c.name;
        }
    }
}

TEST_F(UpdateCheckPhaseTest, StartUpCheckRunsOncePerRun) {
    attach(kSame);
    settle();
    app.last_update_check = 0;
    settle();
    EXPECT_EQ(runner->ran().size(), 1u);
}

TEST_F(UpdateCheckPhaseTest, CheckForUpdatesOpensTheWindowAtOnceAndLeavesAStartUpStampPending) {
    attach(kNewer);
    app.check_updates = false;
    app.update_state->stamp_pending = true;
    app.update_state->show_when_found = true;
    dispatch(Action::CheckForUpdates);
    EXPECT_TRUE(window_pending());
    EXPECT_FALSE(app.update_state->show_when_found);
    EXPECT_TRUE(test::settled_state(*app.update_state).is<UpdateState::Available>());
    frame();
    EXPECT_EQ(app.last_update_check, unix_now());  // the stamp asked for before still applies
    EXPECT_EQ(runner->ran().size(), 1u);
}

TEST_F(UpdateCheckPhaseTest, CheckForUpdatesWhileInstallingChangesNothingButShowsTheWindow) {
    attach(kNewer);
    app.check_updates = false;
    app.update_state->set_state(UpdateState{UpdateState::Installing{}});
    dispatch(Action::CheckForUpdates);
    EXPECT_TRUE(window_pending());
    EXPECT_TRUE(app.update_state->snapshot().is<UpdateState::Installing>());
    EXPECT_TRUE(runner->ran().empty());
}

TEST_F(UpdateCheckPhaseTest, TheSpinnerOfAnOpenWindowRepaintsAtAboutThirtyHertz) {
    attach(kNewer);
    app.check_updates = false;
    app.update_state->set_state(UpdateState{UpdateState::Installing{}});
    frame();
    EXPECT_EQ(fakes.repaint.delayed_count.load(), 0);  // no window, no spinner

    set_pending_dialog(app, PendingDialog::SoftwareUpdate{});
    frame();
    EXPECT_EQ(fakes.repaint.delayed_count.load(), 1);
    EXPECT_DOUBLE_EQ(fakes.repaint.last_delay.load(), kSpinnerRepaintSeconds);

    app.update_state->set_state(UpdateState{UpdateState::Installed{"1.11.0"}});
    frame();
    EXPECT_EQ(fakes.repaint.delayed_count.load(), 1);
}

}  // namespace
}  // namespace dz
