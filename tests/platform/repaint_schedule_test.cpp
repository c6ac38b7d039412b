// Repaint requests from any thread, and when the shell draws its next frame.
#include "platform/repaint_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace dz {
namespace {

struct Harness {
    std::atomic<double> now{100.0};
    std::atomic<int> wakes{0};
    ShellRepaint repaint{[this] { return now.load(); }, [this] { ++wakes; }};
};

TEST(ShellRepaintTest, KeepsTheEarliestRequestUntilAFrameAnswersIt) {
    Harness h;
    EXPECT_FALSE(h.repaint.take_due(100.0));
    h.repaint.request_repaint_after(0.050);
    h.repaint.request_repaint_after(0.033);
    h.repaint.request_repaint_after(1.0);
    ASSERT_TRUE(h.repaint.peek_due());
    EXPECT_NEAR(*h.repaint.peek_due(), 100.033, 1e-9);
    // A frame that input brought earlier does not answer a request for later.
    EXPECT_FALSE(h.repaint.take_due(100.010));
    EXPECT_NEAR(*h.repaint.peek_due(), 100.033, 1e-9);
    EXPECT_NEAR(*h.repaint.take_due(100.040), 100.033, 1e-9);
    EXPECT_FALSE(h.repaint.peek_due());

    // "Now" never drops a delayed request: a worker's result does not cancel the 50 ms pace.
    h.repaint.request_repaint_after(0.050);
    h.repaint.request_repaint();
    EXPECT_NEAR(*h.repaint.peek_due(), 100.0, 1e-9);
    EXPECT_NEAR(*h.repaint.take_due(100.0), 100.0, 1e-9);
    EXPECT_NEAR(*h.repaint.peek_due(), 100.050, 1e-9);
    EXPECT_NEAR(*h.repaint.take_due(100.050), 100.050, 1e-9);
    EXPECT_FALSE(h.repaint.take_due(100.0));

    // Nonsense delays mean "now" or "much later", never an undefined time.
    h.repaint.request_repaint_after(std::nan(""));
    EXPECT_NEAR(*h.repaint.take_due(100.0), 100.0, 1e-9);
    h.repaint.request_repaint_after(-3);
    EXPECT_NEAR(*h.repaint.take_due(100.0), 100.0, 1e-9);
    h.repaint.request_repaint_after(INFINITY);
    ASSERT_TRUE(h.repaint.peek_due());
    EXPECT_GT(*h.repaint.peek_due(), 100.0 + 86400);
}

TEST(ShellRepaintTest, WakesASleepingShellOncePerSleep) {
    Harness h;
    h.repaint.request_repaint();  // awake: the shell reads the due time itself
    EXPECT_EQ(h.wakes, 0);
    h.repaint.take_due(100.0);

    h.repaint.set_sleeping(true);
    h.repaint.request_repaint_after(0.5);
    h.repaint.request_repaint();  // earlier, but a wake event is already queued
    EXPECT_EQ(h.wakes, 1);
    h.repaint.wake_received();
    h.repaint.request_repaint_after(2.0);  // later than what is due: nothing to wake for
    EXPECT_EQ(h.wakes, 1);
    h.repaint.take_due(100.0);
    h.repaint.request_repaint_after(0.1);
    EXPECT_EQ(h.wakes, 2);

    h.repaint.wake_received();
    h.repaint.take_due(101.0);
    h.repaint.detach();  // after the window closed
    h.repaint.request_repaint();
    EXPECT_EQ(h.wakes, 2);
}

TEST(ShellRepaintTest, RequestsFromManyThreadsKeepTheEarliest) {
    Harness h;
    h.repaint.set_sleeping(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&h, t] {
            for (int i = 0; i < 2000; ++i) h.repaint.request_repaint_after(0.001 * ((i * 7 + t) % 1000 + 1));
        });
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(h.repaint.peek_due());
    EXPECT_NEAR(*h.repaint.take_due(101.0), 100.001, 1e-9);
    EXPECT_EQ(h.wakes, 1);
}

TEST(ShellRepaintTest, ARequestForNowIsDueForALoopThatReadItsClockBefore) {
    // The loop reads the clock, then the due time: a request made before that read must count
    // as due, or the loop never draws and never sleeps.
    Harness h;
    h.repaint.request_repaint();
    h.now = 100.2;
    const double loop_now = h.now;
    h.now = 100.3;  // time passes between the loop's two reads
    ASSERT_TRUE(h.repaint.peek_due());
    EXPECT_LE(*h.repaint.peek_due(), loop_now);
    // A frame answers it, and nothing is left to keep the loop awake.
    EXPECT_TRUE(h.repaint.take_due(loop_now));
    EXPECT_FALSE(h.repaint.peek_due());
    EXPECT_FALSE(next_frame(FrameSchedule{h.now, h.repaint.peek_due(), false, loop_now, 0.01}).draw);
    EXPECT_FALSE(next_frame(FrameSchedule{h.now, h.repaint.peek_due(), false, loop_now, 0.01}).wait);

    // A request made during a frame (the frame's own "keep drawing") stays for the next one.
    h.repaint.request_repaint();
    EXPECT_TRUE(h.repaint.peek_due());
}

