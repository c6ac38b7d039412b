// The output render: playback range and loop, pending-range takeover, tape ramp and stop with
// seek, muted punch range, count-in, play-along voices, monitoring and the metronome.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

#include "engine_test_util.h"

namespace dz {
namespace {

using test::constant_doc;
using test::make_doc;
using test::make_output_state;
using test::playing_shared;
using test::render_block;

// Sample i holds i × scale, so an output value tells which document frame was read: 0.03 at the
// default scale means frame 300. The small scale keeps long ramps far below the clamp at 1.0.
std::vector<float> ramp(std::size_t n, float scale = 1e-4f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * scale;
    return v;
}

// The expected click, sample by sample: a sine under a decay of exp(-140 t), peaking below 0.45.
// At index 0 the sine is 0, so tests compare index 1 or later; the first sample alone can't show
// that a click has begun, nor which pitch it has.
float click_value(float freq, std::uint64_t index, double rate) {
    const float t = static_cast<float>(index) / static_cast<float>(rate);
    return std::sin(freq * 2.0f * std::numbers::pi_v<float> * t) * std::exp(-140.0f * t) * 0.45f;
}

// Ten frames from position 0 read samples 0 to 9, so the peak is 9 × 1e-4 on both sides and the
// position ends on 10, the next frame to play.
TEST(Render, MonoDocumentPlaysOnBothChannelsAndAdvances) {
    auto doc = make_doc({ramp(1000)});
    auto shared = playing_shared(doc);
    auto state = make_output_state(shared);
    auto block = render_block(*shared, state, 10);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_FLOAT_EQ(block[i * 2], i * 1e-4f);
        EXPECT_FLOAT_EQ(block[i * 2 + 1], i * 1e-4f);
    }
    EXPECT_DOUBLE_EQ(shared->play_pos.load(), 10.0);
    EXPECT_FLOAT_EQ(shared->out_peak[0].load(), 9e-4f);
    EXPECT_FLOAT_EQ(shared->out_peak[1].load(), 9e-4f);
}

// Both ends mean "the whole document": 0 stands for no end, and 5000 lies past the 100 frames
// there are. The 128-frame block crosses the end, so frames 100 to 127 must be filled with silence
// and the position must rest on 100, not 128.
TEST(Render, PlayEndZeroOrPastLengthPlaysToTheEndAndStops) {
    for (std::uint64_t end : {std::uint64_t{0}, std::uint64_t{5000}}) {
        auto shared = playing_shared(constant_doc(100, 0.5f));
        shared->play_end = end;
        auto state = make_output_state(shared);
        auto block = render_block(*shared, state, 128);
        EXPECT_FALSE(shared->playing.load()) << end;
        EXPECT_FLOAT_EQ(block[99 * 2], 0.5f);
        EXPECT_FLOAT_EQ(block[100 * 2], 0.0f);
        EXPECT_DOUBLE_EQ(shared->play_pos.load(), 100.0);
    }
}

// A range from 50 to 50 has no length, so wrapping could never bring the position back inside it.
// Playback from 40 reaches frame 50 within the 64-frame block and has to end there, although
// looping is on.
TEST(Render, LoopWithEndNotAfterStartStopsInsteadOfLooping) {
    auto shared = playing_shared(constant_doc(100, 0.5f));
    shared->looping = true;
    shared->play_start = 50;
    shared->play_end = 50;
    shared->play_pos = 40.0;
    auto state = make_output_state(shared);
    render_block(*shared, state, 64);
    EXPECT_FALSE(shared->playing.load());
}

// C++ leaves the conversion of such a double to an integer undefined, so the position has to be
// bounded before it becomes a sample index. Adding 1 to 1e30 or to infinity changes nothing, which
// is why all four frames read the same sample, number 99.
TEST(Render, PositionFarPastTheLoopPlaysTheLastSample) {
    for (double far : {1e30, std::numeric_limits<double>::infinity()}) {
        auto shared = playing_shared(make_doc({ramp(100)}));
        shared->looping = true;
        shared->play_start = 0;
        shared->play_end = 100;
        shared->play_pos = far;
        auto state = make_output_state(shared, 1);
        auto block = render_block(*shared, state, 4, 1);
        for (float v : block) EXPECT_FLOAT_EQ(v, 99 * 1e-4f) << far;
    }
}

// A new loop range waits in pending_start and pending_end until the old range wraps, so the sound
// doesn't jump in the middle of a pass. The distance past the old end is kept: 100.5 is 0.5 past
// 100, so playback goes on at 300 + 0.5.
TEST(Render, PendingRangeIsTakenOverAtTheWrapWithTheSameOvershoot) {
    auto shared = playing_shared(make_doc({ramp(1000)}));
    shared->looping = true;
    shared->play_start = 0;
    shared->play_end = 100;
    shared->play_pos = 95.5;
    shared->pending_start = 300;
    shared->pending_end = 400;
    shared->range_changed = true;
    auto state = make_output_state(shared, 1);
    auto block = render_block(*shared, state, 8, 1);
    // Frames 0..4 finish the old range (95.5 .. 99.5), then 100.5 wraps to 300.5.
    EXPECT_NEAR(block[4], 99.5f * 1e-4f, 1e-7);
    // Frames 5, 6 and 7 read 300.5, 301.5 and 302.5, which leaves the position on 303.5.
    EXPECT_NEAR(block[5], 300.5f * 1e-4f, 1e-7);
    EXPECT_EQ(shared->play_start.load(), 300u);
    EXPECT_EQ(shared->play_end.load(), 400u);
    // The render answers the request with two flags: range_taken reports that the new range is in
    // use, and range_changed is cleared so that the next wrap doesn't take it over again.
    EXPECT_TRUE(shared->range_taken.load());
    EXPECT_FALSE(shared->range_changed.load());
    EXPECT_DOUBLE_EQ(shared->play_pos.load(), 303.5);
}

// The end of the range is exclusive: the frames read 18 and 19, and position 20 already wraps to
// 10. With no request waiting, range_taken must stay false, or a takeover that never took place
// would be reported.
TEST(Render, LoopWithoutPendingRangeWrapsToItsStart) {
    auto shared = playing_shared(make_doc({ramp(1000)}));
    shared->looping = true;
    shared->play_start = 10;
    shared->play_end = 20;
    shared->play_pos = 18.0;
    auto state = make_output_state(shared, 1);
    auto block = render_block(*shared, state, 4, 1);
    EXPECT_NEAR(block[2], 10 * 1e-4f, 1e-7);
    EXPECT_FALSE(shared->range_taken.load());
}

// With the tape on, a stop isn't immediate: playing stays true while the level falls, and the seek
// waits until the level has reached zero. The document is four seconds long so that its own end
// can't stop playback before the ramp does.
TEST(Render, TapeStopRampsForQuarterSecondThenSeeks) {
    auto shared = playing_shared(constant_doc(48000 * 4, 0.5f));
    shared->tape = true;
    auto state = make_output_state(shared, 1);
    state.ramp_level = 1.0;  // running at full speed
    shared->stopping = true;
    shared->seek_pending = true;
    shared->seek_after_stop = 1000.0;
    // 0.25 s at 48 kHz is 12000 frames of falling level.
    auto block = render_block(*shared, state, 11990, 1);
    // After 11990 of the 12000 frames the ramp is still under way. The document is constant, so a
    // falling output can only come from the level. The next 100 frames contain the end of the
    // ramp, where playing, stopping and seek_pending are all cleared and the position jumps to
    // 1000.
    EXPECT_TRUE(shared->playing.load());
    EXPECT_GT(block[0], block[5000]);
    block = render_block(*shared, state, 100, 1);
    EXPECT_FALSE(shared->playing.load());
    EXPECT_FALSE(shared->stopping.load());
    EXPECT_DOUBLE_EQ(shared->play_pos.load(), 1000.0);
    EXPECT_FALSE(shared->seek_pending.load());
}

// With no ramp to wait for, the stop takes effect at the head of the next block: its first sample
// is already silent and the position is the seek target, with no frames added to it.
TEST(Render, StopWithoutTapeSeeksInTheNextBlock) {
    auto shared = playing_shared(constant_doc(48000, 0.5f));
    auto state = make_output_state(shared, 1);
    render_block(*shared, state, 16, 1);
    shared->stopping = true;
    shared->seek_pending = true;
    shared->seek_after_stop = 7.0;
    auto block = render_block(*shared, state, 16, 1);
    EXPECT_FALSE(shared->playing.load());
    EXPECT_DOUBLE_EQ(shared->play_pos.load(), 7.0);
    EXPECT_FLOAT_EQ(block[0], 0.0f);
}

// The level climbs from 0 to 1 over the same quarter second, 12000 frames, that a stop takes. It
// scales both loudness and speed, so the first sample is close to silence and the last close to
// the full 0.5.
TEST(Render, TapeStartRisesFromStandstill) {
    auto shared = playing_shared(constant_doc(48000, 0.5f));
    shared->tape = true;
    auto state = make_output_state(shared, 1);
    auto block = render_block(*shared, state, 12000, 1);
    EXPECT_LT(block[0], 0.001f);
    EXPECT_NEAR(block[11999], 0.5f, 1e-4);
    // Speed follows the level: the distance covered is about half the frames.
    EXPECT_NEAR(shared->play_pos.load(), 6000.0, 2.0);
}

// The step per output frame is speed × rate_factor: 0.5 × 2 = 1, so ten frames end exactly on 10.
// With the factor back at 1 the step is 0.5, and the second frame falls between two samples.
TEST(Render, HalfSpeedAtDoubleVarispeedIsNormalSpeed) {
    auto shared = playing_shared(make_doc({ramp(1000)}));
    shared->speed = 0.5f;
    shared->rate_factor = 2.0f;
    auto state = make_output_state(shared, 1);
    render_block(*shared, state, 10, 1);
    EXPECT_DOUBLE_EQ(shared->play_pos.load(), 10.0);
    shared->rate_factor = 1.0f;
    auto block = render_block(*shared, state, 2, 1);
    EXPECT_NEAR(block[1], 10.5f * 1e-4f, 1e-7);  // interpolated between frames 10 and 11
}

// Frames 2 and 3 are muted and frame 4 is not, so mute_end is exclusive. Outside the range the
// document and the take add up to 0.5 + 0.25 = 0.75; inside it only the take's 0.25 is left.
TEST(Render, MutedRangeSilencesOnlyTheDocument) {
    auto shared = playing_shared(constant_doc(100, 0.5f));
    shared->mute_start = 2;
    shared->mute_end = 4;
    auto voice = constant_doc(100, 0.25f);
    shared->publish_voices(std::make_shared<VoiceList>(VoiceList{voice}));
    auto state = make_output_state(shared, 1);
    auto block = render_block(*shared, state, 6, 1);
    EXPECT_FLOAT_EQ(block[1], 0.75f);
    EXPECT_FLOAT_EQ(block[2], 0.25f);  // the take still sounds
    EXPECT_FLOAT_EQ(block[3], 0.25f);
    EXPECT_FLOAT_EQ(block[4], 0.75f);
    EXPECT_FLOAT_EQ(shared->out_peak[0].load(), 0.5f);  // peaks measure the document alone
}

// A voice is read at the document position times the ratio of the sample rates: 10 × 24000 / 48000
// = 5, where the ramp holds 5 × 0.01 = 0.05. With the loud take the sum would be 0.5 + 0.9 = 1.4,
// and the output must stop at 1.0.
TEST(Render, VoicesPlayAtTheirOwnRateAndTheSumIsClamped) {
    auto shared = playing_shared(constant_doc(48000, 0.5f));
    // A take at half the rate reads its frame 5 when the document is at frame 10.
    auto slow = make_doc({ramp(100, 0.01f)}, 24000);
    auto loud = constant_doc(48000, 0.9f);
    shared->publish_voices(std::make_shared<VoiceList>(VoiceList{slow}));
    auto state = make_output_state(shared, 1);
    shared->play_pos = 10.0;
    auto block = render_block(*shared, state, 1, 1);
    EXPECT_FLOAT_EQ(block[0], 0.5f + 0.05f);
    shared->publish_voices(std::make_shared<VoiceList>(VoiceList{loud}));
    block = render_block(*shared, state, 1, 1);
    EXPECT_FLOAT_EQ(block[0], 1.0f);
}

// The render must not wait for the document lock. Here the holder keeps that lock until go is
// released, and go is released only after render_block returns, so a render that waited would hang
// this test instead of failing it.
TEST(Render, BusyDocumentLockSkipsTheBlockWithoutMovingThePosition) {
    auto shared = playing_shared(constant_doc(1000, 0.5f));
    auto state = make_output_state(shared, 1);
    std::mutex go;
    // This must be locked before the thread starts; otherwise the holder could pass straight
    // through both locks and let go of the document too early.
    go.lock();
    std::thread holder([&] {
        std::lock_guard lock(shared->doc.mutex);
        std::lock_guard wait(go);
    });
    // Wait until the holder owns the document lock.
    while (shared->doc.mutex.try_lock()) {
        shared->doc.mutex.unlock();
        std::this_thread::yield();
    }
    auto block = render_block(*shared, state, 8, 1);
    go.unlock();
    holder.join();
    // The skipped block is silence, not old buffer contents, and since the position stays at 0 the
    // next block begins with the frame that would have played here.
    EXPECT_FLOAT_EQ(block[0], 0.0f);
    EXPECT_DOUBLE_EQ(shared->play_pos.load(), 0.0);
    block = render_block(*shared, state, 8, 1);
    EXPECT_FLOAT_EQ(block[0], 0.5f);
}

// A NaN would spoil any sum or comparison it enters, so it is turned into silence before mixing
// and metering. Frame 1 holds 0.25 itself, but interpolation also multiplies its neighbour by a
// fraction of 0, and NaN × 0 is still NaN, so that frame is silent too and the peak stays at 0.
TEST(Render, NanSamplesPlayAsSilenceAndNeverRaiseThePeak) {
    auto shared = playing_shared(make_doc({{NAN, 0.25f, NAN, 0.25f}}));
    auto state = make_output_state(shared, 1);
    auto block = render_block(*shared, state, 2, 1);
    EXPECT_FLOAT_EQ(block[0], 0.0f);
    EXPECT_FLOAT_EQ(shared->out_peak[0].load(), 0.0f);  // frame 1 interpolates towards NaN
}

// --- Monitoring ----------------------------------------------------------------------------

struct MonitorFixture : ::testing::Test {
    std::shared_ptr<EngineShared> shared = std::make_shared<EngineShared>();
    OutputCallbackState state = make_output_state(shared, 2);
    void SetUp() override {
        shared->monitoring = true;
        shared->monitor_target = 100;
        shared->input_rate = 48000;
    }
    // Frame number n becomes (n × 1e-3, -n × 1e-3), so a sample shows both which frame was played
    // and whether left and right were swapped. Pass the next number as start to continue an
    // earlier call.
    void queue(std::size_t frames, float start = 0.0f) {
        std::vector<StereoFrame> f(frames);
        for (std::size_t i = 0; i < frames; ++i) f[i] = {start + i, -(start + i)};
        for (auto& x : f) x = {x.left * 1e-3f, x.right * 1e-3f};
        // The queue is shared with the render, so it is touched only under its mutex. The lock is
        // released on return, before the test renders; a lock still held would get in the render's
        // way.
        std::lock_guard lock(shared->monitor_fifo.mutex);
        shared->monitor_fifo.value.push_back(f.data(), f.size());
    }
    std::size_t queued() {
        std::lock_guard lock(shared->monitor_fifo.mutex);
        return shared->monitor_fifo.value.size();
    }
};

// 50 frames are fewer than the target of 100, so the first block is silent and takes nothing from
// the queue. With 60 more there are 110, monitoring starts at frame 0, and ten frames of output
// leave 100.
TEST_F(MonitorFixture, WaitsForTheTargetFillThenPlaysInOrder) {
    queue(50);
    auto block = render_block(*shared, state, 10);
    EXPECT_FLOAT_EQ(block[0], 0.0f);
    EXPECT_FALSE(state.monitor_primed);
    queue(60, 50);
    block = render_block(*shared, state, 10);
    EXPECT_TRUE(state.monitor_primed);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_FLOAT_EQ(block[i * 2], i * 1e-3f);
        EXPECT_FLOAT_EQ(block[i * 2 + 1], -(i * 1e-3f));
    }
    EXPECT_EQ(queued(), 100u);
}

