// The house-keeping phases of the per-frame update, one function each, so tests can drive a
// phase on its own. `update_frame` (app/frame_update.h) runs them in order.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/action.h"
#include "app/frame_input.h"

namespace dz {

struct AppState;

// The frame's time-outs use elapsed_more_than (app/recording.h): whole nanoseconds of the
// monotonic clock, a clock that ran backwards counting as no time passed.

// Phase 1: a save asked for on closing has finished: close the window.
void phase_quit_request(AppState& app);
// Phase 3: the window's position, and the first-frame move of a window placed beside another
// one that would run past its monitor.
void phase_window_position(AppState& app, const WindowInfo& window);
// Phase 4: loads every path the system handed over, in order.
void phase_open_files(AppState& app);
// Phase 5: shared markers and recorded input.
void phase_recorded_input(AppState& app);
// Phase 6: punch-in supervision.
void phase_punch(AppState& app);
// Phase 7: the engine polled (removed devices, failed output, retired documents), then the
// device label "{host}|{input}|{output}|{buffer}" and its remembered line-up delay.
std::string device_label(const AppState& app);
void phase_device_label(AppState& app);
// Phase 10: run flags, tempo map, play-along takes and play range to the audio side.
void phase_audio_side(AppState& app);
// Phase 11: monitoring, input gain and input reopening (retried at most every 3 s).
void phase_monitoring(AppState& app);
// The level a meter must pass to show anything, and to keep frames coming while it falls; a
// meter at or below it is drawn empty.
inline constexpr float kMeterShown = 0.002f;
// Phase 12: meters (peaks taken, falling by 0.92 per frame, empty once at or below
// kMeterShown) and the view following the playhead.
void phase_meters(AppState& app);
// Phase 14: preferences saved when their text changed; the regions switch.
void phase_preferences(AppState& app);
// Phase 15: Ctrl+W and the window's own close request.
void phase_close_request(AppState& app, FrameInput& input);
// Phase 17: files dropped on the window.
void phase_dropped_files(AppState& app, FrameInput& input);
// Phase 18: "Dezoruv – {title}" ("Untitled" for an empty title, a long one cut as the window
// cuts it, base/window_port.h), sent when it changed.
std::string window_title(const AppState& app);
void phase_title(AppState& app);
// Part of phase 19: the minimum window size the bars need (never below 1167 × 345).
void phase_min_size(AppState& app);
// Phase 21: continuous frames while sound, recording or monitoring runs or a meter falls
// (every 50 ms in the mini window); every 33 ms while an input stream is open; else none.
// The 33 ms pace only watches the input: it is asked as a look (Repaint::request_poll_after),
// and `paced_look_wants_frame` decides between those frames whether one is needed. A frame
// that ran actions (`acted`) also asks for the next frame at once, which shows what they did.
enum class RepaintChoice : std::uint8_t { None, Now, After50ms, After33ms };
inline constexpr double kInputLookSeconds = 0.033;
RepaintChoice repaint_choice(const AppState& app);
void phase_repaint(AppState& app, bool acted = false);
// Between frames, at a look the 33 ms pace asked for: whether a frame would show something
// new — input loud enough for the meters, or a stream the engine found failed or gone (the
// engine is polled here, as phase 7 would). Otherwise the window keeps sleeping and, while
// the input stream stays open, the next look is asked 33 ms on.
bool paced_look_wants_frame(AppState& app);

}  // namespace dz