TEST(RepaintScheduleTest, NextFrameTable) {
    struct Case {
        const char* what;
        double now;
        std::optional<double> due;
        bool events;
        double last_frame;
        bool draw;
        std::optional<double> wait;
    };
    const double min = 0.01;
    const Case cases[] = {
        {"nothing due: sleep until input", 10.0, std::nullopt, false, 9.0, false, std::nullopt},
        {"due now", 10.0, 10.0, false, 9.0, true, std::nullopt},
        {"overdue", 10.0, 9.5, false, 9.0, true, std::nullopt},
        {"due later: the 33 ms pace", 10.0, 10.033, false, 9.99, false, 0.033},
        {"events pending", 10.0, std::nullopt, true, 9.0, true, std::nullopt},
        {"events pending, a later repaint too", 10.0, 11.0, true, 9.0, true, std::nullopt},
        {"due now, but the last frame was just now", 10.0, 10.0, false, 9.995, false, 0.005},
        {"events pending within the minimum interval", 10.0, std::nullopt, true, 9.998, false, 0.008},
        {"the minimum interval has passed", 10.0, 10.0, false, 9.98, true, std::nullopt},
        {"due before the minimum interval ends", 10.0, 10.002, false, 9.995, false, 0.005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NextFrame next = next_frame(FrameSchedule{c.now, c.due, c.events, c.last_frame, min});
        EXPECT_EQ(next.draw, c.draw);
        ASSERT_EQ(next.wait.has_value(), c.wait.has_value());
        if (next.wait) {
            EXPECT_NEAR(*next.wait, *c.wait, 1e-9);
        }
    }
}

}  // namespace
}  // namespace dz

#include <SDL.h>

#include "platform/sdl_input.h"

namespace dz {
namespace {

TEST(ShellRepaintTest, ARequestFromAnotherThreadEndsTheEventWait) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    const Uint32 wake_type = SDL_RegisterEvents(1);
    ASSERT_NE(wake_type, static_cast<Uint32>(-1));
    ShellRepaint repaint([] { return 0.0; }, sdl_wake_function(wake_type));

    repaint.set_sleeping(true);
    std::thread worker([&repaint] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        repaint.request_repaint();
    });
    SDL_Event event{};
    const Uint32 started = SDL_GetTicks();
    const int got = SDL_WaitEventTimeout(&event, 10000);
    const Uint32 waited = SDL_GetTicks() - started;
    worker.join();
    repaint.set_sleeping(false);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(event.type, wake_type);
    EXPECT_LT(waited, 5000u);  // woken, not timed out
    EXPECT_TRUE(repaint.take_due(0.0));
    SDL_Quit();
}

// Frames that cost more than the share of a core come further apart, so that the window's
// processor time over a second stays within the share; cheap frames keep the display's pace,
// and one expensive frame among cheap ones (a resize) does not hold back the next.
TEST(FramePaceTest, KeepsExpensiveFramesWithinTheShareOfACore) {
    const double refresh = 1.0 / 60.0;
    FramePace pace;
    EXPECT_DOUBLE_EQ(pace.interval(refresh), refresh);
    for (int i = 0; i < 60; ++i) pace.note(0.004);  // playing: a moving playhead
    EXPECT_DOUBLE_EQ(pace.interval(refresh), refresh);

    pace.note(0.040);  // one whole redraw
    EXPECT_DOUBLE_EQ(pace.interval(refresh), refresh);

    for (int i = 0; i < 60; ++i) pace.note(0.040);  // recording in a large window
    EXPECT_NEAR(pace.interval(refresh), 0.040 / FramePace::kCoreShare, 1e-6);
    // Over a second of such frames, the processor time stays within the share.
    EXPECT_LE(0.040 / pace.interval(refresh), FramePace::kCoreShare + 1e-6);

    for (int i = 0; i < 30; ++i) pace.note(0.004);  // back to cheap frames
    EXPECT_DOUBLE_EQ(pace.interval(refresh), refresh);

    // A clock that runs backwards (or anything that is not a time) is not a cost.
    pace.note(-1.0);
    pace.note(std::nan(""));
    EXPECT_DOUBLE_EQ(pace.interval(refresh), refresh);
}

}  // namespace
}  // namespace dz
