// The "Sample properties" window: title, comments, file name, rate with or without resampling,
// tempo with Round and Limit, length in beats with Round and Set tempo, and the grid's sync.
// Nothing reaches the document before OK. Main thread, inside a toolkit frame.
#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/app_state.h"
#include "app/dialog_edits.h"
#include "ui/dialogs/dialogs_internal.h"
#include "ui/widgets.h"

namespace dz {

namespace {

// The title, comments and file name fields share this width so that their edges line up; the
// number fields are 120 wide, which leaves room for the controls beside them.
constexpr float kFieldWidth = 300.0f;

// The grid; whether the Comments field has the keyboard focus.
bool properties_form(DialogFrame& f, PendingDialog::SampleProperties& d) {
    // Stays false when the table is not drawn, and Enter then confirms the dialog.
    bool comments_focused = false;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 4.0f));  // columns 12 apart, rows 8
    if (ImGui::BeginTable("##properties", 2, ImGuiTableFlags_SizingFixedFit)) {
        row_label("Title");
        ImGui::SetNextItemWidth(kFieldWidth);
        ImGui::InputText("##title", &d.title);
        note_toolkit_item("Title");

        row_label("Comments");
        ImGui::InputTextMultiline("##comments", &d.comments,
                                  ImVec2(kFieldWidth, ImGui::GetTextLineHeight() * 4.0f +
                                                          ImGui::GetStyle().FramePadding.y * 2.0f));
        // Has to follow the field directly: the toolkit answers for the item submitted last.
        comments_focused = ImGui::IsItemActive();
        note_toolkit_item("Comments");

        row_label("Filename");
        ImGui::SetNextItemWidth(kFieldWidth);
        ImGui::InputText("##filename", &d.filename);
        note_toolkit_item("Filename");

        row_label("Sample rate (Hz)");
        // The toolkit reads the limits through untyped pointers, so their type must match the
        // ImGuiDataType_U32 passed below.
        const std::uint32_t rate_lo = 8000, rate_hi = 384000;
        ImGui::SetNextItemWidth(120.0f);
        // The clamp flag holds typed numbers to the limits as well as dragged ones: 1000 typed in
        // becomes 8000.
        ImGui::DragScalar("##rate", ImGuiDataType_U32, &d.rate, 0.25f, &rate_lo, &rate_hi, "%u",
                          ImGuiSliderFlags_AlwaysClamp);
        note_toolkit_item("Sample rate (Hz)");
        ImGui::SameLine();
        checkbox("Resample", d.resample);
        note_toolkit_item("Resample");

        row_label("Tempo (BPM)");
        ImGui::SetNextItemWidth(120.0f);
        ImGui::DragFloat("##tempo", &d.tempo, 0.1f, 20.0f, 999.999f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
        note_toolkit_item("Tempo (BPM)");
        ImGui::SameLine();
        // The tempo and beats rows both have a "Round" button. The pushed name keeps their toolkit
        // IDs apart; with equal IDs the two would be taken for one widget.
        ImGui::PushID("tempo");
        if (dialog_button("Round")) d.tempo = round_half_away(d.tempo);
        ImGui::SameLine();
        if (dialog_button("Limit")) d.tempo = limit_tempo(d.tempo);
        item_tooltip("Fold double/half tempo into 80-160 BPM");
        ImGui::PopID();

        // Chosen once for both the label and the "Set tempo" calculation, so the beats are counted
        // over the range that the label names.
        const bool selection_mode = properties_selection_mode(f.app);
        row_label(selection_mode ? "Selection (beats)" : "Length (beats)");
        ImGui::SetNextItemWidth(120.0f);
        ImGui::DragFloat("##beats", &d.beats, 0.1f, 0.0f, 100000.0f, "%.3f", ImGuiSliderFlags_AlwaysClamp);
        note_toolkit_item("Beats");
        ImGui::SameLine();
        ImGui::PushID("beats");
        if (dialog_button("Round")) d.beats = round_half_away(d.beats);
        ImGui::SameLine();
        if (dialog_button("Set tempo")) {
            // An empty result leaves the tempo as it was.
            if (const auto tempo = tempo_from_beats(f.app, d.beats, selection_mode)) d.tempo = *tempo;
        }
        item_tooltip("Work out the tempo from this many beats");
        ImGui::PopID();

        row_label("Grid");
        checkbox("Synced (otherwise the grid follows the sample tempo)", d.synced);
        note_toolkit_item("Synced");
        ImGui::EndTable();
    }
    // Stands outside the table's block because the push came before it: the style must be popped
    // even when the table was not begun, whereas EndTable belongs to a begun table alone.
    ImGui::PopStyleVar();
    return comments_focused;
}

}  // namespace

// The fields write straight into `d`, so unfinished edits stay in the pending dialog from frame to
// frame. Cancel merely lets the window go, while OK also hands `d` to apply_sample_properties.
void draw_sample_properties(DialogFrame& f, PendingDialog::SampleProperties& d) {
    bool ok = false;
    if (begin_dialog_window("Sample properties", "dlg_properties", 0.0f)) {
        const bool comments_focused = properties_form(f, d);
        ImGui::Separator();
        // Enter starts a new line in the multi-line Comments field, so it does not count as OK
        // while that field is active.
        if (dialog_button("OK") || (f.keys.enter && !comments_focused)) {
            ok = true;
            f.keep_open = false;
        }
        ImGui::SameLine();
        if (dialog_button("Cancel")) f.keep_open = false;
    }
    end_dialog_window();
    // Runs after the window has been ended, so the window's begin and end calls are paired before
    // the app state changes. The form was drawn before the buttons, so `d` already holds this
    // frame's edits.
    if (ok) apply_sample_properties(f.app, d);
}

}  // namespace dz
