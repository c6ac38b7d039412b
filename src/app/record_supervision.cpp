// Recording supervision in the frame. Main thread only.
#include "app/record_supervision.h"

#include <cmath>
#include <cstdint>

#include "app/app_state.h"
#include "app/recording.h"
#include "app/takes_list.h"

namespace dz {

namespace {

// Elapsed monotonic time in whole nanoseconds, rounded to the nearest (the clock's seconds are
// a double, whose last bits are noise at this scale); 0 for a clock that ran backwards.
std::int64_t elapsed_ns(const AppState& app, double then) {
    const double seconds = app.now() - then;
    if (!(seconds > 0.0)) return 0;
    const double ns = std::round(seconds * 1e9);
    return ns >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(ns);
}

}  // namespace

bool more_than_3s_since(const AppState& app, double then) {
    return elapsed_ns(app, then) > 3'000'000'000;
}

bool more_than_600ms_since(const AppState& app, double then) {
    return elapsed_ns(app, then) > 600'000'000;
}

void supervise_recording(AppState& app) {
    sync_shared_markers(app);
    drain_input(app);
    if (punch_running(app)) punch_step(app);
}

}  // namespace dz
