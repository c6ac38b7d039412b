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
// A "now" request is stamped with the moment it was made, so the loop sees it as due at once
// and the next frame answers it; a frame that starts clears every request made before it.
//
// Done: earliest-deadline merging, thread-safe requests that never wait on a lock, one wake
// per sleep, a minimum frame interval so that continuous frames without vertical sync do not
// spin, and the loop's decision as one pure function (`next_frame`).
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
    void request_poll_after(double seconds) override;

    // Main thread, as a frame starts: clears the requests that fell due at `now` (this frame
    // answers them) and returns the earliest of them; a request for a later time stays.
    std::optional<double> take_due(double now);
    // Main thread: the earliest requested time without clearing it.
    std::optional<double> peek_due() const;
    // Main thread: when the frame's poll is due, if a look was asked for; `take_poll` clears it
    // (a frame clears it too: each frame asks again for what it still needs).
    std::optional<double> peek_poll() const;
    void take_poll() { poll_due_ = std::nullopt; }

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
    // When the earliest "now" request still unanswered was made; kNone when there is none.
    std::atomic<std::int64_t> now_requested_ns_{kNone};
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> wake_sent_{false};
    std::atomic<bool> detached_{false};
    std::optional<double> poll_due_;  // main thread only
};

// What the shell's loop does next, decided from the moment and what is pending.
struct FrameSchedule {
    double now = 0;                     // monotonic seconds
    std::optional<double> due;          // the earliest repaint request, if any
    bool events_pending = false;        // input gathered but not yet handed to a frame
    double last_frame_start = -1e9;     // when the last frame began
    double min_frame_interval = 1.0 / 120.0;
};
struct NextFrame {
    // Draw a frame now; otherwise sleep in the event wait for `wait` seconds (absent: until
    // input arrives). A sleep ends early when input or a wake event comes in.
    bool draw = false;
    std::optional<double> wait;
};
NextFrame next_frame(const FrameSchedule& schedule);

// How close frames may follow each other for the window to stay within a share of one core.
// A frame that moves everything in a large window (recording, whose view rescales or slides
// each frame) costs tens of milliseconds of processor time under a software renderer, several
// times a refresh; at the display's pace the window would then take two or three cores from
// the recording it shows. The shell notes each frame's processor time (every thread of the
// process: a software renderer draws on threads of its own), and frames then come no closer
// than the recent cost over the share. A renderer with a graphics card, or a window where
// little moves, stays at the display's pace.
class FramePace {
public:
    static constexpr double kCoreShare = 0.8;

    // One frame's processor time, in seconds.
    void note(double cpu_seconds);
    // The shortest time between two frames: the display's `refresh_interval`, or longer while
    // recent frames cost more than the share of it.
    double interval(double refresh_interval) const;

private:
    double cost_ = 0.0;  // recent frames' processor time, averaged
};


}  // namespace dz
