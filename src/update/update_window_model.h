// What the Software update window shows and what its buttons ask for, as plain data: the
// drawing lays these lines and buttons out, and the tests read them without a window. The
// dialog frame draws the window while `PendingDialog::SoftwareUpdate` waits: it takes one
// snapshot a frame, passes `AppState::dirty` or any take's unsaved flag as the unsaved work,
// and carries the request out (Update now: `UpdateHandle::start_download`; Restart now:
// `restart_into_update`, then the window closes, or a message "Could not restart Dezoruv: {}";
// Close: the dialog is dropped). The frame's update phase keeps the spinner turning. The
// drawing is src/ui/dialogs/update_window.cpp, its host src/ui/dialogs/software_update.cpp.
//
// Main thread.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "update/update.h"

namespace dz {

// How a line of the window's body is drawn.
enum class UpdateLineStyle {
    Plain,     // an ordinary label, wrapped to the width
    Strong,    // strong text (the offered version)
    Warning,   // the theme's warning colour (the failure's head)
    Progress,  // the spinner followed by the text, on one line
};

struct UpdateLine {
    UpdateLineStyle style = UpdateLineStyle::Plain;
    std::string text;
    bool operator==(const UpdateLine&) const = default;
};

// What the window's user asked for in a frame.
enum class UpdateRequest { None, Close, Update, Restart };

struct UpdateWindowLayout {
    std::vector<UpdateLine> lines;
    std::vector<std::string> buttons;          // the first is the Enter default
    std::vector<UpdateRequest> button_requests;  // one per button
    std::optional<UpdateInfo> offered;         // the version Update now installs
    bool installing = false;                   // the spinner turns: repaint at about 30 Hz
};

inline constexpr const char* kUpdateWindowTitle = "Software update";
inline constexpr float kUpdateWindowWidth = 360.0f;          // the body's width in points
inline constexpr float kUpdateButtonGap = 8.0f;              // space above the buttons
inline constexpr double kSpinnerRepaintSeconds = 1.0 / 30.0;  // the spinner's frame interval

// The layout of the window for one frame's snapshot. `unsaved_work`: the sample or any take
// holds unsaved changes (then Restart is not offered). `installed_path`: where a fallback
// installation put the new bundle.
UpdateWindowLayout update_window_layout(const UpdateState& snapshot, bool unsaved_work,
                                        const std::optional<std::string>& installed_path);

// The request of a frame: a clicked button (its index), else Enter (the first button's), else
// Escape (Close, except while installing, when Escape is ignored).
UpdateRequest update_window_request(const UpdateWindowLayout& layout, std::optional<std::size_t> clicked,
                                    bool enter_pressed, bool escape_pressed);

}  // namespace dz
