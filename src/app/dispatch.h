// The command dispatcher: runs one queued Action against the window's state.
//
// The per-frame update collects the frame's actions while it draws and, after all drawing,
// calls `dispatch` once per action in the order they were appended; an action sees the effects
// of the actions before it. Every index an action carries (take, marker, loop position) is
// checked against the current lists first: an index may have gone stale between queueing and
// running, and a stale one does nothing. Refusals are one sentence in the status line; file
// and export failures open a message dialog.
//
// Main thread only.
#pragma once
#include "app/action.h"
#include "app/memory_guard.h"

namespace dz {

struct AppState;
struct FileCommandOutcome;

// Runs one action, then asks for a repaint (whatever the arm did or refused). Running out of
// memory never ends the program: the command's own message says so, or else the frame's guard
// ends what records and says so (app/memory_guard.h, kNotEnoughMemoryForCommand).
void dispatch(AppState& app, const Action& action);

// Puts what a file command returned into the pending dialog: a message card (its text in the
// status line when memory cannot hold the card) or a confirmation with its follow-up action.
// Nothing for a quiet outcome.
void show_file_outcome(AppState& app, const FileCommandOutcome& outcome);

// Declick of every marker span (actions 51 to 53), one undo step "Declick regions". Spans that
// start at or past the end of the sample are skipped.
void declick_regions(AppState& app, bool at_start, bool at_end);

}  // namespace dz
