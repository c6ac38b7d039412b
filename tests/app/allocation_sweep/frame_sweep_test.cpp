// Every allocation of a frame fails in turn (sweep_window.h), for each frame that ends a
// recording or a punch-in at its cap, takes the failed copies of an append or a punch-in, undoes
// or redoes an edit of a long sample, or starts a new take while recording: the document is the
// old one or the new one, and the recorder ends cleanly and records again.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "app/recording.h"
#include "app/takes_list.h"
#include "sweep_window.h"

namespace dz {
namespace {

// Long enough that an append's or a punch-in's copies are made by workers.
constexpr std::size_t kLongFrames = std::size_t{2200} * 1000;

// --- Recordings and punch-ins that reach their cap --------------------------------------------

Problem recording_kept(Window& w, bool at_speed) {
    if (w.app.recording) return "the recording still runs";
    const std::uint64_t length = w.app.doc->length();
    if (at_speed) return length > 0 ? std::nullopt : Problem("the take is empty");
    if (length != 4 * kBlock && length != 5 * kBlock) return "the take has " + std::to_string(length) + " frames";
    if (!Window::holds_counted(*w.app.doc, 0, length)) return "the take does not hold what was recorded";
    return std::nullopt;
}

Problem punch_kept(Window& w, std::optional<double> speed) {
    if (punch_running(w.app)) return "the punch-in still runs";
    if (w.app.undo_stack.empty() || w.app.undo_stack.back().label != "Punch in") return "the punch-in left no undo step";
    // At half speed the punched audio may take half its length.
    if (speed.value_or(1.0) >= 1.0 && w.app.doc->length() < 44100) return "the sample lost audio";
    return std::nullopt;
}

TEST(AllocationSweep, AFrameEndingARecordingAtItsCap) {
    sweep({"a recording reaching its cap", 48000, [](Window& w) { record_to_cap(w, std::nullopt); }, {},
           [](Window& w) { return recording_kept(w, false); }});
    sweep({"a recording at half speed reaching its cap", 48000, [](Window& w) { record_to_cap(w, 0.5); }, {},
           [](Window& w) { return recording_kept(w, true); }});
}

TEST(AllocationSweep, AFrameEndingAPunchInAtItsCap) {
    for (const std::optional<double> speed : {std::optional<double>(), std::optional<double>(0.5), std::optional<double>(2.0)}) {
        const std::string name = "a punch-in past the end reaching its cap at " + std::to_string(speed.value_or(1.0)) + "x";
        sweep({name.c_str(), 44100, [speed](Window& w) { punch_to_cap(w, speed); }, {},
               [speed](Window& w) { return punch_kept(w, speed); }});
    }
}

// --- Copies of the sample that cannot be made -------------------------------------------------

// Copies that fail on the workers, done before the swept frame takes them.
std::shared_future<void> failing_copies() {
    std::promise<void> gate;
    gate.set_exception(std::make_exception_ptr(std::bad_alloc()));
    return gate.get_future().share();
}

// Shift+R on a long sample, whose copies `gate` holds back (or fails).
void start_long_append(Window& w, std::shared_future<void> gate) {
    w.set_doc(make_doc(2, kLongFrames, 48000));
    w.before = w.app.doc;
    recorder_state(w.app).copier.hold_workers(std::move(gate));
    record_append(w.app);
}

// The sample as it was: its channels, or copies of the same samples.
bool is_sample(const Doc& d, const Doc& sample) {
    return d.channels.size() == sample.channels.size() &&
           std::equal(d.channels.begin(), d.channels.end(), sample.channels.begin());
}

TEST(AllocationSweep, AFrameTakingAnAppendsFailedCopies) {
    sweep({"an append whose copies failed", 48000,
           [](Window& w) {
               start_long_append(w, failing_copies());
               w.pump_counting(kBlock);
               w.wait_for_copies();
           },
           {},
           [](Window& w) -> Problem {
               if (w.app.recording) return "the append still runs";
               if (!is_sample(*w.app.doc, *w.before)) return "the sample changed";
               if (!w.app.undo_stack.empty() && w.app.undo_stack.back().label != "Record") return "a stray undo step";
               return std::nullopt;
           }});
}

// The input of an append waits while workers copy the sample: a failure ends the recording
// once they are done, with every block that arrived (the swept frame's own perhaps lost).
TEST(AllocationSweep, AFrameOfAnAppendWaitingForItsCopies) {
    sweep({"an append waiting for its copies", 48000,
           [](Window& w) {
               w.gate = std::make_shared<std::promise<void>>();
               start_long_append(w, w.gate->get_future().share());
               for (int i = 0; i < 2; ++i) {
                   w.pump_counting(kBlock);
                   w.frame();
               }
               w.pump_counting(kBlock);
           },
           {},
           [](Window& w) -> Problem {
               w.gate->set_value();
               if (!stop_and_end(w)) return "the append never ended";
               const Doc& d = *w.app.doc;
               const std::uint64_t added = d.length() - std::min<std::uint64_t>(d.length(), kLongFrames);
               if (added + kBlock < w.counted || added > w.counted) return "the append has " + std::to_string(added) + " frames";
               if (!Window::holds_counted(d, kLongFrames, added)) return "the append does not hold what arrived";
               if (!std::equal(w.before->channels[0].begin(), w.before->channels[0].end(), d.channels[0].begin()))
                   return "the sample changed";
               return std::nullopt;
           }});
}

TEST(AllocationSweep, AFrameTakingAPunchInsFailedCopies) {
    sweep({"a punch-in whose copies failed", 48000,
           [](Window& w) {
               w.set_doc(make_doc(2, kLongFrames, 48000));
               w.before = w.app.doc;
               w.app.preroll_value = 0.0;
               w.app.selection = Selection{1000, 100000};
               recorder_state(w.app).copier.hold_workers(failing_copies());
               start_punch_in(w.app);
               w.pump_counting(4800);
               w.frame();  // the input arrives: playback starts
               w.hear_playback();
               w.pump_counting(4800);
               w.wait_for_copies();
           },
           {},
           [](Window& w) -> Problem {
               if (punch_running(w.app)) return "the punch-in still runs";
               if (!is_sample(*w.app.doc, *w.before)) return "the sample changed";
               if (!w.app.undo_stack.empty()) return "a stray undo step";
               return std::nullopt;
           }});
}

// --- Undo and redo of an edit on a long sample ------------------------------------------------

// Whether the window shows `expected` (the same buffers) with histories of the given sizes.
Problem shows(const Window& w, const DocPtr& expected, std::size_t undo, std::size_t redo) {
    if (!w.app.doc->channels.front().shares_buffer_with(expected->channels.front())) return "another document";
    if (w.app.undo_stack.size() != undo || w.app.redo_stack.size() != redo) return "histories of other sizes";
    return std::nullopt;
}

Problem old_or_new_history(Window& w, int step) {
    const Problem old = shows(w, w.before, w.undo_before, w.redo_before);
    const Problem now = shows(w, w.after, w.undo_before - step, w.redo_before + step);
    if (old && now) return "neither the old state (" + *old + ") nor the new one (" + *now + ")";
    return std::nullopt;
}

void edit_long_sample(Window& w) {
    w.set_doc(make_doc(2, kLongFrames, 48000));
    w.frame({Action::Reverse});
}

TEST(AllocationSweep, AFrameUndoingOrRedoingAnEditOfALongSample) {
    sweep({"undo of an edit on a long sample", 48000,
           [](Window& w) {
               edit_long_sample(w);
               w.before = w.app.doc;
               w.after = w.app.undo_stack.back().doc;
               w.undo_before = w.app.undo_stack.size();
               w.redo_before = w.app.redo_stack.size();
           },
           {Action::Undo}, [](Window& w) { return old_or_new_history(w, 1); }});
    sweep({"redo of an edit on a long sample", 48000,
           [](Window& w) {
               edit_long_sample(w);
               w.frame({Action::Undo});
               w.before = w.app.doc;
               w.after = w.app.redo_stack.back().doc;
               w.undo_before = w.app.undo_stack.size();
               w.redo_before = w.app.redo_stack.size();
           },
           {Action::Redo}, [](Window& w) { return old_or_new_history(w, -1); }});
    sweep({"undo of three edits at once on a long sample", 48000,
           [](Window& w) {
               edit_long_sample(w);
               w.frame({Action::Reverse});
               w.frame({Action::Reverse});
               w.before = w.app.doc;
               w.after = w.app.undo_stack.front().doc;
               w.undo_before = w.app.undo_stack.size();
               w.redo_before = w.app.redo_stack.size();
           },
           {Action::with_index(Action::UndoTo, 0)}, [](Window& w) { return old_or_new_history(w, 3); }});
}

// --- New take while recording -----------------------------------------------------------------

TEST(AllocationSweep, AFrameStartingANewTakeWhileRecording) {
    sweep({"new take while recording", 48000,
           [](Window& w) {
               start_recording(w.app);
               for (int i = 0; i < 2; ++i) {
                   w.pump_counting(kBlock);
                   w.frame();
               }
           },
           {Action::NewTake},
           [](Window& w) -> Problem {
               // The take is the window's document, or the newest take beside a new one.
               const bool kept_here = w.app.takes.empty() && Window::holds_counted(*w.app.doc, 0, 2 * kBlock);
               const bool put_away = w.app.takes.size() == 1 && Window::holds_counted(*w.app.takes[0]->doc, 0, 2 * kBlock);
               if (!kept_here && !put_away) return "the take is lost";
               return std::nullopt;
           }});
}

}  // namespace
}  // namespace dz
