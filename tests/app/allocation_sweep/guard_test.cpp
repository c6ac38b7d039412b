// The frame's guard when no allocation succeeds at all: a running recording or punch-in ends
// with what it wrote and a fixed text, written into the room kept for it; the window then
// works on once memory is back.
#include <gtest/gtest.h>

#include <string>

#include "app/frame_update.h"
#include "app/memory_guard.h"
#include "app/recording.h"
#include "failing_new.h"
#include "../recording_test_util.h"

namespace dz {
namespace {

class GuardWithoutMemory : public RecorderTest {
protected:
    void SetUp() override { script_device(44100); }
    void frame() {
        FrameInput input;
        update_frame(app, input, ui_);
    }
    // A frame in which every allocation fails.
    void frame_without_memory() {
        FrameInput input;
        test::fail_every_allocation();
        update_frame(app, input, ui_);
        test::disarm_allocation_failure();
    }
    FrameUi ui_;
};

TEST_F(GuardWithoutMemory, ARecordingEndsWithWhatItWroteAndAFixedText) {
    start_recording(app);
    pump_level(4410, 0.25f);
    frame();
    pump_level(4410, 0.25f);
    frame_without_memory();
    EXPECT_FALSE(app.recording);
    EXPECT_FALSE(app.engine.has_input());
    EXPECT_EQ(app.status.text, kRecordingEndedOutOfMemory);
    EXPECT_GE(app.doc->length(), 4410u);
    EXPECT_TRUE(check_invariants(app));
    ASSERT_FALSE(app.undo_stack.empty());
    EXPECT_EQ(app.undo_stack.back().label, "Record");

    // Memory is back: the engine plays the take, and a new recording works.
    frame();
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);
    start_recording(app);
    pump_level(441, 0.5f);
    frame();
    stop_recording(app);
    EXPECT_EQ(app.doc->length(), 441u);
    EXPECT_EQ(app.status.text, "Recorded 0.01 s");
}

TEST_F(GuardWithoutMemory, APunchInEndsWithWhatItWroteAndAFixedText) {
    set_doc(make_doc(2, 44100, 44100));
    app.record_speed = 2.0;
    start_punch_in(app);  // a count-in that carries on past the end
    ASSERT_TRUE(punch_running(app));
    for (int block = 0; block < 30; ++block) {
        pump_level(4410, 0.25f);
        frame();
        if (block == 0) {
            app.engine.shared->out_start_wall = 1000.0;
            app.engine.shared->generation.fetch_add(1);
        }
    }
    const std::uint64_t written = app.punch_written_to;
    ASSERT_GT(written, 0u);
    pump_level(4410, 0.25f);
    frame_without_memory();
    EXPECT_FALSE(punch_running(app));
    EXPECT_FALSE(app.engine.has_input());
    EXPECT_EQ(app.status.text, kPunchEndedOutOfMemory);
    EXPECT_TRUE(check_invariants(app));
    EXPECT_GE(app.doc->length(), written);  // as punched: no memory for the speed change
    EXPECT_EQ(app.doc->channels[0][written - 1], 0.25f);
    ASSERT_FALSE(app.undo_stack.empty());
    EXPECT_EQ(app.undo_stack.back().label, "Punch in");
    frame();
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);
}

TEST_F(GuardWithoutMemory, TextsThatCannotBeBuiltFallBackToFixedOnes) {
    app.set_status("Saved project Song");
    test::fail_every_allocation();
    recover_from_memory_failure(app);
    test::disarm_allocation_failure();
    EXPECT_EQ(app.status.text, kNotEnoughMemoryForCommand);
    test::fail_every_allocation();
    show_message_or_status(app, kAppendNoMemoryForCopy);
    test::disarm_allocation_failure();
    EXPECT_EQ(app.status.text, kAppendNoMemoryForCopy);
    EXPECT_TRUE(waiting_message(app).empty());
    // The room is kept again at the next frame.
    frame();
    EXPECT_GE(app.status_room.capacity(), kStatusRoomBytes);
}

}  // namespace
}  // namespace dz
