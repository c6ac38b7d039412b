// Every allocation of a load fails in turn, once, and then for good (it and every later one). A
// sample that plays is open; the window loads a WAV with its sidecar (markers, tempo), the same
// WAV through the sidecar's path, or a FLAC whose name gives a tempo, as the dispatcher runs the
// action. After each failure the window, the engine and the message agree: either the old sample
// stays, the engine plays it as before and the message says the file could not be opened, or the
// new sample is shown and played, with its "Loaded" status, its undo step and its place in the
// recent list, and no failure message. recent.txt holds the old list or the new one, whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "app/memory_guard.h"
#include "doc/buffer_pool.h"
#include "failing_new.h"
#include "io/load_budget.h"
#include "io/wav_writer.h"
#include "prefs/sidecar.h"
#include "support/temp_folder.h"
#include "support/test_app.h"
#include "../../io/flac_stream.h"

namespace dz {
namespace {

using Problem = std::optional<std::string>;

// What the user opens, and what a whole load of it leaves.
struct Load {
    const char* name;
    std::string path;   // the path opened
    std::string audio;  // the audio file that becomes the sample
    std::size_t channels;
    std::uint64_t frames;
    std::size_t markers;
    float bpm;
    std::string status;
};

// The files the loads open, written once for a test.
struct Files {
    test::TempFolder folder{"dz-load-sweep"};
    std::string dir = folder.path().string();

    // loop.wav (two channels, 3000 frames) with loop.plx: two markers, 96 BPM, 3 beats a bar.
    std::string wav_with_sidecar() const {
        Doc doc = *make_doc(2, 3000, 22050);
        const std::string path = dir + "/loop.wav";
        EXPECT_TRUE(write_wav(path, 22050, std::span<const Channel>(doc.channels), WavFormat::float32()));
        doc.markers = {make_marker(100, std::nullopt, "A"), make_marker(500, 900, "B")};
        EXPECT_TRUE(write_sidecar(path, SampleFile::for_doc(doc, 96.0f, 3)));
        return path;
    }
    // "Drums 120bpm.flac": two channels, two frames of 4096.
    std::string flac() const {
        std::vector<test::FlacFrame> frames(2);
        for (int f = 0; f < 2; ++f)
            for (int c = 0; c < 2; ++c) frames[f].channels.push_back(test::flac_ramp(4096, f * 977 + c * 5003, 5, 16));
        const std::string path = dir + "/Drums 120bpm.flac";
        test::write_file(path, test::flac_stream({}, frames));
        return path;
    }
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A window with a sample that plays, made anew for every failure, with its own program folder.
struct Window {
    explicit Window(const Files& files) {
        fakes.paths.config = config.path().string();
        app.doc = make_doc(1, 1000, 44100);
        app.view_start = 0.0;
        app.view_len = 1000.0;
        app.engine.publish_doc(app.doc);
        app.engine.shared->playing.store(true);
        app.engine.shared->play_pos.store(250.0);
        app.selection = Selection{10, 20};
        app.bpm = 100.0f;
        app.sample_path = files.dir + "/old.wav";
        app.undo_stack.push_back(UndoStep{"Reverse", make_doc(1, 1000, 44100), std::nullopt});
        app.redo_stack.push_back(UndoStep{"Normalize", make_doc(1, 1000, 44100), std::nullopt});
        // The audio loaded is in the list already, last: a whole load moves it to the front.
        for (const char* name : {"/loop.wav", "/Drums 120bpm.flac", "/a.wav", "/b.wav"}) app.remember_recent(files.dir + name);
        app.set_status("Ready");
        begin_guarded_frame(app);  // as the frame does first
        before = app.doc;
        sample_path_before = app.sample_path;
        recent_before = app.recent;
        recent_text_before = read_text(recent_file());
    }

    std::string recent_file() const { return config.path().string() + "/recent.txt"; }

