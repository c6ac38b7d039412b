// The "Software update" window. Main thread, inside a toolkit frame.
#include <imgui.h>

#include "app/app_state.h"
#include "ui/dialogs/dialogs_internal.h"

namespace dz {

// FIXME: the update module's window body and its effects come with the update module.
void draw_software_update(DialogFrame& f) {
    if (begin_dialog_window("Software update", "dlg_update", 360.0f)) {
        static constexpr std::string_view kOk[] = {"OK"};
        if (dialog_button_row(kOk) || f.keys.enter || f.keys.escape) f.keep_open = false;
    }
    end_dialog_window();
}

}  // namespace dz
