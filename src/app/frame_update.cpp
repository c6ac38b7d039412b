// The per-frame update: the 21 phases in their fixed order. Main thread only.
#include "app/frame_update.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "app/frame_phases.h"
#include "app/linked_playback.h"
#include "app/shortcuts.h"

namespace dz {

namespace {

// Phase 13: the update check at start and its outcome.
// FIXME: filled by the update module (UpdateHandle) when it lands; until then no check runs
// and last_update_check never changes by itself.
void phase_update_check(AppState&) {}

}  // namespace

void update_frame(AppState& app, FrameInput& input, FrameUi& ui) {
    std::vector<Action> actions;
    auto phase = [&](int n) { ui.phase_started(n); };

    phase(1);
    phase_quit_request(app);
    phase(2);
    if (app.applied_theme == 2 || (app.applied_theme != 0) != app.dark_theme) {
        ui.apply_theme(app.dark_theme);
        app.applied_theme = app.dark_theme ? 1 : 0;
    }
    phase(3);
    phase_window_position(app, input.window);
    phase(4);
    phase_open_files(app);
    phase(5);
    phase_recorded_input(app);
    phase(6);
    phase_punch(app);
    phase(7);
    phase_device_label(app);
    phase(8);
    phase_link_started(app);
    phase(9);
    phase_link_messages(app);
    phase(10);
    phase_audio_side(app);
    phase(11);
    phase_monitoring(app);
    phase(12);
    phase_meters(app);
    phase(13);
    phase_update_check(app);
    phase(14);
    phase_preferences(app);
    phase(15);
    phase_close_request(app, input);
    phase(16);
    handle_keys(app, input, actions);  // skipped inside while a widget holds the focus
    phase(17);
    phase_dropped_files(app, input);
    phase(18);
    phase_title(app);

    phase(19);
    ui.begin_ui(input);
    if (app.mini_mode) {
        // A dialog cannot show in the mini window: leave it, the dialog shows next frame.
        if (app.pending_dialog) actions.push_back(Action::ToggleMiniWindow);
        ui.layout(app, input, actions);
    } else {
        ui.layout(app, input, actions);
        phase_min_size(app);
    }

    phase(20);
    for (const Action& action : actions) dispatch(app, action);

    phase(21);
    phase_repaint(app);
}

}  // namespace dz
