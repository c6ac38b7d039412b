// The rows of the takes column: one card per take with its name, duration and a thumbnail of
// its waveform; on kept takes a listen-along toggle, a double-click that loads the take and a
// context menu ("Load take", "Delete take..."). The rows change nothing but
// AppState::selected_take; everything else goes back to the central panel as requests
// (TakeRowRequests), which it turns into play-along ticks and actions.
//
// The painting and the rules are plain functions over records (tested without a toolkit);
// `show_takes_rows` runs them inside the toolkit's scroll area.
//
// Main thread, inside a frame.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/view_colors.h"
#include "app/view_input.h"
#include "ui/central_panel.h"
#include "ui/painter.h"

namespace dz {

struct AppState;
struct Doc;

inline constexpr float kTakeRowHeight = 72.0f;
inline constexpr float kTakeRowSpacing = 8.0f;

// Seconds of a document: channel 0's length over the rate (a rate of 0 counts as 1); 0 without
// a document or channels.
float take_duration_seconds(const Doc* doc);
// The longest duration of the take list.
float longest_take_seconds(const AppState& app, const std::vector<TakeListEntry>& list);

std::string take_title(std::uint32_t number);           // "Take {}"
std::string take_duration_text(float seconds);          // "{:.2} s"
const char* take_row_tooltip(bool current);
const char* listen_toggle_tooltip(bool on);

// The toggle's rectangle in a row: 26 × 22 around (left + 84, top + 14).
ViewRect listen_toggle_rect(const ViewRect& row);

// How one row looks this frame.
struct TakeRowLook {
    std::uint32_t number = 0;
    bool current = false;         // the take on the timeline
    bool highlighted = false;     // AppState::selected_take
    bool hovered = false;         // the pointer is over the row
    bool toggle_on = false;       // in AppState::selected_takes
    bool toggle_hovered = false;
    float duration = 0.0f;        // seconds
    float longest = 0.0f;         // seconds, of the whole list
    std::span<const std::pair<float, float>> thumbnail{};  // (min, max) pairs over the whole take
};
void paint_take_row(Painter& painter, const ViewRect& row, const TakeRowLook& look, bool dark_theme,
                    const ViewColors& colors);
// The thumbnail alone (in its rectangle: row inset by 8, from row top + 28).
void paint_take_thumbnail(Painter& painter, const ViewRect& rect, const TakeRowLook& look, bool dark_theme,
                          const ViewColors& colors);

// What the pointer did over one row this frame.
struct TakeRowInput {
    bool clicked = false;         // primary click on the row (not on its toggle)
    bool double_clicked = false;  // primary double click on the row
    bool toggle_clicked = false;  // primary click on the toggle
    bool menu_load = false;       // "Load take" chosen in its context menu
    bool menu_delete = false;     // "Delete take..." chosen
};
// Applies the rules of one row: the highlight, and the toggle, load and delete requests.
void apply_take_row_input(const TakeListEntry& entry, const TakeRowInput& input,
                          std::optional<std::uint32_t>& selected_take, TakeRowRequests& requests);

// The rows inside the column's scroll area (the toolkit's current window).
TakeRowRequests show_takes_rows(AppState& app, const std::vector<TakeListEntry>& list, const ViewColors& colors);

}  // namespace dz
