// The frame layout: the theme, the top, bottom and central panels (or the mini window), the
// pop-up menu, the Record options pop-up and the dialog host, drawn once per frame in phase 19
// of the per-frame update. The frame's actions are appended here and run by the update after
// all drawing, in the order appended. The pop-ups it drew are noted in AppState::popup_rects,
// where the main view's wheel of the next frame finds them.
//
// Usage (the program's FrameUi):
//     void apply_theme(bool dark) override { apply_visuals(dark); }
//     void layout(AppState& app, FrameInput& input, std::vector<Action>& actions) override {
//         draw_frame(app, input, actions, hooks_);
//     }
// What other modules draw plugs in through FrameHooks; the program's main fills them. An
// empty hook draws nothing (an empty panel, pop-up or mini window), except that without a
// dialog hook the dialog host (ui/dialogs/dialogs.h) draws the pending dialog.
//
// Main thread, inside a toolkit frame.
#pragma once
#include <functional>
#include <vector>

#include "app/action.h"
#include "app/frame_input.h"
#include "menu/menu_model.h"
#include "ui/central_panel.h"
#include "ui/layout.h"

namespace dz {

struct AppState;

struct FrameHooks {
    // The top panel's content (the top bar and the transport bar), in the panel's layout.
    std::function<void(AppState&, std::vector<Action>&, Layout&)> top_panel;
    // The bottom panel's content (the status bar).
    std::function<void(AppState&, Layout&)> bottom_panel;
    // The mini window's body, filling the whole window.
    std::function<void(AppState&, std::vector<Action>&, Layout&)> mini_window;
    // The Record options pop-up's body (shown as a pop-up).
    std::function<void(AppState&, Layout&)> record_options;
    // The pending dialog (the dialog host when empty).
    std::function<void(AppState&, std::vector<Action>&)> draw_dialogs;
    // What the central panel's modules draw.
    CentralPanelHooks central;
};

// The light or dark visuals of the toolkit's own widgets: colours, corner radii, spacing.
void apply_visuals(bool dark);

// Phase 19: lays out and draws the whole window, appending the frame's actions.
void draw_frame(AppState& app, const FrameInput& input, std::vector<Action>& actions, const FrameHooks& hooks);
// After draw_frame ran out of memory halfway: ends the windows, groups and pushed styles it
// left open, so the toolkit's frame can be rendered as far as it got.
void recover_frame_layout();

// Whether Escape went down in this frame's input (handled or not by the phases before).
bool escape_pressed(const FrameInput& input);

// The Record options pop-up's rectangle left edge and top for the Record options button's
// rectangle: x = max(right − 296 − 26, 8), y = bottom + 6.
Point record_options_origin(const ViewRect& button);
inline constexpr float kRecordOptionsWidth = 296.0f;

// Opens the pop-up of `kind` anchored under `button`, or closes it when it is the open one.
void toggle_popup(AppState& app, PopupKind kind, const ViewRect& button);
// Opens the marker context menu at `at` (the main view's secondary press).
void open_context_menu(AppState& app, Point at);

}  // namespace dz
