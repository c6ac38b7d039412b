// What the dialogs do to the sample: the effects of Sample properties, Amp, Insert silence,
// the batch rename and the trigger-note stepper, and the small rules their controls follow
// (Round, Limit, Set tempo, unit lengths). The drawing layer (src/ui/dialogs) calls these
// after a dialog's window was drawn in a frame in which the user asked for the effect; tests
// call them directly.
//
// The effects that change the document run through the edit frame (AppState::run_edit):
// refused silently while input is captured or a punch-in runs, the undo step or the
// large-sample rule, redo emptied, copy-on-write, unsaved, selection and view clamped, the
// document handed to the engine.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/dispatch_dialog.h"

namespace dz {

struct AppState;

// --- Sample properties ---------------------------------------------------------------------
// A whole number, halves away from zero (non-finite values pass unchanged).
float round_half_away(float value);
// Limit: doubles a positive tempo while it is below 80, then halves it while above 160. An
// infinite or NaN tempo is left as it is.
float limit_tempo(float tempo);
// Whether the properties show a selection: one with its start before its end.
bool properties_selection_mode(const AppState& app);
// Set tempo: beats × 60 / seconds of the selection (in selection mode) or of the whole sample,
// clamped to 20..999.999; nothing for beats ≤ 0 or no seconds.
std::optional<float> tempo_from_beats(const AppState& app, float beats, bool selection_mode);
// OK: the base tempo takes the rounded, clamped tempo (also while recording); the document
// takes the fields under the undo label "Properties". Resampling scales the selection with the
// markers, so it stays on the same audio.
void apply_sample_properties(AppState& app, const PendingDialog::SampleProperties& fields);

// --- Amp -----------------------------------------------------------------------------------
// Channel 0 times left × both, the others times right × both, over the selection or the whole
// sample; undo label "Amp".
void apply_amp(AppState& app, float left, float both, float right);

// --- Insert silence ------------------------------------------------------------------------
// Where and how: the position (selection start, else the playhead), the rate and channel count
// (the document's, or for an empty sample the input's), the tempo at the position and the
// sample count the length gives there.
struct SilencePlan {
    std::uint64_t position = 0;
    std::uint32_t rate = 44100;
    std::uint32_t channels = 2;
    bool empty = false;
    double bpm = 120.0;
    double samples = 0.0;  // rounded half away from zero
};
SilencePlan plan_insert_silence(const AppState& app, double length, std::uint8_t unit);
// Insert: reports a zero length ("Nothing to insert: the length is zero"), more than an hour
// and a failed allocation in the status line; otherwise inserts under "Insert silence" and
// selects what was inserted.
void apply_insert_silence(AppState& app, double length, std::uint8_t unit);

// --- Items of the batch rename and the trigger-note stepper --------------------------------
// Fills missing keys from the document (a dialog opened without them) and checks the current
// item: false when current or its index is out of its list or the item there is no longer the
// one the dialog opened on. Selects the item's span (and scrolls to it) when it differs from
// the selection; with `select_marker`, the item also becomes the selected marker.
bool follow_current_item(AppState& app, const std::vector<std::uint64_t>& items,
                         std::vector<MarkerKey>& keys, std::uint64_t current, bool select_marker);
// The span of marker `index` as Doc::spans gives it, without sorting the list.
std::optional<MarkerSpan> marker_span(const Doc& doc, std::uint64_t index);

// Rename (modes Replace Text and Add text): every item's name by join_label_parts under one
// undo step "Rename all"; items no longer at their index are passed over.
void apply_rename_all(AppState& app, const PendingDialog::RenameAll& dialog);
// One step of mode Rename with the name taken: a non-empty name renames the current item
// ("Rename"), then the window moves on (its name into the name field) or, after the last item,
// closes. Returns whether the window stays open.
bool rename_step(AppState& app, PendingDialog::RenameAll& dialog, const std::string& name);

// The note the stepper shows: a note dragged for this item, else the item's trigger note,
// else min(current + 60, 127).
std::uint8_t trigger_note_shown(const AppState& app, const PendingDialog::TriggerNotes& dialog);
// Next or Enter: stores the shown note ("Trigger note") and steps on. Returns whether the
// window stays open.
bool trigger_next(AppState& app, PendingDialog::TriggerNotes& dialog);

}  // namespace dz
