// The status line as the status bar shows it: a message stays for 6 seconds after it was set
// on the monotonic clock (also when its stamp lies in the future), then disappears without
// waiting for input. The setters are AppState::set_status and AppState::set_status_text.
//
// Main thread only.
#pragma once

namespace dz {

struct AppState;

inline constexpr double kStatusShownSeconds = 6.0;

// Whether the status message is shown at monotonic time `now`.
bool status_visible(const AppState& app, double now);
// While the message is shown: the seconds until the frame that must hide it (at most 1, so a
// repaint within a second lets it disappear on time). Nothing once it is hidden or empty.
double status_repaint_within(const AppState& app, double now);

}  // namespace dz
