// Recordings grow their channels without copying what they hold; an append and a punch-in
// copy a long sample once, on workers, while the input waits in the recorder; the status line
// says how much input was lost when the recorded-chunk channel overflowed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app/recording.h"
#include "recording_test_util.h"

namespace dz {
namespace {

// Above kCopyInFrameBytes in two channels: its copies are made by workers.
constexpr std::size_t kLongFrames = 2'200'000;
// Copied in the frame.
constexpr std::size_t kShortFrames = 5'000;

class TakeGrowthTest : public RecorderTest {
protected:
    // Runs frames (pump 1/100 s, drain) until the recorder has written `frames` of input past
    // `old_length`, the workers' copies taking their time.
    void record_until_written(std::uint64_t old_length, std::uint64_t frames) {
        for (int i = 0; i < 2000 && app.doc->length() < old_length + frames; ++i) {
            if (counted_ < frames) pump_counting(480);
            drain_input(app);
            if (app.doc->length() == old_length) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(app.doc->length(), old_length + frames);
    }
    // Channel c holds the sample it started with, then input frames 0 .. counted_.
    void expect_old_then_input(const Doc& old) {
        for (std::size_t c = 0; c < 2; ++c) {
            const auto got = app.doc->channels[c].samples();
            const auto before = old.channels[c].samples();
            ASSERT_EQ(got.size(), before.size() + counted_);
            EXPECT_TRUE(std::equal(before.begin(), before.end(), got.begin())) << c;
            for (std::uint64_t f = 0; f < counted_; ++f)
                ASSERT_EQ(got[before.size() + f], static_cast<float>(f) * 1e-6f + (c ? 0.5f : 0.0f)) << f;
        }
    }
};

TEST_F(TakeGrowthTest, ARecordingGrowsItsOwnStorageFrameAfterFrame) {
    start_recording(app);
    pump_counting(480);
    drain_input(app);
    const void* storage = app.doc->channels[0].buffer_id();
    for (int i = 0; i < 50; ++i) {
        pump_counting(4800);
        drain_input(app);
        ASSERT_EQ(app.doc->channels[0].buffer_id(), storage);  // grown, never copied
        ASSERT_TRUE(app.doc->channels[0].grows_in_place());
    }
    stop_recording(app);
    EXPECT_EQ(app.doc->length(), counted_);
    EXPECT_EQ(app.doc->channels[1][counted_ - 1], static_cast<float>(counted_ - 1) * 1e-6f + 0.5f);
}

// Shift+R on a short sample (copied in the frame) and on a long one (copied by workers while
// the input waits): the take is the sample then every input frame; Undo gives back the very
// buffers of the sample, Redo the take.
TEST_F(TakeGrowthTest, AppendThenUndoAndRedoGiveTheExactSamples) {
    for (const std::size_t frames : {kShortFrames, kLongFrames}) {
        SCOPED_TRACE(frames);
        counted_ = 0;
        app.undo_stack.clear();
        set_doc(make_doc(2, frames, 48000));
        const DocPtr old = app.doc;
        record_append(app);
        ASSERT_TRUE(app.recording);
        record_until_written(frames, 4800);
        for (int i = 0; i < 3; ++i) pump_counting(480);
        stop_recording(app);
        EXPECT_EQ(app.status.text, "Recorded 0.13 s");
        expect_old_then_input(*old);
        const Channels take = app.doc->channels;

        app.undo();
        for (std::size_t c = 0; c < 2; ++c) EXPECT_TRUE(app.doc->channels[c].shares_buffer_with(old->channels[c]));
        app.redo();
        for (std::size_t c = 0; c < 2; ++c) EXPECT_TRUE(app.doc->channels[c].shares_buffer_with(take[c]));
        expect_old_then_input(*old);
    }
}

// The stop right after Shift+R waits for the copies and writes every frame it holds.
TEST_F(TakeGrowthTest, AStopWhileTheCopiesAreMadeKeepsEveryFrame) {
    set_doc(make_doc(2, kLongFrames, 48000));
    const DocPtr old = app.doc;
    record_append(app);
    pump_counting(480);
    drain_input(app);
    pump_counting(480);
    stop_recording(app);
    expect_old_then_input(*old);
    EXPECT_FALSE(recorder_state(app).copier.running());
}

// A cancel right after Shift+R gives the sample back as it was, without waiting for copies.
TEST_F(TakeGrowthTest, ACancelWhileTheCopiesAreMadeKeepsNothing) {
    set_doc(make_doc(2, kLongFrames, 48000));
    const DocPtr old = app.doc;
    record_append(app);
    pump_counting(480);
    drain_input(app);
    cancel_recording(app);
    EXPECT_EQ(app.status.text, "Recording cancelled, nothing was kept");
    for (std::size_t c = 0; c < 2; ++c) EXPECT_TRUE(app.doc->channels[c].shares_buffer_with(old->channels[c]));
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_FALSE(recorder_state(app).copier.running());
}

float punch_value(std::uint64_t m, std::size_t c) { return std::sin(0.001f * static_cast<float>(m)) * (c ? 0.3f : 0.7f); }

// A punch-in over one second in the middle of a long sample: its copies are made from the
// start, the writes wait for them and then catch up; the result is the sample with that second
// replaced (4 ms fades), and Undo gives back the sample's own buffers.
TEST_F(TakeGrowthTest, APunchInOnALongSampleWritesOnceItsCopiesAreDoneAndUndoes) {
    script_device(44100);
    set_doc(make_doc(2, kLongFrames, 44100));
    const DocPtr old = app.doc;
    app.preroll_unit = TimeUnit::Seconds;
    app.preroll_value = 1.0;
    constexpr std::uint64_t kStart = 441000;
    constexpr std::uint64_t kEnd = kStart + 44100;
    app.selection = Selection{kStart, kEnd};
    start_punch_in(app);
    EXPECT_TRUE(recorder_state(app).copier.running());
    auto pump_input = [&](std::size_t frames) {
        pump(frames, [&](std::size_t f, std::size_t c) { return punch_value(counted_ + f, c); });
        counted_ += frames;
    };
    pump_input(4410);
    punch_step(app);
    ASSERT_EQ(app.punch_mode, PunchPhase::Punching);
    app.engine.shared->out_start_wall = 1000.25;  // playback sounded 0.25 s after the capture began
    app.engine.shared->generation.fetch_add(1);
    for (int i = 0; i < 2000 && app.punch_written_to < kEnd; ++i) {
        if (counted_ < 110'000) pump_input(4410);
        punch_step(app);
        if (app.punch_written_to == kStart) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(app.punch_written_to, kEnd);
    app.engine.shared->playing = false;
    punch_step(app);  // the tail
    punch_step(app);
    ASSERT_FALSE(punch_running(app));
    EXPECT_EQ(app.status.text, "Punched in 1.00 s (undo with Ctrl+Z)");

    // Document frame k takes captured frame k - play start + round(0.25 × 44100).
    const std::uint64_t play_start = kStart - 44100;
    for (std::size_t c = 0; c < 2; ++c) {
        const auto got = app.doc->channels[c].samples();
        const auto before = old->channels[c].samples();
        ASSERT_EQ(got.size(), before.size());
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + kStart, got.begin()));
        EXPECT_TRUE(std::equal(before.begin() + kEnd, before.end(), got.begin() + kEnd));
        for (std::uint64_t k = kStart + 176; k < kEnd - 176; ++k)
            ASSERT_EQ(got[k], punch_value(k - play_start + 11025, c)) << k;
    }
    app.undo();
    for (std::size_t c = 0; c < 2; ++c) EXPECT_TRUE(app.doc->channels[c].shares_buffer_with(old->channels[c]));
}

// The input callback finds the recorded-chunk channel full (the frames fell behind): the next
// frame says how many seconds were lost, and so does the stop.
TEST_F(TakeGrowthTest, LostInputIsReportedInSeconds) {
    start_recording(app);
    const std::vector<float> chunk(960, 0.25f);  // 480 stereo frames
    while (app.engine.chunk_tx.send(chunk)) {
    }
    app.engine.chunk_tx.send(chunk);
    app.engine.chunk_tx.send(chunk);  // three chunks lost: 1440 frames, 0.03 s at 48 kHz
    drain_input(app);
    EXPECT_EQ(app.status.text, "Lost 0.03 s of input: the recording could not keep up");
    app.set_status("Something else");
    drain_input(app);  // nothing more lost: the status line is left alone
    EXPECT_EQ(app.status.text, "Something else");
    stop_recording(app);
    EXPECT_EQ(app.status.text, fmt::format("Recorded {:.2f} s, lost 0.03 s of input",
                                           static_cast<double>(app.doc->length()) / 48000.0));
}

}  // namespace
}  // namespace dz
