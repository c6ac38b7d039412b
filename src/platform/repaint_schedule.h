// When the window shell draws its next frame.
//
// The shell sleeps in the event wait until input arrives or a repaint falls due. A repaint is
// asked for through ShellRepaint (the Repaint seam) from any thread: "now" (continuous frames
// while sound or recording runs) or "after a delay" (the 33 ms and 50 ms paces of the frame's
// repaint policy, worker threads' results). A request made off the main thread wakes the
// event wait through the `wake` function the shell gives (it pushes an SDL user event).
//
// A request for "now" is kept apart from the delayed ones and never replaces them. Of the
// delayed requests one deadline is kept, the earliest: a frame that still needs a later one
// asks again (the frame's repaint policy does so every frame).
//
// Done: earliest-deadline merging, thread-safe requests that never wait on a lock, one wake
// per sleep, a minimum frame interval so that continuous frames without vertical sync do not
// spin.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/repaint.h"

namespace dz {

class ShellRepaint : public Repaint {
public:
    // `now` gives monotonic seconds; `wake` interrupts the shell's event wait (any thread).
    ShellRepaint(std::function<double()> now, std::function<void()> wake);

    void request_repaint() override;
    void request_repaint_after(double seconds) override;

    // Main thread, as a frame starts: clears the requests that fell due at `now` (this frame
    // answers them) and returns the earliest of them; a request for a later time stays.
    std::optional<double> take_due(double now);
    // Main thread: the earliest requested time without clearing it.
    std::optional<double> peek_due() const;

    // The shell calls these around its event wait, so that only a request made while it
    // sleeps costs a wake event.
    void set_sleeping(bool sleeping) { sleeping_.store(sleeping, std::memory_order_release); }
    // The wake event was taken out of the queue: the next request may send another.
    void wake_received() { wake_sent_.store(false, std::memory_order_release); }
    // After shutdown, requests are still accepted (threads may outlive the window) but never
    // wake anything.
    void detach() { detached_.store(true, std::memory_order_release); }

private:
    void request_at(double due);
    void wake_if_sleeping();

    std::function<double()> now_;
    std::function<void()> wake_;
    // Earliest due time in nanoseconds of the `now` clock; kNone when nothing is due.
    static constexpr std::int64_t kNone = INT64_MAX;
    std::atomic<std::int64_t> due_ns_{kNone};
    std::atomic<bool> now_requested_{false};
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> wake_sent_{false};
    std::atomic<bool> detached_{false};
};

// How long the event wait may last before the next frame: 0 to draw at once, none to wait
// for input. `due` is the earliest repaint request, `last_frame_start` when the last frame
// began; frames are never closer together than `min_frame_interval`.
std::optional<double> wait_before_next_frame(double now, std::optional<double> due, double last_frame_start,
                                             double min_frame_interval);

}  // namespace dz
