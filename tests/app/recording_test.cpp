/*
 * Runs the recorder against a scripted two-channel 48 kHz input device and checks the document,
 * undo stack, status line and link messages it leaves. Each test sets its options on app, calls
 * start_recording, pumps blocks through the input callback, and then lets drain_input or
 * stop_recording move them into app.doc, so lengths are checked after one of those calls. Pumping
 * needs the open input stream, so it comes after the start. pump_counting numbers frames through
 * counted_, which runs on across the recordings of one test; a test that expects numbering from 0
 * in a later take resets it first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/recording.h"
#include "recording_test_util.h"

namespace dz {
namespace {

// The old sample is mono at 44100 Hz, so the take shows that channels and rate come from the
// device while the title carries over. Three blocks of 480 frames make 1440, which at 48 kHz is
// the 0.03 s of the status line.
TEST_F(RecorderTest, ModeNowRecordsIntoAFreshDocumentAndStops) {
    set_doc(make_doc(1, 500, 44100));
    app.doc->title = "Kept title";
    app.selection = Selection{10, 20};
    start_recording(app);
    ASSERT_TRUE(app.recording);
    EXPECT_TRUE(app.capturing);
    EXPECT_FALSE(app.selection);
    EXPECT_EQ(app.doc->sample_rate, 48000u);
    EXPECT_EQ(app.doc->title, "Kept title");
    EXPECT_FALSE(app.engine.shared->published_doc()->has_audio());  // nothing plays meanwhile
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack.back().label, "Record");

    pump_counting(480);
    pump_counting(480);
    const std::uint64_t rev = app.doc->revision;
    drain_input(app);
    EXPECT_EQ(app.doc->length(), 960u);
    EXPECT_GT(app.doc->revision, rev);
    drain_input(app);  // nothing arrived: the revision still moves
    EXPECT_EQ(app.doc->length(), 960u);
    // Channel 1 carries an offset of 0.5 on top of the frame number, so one value proves both the
    // channel and the frame: frame 5 gives 0.500005.
    EXPECT_FLOAT_EQ(app.doc->channels[1][5], 0.5f + 5e-6f);

    pump_counting(480);
    stop_recording(app);  // drains the last block
    EXPECT_FALSE(app.recording);
    EXPECT_FALSE(app.capturing);
    EXPECT_EQ(app.doc->length(), 1440u);
    EXPECT_EQ(app.status.text, "Recorded 0.03 s");
    // While recording, the engine held a document without audio; the stop has to publish the take
    // itself, or playback would stay silent.
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);
    EXPECT_FALSE(app.engine.has_input());
    EXPECT_EQ(app.view_len, 1440.0);
}

TEST_F(RecorderTest, FailureToStartLeavesEverythingAsItWas) {
    fakes.audio_host.devices_script.clear();
    fakes.audio_host.default_input.reset();
    set_doc(make_doc(2, 100));
    const DocPtr before = app.doc;
    start_recording(app);
    EXPECT_FALSE(app.recording);
    EXPECT_TRUE(app.undo_stack.empty());
    // Compares the document pointers, so a failed start may not even swap in an equal copy.
    EXPECT_EQ(app.doc, before);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Cannot start recording: No audio input device found");

    // Shift+R that cannot start puts the append setting back at once.
    record_append(app);
    EXPECT_FALSE(app.rec_append);
    EXPECT_EQ(app.rec_append_restore, 2);
}

TEST_F(RecorderTest, OnInputKeepsHalfASecondBeforeTheTrigger) {
    app.rec_mode = RecMode::OnInput;
    start_recording(app);
    EXPECT_FALSE(app.capturing);
    // 100 quiet chunks of 512 frames, each recognisable by its level.
    for (int i = 0; i < 100; ++i) {
        pump_level(512, 0.0001f * static_cast<float>(i));
        drain_input(app);
    }
    EXPECT_EQ(app.doc->length(), 0u);
    EXPECT_FALSE(app.capturing);
    // Edits are possible while waiting.
    EXPECT_FALSE(app.edits_locked());
    // Half a second at 48 kHz is 24000 frames, and the queue drops whole chunks from its old end
    // to stay within that.
    EXPECT_EQ(app.input_fifo.chunks.size(), 46u);  // 46 × 512 = 23552 ≤ 24000 < 47 × 512

    pump_level(512, 0.05f);  // exactly the threshold starts
    drain_input(app);
    EXPECT_TRUE(app.capturing);
    // The 46 held chunks come first, then the chunk that triggered, all in one drain.
    ASSERT_EQ(app.doc->length(), 47u * 512u);
    // Of chunks 0 to 99 the last 46 are 54 to 99, so the take opens at the level of chunk 54.
    EXPECT_FLOAT_EQ(app.doc->channels[0][0], 0.0001f * 54.0f);
    EXPECT_FLOAT_EQ(app.doc->channels[0][46 * 512], 0.05f);

    // Once capturing, quiet chunks are recorded for good.
    pump_level(512, 0.0f);
    drain_input(app);
    // Unlike RecMode::Input, this mode does not go back to waiting when the input falls quiet.
    EXPECT_EQ(app.doc->length(), 48u * 512u);
    EXPECT_TRUE(app.capturing);
    stop_recording(app);
}

TEST_F(RecorderTest, InputModeStopsAfterHalfASecondOfQuiet) {
    app.rec_mode = RecMode::Input;
    start_recording(app);
    pump_level(512, 0.2f);
    drain_input(app);
    ASSERT_TRUE(app.capturing);
    int quiet = 0;
    // The bound of 100 lets the test fail at the count below instead of hanging if capture never
    // ends.
    while (app.capturing && quiet < 100) {
        pump_level(512, 0.001f);
        drain_input(app);
        ++quiet;
    }
    EXPECT_EQ(quiet, 47);  // 47 × 512 = 24064 is the first count above 24000
    // One loud chunk and 47 quiet ones make 48.
    EXPECT_EQ(app.doc->length(), 48u * 512u);  // the chunk that crossed is still recorded

    // Quiet chunks are held now; the next loud one brings back up to half a second.
    for (int i = 0; i < 3; ++i) {
        pump_level(512, 0.002f);
        drain_input(app);
    }
    EXPECT_EQ(app.doc->length(), 48u * 512u);
    pump_level(512, 0.3f);
    drain_input(app);
    EXPECT_TRUE(app.capturing);
    // The 48 chunks already recorded, the 3 held quiet ones and the loud one make 52; three chunks
    // are far below half a second, so none was dropped.
    EXPECT_EQ(app.doc->length(), 52u * 512u);

    // A NaN threshold never triggers.
    stop_recording(app);
    // Every comparison with NaN is false, so even full-scale input does not reach this threshold.
    app.rec_threshold = std::nanf("");
    start_recording(app);
    pump_level(512, 1.0f);
    drain_input(app);
    EXPECT_FALSE(app.capturing);
    stop_recording(app);
}

// A limit in megabytes depends on the channel count but not on the rate: 1048576 bytes / 4 bytes
// per sample / 2 channels = 131072 frames, and twice that in mono. Minutes depend on the rate:
// 0.001 × 60 × 48000 = 2880. Negative and NaN durations give 0, a huge one saturates instead of
// overflowing the integer, and Indefinite ignores its number and gives no limit.
TEST(RecordLimit, MinutesAndMegabytes) {
    struct Case {
        RecDuration d;
        std::uint32_t rate;
        std::size_t channels;
        std::optional<std::uint64_t> want;
    };
    using K = RecDuration::Kind;
    const Case cases[] = {
        {{K::Indefinite, 5.0f}, 48000, 2, std::nullopt},
        {{K::Minutes, 0.001f}, 48000, 2, 2880},
        {{K::Megabytes, 1.0f}, 44100, 2, 131072},
        {{K::Megabytes, 1.0f}, 44100, 1, 262144},
        {{K::Minutes, -1.0f}, 48000, 2, 0},
        {{K::Minutes, std::nanf("")}, 48000, 2, 0},
        {{K::Megabytes, 1e30f}, 48000, 2, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases) EXPECT_EQ(record_limit_frames(c.d, c.rate, c.channels), c.want);
}

TEST_F(RecorderTest, LimitTurnsTheRecordingIntoARing) {
    app.rec_duration = {RecDuration::Kind::Minutes, 0.001f};  // 2880 frames at 48 kHz
    start_recording(app);
    pump_counting(2000);
    pump_counting(881);
    drain_input(app);
    ASSERT_EQ(app.doc->length(), 2880u);
    EXPECT_FLOAT_EQ(app.doc->channels[0][0], 2880 * 1e-6f);  // frame 2881 overwrote frame 0
    EXPECT_FLOAT_EQ(app.doc->channels[0][1], 1 * 1e-6f);
    // The 2881 frames received wrap once round 2880 and leave 1 here, while the document's length
    // stays at the limit.
    EXPECT_EQ(app.record_len_seen, 1u);
    stop_recording(app);
}

TEST_F(RecorderTest, AppendingRingNeverOverwritesTheOldSample) {
    set_doc(make_doc(2, 1000, 48000));
    // A copy of the values taken before the start, so the comparison below does not depend on the
    // document being recorded into.
    const std::vector<float> old = channel(0);
    app.rec_append = true;
    app.rec_duration = {RecDuration::Kind::Minutes, 0.001f};
    start_recording(app);
    EXPECT_EQ(app.record_start, std::optional<std::uint64_t>(1000));
    pump_counting(2880 + 100);
    drain_input(app);
    // The limit counts the new audio only; the 1000 old frames come on top of it.
    ASSERT_EQ(app.doc->length(), 1000u + 2880u);
    const std::vector<float> now = channel(0);
    EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin()));
    EXPECT_FLOAT_EQ(now[1000], 2880 * 1e-6f);  // the ring wrapped to the start of the new audio
    // The 100 surplus frames overwrote positions 1000 to 1099, so position 1100 still holds frame
    // 100 from the first pass.
    EXPECT_FLOAT_EQ(now[1100], 100 * 1e-6f);
    stop_recording(app);
}

// A block of 333 frames becomes 305.9 frames at 44100 Hz. Resampling each block alone would round
// that 25 times and lose the neighbour sample at every edge, so position and last input have to
// carry over from one drain to the next.
TEST_F(RecorderTest, AppendAtAnotherRateResamplesAsOneStream) {
    set_doc(make_doc(2, 1000, 44100));
    const std::vector<float> old = channel(0);
    app.rec_append = true;
    app.append_as_region = true;
    start_recording(app);
    std::size_t pos = 0;
    for (int i = 0; i < 25; ++i) {
        pump(333, [&](std::size_t f, std::size_t) { return std::sin(0.003f * static_cast<float>(pos + f)); });
        pos += 333;
        // The first drain gets one block and each later one three, so the stream is cut at
        // different places from the device blocks.
        if (i % 3 == 0) drain_input(app);
    }
    stop_recording(app);
    // The recorded part equals the whole input resampled at once: no steps at chunk edges and
    // no length drift.
    std::vector<float> whole_in;
    for (std::size_t f = 0; f < 25 * 333; ++f) whole_in.push_back(std::sin(0.003f * static_cast<float>(f)));
    const std::vector<float> want = resample_linear(whole_in, 44100.0 / 48000.0);
    const std::vector<float> got = channel(0);
    ASSERT_EQ(got.size(), 1000u + want.size());
    EXPECT_TRUE(std::equal(old.begin(), old.end(), got.begin()));
    // Exact equality, without a tolerance: the streamed result has to match the one-pass result
    // bit for bit.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 1000));
    // Appended region, and the status gives the length recorded, not the whole sample's.
    ASSERT_EQ(app.doc->markers.size(), 1u);
    EXPECT_EQ(app.doc->markers[0].pos, 1000u);
    EXPECT_EQ(app.doc->markers[0].end, std::optional<std::uint64_t>(got.size()));
    EXPECT_EQ(app.status.text, fmt::format("Recorded {:.2f} s", want.size() / 44100.0));
}

TEST_F(RecorderTest, ShiftRecordAppendsOnceAndPutsTheSettingBack) {
    set_doc(make_doc(2, 1000, 48000));
    record_append(app);
    ASSERT_TRUE(app.recording);
    EXPECT_TRUE(app.rec_append);
    pump_counting(100);
    // The same call that starts an append ends it when one is running. The 100 frames were not
    // drained before, so the stop has to fetch them.
    record_append(app);  // stops
    EXPECT_FALSE(app.recording);
    EXPECT_FALSE(app.rec_append);
    EXPECT_EQ(app.doc->length(), 1100u);
    EXPECT_TRUE(app.doc->markers.empty());  // "Make appended recording a region" is off
}

// Gives the recorder a fake link and a linked peer, 42. The base SetUp scripts the input device,
// without which no recording would start. The test keeps its own pointer to the link to read what
// was sent.
class LinkedRecorderTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        link = std::make_shared<FakeRecorderLink>();
        recorder_state(app).link = link;
        app.linked_peer = 42;
    }
    std::shared_ptr<FakeRecorderLink> link;
};

// No audio is pumped here, so Play goes out through the one-second timeout; the line-up test below
// sees it go with the first block.
TEST_F(LinkedRecorderTest, PlayGoesWithTheFirstAudioOrAfterASecond) {
    start_recording(app);
    EXPECT_EQ(link->tempo_matches, 1);
    fakes.clock.advance(1.0);
    drain_input(app);
    EXPECT_TRUE(link->sent.empty());  // exactly 1 s is not more than 1 s
    fakes.clock.advance(0.001);
    drain_input(app);
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0].first, 42u);
    // 777 is the fake link's own_pid, which the message carries as its sender, and 42 is the peer
    // it is addressed to.
    EXPECT_EQ(link->sent[0].second, (LinkMessage{LinkMessage::Play, 777, 0.0}));
    stop_recording(app);
    ASSERT_EQ(link->sent.size(), 2u);
    EXPECT_EQ(link->sent[1].second.kind, LinkMessage::Stop);
    EXPECT_FALSE(app.engine.shared->play_along_recording);
}

TEST_F(LinkedRecorderTest, LineUpTrimsOrPadsTheStart) {
    struct Case {
        double offset;
        std::uint64_t want_len;
        float first;
        const char* status;
    };
    // The offset times 48000 gives the frames: 0.0125 s removes 600 from the start, so the take
    // opens with frame 600; -0.005 s puts 240 silent frames in front, so it opens with 0.
    const Case cases[] = {
        {0.0125, 1000 - 600, 600 * 1e-6f, "Lined up with the linked window (+12.5 ms)"},
        {-0.005, 1000 + 240, 0.0f, "Lined up with the linked window (-5.0 ms)"},
    };
    for (const Case& c : cases) {
        // The expected first sample is counted from the start of this take, so the numbering
        // begins again.
        counted_ = 0;
        start_recording(app);
        pump_counting(400);  // anchored at wall 1000
        drain_input(app);
        // Play has to be out before the answer is given, because a start time that arrives earlier
        // is dropped.
        ASSERT_EQ(link->sent.back().second.kind, LinkMessage::Play);
        accept_link_started(app, 1000.0 + c.offset);
        drain_input(app);
        if (c.offset > 0) {
            EXPECT_EQ(app.doc->length(), 400u);  // waits until the take holds 600 frames
            EXPECT_TRUE(app.link_started_time);
        }
        pump_counting(600);
        drain_input(app);
        EXPECT_FALSE(app.link_started_time);
        EXPECT_EQ(app.doc->length(), c.want_len);
        EXPECT_FLOAT_EQ(app.doc->channels[0][0], c.first);
        EXPECT_EQ(app.status.text, c.status);
        stop_recording(app);
    }
}

TEST_F(LinkedRecorderTest, RefusesStartedTimesItCannotTrust) {
    start_recording(app);
    // Before any Play went out: dropped.
    accept_link_started(app, 1000.01);
    EXPECT_FALSE(app.link_started_time);
    pump_counting(2000);
    drain_input(app);
    // Not finite: dropped.
    accept_link_started(app, std::nan(""));
    EXPECT_FALSE(app.link_started_time);
    accept_link_started(app, INFINITY);
    EXPECT_FALSE(app.link_started_time);
    // More than 2 s away from the capture: dropped by the line-up, the take is untouched.
    accept_link_started(app, 1000.0 + 2.5);
    drain_input(app);
    EXPECT_FALSE(app.link_started_time);
    EXPECT_EQ(app.doc->length(), 2000u);
    // Taken as an offset, this would put 40 s of silence, 1920000 frames, in front of the take.
    accept_link_started(app, 1000.0 - 40.0);
    drain_input(app);
    EXPECT_EQ(app.doc->length(), 2000u);
    stop_recording(app);
    // Not recording: dropped.
    accept_link_started(app, 1000.0);
    EXPECT_FALSE(app.link_started_time);
}

TEST_F(RecorderTest, ClockLineUpWithTheMetronomeAndItsClampedDelay) {
    struct Case {
        float delay_ms;
        std::uint64_t removed;
    };
    // (delay + 10 ms) × 48000: 5 ms → 720; an absurd delay is clamped to 200 ms → 10080.
    const Case cases[] = {{5.0f, 720}, {1e9f, 10080}, {std::nanf(""), 480}};
    for (const Case& c : cases) {
        app.metronome = true;
        app.lineup_delay_ms = c.delay_ms;
        start_recording(app);
        counted_ = 0;
        // More than the largest cut of 10080 frames, so every case can be lined up in a single
        // drain.
        pump_counting(20000);
        // The block above was anchored at wall 1000, so the click lies 10 ms into the take. This
        // is the 10 ms added to each delay; a NaN delay counts as 0 and leaves 10 ms × 48000 = 480
        // frames.
        app.engine.shared->click_anchor_wall = 1000.01;
        drain_input(app);
        EXPECT_EQ(app.doc->length(), 20000u - c.removed) << c.delay_ms;
        EXPECT_FLOAT_EQ(app.doc->channels[0][0], static_cast<float>(c.removed) * 1e-6f);
        stop_recording(app);
    }
    // Not wanted without metronome and play-along takes.
    app.metronome = false;
    start_recording(app);
    pump_counting(2000);
    app.engine.shared->click_anchor_wall = 1000.01;
    drain_input(app);
    EXPECT_EQ(app.doc->length(), 2000u);
    stop_recording(app);
}

TEST_F(RecorderTest, CancelUndoesTheRecording) {
    set_doc(make_doc(2, 300, 44100));
    const DocPtr before = app.doc;
    start_recording(app);
    pump_counting(100);
    drain_input(app);
    cancel_recording(app);
    EXPECT_FALSE(app.recording);
    EXPECT_EQ(app.status.text, "Recording cancelled, nothing was kept");
    EXPECT_EQ(app.doc->channels, before->channels);
    // Cancel takes the step back without leaving a redo, so the discarded audio cannot be brought
    // back that way.
    EXPECT_TRUE(app.redo_stack.empty());
    EXPECT_TRUE(app.undo_stack.empty());

    // When the step is no longer the last one the audio stays.
    start_recording(app);
    pump_counting(100);
    drain_input(app);
    // Another step now lies on top of "Record"; undoing it would take back the wrong change.
    app.push_undo("Something else");
    cancel_recording(app);
    EXPECT_EQ(app.status.text, "Recording stopped; it could not be undone automatically, use Undo");
    EXPECT_EQ(app.doc->length(), 100u);

    // Nothing runs: nothing happens.
    app.set_status("unchanged");
    cancel_recording(app);
    EXPECT_EQ(app.status.text, "unchanged");
}

// The speed is good for one take: the start takes it out of record_speed, and the stop clears
// active_record_speed. A factor of 2 doubles the 1000 frames and moves the marker from 300 to 600.
// The status is measured after the stretch: 2000 / 48000 is 0.04 s, where the raw take would give
// 0.02 s.
TEST_F(RecorderTest, SpeedChangeStretchesTheRecording) {
    app.record_speed = 2.0;  // "halfspeed"
    start_recording(app);
    EXPECT_FALSE(app.record_speed);
    pump_counting(1000);
    drain_input(app);
    make_doc_unique(app.doc).markers.push_back(make_marker(300));
    stop_recording(app);
    EXPECT_EQ(app.doc->length(), 2000u);
    EXPECT_EQ(app.doc->markers[0].pos, 600u);
    EXPECT_FALSE(app.active_record_speed);
    EXPECT_EQ(app.status.text, "Recorded 0.04 s");
}

TEST_F(RecorderTest, DisinterleaveMergesAndUndoBringsTheSampleBack) {
    auto sample = make_doc(2, 0, 48000);
    std::vector<float> s;
    // Four periods of 100 samples, and below four periods of 50 at a tenth of the level. The
    // half-sample shift puts the zero crossings between samples, so no sample sits on one.
    for (int i = 0; i < 400; ++i) s.push_back(std::sin(6.2831853f * (i + 0.5f) / 100.0f));
    sample->channels = {Channel(s), Channel(s)};
    sample->markers.push_back(make_marker(10));
    sample->title = "Loop";
    set_doc(sample);
    app.disinterleave_armed = true;
    start_recording(app);
    EXPECT_FALSE(app.disinterleave_armed);
    EXPECT_EQ(app.disinterleave_source, sample);
    pump(200, [](std::size_t f, std::size_t) { return 0.1f * std::sin(6.2831853f * (f + 0.5f) / 50.0f); });
    stop_recording(app);
    // The 400 old frames and the 200 new ones, merged at the stop.
    EXPECT_EQ(app.doc->length(), 600u);
    EXPECT_TRUE(app.doc->markers.empty());
    EXPECT_EQ(app.doc->title, "Loop");
    EXPECT_EQ(app.disinterleaved_revision, std::optional<std::uint64_t>(app.doc->revision));
    app.command_undo();
    // One undo goes straight from the merged result to the old sample, with no stop at the bare
    // recording.
    EXPECT_EQ(app.doc->channels, sample->channels);

    // An empty recording merges nothing and tints nothing.
    app.disinterleave_armed = true;
    start_recording(app);
    stop_recording(app);
    // The armed sample is not put back: the document is the empty take.
    EXPECT_EQ(app.doc->length(), 0u);
    EXPECT_FALSE(app.disinterleaved_revision);
}

TEST_F(RecorderTest, LevelHistoryForTheMiniWindow) {
    app.mini_mode = true;
    app.rec_mode = RecMode::OnInput;  // held audio is metered too
    start_recording(app);
    for (int i = 0; i < 200; ++i) {
        pump_level(2880, 0.01f * static_cast<float>(i % 4));  // one 0.06 s span each
        drain_input(app);
    }
    // More spans are metered than the history keeps, so its size ends at the maximum and the
    // newest level is at the back: the last chunk is 199, and 199 % 4 = 3 gives 0.03.
    EXPECT_EQ(app.mini_levels.size(), kLevelHistoryMax);
    EXPECT_FLOAT_EQ(app.mini_levels.back(), 0.03f);
    stop_recording(app);
}

TEST_F(RecorderTest, MonoRecordingMixesTheInput) {
    app.record_mono = true;
    start_recording(app);
    EXPECT_EQ(app.doc->channels.size(), 1u);
    pump(10, [](std::size_t, std::size_t c) { return c ? 0.5f : 0.25f; });
    stop_recording(app);
    // The mix is the mean of the channels, (0.25 + 0.5) / 2 = 0.375, not their sum.
    EXPECT_FLOAT_EQ(app.doc->channels[0][3], 0.375f);
}

}  // namespace
}  // namespace dz
