// A project saved over an older version of itself, with every allocation of the save failing in
// turn: the writing of the project folder alone, and the window's Save through its frame. After
// each failure the folder holds the old project or the new one, whole: no file the save named is
// left behind, a fresh window opens it with the same audio and markers, the window that saved
// says which (unsaved with the old one on disk, saved with the new), and its next save works.
//
// And a project opened over a sample that plays, with every allocation of the open failing in
// turn: the window, the engine and the message agree, the old sample staying with the message
// that the project could not be opened, or the project in place with its status and no message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/frame_update.h"
#include "app/memory_guard.h"
#include "app/project_commands.h"
#include "app/takes_list.h"
#include "doc/buffer_pool.h"
#include "io/load_budget.h"
#include "failing_new.h"
#include "project/project_file.h"
#include "support/actions_ui.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

using Problem = std::optional<std::string>;

// A sample of two channels whose every frame holds `level`, with one named marker.
DocPtr version_doc(float level, std::uint64_t marker_at, const std::string& marker_name) {
    auto doc = make_doc(2, 3000, 48000);
    for (Channel& channel : doc->channels) channel = Channel(std::vector<float>(3000, level));
    doc->markers = {make_marker(marker_at, std::nullopt, marker_name)};
    return doc;
}

// What a version of the project holds: the current take (1) and a kept take (2).
struct Version {
    DocPtr current;
    DocPtr kept;
};

const Version& old_version() {
    static const Version version{version_doc(0.25f, 100, "old"), version_doc(0.5f, 300, "old kept")};
    return version;
}
const Version& new_version() {
    static const Version version{version_doc(-0.25f, 200, "new"), version_doc(0.75f, 400, "new kept")};
    return version;
}

bool same_audio_and_markers(const Doc& a, const Doc& b) {
    if (a.channels.size() != b.channels.size() || a.markers != b.markers) return false;
    for (std::size_t c = 0; c < a.channels.size(); ++c) {
        const auto x = a.channels[c].samples();
        const auto y = b.channels[c].samples();
        if (!std::equal(x.begin(), x.end(), y.begin(), y.end())) return false;
    }
    return true;
}

// A window on fakes of every seam, with its settings in `folder`.
struct Window {
    explicit Window(const fs::path& folder) { fakes.paths.config = (folder / "config").string(); }
    // Holds `version` as its current take 1 and its take 2.
    void hold(const Version& version) {
        app.doc = version.current;
        app.current_take_no = 1;
        app.next_take_no = 2;
        auto take = std::make_shared<Take>();
        take->doc = version.kept;
        take->number = 2;
        app.takes = {take};
        app.shared_markers_rate = 48000;
        app.shared_markers = app.doc->markers;
        app.markers_seen = app.doc->markers;
        app.view_start = 0.0;
        app.view_len = 3000.0;
        app.engine.publish_doc(app.doc);
    }

    TestServices fakes;
    std::unique_ptr<AppState> state = std::make_unique<AppState>(fakes.services());
    AppState& app = *state;
};

// Each test gets a folder holding the old project "S/S.dezoruv", saved by the window.
struct Folder {
    test::TempFolder root{"dz-save-sweep"};
    std::string path = (root / "S/S.dezoruv").string();
};

// Which version the project at `path` holds, opened in a fresh window as the open command opens
// it; none when it does not open or holds neither whole.
Problem old_or_new(const fs::path& root, const std::string& path, const Version*& found) {
    Window fresh(root / "fresh");
    const FileCommandOutcome opened = open_project(fresh.app, path, true);
    if (!opened.quiet()) return "the project does not open: " + opened.message.value_or("(a confirmation)");
    if (fresh.app.takes.size() != 1) return "the project has " + std::to_string(fresh.app.takes.size() + 1) + " takes";
    for (const Version* version : {&old_version(), &new_version()}) {
        if (same_audio_and_markers(*fresh.app.doc, *version->current) &&
            same_audio_and_markers(*fresh.app.takes[0]->doc, *version->kept)) {
            found = version;
            return std::nullopt;
        }
    }
    return std::string("the project holds neither version whole");
}

// The names in the project folder: those of a whole project, and nothing a save named.
Problem nothing_left(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).generic_string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> whole = {"Audio Files", "Audio Files/Take 1.wav", "Audio Files/Take 2.wav",
                                            "S.dezoruv"};
    if (names == whole) return std::nullopt;
    std::string all;
    for (const std::string& name : names) all += " \"" + name + "\"";
    return "the folder holds" + all;
}

