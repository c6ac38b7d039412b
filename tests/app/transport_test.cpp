/*
 * Drives play, pause and stop against a fake audio host and reads the results from the atomics the
 * engine shares with its output callback. The transport functions only request a stop by setting
 * flags; the callback finishes it, and since none runs here, the fixture's ramp_ends plays that
 * part. Tests therefore call a transport function, check the requested state, let the ramp end and
 * check where the playhead landed. Later tests cover loop ranges waiting to be taken over, and an
 * output that is disabled, absent or lost during playback.
 */
#include <gtest/gtest.h>

#include "app/frame_phases.h"
#include "app/recording.h"
#include "app/transport.h"
#include "support/test_app.h"

namespace dz {
namespace {

class TransportTest : public TestApp {
protected:
    void SetUp() override {
        // The device has to be scripted before open_output runs, because playback is refused
        // without an open output stream.
        fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Fake Device", 2, 44100));
        fakes.audio_host.default_input = "Fake Device";
        fakes.audio_host.default_output = "Fake Device";
        app.engine.open_output();
        ASSERT_TRUE(app.engine.has_output());
        set_doc(make_doc(2, 44100));
    }
    EngineShared& e() { return *app.engine.shared; }
    // What the output callback does at the end of a stop ramp.
    void ramp_ends() {
        e().playing = false;
        e().stopping = false;
        // The exchange consumes the pending seek, so a jump is applied once and a later ramp
        // without a seek leaves the playhead where it is.
        if (e().seek_pending.exchange(false)) e().play_pos = e().seek_after_stop.load();
    }
};

TEST_F(TransportTest, StopWalksBackToTheSelectionStartThenToZero) {
    app.selection = Selection{1000, 5000};
    app.selected_marker = 0;
    toggle_playback(app, 1.0f);
    EXPECT_TRUE(e().playing.load());
    EXPECT_EQ(e().play_pos.load(), 1000.0);
    EXPECT_EQ(e().play_start.load(), 1000u);
    EXPECT_EQ(e().play_end.load(), 5000u);
    // Moves the playhead off the selection start. If it stood there already, Stop would take its
    // second step and clear the selection.
    e().play_pos = 3000.0;

    stop_transport(app);  // ramps down, playhead to the selection start
    EXPECT_TRUE(e().stopping.load());
    EXPECT_TRUE(e().seek_pending.load());
    // The jump is parked in seek_after_stop so that the audio fades out at its old position first.
    EXPECT_EQ(e().seek_after_stop.load(), 1000.0);
    ramp_ends();
    EXPECT_EQ(e().play_pos.load(), 1000.0);
    EXPECT_TRUE(app.selection.has_value());

    stop_transport(app);  // already there: selection cleared, back to 0
    EXPECT_FALSE(app.selection.has_value());
    EXPECT_FALSE(app.selected_marker.has_value());
    EXPECT_EQ(e().play_pos.load(), 0.0);

    // Stop pressed twice while playing: the second press goes to the very start.
    app.selection = Selection{1000, 5000};
    toggle_playback(app, 1.0f);
    stop_transport(app);
    // The ramp of the first press is still running, so this press replaces the pending target 1000
    // with 0 and drops the selection.
    stop_transport(app);
    EXPECT_EQ(e().seek_after_stop.load(), 0.0);
    EXPECT_FALSE(app.selection.has_value());
    ramp_ends();
    EXPECT_EQ(e().play_pos.load(), 0.0);

    // Stopped elsewhere without a selection: the playhead goes to 0 first.
    e().play_pos = 700.0;
    stop_transport(app);
    EXPECT_EQ(e().play_pos.load(), 0.0);
}

TEST_F(TransportTest, PlayPauseResumeAndStartOverAtTheEnd) {
    // The sample has 44100 frames, so 44099 is the last one. Playing from there would end at once,
    // hence the start over from 0.
    set_playhead(44099.0);  // the last frame
    toggle_playback(app, 1.0f);
    EXPECT_TRUE(e().playing.load());
    EXPECT_EQ(e().play_pos.load(), 0.0);
    EXPECT_EQ(e().play_start.load(), 0u);
    // A start and end of 0 stand for no range, meaning the whole sample plays.
    EXPECT_EQ(e().play_end.load(), 0u);
    EXPECT_EQ(e().speed.load(), 1.0f);

    toggle_playback(app, 1.0f);  // pause: ramp without a jump
    EXPECT_TRUE(e().stopping.load());
    EXPECT_FALSE(e().seek_pending.load());
    toggle_playback(app, 1.0f);  // during the ramp: carry on
    EXPECT_FALSE(e().stopping.load());
    EXPECT_TRUE(e().playing.load());

    toggle_playback(app, 1.0f);
    // The playhead moves on during the pause ramp. Resuming has to use the place where the ramp
    // ended, not the one where pause was pressed.
    e().play_pos = 20000.0;
    ramp_ends();
    toggle_playback(app, 1.0f);  // resumes where it stopped
    EXPECT_EQ(e().play_pos.load(), 20000.0);
}

TEST_F(TransportTest, HalfSpeedAndMonitoringSuspended) {
    app.monitoring = true;
    toggle_playback(app, 0.5f);
    EXPECT_EQ(e().speed.load(), 0.5f);
    EXPECT_EQ(app.status.text, "Playing at half speed");
    // Starting playback switches monitoring off and notes it in monitoring_suspended, which keeps
    // it apart from monitoring that was never on.
    EXPECT_FALSE(app.monitoring);
    EXPECT_TRUE(app.monitoring_suspended);
    ramp_ends();
    toggle_playback(app, 100.0f);  // limited to 4
    EXPECT_EQ(e().speed.load(), 4.0f);
}

TEST_F(TransportTest, EmptySampleTogglesTheFreeRunningClick) {
    // A default document holds no audio, so Play has nothing to run and toggles the metronome
    // click instead, provided the metronome is on.
    set_doc(std::make_shared<Doc>());
    toggle_playback(app, 1.0f);
    EXPECT_EQ(app.status.text, "Turn on the metronome to preview its tempo");
    EXPECT_FALSE(e().free_click.load());
    EXPECT_FALSE(e().playing.load());

    app.metronome = true;
    toggle_playback(app, 1.0f);
    EXPECT_TRUE(e().free_click.load());
    toggle_playback(app, 1.0f);
    EXPECT_FALSE(e().free_click.load());

    toggle_playback(app, 1.0f);
    stop_transport(app);  // Stop switches it off too
    EXPECT_FALSE(e().free_click.load());
    EXPECT_FALSE(e().playing.load());
}

TEST_F(TransportTest, LoopChoiceAndTakeOverOfAQueuedLoop) {
    Doc& d = make_doc_unique(app.doc);
    d.loops = {{100, 200}, {300, 400}};
    app.loop_on = true;
    // Index 5 is beyond the two loops and gets limited to the last one, index 1, whose range
    // 300..400 is then played.
    app.current_loop = 5;
    toggle_playback(app, 1.0f);
    EXPECT_EQ(app.current_loop, 1u);
    EXPECT_TRUE(e().looping.load());
    EXPECT_EQ(e().play_start.load(), 300u);
    EXPECT_EQ(e().play_end.load(), 400u);
    ramp_ends();

    // The engine took the queued range over: the queued loop becomes current.
    app.queued_loop = 0;
    // The flag simulates the engine having switched to the queued range by itself. The app learns
    // of it only on the next transport call, which moves current_loop from 1 to 0 and clears the
    // flag.
    e().range_taken = true;
    toggle_playback(app, 1.0f);
    EXPECT_EQ(app.current_loop, 0u);
    EXPECT_FALSE(app.queued_loop.has_value());
    EXPECT_FALSE(e().range_taken.load());
    EXPECT_EQ(e().play_start.load(), 100u);
    ramp_ends();

    // Not taken over: the queued switch is dropped and the range change withdrawn.
    app.queued_loop = 1;
    // Here the range is still waiting, so starting afresh must cancel it. Left set, it could pull
    // the new playback from loop 0 into loop 1.
    e().range_changed = true;
    toggle_playback(app, 1.0f);
    EXPECT_EQ(app.current_loop, 0u);
    EXPECT_FALSE(app.queued_loop.has_value());
    EXPECT_FALSE(e().range_changed.load());
    EXPECT_EQ(e().play_start.load(), 100u);
}

TEST_F(TransportTest, WithoutAnOutputStreamPlayRefusesWithTheEnginesReason) {
    app.engine.output_none = true;
    toggle_playback(app, 1.0f);
    EXPECT_EQ(app.status.text,
              "The audio output is set to None, so there is nothing to play through. Choose an "
              "output in Record options.");
    EXPECT_FALSE(e().playing.load());

    // The output failed to open.
    app.engine.output_none = false;
    // Leaves the host with no devices and no default, and drops the open stream, so that the next
    // open_output fails and records its reason.
    fakes.audio_host.devices_script.clear();
    fakes.audio_host.default_output.reset();
    app.engine.output_stream.reset();
    app.engine.open_output();
    ASSERT_FALSE(app.engine.has_output());
    toggle_playback(app, 1.0f);
    EXPECT_FALSE(e().playing.load());
    EXPECT_EQ(app.status.text, "No audio output device found");

    // The stream went away while playing: Play / pause and Stop leave nothing "playing".
    e().playing = true;
    toggle_playback(app, 1.0f);
    // Without a stream no callback would ever finish a ramp, so both flags have to be cleared
    // directly instead of through stopping.
    EXPECT_FALSE(e().playing.load());
    EXPECT_FALSE(e().stopping.load());
    e().playing = true;
    e().play_pos = 500.0;
    stop_transport(app);
    EXPECT_FALSE(e().playing.load());
    EXPECT_FALSE(e().stopping.load());
    // For the same reason the playhead is moved to 0 at once and not left as a pending seek.
    EXPECT_EQ(e().play_pos.load(), 0.0);
}

TEST_F(TransportTest, OutputDeviceRemovedWhilePlayingStopsAndPlayRefusesWithItsText) {
    fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Fake Device"));
    fakes.audio_host.default_output = "Fake Device";
    app.engine.open_output();
    ASSERT_TRUE(app.engine.has_output());
    e().playing = true;
    ::testing::internal::CaptureStderr();
    // The error is only reported on the stream here. The engine drops the stream and ends playback
    // when the frame's poll picks it up.
    fakes.audio_host.output_stream()->report_error("the audio device Fake Device was removed");
    (void)::testing::internal::GetCapturedStderr();

    phase_device_label(app);  // the frame's engine poll
    EXPECT_FALSE(app.engine.has_output());
    EXPECT_FALSE(e().playing.load());
    toggle_playback(app, 1.0f);
    EXPECT_FALSE(e().playing.load());
    // The text of the device error is kept and becomes the reason for refusing Play.
    EXPECT_EQ(app.status.text, "the audio device Fake Device was removed");
}

}  // namespace
}  // namespace dz
