// The trigger-note stepper: one MIDI note per item, for sampler export, item by item. The item
// it stands on is selected in the view. Main thread, inside a toolkit frame.
#include <imgui.h>

#include <algorithm>

#include "app/app_state.h"
#include "app/dialog_edits.h"
#include "ui/dialogs/dialogs_internal.h"

namespace dz {

void draw_trigger_notes(DialogFrame& f, PendingDialog::TriggerNotes& d) {
    AppState& app = f.app;
    if (!follow_current_item(app, d.items, d.keys, d.current, false)) {
        f.keep_open = false;
        return;
    }
    bool next = false;
    if (begin_dialog_window(trigger_window_title(d.current, d.items.size()), "dlg_trigger", 0.0f,
                            DialogAnchor::BottomCentre)) {
        int note = trigger_note_shown(app, d);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Note");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(110.0f);
        if (ImGui::DragInt("##note", &note, 0.2f, 0, 127, note_drag_format(note).c_str(), ImGuiSliderFlags_AlwaysClamp))
            d.note = static_cast<std::uint8_t>(std::clamp(note, 0, 127));
        note_toolkit_item("Note");
        ImGui::SameLine();
        next = dialog_button("Next");
        ImGui::SameLine();
        if (dialog_button("Done")) f.keep_open = false;
        next = next || f.keys.enter;
    }
    end_dialog_window();
    if (next && f.keep_open && !trigger_next(app, d)) f.keep_open = false;
}

}  // namespace dz