// A project saved over its old version, the n-th allocation of the save failing (none for 0).
struct Save {
    const char* name;
    // Makes ready to save the new version over the old one in `folder`, from `window` (which
    // holds the new version and saved the old one there): what to call once allocations may fail.
    std::function<std::function<void()>(Window& window, const Folder& folder)> prepare;
    // What the window says once the save failed, given what the folder holds.
    std::function<Problem(const Window& window, const Version& on_disk)> says;
};

// The window holding the new version, its old one saved in `folder`.
void ready_to_save(Window& window, const Folder& folder) {
    window.hold(old_version());
    ASSERT_TRUE(write_project(window.app, folder.path, false).quiet());
    window.hold(new_version());
    window.app.dirty = true;
    window.app.set_status("");
}

Problem fail_allocation(const Save& save, std::uint64_t n) {
    buffer_pool::release_all();
    Folder folder;
    Window window(folder.root.path());
    ready_to_save(window, folder);
    const std::function<void()> run = save.prepare(window, folder);
    test::arm_allocation_failure(n);
    bool escaped = false;
    try {
        run();
    } catch (...) {
        escaped = true;
    }
    test::disarm_allocation_failure();
    if (escaped && save.says) return "an exception left the frame";
    if (Problem p = nothing_left(folder.root / "S")) return p;
    const Version* on_disk = nullptr;
    if (Problem p = old_or_new(folder.root.path(), folder.path, on_disk)) return p;
    if (save.says) {
        if (Problem p = save.says(window, *on_disk)) return p;
    }
    // The next save from the same window works.
    window.app.pending_dialog.reset();
    if (!write_project(window.app, folder.path, false).quiet()) return "the next save failed";
    if (Problem p = nothing_left(folder.root / "S")) return "after the next save, " + *p;
    if (Problem p = old_or_new(folder.root.path(), folder.path, on_disk)) return "after the next save, " + *p;
    if (on_disk != &new_version()) return std::string("the next save did not write the new version");
    return std::nullopt;
}

void sweep(const Save& save) {
    std::uint64_t allocations = 0;
    {
        buffer_pool::release_all();
        Folder folder;
        Window window(folder.root.path());
        ready_to_save(window, folder);
        const std::function<void()> run = save.prepare(window, folder);
        test::arm_allocation_failure(0);
        run();
        allocations = test::disarm_allocation_failure();
    }
    std::printf("%s: the save makes %llu allocations on the main thread; each fails in turn\n", save.name,
                static_cast<unsigned long long>(allocations));
    EXPECT_GT(allocations, 0u);
    std::vector<std::string> problems;
    for (std::uint64_t n = 1; n <= allocations; ++n) {
        if (Problem p = fail_allocation(save, n)) problems.push_back("allocation " + std::to_string(n) + ": " + *p);
    }
    std::string all;
    for (const std::string& p : problems) all += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << save.name << ": " << problems.size() << " of " << allocations
                                  << " failures broke the project:" << all;
}

TEST(AllocationSweep, WritingAProjectFolderOverAnOlderOne) {
    sweep({"writing the project folder",
           [](Window& window, const Folder& folder) -> std::function<void()> {
               auto input = std::make_shared<ProjectWrite>();
               input->path = folder.path;
               input->takes = {{1, window.app.doc.get()}, {2, window.app.takes[0]->doc.get()}};
               input->shared_markers = SharedMarkers{48000, window.app.shared_markers};
               input->current = 1;
               input->take_counter = 2;
               return [input] { (void)write_project_files(*input); };
           },
           nullptr});
}

TEST(AllocationSweep, TheWindowsSaveOverAnOlderProject) {
    sweep({"the window's Save",
           [](Window& window, const Folder&) -> std::function<void()> {
               auto ui = std::make_shared<ActionsUi>(std::vector<Action>{Action::SaveProject});
               auto input = std::make_shared<FrameInput>();
               return [&app = window.app, ui, input] { update_frame(app, *input, *ui); };
           },
           [](const Window& window, const Version& on_disk) -> Problem {
               const bool saved = &on_disk == &new_version();
               const bool says_saved = !window.app.dirty && window.app.status.text.starts_with("Saved project") &&
                                       waiting_message(window.app).empty();
               if (saved && !says_saved) {
                   const std::vector<std::string> message = waiting_message(window.app);
                   return "the new version is on disk, but the window says \"" + window.app.status.text + "\"" +
                          (message.empty() ? std::string() : " and \"" + message[0] + "\"");
               }
               if (!saved && (!window.app.dirty || window.app.status.text.starts_with("Saved project"))) {
                   return "the old version is on disk, but the window says it is saved";
               }
               return std::nullopt;
           }});
}

