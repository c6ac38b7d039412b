// The per-frame update's share of recording: the recorded input is drained into the sample and
// a running punch-in is moved through its phases (Armed, Punching, Tail, AppendPastEnd) with
// their time-outs. The recorder itself (app/recording.h) does the work; this is the one entry
// the frame calls, in its place among the phases (after the files handed over by the system,
// before the device label).
//
// Main thread only; never blocks (the recorded-chunk channel is read without waiting).
#pragma once

namespace dz {

struct AppState;

// Phases 5 and 6 of the frame: shared markers of the takes, then drain_input (every frame,
// recording or not), then, while a punch-in runs, its phase step.
void supervise_recording(AppState& app);

// The frame's time-out tests on the monotonic clock, in whole nanoseconds so that a time-out
// never fires early through rounding: more than 3 s, and more than 0.6 s. A clock that runs
// backwards counts as no time passed.
bool more_than_3s_since(const AppState& app, double then);
bool more_than_600ms_since(const AppState& app, double then);

}  // namespace dz
