// The "Insert silence" window: a length in bars, beats or seconds, inserted at the start of
// the selection or at the playhead. Main thread, inside a toolkit frame.
#include <imgui.h>

#include <algorithm>

#include "app/dialog_edits.h"
#include "ui/dialogs/dialogs_internal.h"

namespace dz {

void draw_insert_silence(DialogFrame& f, PendingDialog::InsertSilence& d) {
    bool insert = false;
    if (begin_dialog_window("Insert silence", "dlg_silence", 300.0f)) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted("Inserted at the start of the selection, or at the play-head.");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0.0f, 6.0f));

        const double lo = 0.0, hi = 100000.0;
        ImGui::SetNextItemWidth(100.0f);
        ImGui::DragScalar("##length", ImGuiDataType_Double, &d.length, 0.05f, &lo, &hi, "%.3f",
                          ImGuiSliderFlags_AlwaysClamp);
        note_toolkit_item("Length");
        ImGui::SameLine();
        const std::size_t unit = std::min<std::size_t>(d.unit, 2);
        if (const auto chosen = dialog_combo("silence_unit", 100.0f, kSilenceUnits[unit], kSilenceUnits, unit))
            d.unit = static_cast<std::uint8_t>(*chosen);

        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        static constexpr std::string_view kButtons[] = {"Insert", "Cancel"};
        const std::optional<std::size_t> clicked = dialog_button_row(kButtons);
        if (f.keys.enter || clicked == 0u) insert = true;
        if (insert || clicked) f.keep_open = false;
    }
    end_dialog_window();
    if (insert) apply_insert_silence(f.app, d.length, d.unit);
}

}  // namespace dz
