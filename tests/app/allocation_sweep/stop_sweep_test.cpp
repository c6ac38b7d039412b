// Every allocation of a frame that holds the user's Stop fails in turn (sweep_window.h). Where
// the failure comes before the Stop is dispatched (in a phase, or in an action before it), the
// frame's guard has already ended the recording or punch-in; so has the cap in a frame where it
// is reached. The Stop then meant the recorder that ended: it starts nothing and ends nothing
// more, the take stays in the window, and a linked window that played along is told to stop
// and stays stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/recording.h"
#include "sweep_window.h"

namespace dz {
namespace {

constexpr std::uint32_t kPeer = 4242;

// The linked window, as the recorder's link seam sees it.
void link_peer(Window& w) {
    recorder_state(w.app).link = std::make_shared<FakeRecorderLink>();
    w.app.linked_peer = kPeer;
}

const FakeRecorderLink* peer(Window& w) {
    return static_cast<const FakeRecorderLink*>(recorder_state(w.app).link.get());
}

// A recording of two blocks, linked or not; a third block waits for the swept frame.
void record_two_blocks(Window& w, bool linked) {
    if (linked) link_peer(w);
    start_recording(w.app);
    for (int i = 0; i < 2; ++i) {
        w.pump_counting(kBlock);
        w.frame();
    }
    w.pump_counting(kBlock);
}

// A punch-in over [11025, 33075) of two seconds of audio, without pre-roll, heard as soon as
// captured and well inside its selection; a block waits for the swept frame.
void punch_inside_selection(Window& w) {
    w.set_doc(make_doc(2, 88200, 44100));
    w.app.preroll_value = 0.0;
    w.app.selection = w.before_selection = Selection{11025, 33075};
    start_punch_in(w.app);
    w.pump_counting(4410);
    w.frame();  // the input arrives: playback starts
    w.hear_playback();
    w.pump_counting(4410);
    w.frame();
    w.pump_counting(4410);
}

// What a check finds wrong, all of it, in one text.
struct Faults {
    std::string text;
    void add(const char* what) { text += text.empty() ? what : std::string("; ") + what; }
    Problem problem() const { return text.empty() ? std::nullopt : Problem(text); }
};

// What is wrong after the swept frame of a recording.
Problem recording_kept(Window& w) {
    Faults wrong;
    // The take holds every block before the swept frame's, and that one unless it was lost.
    const std::uint64_t length = w.app.doc->length();
    const bool take_shown = length + kBlock >= w.counted && length <= w.counted &&
                            Window::holds_counted(*w.app.doc, 0, length);
    if (w.app.recording) wrong.add(take_shown ? "the recording still runs" : "a new recording started");
    if (!take_shown) wrong.add("the take is not in the window");
    const auto records = std::count_if(w.app.undo_stack.begin(), w.app.undo_stack.end(),
                                       [](const UndoStep& step) { return step.label == "Record"; });
    if (records != 1) wrong.add("the undo history holds another recording");
    if (peer(w)) {
        // A frame on: a recording that started again plays the linked window along again.
        w.pump_counting(kBlock);
        w.frame();
        if (peer(w)->sent.empty() || peer(w)->sent.back().second.kind != LinkMessage::Stop)
            wrong.add("the linked window was not told to stop");
    }
    return wrong.problem();
}

// What is wrong after the swept frame of a punch-in: the Stop left the selection and the
// playhead where the punch-in's own end put them, and started nothing.
Problem punch_kept(Window& w) {
    Faults wrong;
    if (punch_running(w.app)) wrong.add("a punch-in runs");
    if (w.app.recording) wrong.add("a recording started");
    if (w.app.selection != w.before_selection) wrong.add("the selection changed");
    if (w.app.undo_stack.empty() || w.app.undo_stack.back().label != "Punch in")
        wrong.add("the punch-in left no undo step");
    return wrong.problem();
}

TEST(AllocationSweep, AFrameWithTheUsersStopOfARecording) {
    sweep({"a recording and its Stop", 48000, [](Window& w) { record_two_blocks(w, false); }, {Action::RecordToggle},
           recording_kept});
    sweep({"a linked recording and its Stop", 48000, [](Window& w) { record_two_blocks(w, true); },
           {Action::RecordToggle}, recording_kept});
    // M and R in one frame: the marker's allocations fail among the frame's actions.
    sweep({"a linked recording, a marker and its Stop", 48000, [](Window& w) { record_two_blocks(w, true); },
           {Action::AddMarker, Action::RecordToggle}, recording_kept});
    sweep({"a linked recording reaching its cap and its Stop", 48000,
           [](Window& w) {
               link_peer(w);
               record_to_cap(w, std::nullopt);
           },
           {Action::RecordToggle}, recording_kept});
}

TEST(AllocationSweep, AFrameWithTheUsersStopOfAPunchIn) {
    sweep({"a punch-in and its Stop", 44100, punch_inside_selection, {Action::Stop}, punch_kept});
    sweep({"a punch-in and its Punch in toggle", 44100, punch_inside_selection, {Action::PunchIn}, punch_kept});
    sweep({"a punch-in reaching its cap and its Punch in toggle", 44100,
           [](Window& w) { punch_to_cap(w, std::nullopt); }, {Action::PunchIn}, punch_kept});
}

}  // namespace
}  // namespace dz
