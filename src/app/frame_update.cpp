// The per-frame update: the 21 phases in their fixed order. Main thread only.
#include "app/frame_update.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/frame_phases.h"
#include "app/project_wait.h"
#include "app/linked_playback.h"
#include "app/memory_guard.h"
#include "app/recorder_shared.h"
#include "app/shortcuts.h"
#include "base/numeric.h"
#include "update/update.h"
#include "update/update_window_model.h"

namespace dz {

namespace {

// Phase 13: the update check at start and its outcome. The check runs on its own thread; this
// phase only reads its outcome from the handle's mailbox.
void phase_update_check(AppState& app) {
    if (!app.update_state) return;
    UpdateHandle& update = *app.update_state;
    // The wall clock in whole seconds; none before 1970 or without a clock.
    const auto unix_now = [&]() -> std::optional<std::uint64_t> {
        if (!app.services.clock) return std::nullopt;
        const double seconds = app.services.clock->unix_seconds();
        if (!(seconds >= 0.0)) return std::nullopt;
        return saturate_cast<std::uint64_t>(seconds);
    };
    if (!update.startup_considered) {
        update.startup_considered = true;
        const auto now = unix_now();
        if (now && app.check_updates && *now > app.last_update_check &&
            *now - app.last_update_check > 86400) {
            update.stamp_pending = true;
            update.show_when_found = true;
            update.start_check();
        }
    }
    const bool window_open = app.pending_dialog && app.pending_dialog->is<PendingDialog::SoftwareUpdate>();
    if (!update.stamp_pending && !update.show_when_found && !window_open) return;

    const UpdateState state = update.snapshot();
    // The spinner of a running installation turns at about 30 frames a second.
    if (window_open && state.is<UpdateState::Installing>() && app.services.repaint)
        app.services.repaint->request_repaint_after(kSpinnerRepaintSeconds);
    if (state.is<UpdateState::Checking>()) return;
    const bool found = state.is<UpdateState::Available>();
    if (update.stamp_pending) {
        update.stamp_pending = false;
        if (found || state.is<UpdateState::UpToDate>()) app.last_update_check = unix_now().value_or(0);
    }
    if (update.show_when_found) {
        // A start-up check speaks only when it found something; failures stay silent.
        update.show_when_found = false;
        if (found && !app.pending_dialog) set_pending_dialog(app, PendingDialog::SoftwareUpdate{});
    }
}

bool recorder_running(const AppState& app) { return app.recording || punch_running(app); }

// The commands that end a running recording or punch-in: Record and Shift+Record, Play in its
// forms (which stop a recording or finish a punch-in first), Stop and Punch in (which finish a
// punch-in). Given in a frame in which the recorder ended without them, they meant that one.
bool stops_recorder(Action::Kind kind) {
    switch (kind) {
        case Action::RecordToggle:
        case Action::RecordAppend:
        case Action::PlayPause:
        case Action::PlayHalfSpeed:
        case Action::PlayLooped:
        case Action::Stop:
        case Action::PunchIn: return true;
        default: return false;
    }
}

}  // namespace

void update_frame(AppState& app, FrameInput& input, FrameUi& ui) {
    // Each phase runs under the guard against running out of memory (app/memory_guard.h): a
    // phase that runs out ends what records and the frame goes on, so the window still answers.
    begin_guarded_frame(app);
    app.recorder_ended_in_frame = false;
    const bool recorder_ran = recorder_running(app);
    std::vector<Action> actions;
    auto phase = [&](int n, auto&& run) {
        ui.phase_started(n);
        guarded(app, run);
    };

    phase(1, [&] { phase_quit_request(app); });
    phase(2, [&] {
        if (app.applied_theme == 2 || (app.applied_theme != 0) != app.dark_theme) {
            ui.apply_theme(app.dark_theme);
            app.applied_theme = app.dark_theme ? 1 : 0;
        }
    });
    phase(3, [&] { phase_window_position(app, input.window); });
    phase(4, [&] {
        phase_open_files(app);
        phase_project_wait(app, actions);
    });
    phase(5, [&] { phase_recorded_input(app); });
    phase(6, [&] { phase_punch(app); });
    phase(7, [&] { phase_device_label(app); });
    phase(8, [&] { phase_link_started(app); });
    phase(9, [&] { phase_link_messages(app); });
    phase(10, [&] { phase_audio_side(app); });
    phase(11, [&] { phase_monitoring(app); });
    phase(12, [&] { phase_meters(app); });
    phase(13, [&] { phase_update_check(app); });
    phase(14, [&] { phase_preferences(app); });
    phase(15, [&] { phase_close_request(app, input); });
    phase(16, [&] { handle_keys(app, input, actions); });  // skipped inside while a widget holds the focus
    phase(17, [&] { phase_dropped_files(app, input); });
    phase(18, [&] { phase_title(app); });

    // The layout is one step for the guard: what it opened of the toolkit's frame when memory
    // ran out is closed again, and the actions it appended until then still run.
    ui.phase_started(19);
    guarded(
        app,
        [&] {
            ui.begin_ui(input);
            const bool mini = app.mini_mode;
            // A dialog cannot show in the mini window: leave it, the dialog shows next frame.
            if (mini && app.pending_dialog) actions.push_back(Action::ToggleMiniWindow);
            ui.layout(app, input, actions);
            if (!mini) phase_min_size(app);
        },
        [&] { ui.abandon_layout(); });

    // The phases may end the recorder before the user's Stop of the same frame runs (its cap or
    // the system's refusal in phases 5 and 6, a punch-in that hears nothing, the guard): that
    // Stop would find nothing running and start a new recording over the take, a punch-in or
    // playback. It does nothing more: the recorder's own end kept the take and told the linked
    // window to stop (unless memory ran out again on the way).
    if (recorder_ran && !recorder_running(app)) app.recorder_ended_in_frame = true;
    ui.phase_started(20);
    for (const Action& action : actions) {
        if (app.recorder_ended_in_frame && !recorder_running(app) && stops_recorder(action.kind())) continue;
        dispatch(app, action);  // each under the guard, which may end the recorder too
    }

    phase(21, [&] { phase_repaint(app, !actions.empty()); });
}

}  // namespace dz
