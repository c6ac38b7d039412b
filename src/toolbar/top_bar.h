// The top panel and its first row, the top bar: the File, Tools and Edit menu buttons, Undo and
// Redo, and at the right edge Linked playback (only while another window runs), Monitor, Record
// options and Record. The panel's second row is the transport bar (transport_bar.h).
//
// Menu buttons open, switch or close the pop-up menu record in AppState::popup, which the frame
// layout draws; Undo, Redo and Record append Actions; Monitor, Linked playback and Record
// options write their AppState switches directly. Every frame the row reports the width it
// needs (AppState::top_bar_min_width) and where the Record options button is
// (AppState::record_options_rect).
//
// Main thread only, inside a toolkit frame for the drawing functions.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/action.h"
#include "app/view_colors.h"
#include "menu/menu_model.h"
#include "ui/layout.h"

namespace dz {

struct AppState;
struct Rect;

// --- Pop-up buttons ----------------------------------------------------------------------------
// The menu buttons open, switch and close the pop-up through the frame layout's toggle_popup
// (ui/frame.h), as the transport bar's Snap button does.

// Whether the open pop-up is of `kind` (the button is then drawn active).
bool popup_is_open(const AppState& app, PopupKind kind);

// --- Monitor -----------------------------------------------------------------------------------

// The Monitor button's hover text.
std::string monitor_tooltip(bool monitor_during_playback);
// Lit while monitoring, or while playback has suspended it.
bool monitor_lit(const AppState& app);
// A click on Monitor (with the command key held or not). Turning monitoring on while the
// output is set to None says why nothing will be heard.
void click_monitor(AppState& app, bool command_held);

// --- Linked playback ---------------------------------------------------------------------------

// The button's hover text, linked or not.
std::string_view linked_playback_tooltip(bool linked);
// A click: unlinks, or links the window linked last when it still runs, else the first peer;
// then takes over the linked window's tempo.
void click_linked_playback(AppState& app);
// "{} (window {})" for another window: its title ("untitled" when empty), cut to at most
// kLinkedTitleMaxChars characters (a longer one ends in "..."), and its process id. The title
// comes from another process's peer file, so its length is not trusted.
inline constexpr std::size_t kLinkedTitleMaxChars = 48;
std::string linked_window_text(std::string_view title, std::uint32_t pid);

// --- Record ------------------------------------------------------------------------------------

// "Record", "Stop" while recording, "Paused" while a recording is paused.
std::string_view record_button_label(const AppState& app);
// The button's fill: the palette's warning colour, magenta while a disinterleave recording is
// armed or runs; darkened while recording, lightened while hovered otherwise.
Color32 record_button_fill(const AppState& app, const ViewColors& colors, bool hovered);
// Shift-click appends to the previous recording; a plain click starts or stops one.
Action record_click_action(bool shift);
// A click on Record options: flips the switch and refreshes both device lists.
void click_record_options(AppState& app);

// The width the row needs: `used` (from the panel's left edge to Redo's right edge) plus the
// right-hand group, counting the Record options button as last drawn (44 before the first
// frame).
float top_bar_needed_width(float used, bool has_peers, const Rect& record_options_rect);

// --- Drawing -----------------------------------------------------------------------------------

// The top panel's body in the panel's layout: the top bar and the transport bar with their
// rules.
void top_panel_closure(AppState& app, std::vector<Action>& actions, Layout& ui);
// The top bar inside a horizontal layout; `panel_left` is the panel's left edge.
void draw_top_bar(const ViewColors& colors, AppState& app, std::vector<Action>& actions, float panel_left, Layout& row);

}  // namespace dz
