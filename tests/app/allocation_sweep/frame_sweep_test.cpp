// Every allocation of a frame fails in turn. For each frame that ends a recording or a
// punch-in, takes the failed copies of an append or a punch-in, undoes or redoes an edit of a
// long sample, or starts a new take while recording, the sweep first counts the allocations
// the frame makes on the main thread, then for every n builds the window again, fails the n-th
// and checks what the user is left with: the frame returned, the window has a document, its
// channels are one length, the document is the old one or the new one, Stop and a few frames
// end cleanly, and a new recording works.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_update.h"
#include "app/recording.h"
#include "app/takes_list.h"
#include "doc/buffer_pool.h"
#include "failing_new.h"
#include "../recording_test_util.h"

namespace dz {
namespace {

constexpr std::size_t kBlock = 480;
// Long enough that an append's or a punch-in's copies are made by workers.
constexpr std::size_t kLongFrames = std::size_t{2200} * 1000;

// The frame's layout appends the actions a test gives it, as the window's controls would.
class ActionsUi final : public FrameUi {
public:
    explicit ActionsUi(std::vector<Action> actions) : actions_(std::move(actions)) {}
    void layout(AppState&, FrameInput&, std::vector<Action>& actions) override {
        actions.insert(actions.end(), actions_.begin(), actions_.end());
    }

private:
    std::vector<Action> actions_;
};

// A window on fakes of every seam with one stereo input, made anew for every failure.
struct Window {
    explicit Window(std::uint32_t rate) {
        fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Fake Device", 2, rate));
        fakes.audio_host.default_input = "Fake Device";
        fakes.audio_host.default_output = "Fake Device";
    }

    void frame(std::vector<Action> actions = {}) {
        ActionsUi ui(std::move(actions));
        frame(ui);
    }
    void frame(FrameUi& ui) {
        FrameInput input;
        update_frame(app, input, ui);
    }
    void set_doc(DocPtr d) {
        app.doc = std::move(d);
        app.view_start = 0.0;
        app.view_len = std::max(static_cast<double>(app.doc->length()), 16.0);
        app.engine.publish_doc(app.doc);
    }
    // One block of input, counting on from the last (recording_test_util.h, counted_sample).
    void pump_counting(std::size_t frames) {
        std::vector<float> block(frames * 2);
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < 2; ++c) block[2 * f + c] = counted_sample(counted + f, c);
        counted += frames;
        fakes.audio_host.pump_input(block, BlockTiming{0.0, 0.0, 1000.0});
    }
    // Whether `d` is stereo and holds, from frame `at`, the first `frames` frames pumped.
    static bool holds_counted(const Doc& d, std::uint64_t at, std::uint64_t frames) {
        return d.channels.size() == 2 && dz::holds_counted(d, at, frames);
    }
    // The bytes the recording or punch-in has filled, so a cap can be set just above them.
    std::uint64_t filled_bytes() const {
        std::uint64_t samples = app.punch_audio ? app.punch_audio->size() : 0;
        for (const Channel& c : app.doc->channels) samples += c.size();
        return samples * sizeof(float);
    }
    // Waits for the copies of the sample that workers make.
    void wait_for_copies() {
        if (app.recorder && app.recorder->copier.running()) app.recorder->copier.done(true);
    }

