// The marker and region editor's model: the values a frame works out from the document (the
// tempo and time signature the item would have without its own change, the next tempo
// change), the form the window edits, and the live effect of a change, with its one undo step
// per opening, the ramp that may move the next tempo marker onto whole bars, and the playhead
// that keeps its beat.
//
// The window (src/ui/dialogs/marker_editor.cpp) rebuilds the form from the document every
// frame, lets the user change it and calls apply_marker_edit; tests drive the same calls.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/dispatch_dialog.h"
#include "tempo/tempo_map.h"

namespace dz {

struct AppState;

// Worked out for item `index` (inside the marker list); MarkerDefaults is in
// app/dispatch_dialog.h.
MarkerDefaults marker_defaults(const AppState& app, std::uint64_t index);
// The same for the editor's item, kept in the dialog while the document, the base tempo and
// beats per bar stay as they were.
const MarkerDefaults& editor_defaults(const AppState& app, PendingDialog::EditMarker& dialog);

// One frame of the editor's form.
struct MarkerForm {
    Marker copy;                 // what will be written over the item
    float tempo_value = 120.0f;  // the BPM row: the item's tempo, else the default tempo
    std::uint32_t beats_value = 4;  // the time-signature row: the item's, else the default
    // Set by the window when the user changed the BPM row, its Clear button or the ramp
    // (tempo) or the time-signature row (meter) this frame. The rules that derive the copy's
    // tempo and time signature from the rows run only then, so merely opening the editor
    // never rewrites an item.
    bool tempo_touched = false;
    bool meter_touched = false;
};
MarkerForm marker_form(const Marker& found, const MarkerDefaults& defaults);

// A ramp needs a next tempo at least 0.0001 BPM away from this one.
bool ramp_allowed(float tempo, std::optional<float> next_tempo);
// "Ramp tempo (accel)", "Ramp tempo (rit)" or "Ramp tempo".
std::string_view ramp_label(float tempo, std::optional<float> next_tempo);

// The rows' rules after a change: a ramp that is not allowed is switched off; the copy has a
// tempo exactly when the row differs from the default tempo (or either is NaN) or the ramp is
// on; it has a time signature exactly when the row differs from the default. Point markers
// only: a region's editor has no such rows.
void settle_marker_form(MarkerForm& form, const MarkerDefaults& defaults);

// Writes the copy over item `index` when it differs from `found` (the item as this frame found
// it). The first change of an opening records "Edit marker" (large-sample rule applies);
// every change empties the redo history. Switching a ramp on moves the next tempo marker so
// the ramp spans whole bars when it fits; a change of the ramp keeps the playhead on its beat.
// Not refused while recording. Returns whether anything was written.
bool apply_marker_edit(AppState& app, PendingDialog::EditMarker& dialog, const Marker& found, Marker copy);

// Where switching the ramp on at `index` would move the next tempo marker, and whether it may:
// the ramp of linear tempo over whole bars between the two tempos.
struct RampMove {
    std::uint64_t next_index = 0;
    std::uint64_t old_pos = 0;
    std::uint64_t new_pos = 0;
    bool allowed = false;
};
std::optional<RampMove> ramp_move(const AppState& app, std::uint64_t index, const Marker& copy);

}  // namespace dz
