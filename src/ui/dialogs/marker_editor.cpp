// The "Edit marker" / "Edit region" window. Every frame it rebuilds its form from the item as
// the document holds it now (an undo made meanwhile shows at once), and writes the item back
// live whenever the user changed a field (app/marker_editor.h). Main thread, inside a toolkit
// frame.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <fmt/format.h>
#include <string>

#include "app/app_state.h"
#include "app/marker_editor.h"
#include "ui/dialogs/dialogs_internal.h"
#include "ui/widgets.h"

namespace dz {

namespace {

// The BPM row and the ramp row under it.
void marker_tempo_rows(MarkerForm& form, const MarkerDefaults& defaults) {
    row_label("BPM");
    ImGui::SetNextItemWidth(120.0f);
    // The edit goes to tempo_value and not to form.copy.bpm. The touched flag tells
    // settle_marker_form, called after the window ends, that the user changed the tempo in this
    // frame.
    if (ImGui::DragFloat("##bpm", &form.tempo_value, 0.05f, kMinBpm, kMaxBpm, "%.3f", ImGuiSliderFlags_AlwaysClamp))
        form.tempo_touched = true;
    note_toolkit_item("BPM");
    item_tooltip("The tempo from this marker on. The waveform before it keeps the tempo it had.");
    if (form.copy.bpm) {
        ImGui::SameLine();
        // The time signature row has a "Clear" button too. The pushed ID keeps the two apart,
        // since the toolkit identifies a button by its label within the ID stack.
        ImGui::PushID("bpm");
        if (dialog_button("Clear")) {
            form.tempo_value = defaults.tempo;
            form.tempo_touched = true;
        }
        item_tooltip("Remove the tempo change: the tempo carries on from before this marker.");
        ImGui::PopID();
    }

    row_label("");
    // Reads tempo_value after the drag and Clear above, so the ramp row follows a tempo edit in
    // the same frame.
    const bool allowed = ramp_allowed(form.tempo_value, defaults.next_tempo);
    // A stored ramp that is not allowed now shows as unticked, but form.copy.ramp is written only
    // on a click.
    bool ramp = form.copy.ramp && allowed;
    const std::string label(ramp_label(form.tempo_value, defaults.next_tempo));
    ImGui::BeginDisabled(!allowed);
    if (checkbox(label.c_str(), ramp)) {
        form.copy.ramp = ramp;
        form.tempo_touched = true;
    }
    ImGui::EndDisabled();
    note_toolkit_item("Ramp");
    item_tooltip("The tempo speeds up or slows down in a straight line from this marker's tempo to the tempo "
                     "of the next marker that sets one. Needs a different tempo on a later marker.");
}

void marker_time_signature_row(MarkerForm& form, const MarkerDefaults& defaults) {
    row_label("Time signature");
    if (const auto chosen = beats_per_bar_combo("marker_meter", form.beats_value, kMarkerBeatsPerBar)) {
        form.beats_value = *chosen;
        form.meter_touched = true;
    }
    if (form.copy.beats_per_bar) {
        ImGui::SameLine();
        ImGui::PushID("meter");
        if (dialog_button("Clear")) {
            form.beats_value = defaults.beats_per_bar;
            form.meter_touched = true;
        }
        item_tooltip("Remove the time signature change: bars carry on as before this marker.");
        ImGui::PopID();
    }
}

void trigger_note_row(MarkerForm& form) {
    row_label("Trigger note");
    bool has_note = form.copy.trigger_note.has_value();
    // 60 stands in while the item has no note. It is shown greyed out and becomes the stored note
    // when the box is ticked. Unticking stores nothing, so a note of 72 that is unticked and
    // ticked again comes back as 60.
    int note = form.copy.trigger_note.value_or(60);
    if (checkbox("##has_note", has_note)) form.copy.trigger_note = has_note ? std::optional<std::uint8_t>(note) : std::nullopt;
    note_toolkit_item("Has trigger note");
    ImGui::SameLine();
    // The checkbox has already updated has_note, so the field is enabled or greyed out in the
    // frame of the click.
    ImGui::BeginDisabled(!has_note);
    ImGui::SetNextItemWidth(100.0f);
    if (ImGui::DragInt("##note", &note, 0.2f, 0, 127, note_drag_format(note).c_str(), ImGuiSliderFlags_AlwaysClamp) &&
        has_note)
        form.copy.trigger_note = static_cast<std::uint8_t>(std::clamp(note, 0, 127));
    note_toolkit_item("Trigger note");
    ImGui::EndDisabled();
}

// The grid; whether Info has the keyboard focus.
bool marker_editor_form(MarkerForm& form, const MarkerDefaults& defaults) {
    bool info_focused = false;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 4.0f));
    if (ImGui::BeginTable("##marker", 2, ImGuiTableFlags_SizingFixedFit)) {
        row_label("Name");
        ImGui::SetNextItemWidth(260.0f);
        ImGui::InputText("##name", &form.copy.name);
        note_toolkit_item("Name");
        // Regions get no tempo or time signature rows.
        if (form.copy.is_point()) {
            marker_tempo_rows(form, defaults);
            marker_time_signature_row(form, defaults);
        }
        row_label("Info");
        ImGui::InputTextMultiline("##info", &form.copy.info,
                                  ImVec2(260.0f, ImGui::GetTextLineHeight() * 4.0f +
                                                     ImGui::GetStyle().FramePadding.y * 2.0f));
        // Must directly follow the Info field, because the toolkit answers for the last item
        // submitted.
        info_focused = ImGui::IsItemActive();
        note_toolkit_item("Info");

        row_label("Purpose");
        // Caps the label index at 5. A larger stored value shows the label at 5 and stays as it is
        // until the user picks a row.
        const auto purpose = std::min<std::size_t>(static_cast<std::size_t>(form.copy.purpose), 5);
        if (const auto chosen = dialog_combo("marker_purpose", 160.0f, kPurposeLabels[purpose], kPurposeLabels, purpose))
            form.copy.purpose = static_cast<Purpose>(*chosen);
        trigger_note_row(form);
        ImGui::EndTable();
    }
    // Outside the table's block because the style was pushed before BeginTable, which may return
    // false.
    ImGui::PopStyleVar();
    return info_focused;
}

}  // namespace

