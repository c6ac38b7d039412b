// Recordings grow their channels without copying what they hold; an append and a punch-in
// copy a long sample once, on workers, while the input waits in the recorder; the status line
// says how much input was lost when the recorded-chunk channel overflowed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include "app/close_new.h"
#include "app/recording.h"
#include "app/save_sample.h"
#include "app/take_thumb.h"
#include "app/transport.h"
#include "app/waveform_summary.h"
#include "takes/overview.h"
#include "recording_test_util.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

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
    // Shift+R on a long sample whose copies `gate` holds back, and a first frame of input.
    void start_long_append(std::shared_future<void> gate) {
        set_doc(make_doc(2, kLongFrames, 48000));
        recorder_state(app).copier.hold_workers(std::move(gate));
        record_append(app);
        pump_counting(480);
        drain_input(app);
    }
    // Frames (drains) until `running` no longer holds, the copies taking their time.
    template <typename Running>
    void drain_while(Running&& running) {
        for (int i = 0; i < 2000 && running(); ++i) {
            drain_input(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A punch-in over [kPunchStart, kPunchEnd) of a long sample at 44.1 kHz with a second of
    // pre-roll (copies held back by `gate` when valid), run until playback is heard: 0.25 s
    // after the capture began.
    static constexpr std::uint64_t kPunchStart = 441000;
    static constexpr std::uint64_t kPunchEnd = kPunchStart + 44100;
    void start_long_punch(std::shared_future<void> gate = {}) {
        script_device(44100);
        set_doc(make_doc(2, kLongFrames, 44100));
        app.preroll_unit = TimeUnit::Seconds;
        app.preroll_value = 1.0;
        app.selection = Selection{kPunchStart, kPunchEnd};
        recorder_state(app).copier.hold_workers(std::move(gate));
        start_punch_in(app);
        EXPECT_TRUE(recorder_state(app).copier.running());
        pump_punch_input(4410);
        punch_step(app);
        ASSERT_EQ(app.punch_mode, PunchPhase::Punching);
        app.engine.shared->out_start_wall = 1000.25;
        app.engine.shared->generation.fetch_add(1);
    }
    void pump_punch_input(std::size_t frames) {
        pump(frames, [&](std::size_t f, std::size_t c) { return punch_value(counted_ + f, c); });
        counted_ += frames;
    }
    static float punch_value(std::uint64_t m, std::size_t c) {
        return std::sin(0.001f * static_cast<float>(m)) * (c ? 0.3f : 0.7f);
    }
    // The sample `old` with [kPunchStart, end) punched in: document frame k holds captured frame
    // k - play start + round(0.25 × 44100) from past the 4 ms fade in up to `input_end`.
    void expect_punched(const Doc& old, std::uint64_t end, std::uint64_t input_end) {
        const std::uint64_t play_start = kPunchStart - 44100;
        for (std::size_t c = 0; c < 2; ++c) {
            const auto got = app.doc->channels[c].samples();
            const auto before = old.channels[c].samples();
            ASSERT_EQ(got.size(), before.size());
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + kPunchStart, got.begin()));
            EXPECT_TRUE(std::equal(before.begin() + end, before.end(), got.begin() + end));
            for (std::uint64_t k = kPunchStart + 176; k < input_end; ++k)
                ASSERT_EQ(got[k], punch_value(k - play_start + 11025, c)) << k;
        }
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

// The stop right after Shift+R, while the copies of the sample are held back: the input closes
// at once and every edit refuses, a second stop changes nothing; the frame after the copies land
// writes every frame that arrived before the stop and ends the recording as a stop does.
TEST_F(TakeGrowthTest, AStopWhileTheCopiesAreMadeEndsOnceTheyLandAndKeepsEveryFrame) {
    std::promise<void> release;
    start_long_append(release.get_future().share());
    const DocPtr old = app.undo_stack.back().doc;
    pump_counting(480);
    stop_recording(app);
    EXPECT_TRUE(app.recording);
    EXPECT_TRUE(app.record_stop_pending);
    EXPECT_EQ(fakes.audio_host.input_stream(), nullptr);
    EXPECT_EQ(app.doc->length(), kLongFrames);

    app.set_status("");
    app.command_undo();
    EXPECT_EQ(app.status.text, kStopRecordingFirst);
    EXPECT_EQ(app.doc->length(), kLongFrames);
    new_sample(app);
    EXPECT_EQ(app.doc->length(), kLongFrames);
    toggle_recording(app);  // a second stop
    record_append(app);
    start_punch_in(app);
    EXPECT_TRUE(app.record_stop_pending);
    EXPECT_FALSE(punch_running(app));
    drain_input(app);
    EXPECT_TRUE(app.recording);

    release.set_value();
    drain_while([&] { return app.recording; });
    ASSERT_FALSE(app.recording);
    EXPECT_FALSE(app.record_stop_pending);
    EXPECT_EQ(app.status.text, "Recorded 0.02 s");
    expect_old_then_input(*old);
    EXPECT_FALSE(recorder_state(app).copier.running());
    EXPECT_FALSE(app.rec_append);  // the append setting is put back
    app.undo();
    for (std::size_t c = 0; c < 2; ++c) EXPECT_TRUE(app.doc->channels[c].shares_buffer_with(old->channels[c]));
}

// Commands that end or replace the stopped recording while its copies are held back: a cancel
// ends it at once with nothing kept; New take waits and then keeps the complete take and starts
// the next recording; closing the window asks about the unsaved take, and saving refuses rather
// than leave out what is still to be written.
TEST_F(TakeGrowthTest, CommandsDuringAStopThatWaitsForTheCopies) {
    enum class Then { Cancel, NewTake, Close };
    for (const Then then : {Then::Cancel, Then::NewTake, Then::Close}) {
        SCOPED_TRACE(static_cast<int>(then));
        counted_ = 0;
        app.takes.clear();
        app.undo_stack.clear();
        app.pending_dialog.reset();
        std::promise<void> release;
        start_long_append(release.get_future().share());
        const DocPtr old = app.undo_stack.back().doc;
        if (then == Then::NewTake) {
            new_take(app);
        } else {
            stop_recording(app);
        }
        ASSERT_TRUE(app.record_stop_pending);
        switch (then) {
            case Then::Cancel:
                cancel_recording(app);
                EXPECT_FALSE(app.recording);
                EXPECT_EQ(app.status.text, "Recording cancelled, nothing was kept");
                for (std::size_t c = 0; c < 2; ++c)
                    EXPECT_TRUE(app.doc->channels[c].shares_buffer_with(old->channels[c]));
                break;
            case Then::NewTake:
                EXPECT_TRUE(app.takes.empty());
                break;
            case Then::Close: {
                close_window(app);
                EXPECT_TRUE(app.pending_dialog && app.pending_dialog->is<PendingDialog::ConfirmClose>());
                const fs::path file = fs::path(::testing::TempDir()) / "pending_stop.wav";
                const SaveSampleOutcome outcome = save_sample_to(app, file.string(), false, true);
                EXPECT_FALSE(outcome.wav_written);
                EXPECT_FALSE(fs::exists(file));
                EXPECT_FALSE(app.quit_requested);
                EXPECT_EQ(app.status.text, kStopRecordingFirst);
                break;
            }
        }
        release.set_value();
        drain_while([&] { return app.record_stop_pending; });
        ASSERT_FALSE(app.record_stop_pending);
        if (then == Then::NewTake) {
            ASSERT_EQ(app.takes.size(), 1u);
            const Doc& kept = *app.takes[0]->doc;
            ASSERT_EQ(kept.length(), kLongFrames + counted_);
            EXPECT_EQ(kept.channels[1][kLongFrames + counted_ - 1],
                      static_cast<float>(counted_ - 1) * 1e-6f + 0.5f);
            EXPECT_TRUE(app.recording);  // the next take records
            EXPECT_EQ(app.doc->length(), 0u);
            stop_recording(app);
        } else if (then == Then::Close) {
            expect_old_then_input(*old);
        }
        EXPECT_FALSE(app.recording);
    }
}

// Shift+R on a long sample shown whole with its thumbnail: the workers' copies hold the same
// samples, so installing them builds no pyramid and reads no take afresh, and the pictures
// equal pictures made afresh from the take.
TEST_F(TakeGrowthTest, InstallingTheCopiesKeepsThePictures) {
    set_doc(make_doc(2, kLongFrames, 48000));
    app.auto_scroll = false;
    auto frame = [&] {
        app.view_start = 0.0;
        app.view_len = static_cast<double>(app.doc->length());
        lane_columns(app, 700);
        refresh_take_thumb(app);
    };
    frame();
    std::promise<void> release;
    recorder_state(app).copier.hold_workers(release.get_future().share());
    record_append(app);
    for (int i = 0; i < 3; ++i) {
        pump_counting(480);
        drain_input(app);
        frame();
    }
    ASSERT_EQ(app.doc->length(), kLongFrames);
    const std::uint64_t builds = app.lane_cache->builds;
    const std::uint64_t thumb_reads = app.take_thumb->rebuilds;
    release.set_value();
    record_until_written(kLongFrames, 4800);
    frame();
    EXPECT_EQ(app.lane_cache->builds, builds);
    EXPECT_EQ(app.take_thumb->rebuilds, thumb_reads);

    const LaneSummaries kept = lane_columns(app, 700);
    app.lane_cache.reset();
    EXPECT_EQ(lane_columns(app, 700), kept);
    EXPECT_EQ(app.take_thumb->peaks, overview_peaks(app.doc->channels));
    stop_recording(app);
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

// A punch-in over one second in the middle of a long sample: its copies are made from the
// start, the writes wait for them and then catch up; the result is the sample with that second
// replaced (4 ms fades), and Undo gives back the sample's own buffers.
TEST_F(TakeGrowthTest, APunchInOnALongSampleWritesOnceItsCopiesAreDoneAndUndoes) {
    constexpr std::uint64_t kStart = kPunchStart, kEnd = kPunchEnd;
    start_long_punch();
    const DocPtr old = app.doc;
    for (int i = 0; i < 2000 && app.punch_written_to < kEnd; ++i) {
        if (counted_ < 110'000) pump_punch_input(4410);
        punch_step(app);
        if (app.punch_written_to == kStart) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(app.punch_written_to, kEnd);
    app.engine.shared->playing = false;
    punch_step(app);  // the tail
    punch_step(app);
    ASSERT_FALSE(punch_running(app));
    EXPECT_EQ(app.status.text, "Punched in 1.00 s (undo with Ctrl+Z)");

    expect_punched(*old, kEnd, kEnd - 176);
    app.undo();
    for (std::size_t c = 0; c < 2; ++c) EXPECT_TRUE(app.doc->channels[c].shares_buffer_with(old->channels[c]));
}

// A punch-in on a long sample stopped while its copies are held back, before anything was
// written: the input and playback stop at once and the punch-in runs on (edits and a second
// stop change nothing) until the copies land; then it writes up to where it was stopped and
// ends as a stop does. A cancel meanwhile ends it at once with nothing changed.
TEST_F(TakeGrowthTest, APunchInStoppedWhileTheCopiesAreMade) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        counted_ = 0;
        app.undo_stack.clear();
        constexpr std::uint64_t kStart = kPunchStart;
        std::promise<void> release;
        start_long_punch(release.get_future().share());
        const DocPtr old = app.doc;
        for (int i = 0; i < 15; ++i) {
            pump_punch_input(4410);
            punch_step(app);
        }
        const std::uint64_t stop_at = punch_position(app);
        ASSERT_GT(stop_at, kStart + 10000);
        ASSERT_EQ(app.punch_written_to, kStart);  // waiting for the copies

        stop_transport(app);
        ASSERT_TRUE(punch_running(app));
        EXPECT_EQ(fakes.audio_host.input_stream(), nullptr);
        EXPECT_FALSE(app.engine.shared->playing.load());
        app.set_status("");
        app.command_undo();
        EXPECT_EQ(app.status.text, kStopRecordingFirst);
        toggle_playback(app, 1.0f);
        toggle_recording(app);
        EXPECT_FALSE(app.recording);
        punch_step(app);
        EXPECT_TRUE(punch_running(app));

        if (cancel) {
            cancel_recording(app);
            EXPECT_FALSE(punch_running(app));
            EXPECT_EQ(app.status.text, "Punch in cancelled, nothing was kept");
            EXPECT_EQ(app.doc, old);
            release.set_value();
            continue;
        }
        release.set_value();
        for (int i = 0; i < 2000 && punch_running(app); ++i) {
            punch_step(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(punch_running(app));
        EXPECT_EQ(app.punch_written_to, stop_at);
        EXPECT_EQ(app.status.text, fmt::format("Punched in {:.2f} s (undo with Ctrl+Z)",
                                               static_cast<double>(stop_at - kStart) / 44100.0));
        expect_punched(*old, stop_at, stop_at);
        app.undo();
        for (std::size_t c = 0; c < 2; ++c) EXPECT_TRUE(app.doc->channels[c].shares_buffer_with(old->channels[c]));
    }
}

// The system has no memory for the copies of the sample (their workers fail): Shift+R and a
// punch-in end with their message, the sample as it was and no undo step of theirs, whether the
// copies fail while they run or after a stop that waits for them. The copier is idle after, so
// later frames, Stop and Cancel do nothing more, and the next append or punch-in works.
TEST_F(TakeGrowthTest, CopiesWithoutMemoryEndTheAppendOrThePunchInWithAMessage) {
    const struct {
        bool punch;
        bool stop_first;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("punch {} stop first {}", c.punch, c.stop_first));
        counted_ = 0;
        app.undo_stack.clear();
        app.pending_dialog.reset();
        std::promise<void> refused;
        if (c.punch) {
            start_long_punch(refused.get_future().share());
            for (int i = 0; i < 15; ++i) {  // past the punch start: the write waits for the copies
                pump_punch_input(4410);
                punch_step(app);
            }
            ASSERT_GT(punch_position(app), kPunchStart);
        } else {
            start_long_append(refused.get_future().share());
        }
        const DocPtr old = app.doc;
        const std::size_t steps = app.undo_stack.size();
        if (c.stop_first) {
            if (c.punch)
                stop_transport(app);
            else
                stop_recording(app);
        }
        ASSERT_TRUE(app.recording || punch_running(app));
        refused.set_exception(std::make_exception_ptr(std::bad_alloc()));
        recorder_state(app).copier.done(true);
        for (int i = 0; i < 3; ++i) {
            if (c.punch)
                punch_step(app);
            else
                drain_input(app);
        }
        EXPECT_FALSE(app.recording);
        EXPECT_FALSE(app.record_stop_pending);
        EXPECT_FALSE(punch_running(app));
        EXPECT_EQ(messages(), std::vector<std::string>{c.punch ? kPunchNoMemoryForCopy : kAppendNoMemoryForCopy});
        EXPECT_EQ(fakes.audio_host.input_stream(), nullptr);
        EXPECT_FALSE(recorder_state(app).copier.running());
        ASSERT_EQ(app.doc->channels.size(), 2u);
        for (std::size_t ch = 0; ch < 2; ++ch) EXPECT_EQ(app.doc->channels[ch], old->channels[ch]);
        EXPECT_EQ(app.undo_stack.size(), c.punch ? steps : steps - 1);  // Shift+R's step undone
        EXPECT_FALSE(app.rec_append);
        stop_recording(app);
        cancel_recording(app);
        drain_input(app);
        punch_step(app);
        EXPECT_EQ(app.doc->length(), kLongFrames);

        recorder_state(app).copier.hold_workers({});
        if (c.punch) {
            counted_ = 0;
            start_long_punch();
            for (int i = 0; i < 2000 && app.punch_written_to == kPunchStart; ++i) {
                pump_punch_input(4410);
                punch_step(app);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_GT(app.punch_written_to, kPunchStart);
            cancel_recording(app);
        } else {
            counted_ = 0;
            record_append(app);
            record_until_written(kLongFrames, 4800);
            stop_recording(app);
            EXPECT_EQ(app.doc->length(), kLongFrames + 4800);
        }
    }
}

// The input that waits for the copies counts against the cap: a recording that holds too much
// of it stops, and ends once the copies land with every frame that arrived.
TEST_F(TakeGrowthTest, InputThatWaitsForTheCopiesCountsAgainstTheCap) {
    std::promise<void> release;
    start_long_append(release.get_future().share());
    const std::uint64_t sample = doc_audio_bytes(*app.doc);
    EXPECT_EQ(recording_memory_bytes(app), sample + 480 * 2 * sizeof(float));
    recorder_state(app).memory_cap = sample + 4800 * 2 * sizeof(float);
    for (int i = 0; i < 8; ++i) {
        pump_counting(480);
        drain_input(app);
    }
    EXPECT_FALSE(app.record_stop_pending);
    pump_counting(480);
    drain_input(app);  // 4800 frames held
    EXPECT_TRUE(app.record_stop_pending);
    EXPECT_EQ(fakes.audio_host.input_stream(), nullptr);

    const DocPtr old = app.undo_stack.back().doc;
    release.set_value();
    drain_while([&] { return app.recording; });
    EXPECT_EQ(app.status.text, std::string(kRecordingStoppedForMemory) + "Recorded 0.10 s");
    expect_old_then_input(*old);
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
