// Document-level commands: closing the window with the unsaved-work check, starting over with
// an empty sample, deleting the marker, region or loop the cursor designates, and cutting or
// padding frames at a position (the recorder's line-ups).
//
// Callers: the dispatcher (CloseWindow, NewConfirmed / New, DeleteAtCursor), the per-frame
// update's close phase (close_window's rule for Ctrl+W and the window's close button), the
// recorder (trim_or_pad). Main thread only.
#pragma once
#include <cstdint>

namespace dz {

struct AppState;

// Unsaved audio, as the close check counts it: the current sample is marked unsaved and holds
// audio, or some take is marked unsaved and holds audio. An unsaved but empty sample does not
// count.
bool has_unsaved_audio(const AppState& app);

// Asks with PendingDialog::ConfirmClose (replacing any pending dialog) when there is unsaved
// audio; otherwise sets `closing` and sends the window's close command.
void close_window(AppState& app);

// Starts over: playback stopped at once, takes dropped, no project or sample path, a new empty
// "Recording 01", both histories cleared, no selection, clean, playhead 0, view 0 .. 220500,
// the new document handed to the engine. Refused with "Stop recording first" while input is
// captured or a punch-in runs, so the recorder never writes into a document that is gone.
void new_sample(AppState& app);

// Deletes, in this order of choice: the selected marker or region ("Delete marker"); the loop
// equal to the selection ("Delete loop"); the span equal to the selection ("Delete region");
// else says "Select a marker or region to delete". An undoable edit (refused silently while
// capturing or punching); after the first case no marker is selected either way.
void delete_at_cursor(AppState& app);

// Without an undo step: count > 0 removes the `count` frames from `position` in every channel
// (only frames that exist), count < 0 inserts -count frames of silence at `position`. Marker
// and region starts and region ends at or after `position` move by -count, never below
// `position`; a region that becomes empty is dropped. Loops and the downbeat stay. Takes a new
// revision when the audio changed and sets record_len_seen to the new length.
void trim_or_pad(AppState& app, std::uint64_t position, std::int64_t count);

}  // namespace dz