void draw_marker_editor(DialogFrame& f, PendingDialog::EditMarker& d) {
    AppState& app = f.app;
    // The key is taken once, on the first frame with a valid index. An index past the end leaves
    // it empty, and the check below closes the dialog.
    if (!d.key && d.index < app.doc->markers.size()) d.key = marker_key(app.doc->markers[d.index]);
    if (!d.key || !marker_matches(*app.doc, d.index, *d.key)) {
        f.keep_open = false;  // the item is gone or another one sits at its index
        return;
    }
    // A copy, not a reference: apply_marker_edit needs the item as it was before this frame's
    // edits, next to the edited form.copy.
    const Marker found = app.doc->markers[d.index];
    const MarkerDefaults defaults = editor_defaults(app, d);
    MarkerForm form = marker_form(found, defaults);
    bool done = false;
    if (begin_dialog_window(found.is_region() ? "Edit region" : "Edit marker", "dlg_marker", 0.0f)) {
        const bool info_focused = marker_editor_form(form, defaults);
        // The button stands first in the condition so that it is drawn even when Enter is down.
        // While Info has the focus, Enter belongs to its multi-line text and does not close the
        // window.
        if (dialog_button("Done") || (f.keys.enter && !info_focused)) done = true;
    }
    end_dialog_window();
    // Settling comes before applying, since the tempo and beats rows leave their values outside
    // form.copy, and form.copy is all that apply_marker_edit receives of the form.
    settle_marker_form(form, defaults);
    apply_marker_edit(app, d, found, form.copy);
    // Closing comes after the edit is applied, so a change made in the closing frame is still
    // handed on.
    if (done) f.keep_open = false;
}

}  // namespace dz
