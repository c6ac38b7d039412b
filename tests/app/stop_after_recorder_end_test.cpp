// A stop that arrives in the frame in which the recording or punch-in ended by itself (its
// memory cap, a punch-in that hears no input): the frame's phases end the recorder before its
// actions run, so the user's Stop, Record or Play finds nothing running. It was meant for the
// recorder that ended and does nothing more: the take stays in the window, nothing new starts,
// and a linked window that played along stays stopped. In the next frame the command acts again.
#include <gtest/gtest.h>

#include <memory>

#include "app/frame_update.h"
#include "app/recording.h"
#include "recording_test_util.h"
#include "support/actions_ui.h"

namespace dz {
namespace {

class StopInTheFrameTheRecorderEnded : public RecorderTest, public ::testing::WithParamInterface<Action::Kind> {
protected:
    void frame(std::vector<Action> actions = {}) {
        ActionsUi ui(std::move(actions));
        FrameInput input;
        update_frame(app, input, ui);
    }
    // What the recorder's link sent: the Play of the linked window and, once stopped, its Stop.
    std::vector<std::uint32_t> sent_kinds() const {
        std::vector<std::uint32_t> kinds;
        for (const auto& [peer, message] : link->sent) kinds.push_back(message.kind);
        return kinds;
    }
    std::shared_ptr<FakeRecorderLink> link = std::make_shared<FakeRecorderLink>();
};

// Record (R), Shift+R and Play stop a running recording; they, Stop and Punch in finish a
// punch-in. Each is given here in the frame in which the recorder ends by itself.
INSTANTIATE_TEST_SUITE_P(EveryStop, StopInTheFrameTheRecorderEnded,
                         ::testing::Values(Action::RecordToggle, Action::RecordAppend, Action::PlayPause, Action::Stop,
                                           Action::PunchIn),
                         [](const auto& info) { return std::string(action_name(info.param)); });

TEST_P(StopInTheFrameTheRecorderEnded, ALinkedRecordingAtItsCapKeepsItsTake) {
    recorder_state(app).link = link;
    app.linked_peer = 9;
    start_recording(app);
    pump_counting(480);
    frame();
    ASSERT_EQ(sent_kinds(), std::vector<std::uint32_t>{LinkMessage::Play});
    // The next block fills the cap: the recording stops in phase 5, before the actions.
    recorder_state(app).memory_cap = filled_bytes(app) + 480 * 2 * sizeof(float);
    pump_counting(480);
    frame({GetParam()});

    EXPECT_FALSE(app.recording);
    EXPECT_FALSE(punch_running(app));
    EXPECT_FALSE(app.engine.shared->playing.load());
    EXPECT_EQ(app.doc->length(), 960u);
    EXPECT_TRUE(holds_counted(*app.doc, 0, 960));
    EXPECT_EQ(app.status.text, "Recording stopped before memory ran out. Recorded 0.02 s");
    EXPECT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack.front().label, "Record");
    // A recording that started again would play the linked window along within a second.
    fakes.clock.advance(1.1);
    frame();
    EXPECT_EQ(sent_kinds(), (std::vector<std::uint32_t>{LinkMessage::Play, LinkMessage::Stop}));

    // A frame on, Record records again.
    frame({Action::RecordToggle});
    EXPECT_TRUE(app.recording);
}

// A punch-in over [11025, 33075) of two seconds, without pre-roll, heard as soon as captured.
class PunchEndsInTheFrameOfAStop : public StopInTheFrameTheRecorderEnded {
protected:
    void SetUp() override {
        script_device(44100);
        set_doc(make_doc(2, 88200, 44100));
        app.preroll_value = 0.0;
        app.selection = Selection{11025, 33075};
        start_punch_in(app);
        ASSERT_TRUE(punch_running(app));
    }
    void hear_playback() {
        app.engine.shared->out_start_wall = 1000.0;
        app.engine.shared->generation.fetch_add(1);
    }
    // What the punch-in's own end leaves, and the stop must leave as it is.
    void expect_ended_as_by_itself(std::string_view status_start) {
        EXPECT_FALSE(punch_running(app));
        EXPECT_FALSE(app.recording);
        EXPECT_FALSE(app.engine.shared->playing.load());
        EXPECT_TRUE(app.status.text.starts_with(status_start)) << app.status.text;
        EXPECT_EQ(app.selection, (Selection{11025, 33075}));
        EXPECT_EQ(app.engine.shared->play_pos.load(), 11025.0);
    }
};

INSTANTIATE_TEST_SUITE_P(EveryStop, PunchEndsInTheFrameOfAStop,
                         ::testing::Values(Action::RecordToggle, Action::RecordAppend, Action::PlayPause, Action::Stop,
                                           Action::PunchIn),
                         [](const auto& info) { return std::string(action_name(info.param)); });

TEST_P(PunchEndsInTheFrameOfAStop, APunchInAtItsCapKeepsWhatItWrote) {
    pump_counting(4410);
    frame();
    hear_playback();
    pump_counting(4410);
    frame();
    ASSERT_GT(app.punch_written_to, 11025u);
    recorder_state(app).memory_cap = filled_bytes(app) + 1;
    pump_counting(4410);
    frame({GetParam()});

    expect_ended_as_by_itself("Punch in stopped before memory ran out. Punched in ");
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack.back().label, "Punch in");
}

// The input device is gone: no input arrives, and the punch-in gives up after 3 s.
TEST_P(PunchEndsInTheFrameOfAStop, APunchInWithoutInputGivesUp) {
    frame();
    fakes.clock.advance(3.1);
    frame({GetParam()});

    expect_ended_as_by_itself("Punch in could not start: no audio is arriving from the input");
    EXPECT_TRUE(app.undo_stack.empty());
}

}  // namespace
}  // namespace dz