// One frame over the limit is enough. 401 - 100 = 301 old frames are thrown away, so the first one
// heard is number 301, and the ten played leave 90. This brings the monitoring delay back to the
// target in one step.
TEST_F(MonitorFixture, BacklogBeyondTheLimitIsDroppedToTheTarget) {
    queue(401);  // limit max(4 × 100, 0.008 × 48000) = 400
    auto block = render_block(*shared, state, 10);
    EXPECT_FLOAT_EQ(block[0], 301 * 1e-3f);  // the newest 100 frames remain
    EXPECT_EQ(queued(), 90u);
}

// Reading between two frames needs the following frame as well, so the last queued frame can't be
// played alone. After the underrun 50 new frames are still short of the target, and the output
// stays silent instead of starting and breaking off again.
TEST_F(MonitorFixture, UnderrunUnprimesUntilTheTargetIsReachedAgain) {
    queue(100);
    render_block(*shared, state, 100);
    EXPECT_FALSE(state.monitor_primed);  // one frame left: underrun
    queue(50, 1000);
    auto block = render_block(*shared, state, 4);
    EXPECT_FLOAT_EQ(block[0], 0.0f);
}

// At half the output rate the read position moves by 24000 / 48000 = 0.5 per output frame: 0, 0.5,
// 1. Index 2 is the left sample of the second frame, halfway between 0 and 1e-3.
TEST_F(MonitorFixture, SlowerInputIsInterpolated) {
    shared->input_rate = 24000;
    queue(100);
    auto block = render_block(*shared, state, 4);
    EXPECT_FLOAT_EQ(block[2], 0.5e-3f);
    EXPECT_FLOAT_EQ(block[4], 1e-3f);
}

