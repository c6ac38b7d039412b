/*
 * Drives punch-in recording, where input replaces a selected range while the sample plays, through
 * a scripted device and a hand-moved clock. A typical test calls start_punch_in, then alternates
 * pump_input, which delivers captured frames, with punch_step, which moves the phase on and writes
 * what has arrived. Playback starts only after the first input has been seen, and output_heard
 * then supplies the wall time that lines captured frames up with document frames. Tests clear the
 * engine's playing flag themselves to stand for playback reaching its end. Results are read from
 * the document, the undo stack, the status text and the atomics shared with the engine.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/recording.h"
#include "app/takes_list.h"
#include "recording_test_util.h"

namespace dz {
namespace {

// The value depends on the absolute frame number, so audio placed at a wrong offset gives a
// different number. The two amplitudes, 0.7 and 0.3, expose swapped channels in the same way.
float input_value(std::uint64_t m, std::size_t c) {
    return std::sin(0.001f * static_cast<float>(m)) * (c ? 0.3f : 0.7f);
}

class PunchTest : public RecorderTest {
protected:
    // With 44100 Hz and a one-second pre-roll, a selection starting at frame 44100 has its
    // pre-roll begin exactly at frame 0.
    void SetUp() override {
        script_device(44100);
        set_doc(make_doc(2, 441000, 44100));  // 10 s
        original = app.doc;
        app.preroll_unit = TimeUnit::Seconds;
        app.preroll_value = 1.0;
    }
    // One input block of the recognisable signal, counting frames across blocks.
    void pump_input(std::size_t frames) {
        // The lambda's f restarts at 0 in each block, so the running total is added to it. The
        // total must grow only after the pump, because the lambda reads it by reference while the
        // block is being filled.
        pump(frames, [&](std::size_t f, std::size_t c) { return input_value(counted_ + f, c); });
        counted_ += frames;
    }
    // The output reports that playback began to sound at `wall`.
    void output_heard(double wall) {
        // The time is stored before the generation changes, so code that notices the new
        // generation already finds the matching start time.
        app.engine.shared->out_start_wall = wall;
        app.engine.shared->generation.fetch_add(1);
    }
    // The document as set up, kept for comparison. This works only as long as a punch writes to a
    // copy and not to the audio this pointer shares with app.doc.
    DocPtr original;
};

TEST_F(PunchTest, MappingAndCrossfadeBitForBit) {
    app.selection = Selection{44100, 88200};
    start_punch_in(app);
    EXPECT_EQ(app.status.text, "Punch in: playing the pre-roll, recording starts at the selection");
    EngineShared& sh = *app.engine.shared;
    EXPECT_EQ(sh.play_start.load(), 0u);
    EXPECT_EQ(sh.play_end.load(), 132300u);
    EXPECT_EQ(sh.play_pos.load(), 0.0);
    // The old audio is muted over exactly the selection, while playback runs on for a second after
    // it: 88200 + 44100 = 132300.
    EXPECT_EQ(sh.mute_start.load(), 44100u);
    EXPECT_EQ(sh.mute_end.load(), 88200u);
    EXPECT_FALSE(sh.playing.load());
    EXPECT_TRUE(app.edits_locked());

    pump_input(4410);  // captured from wall second 1000
    punch_step(app);
    EXPECT_EQ(app.punch_mode, PunchPhase::Punching);
    EXPECT_TRUE(sh.playing.load());
    output_heard(1000.25);  // the document sounded 0.25 s after the capture began
    // The last selected frame needs captured frame 88199 + 11025 = 99224, so 120000 frames cover
    // the whole selection with input to spare.
    while (counted_ < 120000) {
        pump_input(4410);
        punch_step(app);
    }
    EXPECT_EQ(app.punch_written_to, 88200u);
    sh.playing = false;  // the render stopped at the play end
    // Two steps are needed: the first sees that playback has ended and enters the tail, the second
    // finds the position, 123480 - 11025 = 112455, beyond 88200 and finishes.
    punch_step(app);
    EXPECT_EQ(app.punch_mode, PunchPhase::Tail);
    punch_step(app);  // the lined-up position is past the punch end: finished
    EXPECT_FALSE(punch_running(app));
    EXPECT_EQ(app.status.text, "Punched in 1.00 s (undo with Ctrl+Z)");
    EXPECT_EQ(sh.mute_end.load(), 0u);
    EXPECT_EQ(sh.published_doc(), app.doc);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack.back().label, "Punch in");

    // Equal rates: document frame k takes captured frame k + round(0.25 × 44100), faded over
    // 176 frames (4 ms) at both edges.
    for (std::size_t c = 0; c < 2; ++c) {
        const auto got = app.doc->channels[c].samples();
        const auto old = original->channels[c].samples();
        for (std::uint64_t k = 0; k < 441000; ++k) {
            float want = old[k];
            if (k >= 44100 && k < 88200) {
                const float v = input_value(k + 11025, c);
                // The weight of the new audio is 0 at frame 44100, reaches 1 at 44276, and falls
                // to 1/176 at the last frame, 88199. Frame 44100 therefore keeps its old value.
                const float g = std::min({static_cast<float>(k - 44100) / 176.0f,
                                          static_cast<float>(88200 - k) / 176.0f, 1.0f});
                // Compared for exact equality, so the form of the sum matters: an algebraically
                // equal version such as old + g * (v - old) may round differently and fail.
                want = g < 1.0f ? (1.0f - g) * old[k] + g * v : v;
            }
            ASSERT_EQ(got[k], want) << "channel " << c << " frame " << k;
        }
    }
}

TEST_F(PunchTest, InputAtAnotherRateIsInterpolatedByTime) {
    script_device(48000);
    app.preroll_value = 0.0;
    app.selection = Selection{44100, 88200};
    start_punch_in(app);
    pump_input(4800);
    punch_step(app);
    output_heard(1000.1);
    while (counted_ < 110000) {
        pump_input(4800);
        punch_step(app);
    }
    finish_punch_in(app, true);
    ASSERT_EQ(app.punch_written_to, 88200u);
    // Input frame position of document frame k: (k - 44100) × 48000 / 44100 + 0.1 × 48000,
    // not rounded when the rates differ; linear interpolation between neighbouring frames.
    const double offset = (1000.1 - 1000.0) * 48000.0;
    // Skipping 200 frames at both edges keeps clear of the 176-frame fades. For k = 44300 the
    // position is about 5017.69, so the result lies 0.69 of the way from input frame 5017 to 5018.
    for (std::uint64_t k = 44100 + 200; k < 88200 - 200; k += 37) {
        const double pos = (static_cast<double>(k) - 44100.0) * (48000.0 / 44100.0) + offset;
        const double fl = std::floor(pos);
        const auto l = static_cast<std::uint64_t>(fl);
        const float a = input_value(l, 0);
        const float b = input_value(l + 1, 0);
        ASSERT_EQ(app.doc->channels[0][k], a + (b - a) * static_cast<float>(pos - fl)) << k;
    }
}

TEST_F(PunchTest, StartTextsAndRefusals) {
    // Playhead not at the start and no selection.
    set_playhead(5000);
    start_punch_in(app);
    EXPECT_EQ(app.status.text, "Select the part of the sample to re-record first, then press Punch in");
    EXPECT_FALSE(punch_running(app));

    // Output off.
    set_playhead(0);
    app.engine.output_none = true;
    start_punch_in(app);
    EXPECT_EQ(app.status.text,
              "The audio output is set to None, so there is nothing to play through. Choose an "
              "output in Record options.");
    EXPECT_FALSE(app.engine.has_input());
    app.engine.output_none = false;

    // Count-in at 120 BPM in 4/4 with beat 0 at frame 0: one bar before the start.
    start_punch_in(app);
    EXPECT_EQ(app.status.text,
              "Counting in, then recording over the sample from the start. Press Stop to finish");
    // A bar is 4 beats of 0.5 s, or 88200 frames. The position starts that far below zero, while
    // the play range itself still begins at frame 0.
    EXPECT_EQ(app.engine.shared->play_pos.load(), -88200.0);
    EXPECT_EQ(app.engine.shared->play_start.load(), 0u);
    EXPECT_TRUE(app.engine.shared->count_in.load());
    EXPECT_TRUE(app.punch_append);
    EXPECT_EQ(app.punch_end, 441000u);

    // While it runs: takes and edits refuse.
    new_take(app);
    EXPECT_EQ(app.status.text, kStopRecordingFirst);
    EXPECT_FALSE(app.edit_add_marker(10));
    // Needed before the next start, since start_punch_in during a running punch finishes that one
    // instead of beginning another.
    finish_punch_in(app, false);

    // A selection ending within 10 ms of the end with Append on runs past the end.
    app.rec_append = true;
    // The selection stops 200 frames short of the end, within the 441 frames that make 10 ms.
    app.selection = Selection{400000, 440800};
    start_punch_in(app);
    EXPECT_EQ(app.status.text,
              "Punch in: recording starts at the selection and carries on past the end (Append). "
              "Press Stop to finish");
    finish_punch_in(app, false);

    // The input cannot be opened.
    fakes.audio_host.devices_script.clear();
    fakes.audio_host.default_input.reset();
    start_punch_in(app);
    EXPECT_FALSE(punch_running(app));
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().back(), "Cannot start recording: No audio input device found");
    EXPECT_TRUE(app.undo_stack.empty());
}

TEST_F(PunchTest, TimeOutsLeaveTheSampleUntouched) {
    app.selection = Selection{44100, 88200};
    start_punch_in(app);
    fakes.clock.advance(3.0);
    punch_step(app);
    EXPECT_TRUE(punch_running(app));  // exactly 3 s is not more than 3 s
    fakes.clock.advance(0.001);
    punch_step(app);
    EXPECT_FALSE(punch_running(app));
    EXPECT_EQ(app.status.text, "Punch in could not start: no audio is arriving from the input");
    // Compares the pointers, not the audio: a punch that gives up this early has not even replaced
    // the document.
    EXPECT_EQ(app.doc, original);
    EXPECT_TRUE(app.undo_stack.empty());

    start_punch_in(app);
    pump_input(441);
    punch_step(app);
    ASSERT_EQ(app.punch_mode, PunchPhase::Punching);
    // Input has arrived, so the first time-out no longer applies. This one covers playback that
    // was started but never reported as heard, and it has its own text.
    fakes.clock.advance(3.001);
    punch_step(app);  // playback never heard
    EXPECT_FALSE(punch_running(app));
    EXPECT_EQ(app.status.text, "Punch in could not start playback");
    EXPECT_EQ(app.doc, original);
    EXPECT_FALSE(app.engine.has_input());
}

TEST_F(PunchTest, StopDuringThePreRollChangesNothing) {
    app.selection = Selection{44100, 88200};
    start_punch_in(app);
    pump_input(4410);
    punch_step(app);
    output_heard(1000.0);
    // Two blocks put the position at 8820, well before the selection start at 44100, so nothing
    // has been written yet.
    pump_input(4410);
    punch_step(app);  // the position is still in the pre-roll
    start_punch_in(app);  // pressing Punch in again finishes it
    EXPECT_FALSE(punch_running(app));
    EXPECT_EQ(app.status.text, "Punch in stopped before the selection, nothing was changed");
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_EQ(app.doc->channels, original->channels);
}

TEST_F(PunchTest, ZeroPostRollEndsAtThePunchEndAndTheTailWaitsAtMostAMoment) {
    app.postroll_same = false;
    app.postroll_unit = TimeUnit::Beats;
    app.postroll_value = 0.0;
    app.selection = Selection{44100, 88200};
    start_punch_in(app);
    EXPECT_EQ(app.engine.shared->play_end.load(), 88200u);
    pump_input(4410);
    punch_step(app);
    output_heard(1000.0);  // pre-roll from 0: P = captured frames
    // Together with the block before it, this makes 11 × 4410 = 48510 captured frames. The
    // position is 4410 frames into the selection, which gives the 0.10 s reported at the end.
    for (int i = 0; i < 10; ++i) {
        pump_input(4410);
        punch_step(app);
    }
    app.engine.shared->playing = false;
    punch_step(app);
    ASSERT_EQ(app.punch_mode, PunchPhase::Tail);
    // The missing input up to 88200 never comes, so only the clock can end the tail. Exactly 0.6 s
    // still waits; a millisecond more finishes and keeps the part already written.
    fakes.clock.advance(0.6);
    punch_step(app);
    EXPECT_TRUE(punch_running(app));
    fakes.clock.advance(0.001);
    punch_step(app);
    EXPECT_FALSE(punch_running(app));
    EXPECT_EQ(app.punch_written_to, 48510u);
    EXPECT_EQ(app.status.text, "Punched in 0.10 s (undo with Ctrl+Z)");
}

TEST_F(PunchTest, PastTheEndWithALimitCountsFromThePunchStart) {
    set_doc(make_doc(2, 44100, 44100));
    app.rec_append = true;
    app.rec_duration = {RecDuration::Kind::Minutes, 1.0f / 60.0f};  // 44100 frames
    app.preroll_value = 0.0;
    app.selection = Selection{40000, 44100};
    start_punch_in(app);
    ASSERT_TRUE(app.punch_append);
    pump_input(4410);
    punch_step(app);
    output_heard(1000.0);  // P = 40000 + captured frames
    // Stops at 52920 captured frames, position 92920. That is already past the limit at 40000 +
    // 44100 = 84100, and the later length check shows that the surplus is not kept.
    while (counted_ < 50000) {
        pump_input(4410);
        punch_step(app);
    }
    app.engine.shared->playing = false;
    punch_step(app);
    EXPECT_EQ(app.punch_mode, PunchPhase::AppendPastEnd);
    pump_input(4410);
    punch_step(app);
    start_punch_in(app);  // the user's stop
    EXPECT_EQ(app.doc->length(), 84100u);
    EXPECT_EQ(app.status.text,
              "Recorded 1.00 s from the start of the selection, past the end of the sample (undo "
              "with Ctrl+Z)");
}

TEST_F(PunchTest, MonitoredInputStopsSendingChunksAfterThePunch) {
    app.monitoring = true;
    app.selection = Selection{44100, 88200};
    start_punch_in(app);
    finish_punch_in(app, true);
    // Monitoring keeps the input open after the punch, so the recording flag has to be cleared;
    // otherwise captured chunks would go on filling a queue that no recording reads.
    EXPECT_TRUE(app.engine.has_input());
    EXPECT_FALSE(app.engine.shared->recording.load());
    pump_input(441);
    EXPECT_FALSE(app.engine.chunk_rx.try_recv().has_value());
}

TEST_F(PunchTest, CancelUndoesTheWrittenPart) {
    // The first pass cancels normally. The second makes the newest undo step look like somebody
    // else's, and cancelling must then leave it alone and tell the user to undo by hand.
    for (bool other_step : {false, true}) {
        set_doc(original);
        app.undo_stack.clear();
        app.selection = Selection{0, 88200};
        app.preroll_value = 0.0;
        start_punch_in(app);
        pump_input(4410);
        punch_step(app);
        output_heard(1000.0);
        pump_input(4410);
        punch_step(app);
        ASSERT_GT(app.punch_written_to, 0u);
        // Only the label changes, so the label is what cancelling goes by when it decides whether
        // the newest step is the punch.
        if (other_step) app.undo_stack.back().label = "Other";
        cancel_recording(app);
        EXPECT_FALSE(punch_running(app));
        if (other_step) {
            EXPECT_EQ(app.status.text, "Punch in stopped; it could not be undone automatically, use Undo");
        } else {
            EXPECT_EQ(app.status.text, "Punch in cancelled, nothing was kept");
            EXPECT_EQ(app.doc->channels, original->channels);
            // A cancelled punch must not come back through redo.
            EXPECT_TRUE(app.redo_stack.empty());
        }
    }
}

TEST_F(PunchTest, HalfSpeedReplacesThePunchedRangeByItsStretchedCopy) {
    app.record_speed = 2.0;
    app.preroll_value = 0.0;
    app.selection = Selection{44100, 88200};
    // The marker goes into a separate copy, so the document held in original stays as it was set
    // up.
    app.doc = std::make_shared<Doc>(*original);
    make_doc_unique(app.doc).markers.push_back(make_marker(200000));
    start_punch_in(app);
    pump_input(4410);
    punch_step(app);
    output_heard(1000.0);
    while (counted_ < 100000) {
        pump_input(4410);
        punch_step(app);
    }
    finish_punch_in(app, true);
    // Stretching by 2 turns the 44100 punched frames into 88200. The sample grows by 44100, and
    // the marker behind the range moves by the same amount to stay on its audio.
    EXPECT_EQ(app.doc->length(), 441000u + 44100u);
    EXPECT_EQ(app.doc->markers[0].pos, 200000u + 44100u);
}

TEST_F(PunchTest, RecordFinishesAPunchFirst) {
    app.selection = Selection{44100, 88200};
    start_punch_in(app);
    // Starting an ordinary recording while a punch runs ends the punch and then records, so the
    // two are not active together.
    start_recording(app);
    EXPECT_FALSE(punch_running(app));
    EXPECT_TRUE(app.recording);
    stop_recording(app);
}

}  // namespace
}  // namespace dz
