// The batch rename window: mode Rename steps through the items and names each (with twelve
// ready names in Quick rename); modes Replace Text and Add text rename all items in one step.
// The item it stands on is selected in the view. Main thread, inside a toolkit frame.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <fmt/format.h>

#include "app/app_state.h"
#include "app/dialog_edits.h"
#include "ui/dialogs/dialogs_internal.h"
#include "ui/interact.h"

namespace dz {

namespace {

constexpr float kBodyWidth = 420.0f;
constexpr float kComboWidth = 110.0f;

// The mode combo box; switches the dialog's mode.
void rename_mode_combo(PendingDialog::RenameAll& d) {
    const std::size_t mode = std::min<std::size_t>(d.mode, 2);
    if (const auto chosen = dialog_combo("rename_mode", kComboWidth, kRenameModes[mode], kRenameModes, mode))
        d.mode = static_cast<std::uint8_t>(*chosen);
}

// Twelve ready names in a wrapping row; a click puts the name into the result slot.
void rename_preset_buttons(std::optional<std::string>& result) {
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < std::size(kQuickNames); ++i) {
        const std::string_view name = kQuickNames[i];
        if (i > 0) {
            const float width = ImGui::CalcTextSize(name.data(), name.data() + name.size()).x +
                                2.0f * ImGui::GetStyle().FramePadding.x;
            ImGui::SameLine();
            if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
        }
        if (dialog_button(name)) result = std::string(name);
    }
}

void rename_step_mode(DialogFrame& f, PendingDialog::RenameAll& d, std::optional<std::string>& result) {
    AppState& app = f.app;
    const float s = ImGui::GetStyle().ItemSpacing.x;
    if (d.quick) {
        rename_preset_buttons(result);
        ImGui::TextUnformatted("or type a name:");
    } else {
        rename_mode_combo(d);
        ImGui::SameLine();
    }
    ImGui::SetNextItemWidth(d.quick ? kBodyWidth : kBodyWidth - s - kComboWidth);
    // The field holds the keyboard from the window's first frame and again from the frame after
    // each step (the toolkit lets go of a field on Enter), its text selected: a name typed
    // replaces the one shown, and no key reaches the window's shortcuts. The item it last stood
    // on is kept in the window's storage.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID item_key = ImGui::GetID("##name_item");
    const bool stepped = storage->GetInt(item_key, -1) != static_cast<int>(d.current);
    storage->SetInt(item_key, static_cast<int>(d.current));
    input_text("##name", app.marker_name_edit, ImGui::IsWindowAppearing() || stepped,
               ImGuiInputTextFlags_AutoSelectAll);
    if (ImGui::IsItemDeactivated() && f.keys.enter) result = app.marker_name_edit;
    note_toolkit_item("Name");
    if (dialog_button("Next")) result = app.marker_name_edit;
    ImGui::SameLine();
    if (dialog_button("Skip")) {
        result = std::string();
        app.marker_name_edit.clear();
    }
    ImGui::SameLine();
    if (dialog_button("Done")) f.keep_open = false;
    if (f.keys.enter && !result) result = app.marker_name_edit;
}

// Replace Text and Add text; whether Rename (or Enter) asked to apply.
bool rename_all_mode(DialogFrame& f, PendingDialog::RenameAll& d, const std::string& current_name) {
    const float s = ImGui::GetStyle().ItemSpacing.x;
    if (d.mode == 1) {
        rename_mode_combo(d);
        const float width = std::max(40.0f, (kBodyWidth - 3.0f * s - ImGui::CalcTextSize("Find:").x -
                                             ImGui::CalcTextSize("Replace with:").x) /
                                                2.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Find:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(width);
        ImGui::InputText("##find", &d.find);
        note_toolkit_item("Find");
        ImGui::SameLine();
        ImGui::TextUnformatted("Replace with:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(width);
        ImGui::InputText("##replace", &d.replace);
        note_toolkit_item("Replace with");
    } else {
        rename_mode_combo(d);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(200.0f - 2.0f * s);
        ImGui::InputText("##text", &d.text);
        note_toolkit_item("Text");
        ImGui::SameLine();
        static constexpr std::string_view kPositions[] = {"before name", "after name"};
        if (const auto chosen = dialog_combo("rename_position", kComboWidth, kPositions[d.before ? 0 : 1], kPositions,
                                             d.before ? 0 : 1))
            d.before = *chosen == 0;
    }
    ImGui::Separator();
    const std::string example = join_label_parts(d.mode, d.find, d.replace, d.text, d.before, current_name);
    ImGui::TextUnformatted(fmt::format("Example: {}", example).c_str());
    bool apply = dialog_button("Rename");
    ImGui::SameLine();
    if (dialog_button("Cancel")) f.keep_open = false;
    return apply || f.keys.enter;
}

}  // namespace

void draw_rename_all(DialogFrame& f, PendingDialog::RenameAll& d) {
    AppState& app = f.app;
    if (!follow_current_item(app, d.items, d.keys, d.current, true)) {
        f.keep_open = false;
        return;
    }
    const std::string current_name = app.doc->markers[d.items[d.current]].name;
    std::optional<std::string> result;
    bool apply = false;
    if (begin_dialog_window(rename_window_title(d.mode, d.current, d.items.size()), "dlg_rename", kBodyWidth)) {
        if (d.mode == 0)
            rename_step_mode(f, d, result);
        else
            apply = rename_all_mode(f, d, current_name);
    }
    end_dialog_window();
    if (apply) {
        apply_rename_all(app, d);
        f.keep_open = false;
    } else if (result && f.keep_open) {
        if (!rename_step(app, d, *result)) f.keep_open = false;
        // The next frame shows the next item and gives its name field the keyboard.
        else if (app.services.repaint) app.services.repaint->request_repaint();
    }
}

}  // namespace dz
