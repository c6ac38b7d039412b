#include "platform/repaint_schedule.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace dz {

ShellRepaint::ShellRepaint(std::function<double()> now, std::function<void()> wake)
    : now_(std::move(now)), wake_(std::move(wake)) {}

void ShellRepaint::request_repaint() {
    // Kept apart from the delayed requests, so that answering it never drops one of them.
    if (now_requested_.exchange(true, std::memory_order_acq_rel)) return;
    wake_if_sleeping();
}

void ShellRepaint::request_repaint_after(double seconds) {
    if (!(seconds > 0)) seconds = 0;            // NaN and negative delays mean now
    seconds = std::min(seconds, 86400.0 * 365);  // far enough to mean "later", finite
    request_at(now_() + seconds);
}

void ShellRepaint::request_at(double due) {
    const auto due_ns = static_cast<std::int64_t>(std::llround(due * 1e9));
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
    if (now_requested_.exchange(false, std::memory_order_acq_rel)) answered = now;
    const auto now_ns = static_cast<std::int64_t>(std::llround(now * 1e9));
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
    if (now_requested_.load(std::memory_order_acquire)) return now_();
    const std::int64_t due_ns = due_ns_.load(std::memory_order_acquire);
    if (due_ns == kNone) return std::nullopt;
    return static_cast<double>(due_ns) / 1e9;
}

std::optional<double> wait_before_next_frame(double now, std::optional<double> due, double last_frame_start,
                                             double min_frame_interval) {
    if (!due) return std::nullopt;
    const double earliest = std::max(*due, last_frame_start + min_frame_interval);
    return std::max(earliest - now, 0.0);
}

}  // namespace dz
