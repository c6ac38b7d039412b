// The "Software update" window and what its requests do. Main thread, inside a toolkit frame.
#include <imgui.h>

#include <algorithm>

#include "app/app_state.h"
#include "app/takes_list.h"
#include "ui/dialogs/dialogs_internal.h"
#include "ui/dialogs/update_window.h"
#include "update/update.h"

namespace dz {

namespace {

// Unsaved changes in the sample or in any take: a restart would lose them, so it is not offered.
bool unsaved_work(const AppState& app) {
    return app.dirty || std::any_of(app.takes.begin(), app.takes.end(), [](const auto& take) { return take->dirty; });
}

void restart(DialogFrame& f, const UpdateHandle* update) {
    Status started = fail("Cannot find Dezoruv");
    if (f.app.services.commands && update)
        started = restart_into_update(*f.app.services.commands, update->installed_update_path(),
                                      update->config().running_bundle);
    if (!started) {
        // Replaces this window.
        set_pending_dialog(f.app, PendingDialog::Message{"Could not restart Dezoruv: " + started.error()});
        return;
    }
    f.app.closing = true;
    if (f.app.services.window) f.app.services.window->close();
    f.keep_open = false;
}

}  // namespace

void draw_software_update(DialogFrame& f) {
    UpdateHandle* update = f.app.update_state.get();
    const UpdateState snapshot = update ? update->snapshot() : UpdateState{UpdateState::Idle{}};
    const UpdateWindowLayout layout = update_window_layout(
        snapshot, unsaved_work(f.app), update ? update->installed_update_path() : std::nullopt);
    UpdateRequest request = UpdateRequest::None;
    if (begin_dialog_window(kUpdateWindowTitle, "dlg_update", kUpdateWindowWidth))
        request = draw_update_window(layout, f.app.dark_theme, f.keys);
    end_dialog_window();

    switch (request) {
        case UpdateRequest::None: break;
        case UpdateRequest::Close: f.keep_open = false; break;
        case UpdateRequest::Update:  // the window stays and follows the installation
            if (update && layout.offered) update->start_download(*layout.offered);
            break;
        case UpdateRequest::Restart: restart(f, update); break;
    }
}

}  // namespace dz
