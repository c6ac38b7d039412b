// What the dialog host hands each dialog's window, and the windows themselves, one file each.
// Main thread, inside a toolkit frame.
#pragma once
#include <vector>

#include "app/action.h"
#include "app/dispatch_dialog.h"
#include "ui/dialogs/dialog_widgets.h"
#include "ui/dialogs/dialogs.h"

namespace dz {

struct AppState;

// One frame of the open dialog.
struct DialogFrame {
    AppState& app;
    std::vector<Action>& actions;
    DialogKeys keys;
    // A drop-down list of the dialog was open as the frame began: the first Escape is its.
    bool popup_open = false;
    // Cleared by the dialog (or by Escape) to close it after this frame.
    bool keep_open = true;
    DialogPalette palette;
    // The Preferences window's device pickers.
    const DevicePickerHooks& pickers;
};

void draw_sample_properties(DialogFrame& f, PendingDialog::SampleProperties& dialog);
void draw_amp(DialogFrame& f, PendingDialog::Amp& dialog);
void draw_insert_silence(DialogFrame& f, PendingDialog::InsertSilence& dialog);
void draw_marker_editor(DialogFrame& f, PendingDialog::EditMarker& dialog);
void draw_rename_all(DialogFrame& f, PendingDialog::RenameAll& dialog);
void draw_trigger_notes(DialogFrame& f, PendingDialog::TriggerNotes& dialog);
void draw_confirm(DialogFrame& f, const PendingDialog::Confirm& dialog);
void draw_confirm_close(DialogFrame& f);
void draw_message(DialogFrame& f, const PendingDialog::Message& dialog);
void draw_about(DialogFrame& f);
void draw_preferences(DialogFrame& f);
// The preferences' scroll area: the screen's height less 100 points, at least 200.
float preferences_scroll_height(float screen_height);
void draw_software_update(DialogFrame& f);

}  // namespace dz
