// The status line's time of display. Main thread only.
#include "app/status.h"

#include <algorithm>

#include "app/app_state.h"

namespace dz {

bool status_visible(const AppState& app, double now) {
    if (app.status.text.empty()) return false;
    return now - app.status.set_at < kStatusShownSeconds;
}

double status_repaint_within(const AppState& app, double now) {
    if (!status_visible(app, now)) return 0.0;
    const double left = kStatusShownSeconds - (now - app.status.set_at);
    return std::clamp(left, 0.0, 1.0);
}

}  // namespace dz
