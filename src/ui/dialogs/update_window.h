// The body of the "Software update" window: the lines and buttons of its layout
// (update/update_window_model.h) drawn inside the dialog window, 360 points wide.
//
// Main thread, inside a toolkit frame and the dialog window.
#pragma once
#include "ui/dialogs/dialog_widgets.h"
#include "update/update_window_model.h"

namespace dz {

// Draws the body and returns what a click, Enter or Escape asked for this frame.
UpdateRequest draw_update_window(const UpdateWindowLayout& layout, bool dark_theme, DialogKeys keys);

// The toolkit's spinner, a square as high as a standard control, and the text beside it.
void draw_update_progress(std::string_view text);

}  // namespace dz