// --- Opening a project over a sample that plays -------------------------------------------

// What an open that failed at one allocation left, if anything is wrong: `in_message`, the
// failure came while the open built its own message, first of all.
Problem open_agrees(const AppState& app, const DocPtr& before, const std::string& path, bool in_message) {
    if (const auto ok = check_invariants(app); !ok) return ok.message();
    if (app.engine.shared->published_doc() != app.doc) return std::string("the engine plays another sample than the window shows");
    const std::vector<std::string> message = waiting_message(app);
    if (app.doc == before) {
        const std::string said = message.empty() ? app.status.text : message[0];
        const bool says_so = said.starts_with("Could not open " + path + ": ") ||
                             (in_message && app.status.text == kNotEnoughMemoryForCommand);
        if (!says_so) return "the old sample stays, but the window says \"" + said + "\"";
        if (!app.takes.empty() || app.project_path) return std::string("the old sample stays, but takes or a project came");
        if (!app.engine.shared->playing.load()) return std::string("the old sample stays, but its playback stopped");
        return std::nullopt;
    }
    if (!message.empty()) return "the project is open, but the window says \"" + message[0] + "\"";
    if (app.status.text != "Loaded project S.dezoruv") return "the project is open with the status \"" + app.status.text + "\"";
    if (app.takes.size() != 1 || app.project_path != path) return std::string("the project is open without its takes or path");
    if (!same_audio_and_markers(*app.doc, *old_version().current) ||
        !same_audio_and_markers(*app.takes[0]->doc, *old_version().kept)) {
        return std::string("the project is open with other audio or markers");
    }
    if (app.engine.shared->playing.load()) return std::string("the project is open, but the old sample plays on");
    if (app.recent.empty() || app.recent.front() != path) return std::string("the project is open, but not first in the recent list");
    return std::nullopt;
}

TEST(AllocationSweep, AnOpenOfAProjectOverASampleThatPlays) {
    Folder folder;
    {
        Window saving(folder.root.path() / "saving");
        saving.hold(old_version());
        ASSERT_TRUE(write_project(saving.app, folder.path, false).quiet());
    }
    std::size_t opened_not = 0;
    // Fails the n-th allocation of the open (none for 0); `count` takes the allocations made.
    const auto fail_allocation = [&](std::uint64_t n, std::uint64_t* count) -> Problem {
        buffer_pool::release_all();
        Window window(folder.root.path() / "opening");
        window.app.doc = make_doc(1, 1000, 44100);
        window.app.view_len = 1000.0;
        window.app.engine.publish_doc(window.app.doc);
        window.app.engine.shared->playing.store(true);
        window.app.set_status("Ready");
        begin_guarded_frame(window.app);  // as the frame does first
        const DocPtr before = window.app.doc;
        const Action open = Action::load_path(folder.path);
        test::arm_allocation_failure(n);
        bool escaped = false;
        try {
            dispatch(window.app, open);
        } catch (...) {
            escaped = true;
        }
        const std::uint64_t made = test::disarm_allocation_failure();
        if (count) *count = made;
        if (escaped) return std::string("an exception left the dispatcher");
        // The open builds its message first: the path's copy and the text.
        test::arm_allocation_failure(0);
        {
            const std::string copy(folder.path);
            const std::string text = fmt::format("Could not open {}: {}", copy, kNotEnoughMemory);
        }
        const std::uint64_t in_message = test::disarm_allocation_failure();
        opened_not += window.app.doc == before;
        return open_agrees(window.app, before, folder.path, n <= in_message);
    };
    std::uint64_t allocations = 0;
    const Problem whole = fail_allocation(0, &allocations);
    ASSERT_FALSE(whole) << "without a failure: " << *whole;
    std::printf("an open of a project: %llu allocations on the main thread; each fails in turn\n",
                static_cast<unsigned long long>(allocations));
    std::vector<std::string> problems;
    for (std::uint64_t n = 1; n <= allocations; ++n) {
        if (Problem p = fail_allocation(n, nullptr)) problems.push_back("allocation " + std::to_string(n) + ": " + *p);
    }
    std::printf("an open of a project: the old sample stayed after %zu failures\n", opened_not);
    std::string all;
    for (const std::string& p : problems) all += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << allocations
                                  << " failures leave the window, the engine and the message at odds:" << all;
}

}  // namespace
}  // namespace dz