// 200 frames lie between the target and the limit, so the first block primes without dropping any.
// Switching off must clear both the primed flag and the fractional position, so that the next
// start waits for a full target again and begins on a whole frame.
TEST_F(MonitorFixture, SwitchedOffResetsPriming) {
    queue(200);
    render_block(*shared, state, 4);
    shared->monitoring = false;
    render_block(*shared, state, 4);
    EXPECT_FALSE(state.monitor_primed);
    EXPECT_EQ(state.monitor_phase, 0.0);
}

// --- Metronome -----------------------------------------------------------------------------

struct ClickFixture : ::testing::Test {
    // 120 BPM at 48 kHz: a beat is 24000 frames.
    std::shared_ptr<EngineShared> shared = playing_shared(constant_doc(200000, 0.0f));
    // The document is pure silence, so whatever is heard is a click. Tests that publish another
    // document must allow for its level, because click_starts recognises a click by the exact
    // zeros before it.
    OutputCallbackState state = make_output_state(shared, 1);
    void SetUp() override { shared->metronome = true; }
    // Frames at which a click starts (a click's first sample is 0; its second is not).
    std::vector<std::size_t> click_starts(const std::vector<float>& block) {
        std::vector<std::size_t> starts;
        for (std::size_t i = 1; i < block.size(); ++i) {
            // Two zeros have to come before the first non-zero sample: the silence and the click's
            // own first sample. That way a single zero crossing inside a click isn't taken for a
            // new one. For i = 1 there is no earlier sample to look at.
            if (block[i] != 0.0f && block[i - 1] == 0.0f && (i < 2 || block[i - 2] == 0.0f)) {
                starts.push_back(i - 1);
            }
        }
        return starts;
    }
};

