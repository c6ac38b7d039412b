// Transport commands: Play / pause and Stop.
//
// Both steer playback only through the engine's shared record (EngineShared): the output
// callback does the starting, ramping and stopping. Both first finish a running punch-in, and
// Play / pause stops a running recording, so one key always ends what is going on.
//
// Callers: the dispatcher (PlayPause, PlayLooped, PlayHalfSpeed, Stop) and the mini window.
// Main thread only.
#pragma once

namespace dz {

struct AppState;

// Play / pause at a speed factor (1.0 normal, 0.5 half speed, limited to 0.05 .. 4.0).
// Finishes a punch-in or stops a recording instead when one runs. Without an output stream
// (the output failed to open or went away) it refuses with the engine's reason and never
// leaves the engine "playing" with nothing to hear it. On an empty sample it toggles the
// free-running metronome click instead.
void toggle_playback(AppState& app, float speed);

// Stop: ramps playback down and walks the playhead back, first to the selection start, then
// (pressed again) to 0 with the selection and the selected marker cleared. Switches the
// free-running click off when it runs.
void stop_transport(AppState& app);

}  // namespace dz
