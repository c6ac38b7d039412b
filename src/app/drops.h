// Files dropped on the window: the per-frame update's drop phase.
//
// Without Alt or Shift every dropped path is opened as Load would open it (sample, sidecar or
// project). With Alt or Shift held, a dropped audio file is spliced into the current sample
// instead — Shift appends it at the end, Alt alone overwrites from the selection start (else
// the playhead) — converted to the sample's rate, with a point marker named after the file and
// one undo step "Drop sample" per file. On an empty sample a modified drop opens the file like
// a plain one.
//
// Caller: the per-frame update, after the keys and before the layout; not in the mini window
// (the drop is ignored there). Main thread only; files are read inside the call.
#pragma once
#include <string>
#include <vector>

#include "app/frame_input.h"

namespace dz {

struct AppState;

// Handles `input.dropped_files` with the modifiers held now (`input.modifiers`).
void handle_dropped_files(AppState& app, const FrameInput& input);

// Splices the audio file at `path` into the current sample (the Alt / Shift drop of one file).
// `append`: at the end; else overwriting from the selection start or the playhead. Refused
// with "Stop recording first" while input is captured or a punch-in runs; a file that cannot
// be read opens the message card with the reader's text.
void drop_into_sample(AppState& app, const std::string& path, bool append);

}  // namespace dz