// Position 24 is a thousandth of a beat late, which still counts as being on the beat. The click
// starts from its own first sample, not 24 samples in, so block[50] is sample 50 of the click.
TEST_F(ClickFixture, PlaybackFromJustAfterABeatClicksItAtOnce) {
    shared->play_pos = 0.001 * 24000;
    auto block = render_block(*shared, state, 100, 1);
    EXPECT_FLOAT_EQ(block[0], 0.0f);
    EXPECT_FLOAT_EQ(block[1], click_value(1600.0f, 1, 48000.0));  // beat 0: a bar line
    EXPECT_FLOAT_EQ(block[50], click_value(1600.0f, 50, 48000.0));
}

// A hundredth of a beat, 240 frames, is too late for beat 0. Beat 1 comes 24000 - 240 = 23760
// frames into the block, and beat 2 would be at 47760, past the 30000 rendered. The lower pitch
// shows that beat 1 is not a bar line.
TEST_F(ClickFixture, PlaybackFromFurtherAfterABeatWaitsForTheNextOne) {
    shared->play_pos = 0.01 * 24000;
    auto block = render_block(*shared, state, 30000, 1);
    auto starts = click_starts(block);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], 24000u - 240u);
    EXPECT_FLOAT_EQ(block[starts[0] + 1], click_value(1000.0f, 1, 48000.0));  // beat 1
}

