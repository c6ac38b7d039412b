// Recordings that would outgrow the memory stop by themselves and keep their take: an
// Indefinite recording, and a punch-in that carries on past the end of the sample.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "app/recording.h"
#include "recording_test_util.h"

namespace dz {
namespace {

TEST_F(RecorderTest, IndefiniteRecordingStopsAtTheMemoryCapAndKeepsTheTake) {
    set_doc(make_doc(1, 500, 44100));
    start_recording(app);
    ASSERT_TRUE(app.recording);
    ASSERT_EQ(app.rec_duration.kind, RecDuration::Kind::Indefinite);
    EXPECT_EQ(recorder_state(app).memory_cap, record_memory_cap());
    EXPECT_GT(record_memory_cap(), 0u);

    // Room for 2000 stereo frames.
    recorder_state(app).memory_cap = 2000 * 2 * sizeof(float);
    for (int block = 0; block < 4; ++block) pump_counting(480);
    drain_input(app);
    ASSERT_TRUE(app.recording);  // 1920 frames
    pump_counting(480);
    pump_counting(480);
    drain_input(app);

    EXPECT_FALSE(app.recording);
    EXPECT_FALSE(app.capturing);
    EXPECT_FALSE(app.engine.has_input());
    EXPECT_EQ(app.doc->length(), 2880u);  // every block that had arrived
    EXPECT_FLOAT_EQ(app.doc->channels[0][2879], 2879e-6f);
    EXPECT_EQ(app.status.text, "Recording stopped before memory ran out. Recorded 0.06 s");
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack.back().label, "Record");
    EXPECT_EQ(recorder_state(app).memory_cap, 0u);

    // The next recording has the whole cap again.
    start_recording(app);
    EXPECT_EQ(recorder_state(app).memory_cap, record_memory_cap());
    stop_recording(app);
    EXPECT_EQ(app.status.text, "Recorded 0.00 s");
}

TEST_F(RecorderTest, PunchInPastTheEndStopsAtTheMemoryCapWithWhatItWrote) {
    script_device(44100);
    set_doc(make_doc(2, 44100, 44100));
    const std::uint64_t sample_bytes = doc_audio_bytes(*app.doc);
    start_punch_in(app);  // no selection, playhead at the start: a count-in on past the end
    ASSERT_TRUE(punch_running(app));
    ASSERT_TRUE(app.punch_append);
    // A punch-in writes over its sample: only what it adds counts, beyond its copy of it.
    const std::uint64_t copy_bytes = channel_copy_bytes(sample_bytes);
    EXPECT_EQ(recorder_state(app).memory_cap, record_memory_cap() + copy_bytes);

    // Room for three seconds of input beyond the copy of the sample.
    recorder_state(app).memory_cap = copy_bytes + 3 * 44100 * 2 * sizeof(float);
    int blocks = 0;
    while (punch_running(app) && blocks < 100) {
        pump(4410, [](std::size_t, std::size_t c) { return c ? -0.25f : 0.25f; });
        punch_step(app);
        if (++blocks == 1) {
            app.engine.shared->out_start_wall = 1000.0;  // heard as soon as captured
            app.engine.shared->generation.fetch_add(1);
        }
    }
    EXPECT_FALSE(punch_running(app));
    // 30 blocks would fill the cap to the byte; the buffer never reserves more than its share
    // of what the cap leaves, so the 30th finds no room and stops it: 127890 frames of input.
    EXPECT_EQ(blocks, 29);
    EXPECT_TRUE(app.status.text.starts_with("Punch in stopped before memory ran out. Recorded "));
    EXPECT_FALSE(app.engine.has_input());
    ASSERT_FALSE(app.undo_stack.empty());
    EXPECT_EQ(app.undo_stack.back().label, "Punch in");
    // What it wrote is kept: the count-in's bar, then the sample overwritten from frame 0.
    EXPECT_GT(app.punch_written_to, 0u);
    EXPECT_FLOAT_EQ(app.doc->channels[1][app.punch_written_to / 2], -0.25f);
    EXPECT_EQ(recorder_state(app).memory_cap, 0u);
}

// The punch buffer and the channels it writes past the end share one cap, counted by what
// they reserve: over a whole punch-in, what they reserve never passes the cap by more than the
// rounding of each buffer to whole pages, and the punch-in uses nearly all of it.
TEST_F(RecorderTest, APunchInReservesNoMoreThanItsCap) {
    script_device(44100);
    set_doc(make_doc(2, 44100, 44100));
    start_punch_in(app);
    ASSERT_TRUE(app.punch_append);
    const std::uint64_t cap = std::uint64_t{48} << 20;
    recorder_state(app).memory_cap = cap;
    std::uint64_t most = 0;
    for (int block = 0; block < 2000 && punch_running(app); ++block) {
        pump(4410, [](std::size_t, std::size_t c) { return c ? -0.25f : 0.25f; });
        punch_step(app);
        if (block == 0) {
            app.engine.shared->out_start_wall = 1000.0;
            app.engine.shared->generation.fetch_add(1);
        }
        if (punch_running(app)) most = std::max(most, recording_memory_bytes(app));
    }
    EXPECT_FALSE(punch_running(app));
    EXPECT_TRUE(app.status.text.starts_with(kPunchStoppedForMemory)) << app.status.text;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_LE(most, cap + 3 * page);  // two channels and the punch buffer
    EXPECT_GE(most, cap - cap / 16);
}

}  // namespace
}  // namespace dz
