#include <gtest/gtest.h>

#include "app/frame_phases.h"
#include "app/recording.h"
#include "recording_test_util.h"

namespace dz {
namespace {

// The frame's phases 5 and 6 (recorded input, punch-in supervision) drive a punch-in through
// its phases with the hand-driven clock. The clock starts
// at an awkward value on purpose: time-outs must hold at their exact boundaries in whole
// nanoseconds, not by the rounding of a difference of two large doubles.
class RecordSupervisionTest : public RecorderTest {
protected:
    void SetUp() override {
        script_device(44100);
        set_doc(make_doc(2, 441000, 44100));  // 10 s
        original = app.doc;
        app.preroll_unit = TimeUnit::Seconds;
        app.preroll_value = 1.0;
        fakes.clock.monotonic = 123456.789;
    }
    void at(double seconds_after) { fakes.clock.monotonic = base + seconds_after; }
    void start() {
        start_punch_in(app);
        ASSERT_TRUE(punch_running(app));
        base = fakes.clock.monotonic;
    }
    void output_heard(double wall) {
        app.engine.shared->out_start_wall = wall;
        app.engine.shared->generation.fetch_add(1);
    }
    // Phases 5 and 6 of one frame.
    void frame() {
        phase_recorded_input(app);
        phase_punch(app);
    }
    DocPtr original;
    double base = 0.0;
};

TEST_F(RecordSupervisionTest, NoInputForMoreThanThreeSecondsGivesUp) {
    app.selection = Selection{44100, 88200};
    start();
    at(3.0);
    frame();
    EXPECT_TRUE(punch_running(app)) << "exactly 3 s is not more than 3 s";
    at(3.000000001);
    frame();
    EXPECT_FALSE(punch_running(app));
    EXPECT_EQ(app.status.text, "Punch in could not start: no audio is arriving from the input");
    EXPECT_EQ(app.doc, original);
}

TEST_F(RecordSupervisionTest, FirstInputStartsPlaybackAndUnheardPlaybackGivesUp) {
    app.selection = Selection{44100, 88200};
    start();
    at(1.0);
    pump_level(441, 0.0f);  // silence is input all the same
    frame();
    EXPECT_TRUE(app.engine.shared->playing.load());
    ASSERT_EQ(app.punch_mode, PunchPhase::Punching);
    base = fakes.clock.monotonic;
    EXPECT_EQ(app.punch_written_to, app.punch_start);  // before it is heard, position 0
    at(3.0);
    frame();
    EXPECT_TRUE(punch_running(app));
    at(3.000000001);
    frame();
    EXPECT_FALSE(punch_running(app));
    EXPECT_EQ(app.status.text, "Punch in could not start playback");
    EXPECT_EQ(app.doc->channels, original->channels);
}

TEST_F(RecordSupervisionTest, TheTailLastsAtMostSixTenthsOfASecond) {
    app.postroll_same = false;
    app.postroll_unit = TimeUnit::Beats;
    app.postroll_value = 0.0;
    app.selection = Selection{44100, 88200};
    start();
    pump_level(4410, 0.25f);
    frame();
    output_heard(1000.0);
    for (int i = 0; i < 10; ++i) {
        pump_level(4410, 0.25f);
        frame();
    }
    app.engine.shared->playing = false;  // playback ended
    frame();
    ASSERT_EQ(app.punch_mode, PunchPhase::Tail);
    base = fakes.clock.monotonic;
    at(0.6);
    frame();
    EXPECT_TRUE(punch_running(app)) << "exactly 0.6 s is not more than 0.6 s";
    at(0.600000001);
    frame();
    EXPECT_FALSE(punch_running(app));
    EXPECT_EQ(app.status.text, "Punched in 0.10 s (undo with Ctrl+Z)");
}

TEST_F(RecordSupervisionTest, DrainsARunningRecordingEveryFrame) {
    start_recording(app);
    ASSERT_TRUE(app.recording);
    pump_level(441, 0.5f);
    frame();
    EXPECT_GE(app.doc->length(), 441u);
    stop_recording(app);
    frame();  // nothing running: nothing happens
    EXPECT_FALSE(app.recording);
}

}  // namespace
}  // namespace dz