// 0.03 × 48000 = 1440 samples, with indexes 0 to 1439. The decay hasn't reached zero by then, so
// the last sample is still non-zero and the next one is exact silence.
TEST_F(ClickFixture, ClickLastsThirtyMilliseconds) {
    auto block = render_block(*shared, state, 2000, 1);
    EXPECT_EQ(state.click_len, 1440u);
    EXPECT_NE(block[1439], 0.0f);
    EXPECT_FLOAT_EQ(block[1440], 0.0f);
}

// 0.25 s is 12000 frames, and from position 100 that beat is 11900 frames away. The bars are
// counted from it as well: the first click has the accent pitch although the document began
// earlier.
TEST_F(ClickFixture, FirstDownbeatShiftsTheBeats) {
    shared->first_beat_secs = 0.25;  // beats at 12000, 36000, …
    shared->play_pos = 100.0;
    auto block = render_block(*shared, state, 40000, 1);
    auto starts = click_starts(block);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], 11900u);
    EXPECT_EQ(starts[1], 35900u);
    EXPECT_FLOAT_EQ(block[starts[0] + 1], click_value(1600.0f, 1, 48000.0));
}

// Four beats of 24000 frames end at 96000, where the second segment begins. At 240 BPM a beat is
// 12000 frames, so the clicks fall on 96000, 108000, 120000 and 132000, and less 90000 they are at
// 6000, 18000, 30000 and 42000 in the block. The last of them is a bar line, because three beats
// now fill a bar.
TEST_F(ClickFixture, TempoMapDecidesBeatsAndBars) {
    // 4/4 at 120 from 0, then 3/4 at 240 BPM from bar 1 (frame 96000).
    auto map = std::make_shared<TempoMap>(TempoMap::build(
        48000, 4, {TempoChange{240.0f, 3u, 96000.0, false}}, 120.0f, 0.0));
    ASSERT_EQ(map->segments.size(), 2u);
    shared->publish_tempo_map(map);
    shared->play_pos = 90000.0;
    auto block = render_block(*shared, state, 48000, 1);
    auto starts = click_starts(block);
    // Beat 3 at 72000 was before; bar line at 96000, then every 12000 frames.
    ASSERT_GE(starts.size(), 4u);
    EXPECT_EQ(starts[0], 6000u);
    EXPECT_EQ(starts[1], 18000u);
    EXPECT_FLOAT_EQ(block[starts[0] + 1], click_value(1600.0f, 1, 48000.0));
    EXPECT_FLOAT_EQ(block[starts[1] + 1], click_value(1000.0f, 1, 48000.0));
    EXPECT_FLOAT_EQ(block[starts[3] + 1], click_value(1600.0f, 1, 48000.0));  // 3 beats later
}

