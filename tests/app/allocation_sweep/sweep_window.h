// The sweep of a frame's allocations, shared by the sweep tests: a window on fakes of every
// seam, made anew for every failure; a scenario (everything up to the swept frame, the frame's
// actions, what the frame must leave); and `sweep`, which counts the allocations the frame makes
// on the main thread, then for every n builds the window again, fails the n-th and checks what
// the user is left with: the frame returned, the window has a document, its channels are one
// length, the scenario's own check holds, Stop and a few frames end cleanly, and a new
// recording works.
//
// Also the recordings and punch-ins that reach their cap in the swept frame.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frame_update.h"
#include "app/recording.h"
#include "doc/buffer_pool.h"
#include "failing_new.h"
#include "support/actions_ui.h"
#include "../recording_test_util.h"

namespace dz {

inline constexpr std::size_t kBlock = 480;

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
    // The output begins to sound at the wall-clock second the input blocks carry: a punch-in's
    // playback is heard as soon as its input is captured.
    void hear_playback() {
        app.engine.shared->out_start_wall = 1000.0;
        app.engine.shared->generation.fetch_add(1);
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
    std::optional<Selection> before_selection;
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

inline bool running(const AppState& app) { return app.recording || punch_running(app); }

// Stop as the user would, then frames (the copies of the sample done) until the recording or
// punch-in has ended; whether it has.
inline bool stop_and_end(Window& w) {
    if (w.app.recording) w.frame({Action::RecordToggle});
    if (punch_running(w.app)) w.frame({Action::Stop});
    for (int i = 0; i < 50 && running(w.app); ++i) {
        w.wait_for_copies();
        w.frame();
    }
    return !running(w.app);
}

inline Problem ends_cleanly(Window& w) {
    if (!stop_and_end(w)) return "still recording after Stop and 50 frames";
    if (!check_invariants(w.app)) return std::string("after Stop: ") + check_invariants(w.app).message();
    if (w.app.engine.shared->published_doc() != w.app.doc) return "after Stop the engine plays another document";
    return std::nullopt;
}

// A plain recording of one block, after all that.
inline Problem records_again(Window& w) {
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
inline Problem fail_allocation(const Scenario& s, std::uint64_t n) {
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

inline void sweep(const Scenario& s) {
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
inline void record_to_cap(Window& w, std::optional<double> speed) {
    w.app.record_speed = speed;
    start_recording(w.app);
    for (int i = 0; i < 4; ++i) {
        w.pump_counting(kBlock);
        w.frame();
    }
    recorder_state(w.app).memory_cap = filled_bytes(w.app) + kBlock * 2 * sizeof(float);
    w.pump_counting(kBlock);
}

// A count-in punch-in over a second of audio that carries on past its end, heard as soon as
// captured, with its cap set so the next block of input fills it.
inline void punch_to_cap(Window& w, std::optional<double> speed) {
    w.set_doc(make_doc(2, 44100, 44100));
    w.app.record_speed = speed;
    start_punch_in(w.app);
    for (int block = 0; block < 25; ++block) {
        w.pump_counting(4410);
        w.frame();
        if (block == 0) w.hear_playback();
    }
    recorder_state(w.app).memory_cap = filled_bytes(w.app) + 1;
    w.pump_counting(4410);
}

}  // namespace dz
