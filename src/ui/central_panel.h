// The central panel: the takes column, the lanes with their grid, ruler, labels and scroller,
// and the pointer rules over them, laid out in the frame's remaining region.
//
// Entry point for the frame layout: `draw_central_panel(app, actions, hooks)`, called inside
// the toolkit window (or child) that holds the central panel, after the top and bottom
// panels. It takes the whole remaining content region. What later modules draw into the panel
// (spectrogram, markers and overlays, meters, the take rows, the context menu) plugs in
// through `CentralPanelHooks`. `draw_central_panel` fills every hook left empty with the main
// view's own layer (ui/main_view_layers.h); `paint_main_view` draws exactly the hooks it is
// given, so a test can leave a layer out.
//
// Main thread, inside a toolkit frame.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/action.h"
#include "app/take_thumb.h"
#include "app/view_colors.h"
#include "app/view_input.h"
#include "ui/painter.h"

namespace dz {

struct AppState;

// One row of the takes column's list: a take number and its index into AppState::takes (none
// for the current document).
struct TakeListEntry {
    std::uint32_t number = 0;
    std::optional<std::size_t> index;
    bool operator==(const TakeListEntry&) const = default;
};

// What the take rows asked for in this frame.
struct TakeRowRequests {
    std::optional<std::uint32_t> toggle_tick{};  // take number
    std::optional<std::size_t> load{};           // take index
    std::optional<std::size_t> remove{};         // take index
};

struct CentralPanelHooks {
    using Layer = std::function<void(AppState&, Painter&, const CentralLayout&, const ViewColors&)>;
    Layer spectrogram;     // over the lanes in the Spectrum and Dual displays
    Layer frequency_labels;  // left margin in the Spectrum display
    Layer marks;           // selection, loops, downbeat, markers, playhead (clipped to the marks area)
    Layer meters;          // right margin
    // The rows of the takes column, drawn inside its scroll area.
    std::function<TakeRowRequests(AppState&, const std::vector<TakeListEntry>&, const ViewColors&)> take_rows;
    // A secondary press on the lanes asked for the marker context menu at this point.
    std::function<void(AppState&, Point)> open_context_menu;
};

// Lays out, handles the pointer and draws the central panel; appends actions to `actions`.
void draw_central_panel(AppState& app, std::vector<Action>& actions, const CentralPanelHooks& hooks = {});

// --- The pieces, for tests and for the screenshot -------------------------------------------------

// The take list: one entry per kept take, then the current one, sorted by number.
std::vector<TakeListEntry> take_list(const AppState& app);

// The empty-sample hint text, with the open shortcut as this system writes it.
std::string empty_sample_hint();

// Painting of the panel (steps after the pointer rules): backgrounds, grid, lanes, labels,
// the strip, the scroller, the dashed edge and the hint. `layout` must be usable.
void paint_main_view(AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors,
                     const CentralPanelHooks& hooks = {});

// Backgrounds of the lanes, ruler and margin (with the gradient when on): the first thing drawn
// in the central panel, straight over the window's clear.
void paint_backgrounds(const AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors);

// Band count and height of the lanes in the current mode, and the lane labels.
std::uint64_t lane_band_count(const AppState& app);
void paint_lane_labels(const AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors);

// The scroller track and thumb.
void paint_scroller(const AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors);

// The takes column's frame: fill, left line, header "TAKES  {n}".
void paint_takes_frame(Painter& painter, const ViewRect& column, const ViewColors& colors, std::size_t count);

}  // namespace dz
