// View, selection, region and loop commands: zooming, scrolling a position into view, turning
// a pointer position into a frame, stepping through regions and loops, the default name of an
// exported selection, and the Shift+digit loop keys.
//
// Every command that moves the view ends with the view clamp (AppState::clamp_view), so the
// view length stays finite and at least 16 frames whatever the sample's length.
//
// Callers: the dispatcher, the main view (pointer_to_sample, scroll_into_view), the per-frame
// update's key phase (shift_digit_keys). Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "doc/doc.h"

namespace dz {

struct AppState;
struct InputEvent;

// --- Zoom and scroll ---------------------------------------------------------------------------
// Zoom around the view's centre by `factor` (ZoomIn 0.5, ZoomOut 2.0).
void zoom_by(AppState& app, double factor);
// The whole sample (16 frames for a sample shorter than 17 frames).
void zoom_full(AppState& app);
// The view becomes [start, end); nothing when start >= end.
void zoom_to_selection(AppState& app, std::uint64_t start, std::uint64_t end);
// A 16-frame view around one edge of a non-empty selection: its end (`end_edge`) or its start.
void zoom_selection_edge(AppState& app, bool end_edge);
// Scrolls so `position` shows 10% from the left edge when it lies outside the view.
void scroll_into_view(AppState& app, double position);

// --- Pointer ------------------------------------------------------------------------------------
// The frame under the pointer: snapped by the snap targets, or (with `bypass_snapping`, Ctrl
// held in the main view) rounded half away from zero and limited to 0 .. length.
std::uint64_t pointer_to_sample(const AppState& app, bool bypass_snapping, double position);

// --- Regions --------------------------------------------------------------------------------------
// Selects the previous or next span (no message; the playhead stays; no wrap-around, the
// first / last span stays selected at the ends).
void select_adjacent_region(AppState& app, bool forward);
// Moves the playhead to the previous or next span and selects it ("Region {} of {}").
void goto_region(AppState& app, bool forward);

// --- Loops ----------------------------------------------------------------------------------------
// Makes loop `index` (0-based) current, or queues it while a loop plays.
void select_loop(AppState& app, std::uint64_t index);
// The next (+1) or previous (-1) loop.
void step_loop(AppState& app, int step);

// The proposed file name of Export selection: the trimmed name of a span equal to
// [start, end) when it is not blank, else "{title} selection" ("Sample selection" for an
// untitled sample).
std::string selection_export_name(const Doc& doc, std::uint64_t start, std::uint64_t end);

// The Shift+digit loop keys of one frame: the loop positions (0 to 8) of every press (not an
// auto-repeat) of 1..9 or "!" (logical key, else physical key) with Shift held and neither
// Alt nor Cmd, in event order. Every key event of that kind — pressed, repeated or released,
// counted or not — is marked consumed, so neither a shortcut (the digit snap keys) nor a text
// field sees it.
std::vector<std::uint64_t> shift_digit_keys(std::vector<InputEvent>& events);

}  // namespace dz
