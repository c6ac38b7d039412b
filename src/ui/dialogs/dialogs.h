// The dialog host: once per frame, after the panels and the pop-up menu, the pending dialog is
// taken out of AppState::pending_dialog, drawn as a window or a modal card, and what the user
// did is applied at once (the confirmation card only appends its action). The dialog is put
// back while it stays open; a dialog that its own effect put into the slot (a failed restart's
// message, the preferences' update check) wins over the one just drawn.
//
// Enter and Escape: Enter is each dialog's default action whatever the modifiers; Escape
// closes a dialog window unless one of its drop-down lists is open (the first Escape closes
// the list), chooses a card's cancel button, and closes the preferences whatever is open. A
// text field that has the focus keeps what was typed into it when Escape closes its window.
//
// Usage (phase 19 of the frame, last thing drawn):
//     draw_dialogs(app, dialog_keys_from_toolkit(), actions, pickers);
//
// Main thread, inside a toolkit frame.
#pragma once
#include <functional>
#include <string_view>
#include <vector>

#include "app/action.h"
#include "ui/dialogs/dialog_widgets.h"
#include "ui/layout.h"

namespace dz {

struct AppState;

// The device pickers of the record options, which the Preferences window shows in its Audio
// section. The bars' library that draws them builds on this one, so the program hands them in
// (src/main); without them the section shows its caption only.
struct DevicePickerHooks {
    // The input part of the record options (their preferences form).
    std::function<void(AppState&, Layout&)> input_part;
    // The output device picker with the ids made from `id`, `width` points wide.
    std::function<void(AppState&, Layout&, std::string_view id, float width)> output_picker;
};

void draw_dialogs(AppState& app, DialogKeys keys, std::vector<Action>& actions,
                  const DevicePickerHooks& pickers = {});
// The same with the keys the toolkit saw this frame.
void draw_dialogs(AppState& app, std::vector<Action>& actions, const DevicePickerHooks& pickers = {});

}  // namespace dz