// A negative position is time before the document: -24000 is one beat ahead of frame 0. Only
// count_in is on, yet beat 0 is still clicked, at the moment the document starts. Since -24000 +
// 24010 = 10, the position runs through zero without a jump.
TEST_F(ClickFixture, CountInClicksThenTheDocumentFollowsWithoutAGap) {
    shared->metronome = false;
    shared->count_in = true;
    shared->publish_doc(constant_doc(100000, 0.5f));
    shared->play_pos = -24000.0;
    auto block = render_block(*shared, state, 24010, 1);
    EXPECT_FLOAT_EQ(block[1], click_value(1000.0f, 1, 48000.0));  // beat −1
    EXPECT_FLOAT_EQ(block[23999], 0.0f);
    EXPECT_FLOAT_EQ(block[24000], 0.5f);  // frame 0 of the document, click of beat 0 starts
    EXPECT_FLOAT_EQ(block[24001], 0.5f + click_value(1600.0f, 1, 48000.0));
    EXPECT_DOUBLE_EQ(shared->play_pos.load(), 10.0);
}

// With nothing playing, the clicks run on a clock of their own that starts with this block. The
// anchor is the time at which the first click is heard, not rendered: wall time 1000 plus 0.01 s
// of output latency.
TEST_F(ClickFixture, FreeClicksStartAtOnceAccentedAndRecordTheirAnchor) {
    shared->playing = false;
    shared->free_click = true;
    shared->out_latency = 0.01;
    state.wall_now = 1000.0;
    auto block = render_block(*shared, state, 48000, 1);
    auto starts = click_starts(block);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], 0u);
    EXPECT_EQ(starts[1], 24000u);
    EXPECT_FLOAT_EQ(block[1], click_value(1600.0f, 1, 48000.0));
    EXPECT_FLOAT_EQ(block[24001], click_value(1000.0f, 1, 48000.0));
    EXPECT_DOUBLE_EQ(shared->click_anchor_wall.load(), 1000.01);
}

