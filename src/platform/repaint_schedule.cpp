#include "platform/repaint_schedule.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dz {

ShellRepaint::ShellRepaint(std::function<double()> now, std::function<void()> wake)
    : now_(std::move(now)), wake_(std::move(wake)) {}

namespace {

std::int64_t to_ns(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

}  // namespace

void ShellRepaint::request_repaint() {
    // Kept apart from the delayed requests, so that answering it never drops one of them. The
    // request carries the moment it was made: it is due from then on, so a loop that compares
    // it with a time read earlier still sees it as due.
    const std::int64_t at = to_ns(now_());
    std::int64_t current = now_requested_ns_.load(std::memory_order_acquire);
    if (current != kNone) return;  // one is pending already; the next frame answers both
    if (!now_requested_ns_.compare_exchange_strong(current, at, std::memory_order_acq_rel)) return;
    wake_if_sleeping();
}

void ShellRepaint::request_repaint_after(double seconds) {
    if (!(seconds > 0)) seconds = 0;            // NaN and negative delays mean now
    seconds = std::min(seconds, 86400.0 * 365);  // far enough to mean "later", finite
    request_at(now_() + seconds);
}

void ShellRepaint::request_poll_after(double seconds) {
    // Only the main thread asks for looks, and it is awake when it does: no wake needed.
    if (!(seconds > 0)) seconds = 0;
    seconds = std::min(seconds, 86400.0 * 365);
    const double due = now_() + seconds;
    poll_due_ = poll_due_ ? std::min(*poll_due_, due) : due;
}

std::optional<double> ShellRepaint::peek_poll() const { return poll_due_; }

void ShellRepaint::request_at(double due) {
    const std::int64_t due_ns = to_ns(due);
    std::int64_t current = due_ns_.load(std::memory_order_acquire);
    bool earlier = false;
    while (due_ns < current) {
        if (due_ns_.compare_exchange_weak(current, due_ns, std::memory_order_acq_rel)) {
            earlier = true;
            break;
        }
    }
    if (earlier) wake_if_sleeping();
}

void ShellRepaint::wake_if_sleeping() {
    if (detached_.load(std::memory_order_acquire)) return;
    // Only a sleeping shell needs waking, and one wake event per sleep is enough: an awake
    // shell reads the due time before it sleeps again.
    if (sleeping_.load(std::memory_order_acquire) && !wake_sent_.exchange(true, std::memory_order_acq_rel))
        wake_();
}

std::optional<double> ShellRepaint::take_due(double now) {
    std::optional<double> answered;
    poll_due_ = std::nullopt;  // the frame looks at everything anyway
    const std::int64_t now_ns = to_ns(now);
    // A "now" request is answered by this frame, whenever it was made: the frame draws the
    // state as it is at its start.
    if (const std::int64_t asked = now_requested_ns_.exchange(kNone, std::memory_order_acq_rel); asked != kNone)
        answered = static_cast<double>(std::min(asked, now_ns)) / 1e9;
    std::int64_t due_ns = due_ns_.load(std::memory_order_acquire);
    while (due_ns <= now_ns) {
        // A request for an earlier time may slip in meanwhile: the exchange then retries.
        if (due_ns_.compare_exchange_weak(due_ns, kNone, std::memory_order_acq_rel)) {
            const double due = static_cast<double>(due_ns) / 1e9;
            answered = answered ? std::min(*answered, due) : due;
            break;
        }
    }
    return answered;
}

std::optional<double> ShellRepaint::peek_due() const {
    const std::int64_t due_ns =
        std::min(now_requested_ns_.load(std::memory_order_acquire), due_ns_.load(std::memory_order_acquire));
    if (due_ns == kNone) return std::nullopt;
    return static_cast<double>(due_ns) / 1e9;
}

NextFrame next_frame(const FrameSchedule& s) {
    // The earliest moment a frame is wanted: at once for pending input, else the due request.
    std::optional<double> wanted;
    if (s.events_pending) wanted = s.now;
    if (s.due) wanted = wanted ? std::min(*wanted, *s.due) : *s.due;
    if (!wanted) return NextFrame{false, std::nullopt};  // idle: sleep until input
    // Never closer than the minimum interval to the last frame (no spinning without vsync).
    const double at = std::max(*wanted, s.last_frame_start + s.min_frame_interval);
    if (!(at > s.now)) return NextFrame{true, std::nullopt};
    return NextFrame{false, at - s.now};
}

void FramePace::note(double cpu_seconds) {
    if (!(cpu_seconds >= 0.0) || !std::isfinite(cpu_seconds)) return;
    // Averaged over a few frames, so one expensive frame (a resize, a dialog opening) barely
    // holds back the next ones, while a steady cost sets the pace within a few frames.
    constexpr double kWeight = 0.25;
    cost_ += kWeight * (cpu_seconds - cost_);
}

double FramePace::interval(double refresh_interval) const {
    return std::max(refresh_interval, cost_ / kCoreShare);
}

}  // namespace dz
