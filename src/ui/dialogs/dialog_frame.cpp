// The dialog host: takes the pending dialog out, draws it, applies the Escape rule and puts it
// back while it stays open. Main thread, inside a toolkit frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <type_traits>

#include "app/app_state.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/dialogs_internal.h"

namespace dz {

namespace {

// Whether a toolkit pop-up (an open combo-box list) is showing.
bool toolkit_popup_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// A dialog window sizes itself to its content one frame late (and stays hidden in its first
// frame): while its rectangle is still changing, another frame is due even when the window
// would otherwise sleep until the next input.
void repaint_while_window_settles(AppState& app) {
    static std::optional<ViewRect> last;
    std::optional<ViewRect> now;
    for (const std::string& name : dialog_item_names())
        if (name.starts_with("title:")) now = dialog_item_rect(name);
    if (now && now != last && app.services.repaint) app.services.repaint->request_repaint();
    last = now;
}

// The toolkit's text fields answer Escape by putting back the text they held when they took
// the focus, and the window would then write that old text back as it closes. A dialog keeps
// everything typed (the marker editor has already written it, quick rename holds it in
// AppState::marker_name_edit), and Escape only closes it (the rule below), so the dialog's
// widgets do not see the key while they are drawn: it is unmapped for that time.
class EscapeHiddenFromWidgets {
public:
    EscapeHiddenFromWidgets() : io_(ImGui::GetIO()), mapped_(io_.KeyMap[ImGuiKey_Escape]) {
        io_.KeyMap[ImGuiKey_Escape] = -1;
    }
    ~EscapeHiddenFromWidgets() { io_.KeyMap[ImGuiKey_Escape] = mapped_; }
    EscapeHiddenFromWidgets(const EscapeHiddenFromWidgets&) = delete;
    EscapeHiddenFromWidgets& operator=(const EscapeHiddenFromWidgets&) = delete;

private:
    ImGuiIO& io_;
    int mapped_;
};

}  // namespace

void draw_dialogs(AppState& app, DialogKeys keys, std::vector<Action>& actions, const DevicePickerHooks& pickers) {
    clear_dialog_items();
    std::shared_ptr<PendingDialog> dialog = std::move(app.pending_dialog);
    if (!dialog) {
        app.dialog_edit_open = false;
        return;
    }
    DialogFrame f{app, actions, keys, toolkit_popup_open(), true, DialogPalette::for_theme(app.dark_theme),
                  pickers};
    {
        const EscapeHiddenFromWidgets hidden;
        std::visit(
            [&](auto& d) {
                using T = std::decay_t<decltype(d)>;
                if constexpr (std::is_same_v<T, PendingDialog::SampleProperties>) draw_sample_properties(f, d);
                else if constexpr (std::is_same_v<T, PendingDialog::Amp>) draw_amp(f, d);
                else if constexpr (std::is_same_v<T, PendingDialog::InsertSilence>) draw_insert_silence(f, d);
                else if constexpr (std::is_same_v<T, PendingDialog::EditMarker>) draw_marker_editor(f, d);
                else if constexpr (std::is_same_v<T, PendingDialog::RenameAll>) draw_rename_all(f, d);
                else if constexpr (std::is_same_v<T, PendingDialog::TriggerNotes>) draw_trigger_notes(f, d);
                else if constexpr (std::is_same_v<T, PendingDialog::Confirm>) draw_confirm(f, d);
                else if constexpr (std::is_same_v<T, PendingDialog::ConfirmClose>) draw_confirm_close(f);
                else if constexpr (std::is_same_v<T, PendingDialog::Preferences>) draw_preferences(f);
                else if constexpr (std::is_same_v<T, PendingDialog::Message>) draw_message(f, d);
                else if constexpr (std::is_same_v<T, PendingDialog::About>) draw_about(f);
                else draw_software_update(f);
            },
            dialog->kind);
    }

    // Escape closes the window unless it went to an open drop-down list, which the toolkit
    // leaves open by itself: close the list instead. The update window decides for itself.
    if (!dialog->is<PendingDialog::SoftwareUpdate>() && f.keep_open && f.keys.escape) {
        if (f.popup_open)
            ImGui::ClosePopupToLevel(0, true);
        else
            f.keep_open = false;
    }
    repaint_while_window_settles(app);
    // A list left open by a window that is gone would take the next dialog's first Escape.
    if (!f.keep_open && toolkit_popup_open()) ImGui::ClosePopupToLevel(0, true);
    if (f.keep_open && !app.pending_dialog) app.pending_dialog = std::move(dialog);
}

void draw_dialogs(AppState& app, std::vector<Action>& actions, const DevicePickerHooks& pickers) {
    draw_dialogs(app, dialog_keys_from_toolkit(), actions, pickers);
}

}  // namespace dz