// The counting clock runs at rate_factor, so a beat lasts 24000 / 2 = 12000 output frames, and
// clicks at 0, 12000 and 24000 fit into 30000 frames.
TEST_F(ClickFixture, VarispeedNarrowsTheCountingClock) {
    shared->playing = false;
    shared->free_click = true;
    shared->rate_factor = 2.0f;
    auto starts = click_starts(render_block(*shared, state, 30000, 1));
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[1], 12000u);
}

// click_origin is in seconds: 0.75 s is frame 36000, and beat 2 at 48000 is 12000 frames later.
// The block is long enough for the second click to die away, so the block after it begins in
// silence, as click_starts needs.
TEST_F(ClickFixture, RecordingClockStartsFromTheClickOrigin) {
    shared->playing = false;
    shared->record_clock = true;
    shared->click_origin = 0.75;  // 1.5 beats: the next click is half a beat away
    auto starts = click_starts(render_block(*shared, state, 40000, 1));
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], 12000u);
    EXPECT_EQ(starts[1], 36000u);
    // A resync restarts the clock from the origin at the next frame.
    shared->click_origin = 1.0;
    // 1.0 s is exactly beat 2, so a click is due at once. Without the restart the clock would
    // stand at 36000 + 40000 = 76000 with no beat in the next 100 frames. The render clears the
    // flag, so one request restarts the clock once.
    shared->click_resync = true;
    starts = click_starts(render_block(*shared, state, 100, 1));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], 0u);
    EXPECT_FALSE(shared->click_resync.load());
}

// The takes follow the recording clock although playing is false: 0.5 s is frame 24000 of a take
// at 48 kHz. That is also a beat, so the metronome is turned off to keep a click out of the
// compared samples.
TEST_F(ClickFixture, RecordingClockPlaysTheTakesAlong) {
    shared->playing = false;
    shared->metronome = false;
    shared->record_clock = true;
    shared->play_along_recording = true;
    shared->click_origin = 0.5;
    auto take = make_doc({ramp(48000, 1e-5f)});
    shared->publish_voices(std::make_shared<VoiceList>(VoiceList{take}));
    auto block = render_block(*shared, state, 3, 1);
    EXPECT_FLOAT_EQ(block[0], 24000 * 1e-5f);
    EXPECT_FLOAT_EQ(block[2], 24002 * 1e-5f);
}

// The document lasts half a beat, so playback ends at 12000 in the middle of the block. With
// punch_append the beat clock goes on from there, and beat 1 stays on 24000 as if the document
// were longer.
TEST_F(ClickFixture, AppendingPunchCarriesTheClicksPastTheEnd) {
    shared->publish_doc(constant_doc(12000, 0.0f));
    shared->punch_append = true;
    auto block = render_block(*shared, state, 30000, 1);
    EXPECT_FALSE(shared->playing.load());
    auto starts = click_starts(block);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1], 24000u);  // beat 1 lies past the document's end
}

// Playing alone doesn't start the click clock: with the metronome off and no other click source
// on, no anchor may be set.
TEST_F(ClickFixture, NoSectionNoAnchor) {
    shared->metronome = false;
    render_block(*shared, state, 10, 1);
    EXPECT_FALSE(state.click_anchored);
}

}  // namespace
}  // namespace dz