    test::TempFolder config{"dz-load-sweep-config"};
    TestServices fakes;
    std::unique_ptr<AppState> state = std::make_unique<AppState>(fakes.services());
    AppState& app = *state;
    DocPtr before;
    std::optional<std::string> sample_path_before;
    std::vector<std::string> recent_before;
    std::string recent_text_before;
};

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// recent.txt is whole: the old list or, after a load that stands, the new one; and the write
// left no temporary file behind.
Problem recent_file_whole(const Window& w, bool loaded) {
    for (const auto& entry : std::filesystem::directory_iterator(w.config.path()))
        if (entry.path().filename() != "recent.txt") return "the program folder holds " + entry.path().filename().string();
    const std::string text = read_text(w.recent_file());
    if (text == w.recent_text_before || (loaded && text == joined_lines(w.app.recent))) return std::nullopt;
    return "recent.txt holds \"" + text + "\"";
}

// `in_message`: the failure came while the load built its own message, first of all.
Problem old_sample_stays(const Window& w, const Load& load, bool in_message) {
    const AppState& app = w.app;
    const auto* card = app.pending_dialog ? app.pending_dialog->get<PendingDialog::Message>() : nullptr;
    // The card, or when even that could not be made, its text in the status line; the guard's
    // fixed text only when not even the text could be. It names the path opened, or the audio
    // a sidecar's path led to.
    const auto says_could_not_open = [&](const std::string& text) {
        return text.starts_with("Could not open " + load.path + ": ") || text.starts_with("Could not open " + load.audio + ": ");
    };
    const bool said = (card && says_could_not_open(card->text)) || says_could_not_open(app.status.text) ||
                      (in_message && app.status.text == kNotEnoughMemoryForCommand);
    if (!said) return "the old sample stays, but the message says \"" + (card ? card->text : app.status.text) + "\"";
    if (!app.engine.shared->playing.load() || app.engine.shared->play_pos.load() != 250.0)
        return "the old sample stays, but its playback changed";
    if (app.undo_stack.size() != 1 || app.redo_stack.size() != 1) return "the old sample stays, but its history changed";
    if (app.sample_path != w.sample_path_before || !app.selection || app.bpm != 100.0f)
        return "the old sample stays, but its path, selection or tempo changed";
    if (app.recent != w.recent_before) return "the old sample stays, but the recent list changed";
    return recent_file_whole(w, false);
}

Problem new_sample_shown(const Window& w, const Load& load) {
    const AppState& app = w.app;
    if (app.pending_dialog) return "the new sample is shown with a dialog";
    const Doc& d = *app.doc;
    if (d.channels.size() != load.channels || d.length() != load.frames) return "the window shows another sample";
    if (app.status.text != load.status) return "the new sample is shown with the status \"" + app.status.text + "\"";
    if (d.markers.size() != load.markers) return "the new sample has " + std::to_string(d.markers.size()) + " markers";
    if (app.bpm != load.bpm) return "the tempo is " + std::to_string(app.bpm);
    if (app.engine.shared->playing.load() || app.engine.shared->play_pos.load() != 0.0)
        return "the new sample is shown, but playback goes on";
    if (app.undo_stack.size() != 2 || app.undo_stack.back().label != "Load sample" || app.undo_stack.back().doc != w.before ||
        !app.redo_stack.empty())
        return "the new sample is shown without its undo step";
    if (app.sample_path != load.audio || app.selection || app.dirty) return "the new sample is shown with another path";
    if (app.recent.size() != w.recent_before.size() || app.recent.front() != load.audio)
        return "the new sample is shown, but the recent list does not start with it";
    return recent_file_whole(w, true);
}

// What a run found: what is wrong afterwards, if anything, and whether the old sample stayed.
struct Outcome {
    Problem problem;
    bool kept_old = false;
};

// The allocations of the message of a load that runs out of memory: the path's copy and the
// text, which the load builds before anything else.
std::uint64_t message_allocations(const Load& load) {
    test::arm_allocation_failure(0);
    {
        const std::string path(load.path);
        const std::string text = fmt::format("Could not open {}: {}", path, kNotEnoughMemory);
    }
    return test::disarm_allocation_failure();
}

// Fails the n-th allocation of the load (none for 0), or with `for_good` every one from the
// n-th on; `count` takes the allocations made.
Outcome fail_allocation(const Files& files, const Load& load, std::uint64_t n, bool for_good,
                        std::uint64_t* count = nullptr) {
    buffer_pool::release_all();  // the same bin for every run, so the load allocates alike
    Window w(files);
    const Action action = Action::load_path(load.path);
    if (for_good)
        test::arm_allocation_failure_from(n);
    else
        test::arm_allocation_failure(n);
    bool escaped = false;
    try {
        dispatch(w.app, action);
    } catch (...) {
        escaped = true;
    }
    const std::uint64_t made = test::disarm_allocation_failure();
    if (count) *count = made;
    if (escaped) return {"an exception left the dispatcher"};
    if (const auto ok = check_invariants(w.app); !ok) return {ok.message()};
    if (w.app.engine.shared->published_doc() != w.app.doc) return {"the engine plays another sample than the window shows"};
    if (w.app.doc == w.before) return {old_sample_stays(w, load, n <= message_allocations(load)), true};
    return {new_sample_shown(w, load), false};
}

void sweep(const Files& files, const Load& load) {
    std::uint64_t allocations = 0;
    const Problem whole = fail_allocation(files, load, 0, false, &allocations).problem;
    ASSERT_FALSE(whole) << load.name << " without a failure: " << *whole;
    std::printf("%s: the load makes %llu allocations on the main thread; each fails in turn, once and for good\n",
                load.name, static_cast<unsigned long long>(allocations));
    EXPECT_GT(allocations, 0u);
    std::vector<std::string> problems;
    std::uint64_t kept_old[2] = {0, 0};
    for (const bool for_good : {false, true}) {
        for (std::uint64_t n = 1; n <= allocations; ++n) {
            const Outcome run = fail_allocation(files, load, n, for_good);
            if (run.problem)
                problems.push_back("allocation " + std::to_string(n) + (for_good ? " and on: " : ": ") + *run.problem);
            kept_old[for_good] += run.kept_old;
        }
    }
    std::printf("%s: the old sample stayed after %llu single failures and %llu lasting ones, of %llu each\n", load.name,
                static_cast<unsigned long long>(kept_old[0]), static_cast<unsigned long long>(kept_old[1]),
                static_cast<unsigned long long>(allocations));
    std::string all;
    for (const std::string& p : problems) all += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << load.name << ": " << problems.size() << " of " << 2 * allocations
                                  << " failures leave the window, the engine and the message at odds:" << all;
}

TEST(AllocationSweep, ALoadOfAWavWithItsSidecar) {
    const Files files;
    const std::string wav = files.wav_with_sidecar();
    const std::string status = "Loaded loop.wav with its markers and settings";
    sweep(files, {"a WAV with its sidecar", wav, wav, 2, 3000, 2, 96.0f, status});
    sweep(files, {"a WAV through its sidecar", files.dir + "/loop.plx", wav, 2, 3000, 2, 96.0f, status});
}

TEST(AllocationSweep, ALoadOfAFlac) {
    const Files files;
    const std::string flac = files.flac();
    sweep(files, {"a FLAC", flac, flac, 2, 8192, 0, 120.0f,
                  "Loaded Drums 120bpm.flac (tempo set to 120 BPM from the file name)"});
}

}  // namespace
}  // namespace dz
