// The "About Dezoruv" window. Main thread, inside a toolkit frame.
#include <imgui.h>

#include "app/app_state.h"
#include "app/dialog_texts.h"
#include "ui/dialogs/dialogs_internal.h"

namespace dz {

// Shows the tagline, the version and the current audio output, and asks to close on the button or
// Enter. `end_dialog_window` is called even when `begin_dialog_window` returns false, so the pair
// stays matched.
void draw_about(DialogFrame& f) {
    if (begin_dialog_window("About Dezoruv", "dlg_about", 0.0f)) {
        ImGui::TextUnformatted(kAboutTagline.data(), kAboutTagline.data() + kAboutTagline.size());
        ImGui::TextUnformatted(kAboutVersion.data(), kAboutVersion.data() + kAboutVersion.size());
        const std::string output = about_output_line(f.app.engine.output_label);
        ImGui::TextUnformatted(output.c_str());
        if (dialog_button("Close") || f.keys.enter) f.keep_open = false;
    }
    end_dialog_window();
}

}  // namespace dz
