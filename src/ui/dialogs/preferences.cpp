// The "Preferences" window. Main thread, inside a toolkit frame.
#include <imgui.h>

#include "app/app_state.h"
#include "ui/dialogs/dialogs_internal.h"

namespace dz {

// FIXME: the sections (audio devices, playback, time signature, appearance, updates) come next.
void draw_preferences(DialogFrame& f) {
    if (begin_dialog_window("Preferences", "dlg_preferences", 380.0f)) {
        static constexpr std::string_view kDone[] = {"Done"};
        if (dialog_button_row(kDone)) f.keep_open = false;
    }
    end_dialog_window();
    // Escape closes the preferences even while one of their lists is open.
    if (f.keys.enter || f.keys.escape) f.keep_open = false;
}

}  // namespace dz
