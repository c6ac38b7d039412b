// The mini window's body: Record, Stop, Play and Back buttons, the clock, two level meters and
// a strip that shows the recent input levels while recording, else an overview of the sample
// (a click or drag on it seeks). Entering and leaving, and the values drawn, are core's
// (app/mini_window.h).
//
// Usage: the frame's mini-window hook, `draw_mini_window(app, actions, layout)`, given the
// layout of the whole window.
//
// Main thread, inside a toolkit frame.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/action.h"
#include "app/view_colors.h"
#include "ui/interact.h"
#include "ui/layout.h"

namespace dz {

struct AppState;

// Glyphs of the mini window's buttons.
enum class MiniGlyph : std::uint8_t { Record = 0, Stop = 1, Play = 2, Pause = 3, Expand = 4 };

// One 32 × 32 button: frame, outline and glyph; the hover text shows as a tooltip.
Response mini_icon_button(Layout& ui, const ViewColors& colors, const ViewRect& rect, std::string_view id_name,
                          MiniGlyph glyph, bool active, std::string_view hover_text);

// Draws the body into the layout's whole rectangle and appends the buttons' actions.
void draw_mini_window(AppState& app, std::vector<Action>& actions, Layout& ui);

}  // namespace dz