    TestServices fakes;
    std::unique_ptr<AppState> state = std::make_unique<AppState>(fakes.services());
    AppState& app = *state;
    std::uint64_t counted = 0;
    // What the scenario expects the swept frame to leave: the document before it, and after.
    DocPtr before;
    DocPtr after;
    std::size_t undo_before = 0;
    std::size_t redo_before = 0;
    // Holds the workers' copies of the sample back until a scenario lets them go.
    std::shared_ptr<std::promise<void>> gate;
};

using Problem = std::optional<std::string>;

struct Scenario {
    const char* name;
    std::uint32_t rate;
    std::function<void(Window&)> prepare;  // everything up to the swept frame
    std::vector<Action> actions;           // the swept frame's actions
    std::function<Problem(Window&)> old_or_new;
};

bool running(const AppState& app) { return app.recording || punch_running(app); }

// Stop as the user would, then frames (the copies of the sample done) until the recording or
// punch-in has ended; whether it has.
bool stop_and_end(Window& w) {
    if (w.app.recording) w.frame({Action::RecordToggle});
    if (punch_running(w.app)) w.frame({Action::Stop});
    for (int i = 0; i < 50 && running(w.app); ++i) {
        w.wait_for_copies();
        w.frame();
    }
    return !running(w.app);
}

Problem ends_cleanly(Window& w) {
    if (!stop_and_end(w)) return "still recording after Stop and 50 frames";
    if (!check_invariants(w.app)) return std::string("after Stop: ") + check_invariants(w.app).message();
    if (w.app.engine.shared->published_doc() != w.app.doc) return "after Stop the engine plays another document";
    return std::nullopt;
}

// A plain recording of one block, after all that.
Problem records_again(Window& w) {
    w.app.rec_append = false;
    w.app.record_speed.reset();
    w.counted = 0;
    start_recording(w.app);
    if (!w.app.recording) return "a new recording did not start: " + w.app.status.text;
    w.pump_counting(kBlock);
    w.frame();
    w.frame({Action::RecordToggle});
    if (w.app.recording) return "a new recording did not stop";
    if (w.app.doc->length() != kBlock || !Window::holds_counted(*w.app.doc, 0, kBlock))
        return "a new recording did not keep its block";
    return std::nullopt;
}

// Fails the n-th allocation of the scenario's frame: what is wrong afterwards, if anything.
Problem fail_allocation(const Scenario& s, std::uint64_t n) {
    buffer_pool::release_all();  // the same bin for every run, so the frame allocates alike
    Window w(s.rate);
    s.prepare(w);
    ActionsUi ui(s.actions);
    test::arm_allocation_failure(n);
    bool escaped = false;
    try {
        w.frame(ui);
    } catch (...) {
        escaped = true;
    }
    test::disarm_allocation_failure();
    if (escaped) return "an exception left the frame";
    if (!w.app.doc) return "the window has no document";
    if (const auto ok = check_invariants(w.app); !ok) return ok.message();
    if (Problem p = s.old_or_new(w)) return p;
    if (Problem p = ends_cleanly(w)) return p;
    return records_again(w);
}

void sweep(const Scenario& s) {
    std::uint64_t allocations = 0;
    {
        buffer_pool::release_all();
        Window w(s.rate);
        s.prepare(w);
        ActionsUi ui(s.actions);
        test::arm_allocation_failure(0);
        w.frame(ui);
        allocations = test::disarm_allocation_failure();
    }
    std::printf("%s: the frame makes %llu allocations on the main thread; each fails in turn\n", s.name,
                static_cast<unsigned long long>(allocations));
    EXPECT_GT(allocations, 0u);
    std::vector<std::string> problems;
    for (std::uint64_t n = 1; n <= allocations; ++n)
        if (Problem p = fail_allocation(s, n)) problems.push_back("allocation " + std::to_string(n) + ": " + *p);
    std::string all;
    for (const std::string& p : problems) all += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << s.name << ": " << problems.size() << " of " << allocations
                                  << " failures left the window broken:" << all;
}

// --- Recordings and punch-ins that reach their cap --------------------------------------------

// An Indefinite recording of four blocks, with its cap set so the fifth fills it.
void record_to_cap(Window& w, std::optional<double> speed) {
    w.app.record_speed = speed;
    start_recording(w.app);
    for (int i = 0; i < 4; ++i) {
        w.pump_counting(kBlock);
        w.frame();
    }
    recorder_state(w.app).memory_cap = w.filled_bytes() + kBlock * 2 * sizeof(float);
    w.pump_counting(kBlock);
}

Problem recording_kept(Window& w, bool at_speed) {
    if (w.app.recording) return "the recording still runs";
    const std::uint64_t length = w.app.doc->length();
    if (at_speed) return length > 0 ? std::nullopt : Problem("the take is empty");
    if (length != 4 * kBlock && length != 5 * kBlock) return "the take has " + std::to_string(length) + " frames";
    if (!Window::holds_counted(*w.app.doc, 0, length)) return "the take does not hold what was recorded";
    return std::nullopt;
}

// A count-in punch-in over a second of audio that carries on past its end, heard as soon as
// captured, with its cap set so the next block of input fills it.
void punch_to_cap(Window& w, std::optional<double> speed) {
    w.set_doc(make_doc(2, 44100, 44100));
    w.app.record_speed = speed;
    start_punch_in(w.app);
    for (int block = 0; block < 25; ++block) {
        w.pump_counting(4410);
        w.frame();
        if (block == 0) {
            w.app.engine.shared->out_start_wall = 1000.0;
            w.app.engine.shared->generation.fetch_add(1);
        }
    }
    recorder_state(w.app).memory_cap = w.filled_bytes() + 1;
    w.pump_counting(4410);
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
               w.app.engine.shared->out_start_wall = 1000.0;
               w.app.engine.shared->generation.fetch_add(1);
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
