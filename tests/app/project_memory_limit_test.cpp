// Projects opened and saved in a process whose address space is limited as `ulimit -v` limits
// it: one that names one minute of audio 400 times (some 8.5 GB of samples) is refused with the
// memory text, the open sample untouched, the process still running; one with many markers
// ends, at every limit, in the opened project or in the memory text with the window as it was;
// and saved over its older version at every limit, it leaves the old project or the new one on
// disk, whole, with the window saying which.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/load_path.h"
#include "app/memory_guard.h"
#include "app/project_commands.h"
#include "app/takes_list.h"
#include "io/load_budget.h"
#include "project/project_file.h"
#include "project/project_test_util.h"
#include "support/address_space_limit.h"
#include "support/sanitizer_build.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

// One take of a minute of 16-bit stereo at 44.1 kHz, named 400 times by its project.
std::string write_project_of_one_take_400_times(const fs::path& folder) {
    const std::string path = (folder / "Big/Big.dezoruv").string();
    Doc doc;
    doc.sample_rate = 44100;
    doc.depth = Depth::Int16;
    doc.channels.clear();
    for (int c = 0; c < 2; ++c) doc.channels.emplace_back(std::vector<float>(44100 * 60, 0.25f));
    return project_test::write_one_take_named(path, doc, 400) ? path : std::string();
}

// Two takes, the current one with 50,000 point markers: the project file takes some 12 MB and
// every copy of the markers some 6 MB.
std::string write_project_of_many_markers(const fs::path& folder) {
    const std::string path = (folder / "Marked/Marked.dezoruv").string();
    Doc current;
    current.channels.clear();
    current.channels.emplace_back(std::vector<float>(1000, 0.25f));
    for (std::uint64_t pos = 0; pos < 50000; ++pos) {
        Marker marker;
        marker.pos = pos;
        current.markers.push_back(std::move(marker));
    }
    Doc other;
    ProjectWrite w;
    w.path = path;
    w.takes = {{1, &current}, {2, &other}};
    w.shared_markers = SharedMarkers{44100, {}};
    w.take_counter = 2;
    return write_project_files(w) ? path : std::string();
}

// The opening runs in a fresh process of this test binary (support/address_space_limit.h),
// named by these variables.
constexpr const char* kChildProject = "DZ_MEMORY_LIMIT_PROJECT";
constexpr const char* kChildRoom = "DZ_MEMORY_LIMIT_ROOM";

// What the child saw, as its exit status.
enum ChildEnd : int {
    Opened = 0,   // the project is the window's, whole
    Refused = 1,  // the memory text, and the window as it was
    Mixed = 2,    // anything else: a window changed by a refused open, another text
    NoLimit = 3,  // the limit could not be set
    Escaped = 4,  // an exception escaped the command: the program would have ended
};

// The child: under an address-space limit `room` bytes above what it holds, opens the project
// as every way of opening a file does (load_path).
[[noreturn]] void open_under_limit(const std::string& path, rlim_t room) {
    try {
        TestServices fakes;
        fakes.paths.config = fs::path(path).parent_path() / "cfg";
        AppState app(fakes.services());
        const DocPtr before = app.doc;
        if (!test::limit_address_space(room)) ::_exit(NoLimit);
        const FileCommandOutcome outcome = load_path(app, path, true);
        if (!outcome.message) {
            const bool whole = app.takes.size() == 1 && app.markers_seen == app.doc->markers &&
                               app.status.text == "Loaded project " + fs::path(path).filename().string();
            ::_exit(whole ? Opened : Mixed);
        }
        const bool refused = *outcome.message == "Could not open " + path + ": " + std::string(kNotEnoughMemory);
        ::_exit(refused && app.doc == before && app.takes.empty() && app.markers_seen.empty() ? Refused : Mixed);
    } catch (...) {
        ::_exit(Escaped);
    }
}

// Opens `path` in a fresh process of this test (`test_name`) under a limit `room` bytes above
// what that process holds; its end, or -1 with a failure recorded when it ended by a signal.
int open_in_child(const std::string& test_name, const std::string& path, rlim_t room) {
    return test::run_test_in_child("ProjectMemoryLimit." + test_name,
                                   {{kChildProject, path}, {kChildRoom, std::to_string(room)}});
}

void run_child_when_asked() {
    const char* path = std::getenv(kChildProject);
    const char* room = std::getenv(kChildRoom);
    if (path && room) open_under_limit(path, std::strtoull(room, nullptr, 10));
}

TEST(ProjectMemoryLimit, OneTakeNamed400TimesIsRefusedUnderAnAddressSpaceLimit) {
    if (const char* why = test::cannot_limit_address_space()) GTEST_SKIP() << why;
    run_child_when_asked();
    test::TempFolder folder;
    const std::string path = write_project_of_one_take_400_times(folder.path());
    ASSERT_FALSE(path.empty());
    // Half a GiB of room: a small fraction of the project's samples.
    const int end = open_in_child("OneTakeNamed400TimesIsRefusedUnderAnAddressSpaceLimit", path, rlim_t{1} << 29);
    EXPECT_EQ(end, Refused) << "the project was not refused with the memory text, or the sample changed";
}

// Whatever allocation the limit refuses, reading, building or taking over the project, the
// open ends in the project or in its message with the window as it was.
TEST(ProjectMemoryLimit, EveryLimitEndsInTheProjectOrTheMessage) {
    if (const char* why = test::cannot_limit_address_space()) GTEST_SKIP() << why;
    run_child_when_asked();
    test::TempFolder folder;
    const std::string path = write_project_of_many_markers(folder.path());
    ASSERT_FALSE(path.empty());
    bool opened = false;
    bool refused = false;
    for (rlim_t room = rlim_t{2} << 20; room <= rlim_t{256} << 20; room += rlim_t{2} << 20) {
        const int end = open_in_child("EveryLimitEndsInTheProjectOrTheMessage", path, room);
        EXPECT_TRUE(end == Opened || end == Refused || end == -1) << "end " << end << " with " << room << " bytes of room";
        opened = opened || end == Opened;
        refused = refused || end == Refused;
        if (end == Opened) break;
    }
    EXPECT_TRUE(opened) << "no limit let the project open";
    EXPECT_TRUE(refused) << "no limit refused the project";
}

// --- Saving over an older version -----------------------------------------------------------

// The current take of a version of the saved project: 2,000 frames at one level and 20,000
// point markers from `first` on, so that the project's text and its records take megabytes.
Doc marked_take(float level, std::uint64_t first) {
    Doc doc;
    doc.sample_rate = 44100;
    doc.channels.clear();
    doc.channels.emplace_back(std::vector<float>(2000, level));
    for (std::uint64_t pos = 0; pos < 20000; ++pos) {
        Marker marker;
        marker.pos = first + pos;
        doc.markers.push_back(std::move(marker));
    }
    return doc;
}

constexpr const char* kChildSave = "DZ_MEMORY_LIMIT_SAVE";

// What a child that saved saw, as its exit status.
enum SaveEnd : int {
    Saved = 0,      // the window says it saved
    NotSaved = 1,   // the window says it did not save, and why
    SaidBoth = 2,   // anything else: saved and unsaved at once, no word at all
    SaveNoLimit = 3,
    SaveEscaped = 4,
};

// The child: a window holding the new version (the old one saved at `path` by the test) saves
// it under an address-space limit `room` bytes above what it holds, as the Save command does.
[[noreturn]] void save_under_limit(const std::string& path, rlim_t room) {
    try {
        TestServices fakes;
        fakes.paths.config = fs::path(path).parent_path().parent_path() / "cfg";
        AppState app(fakes.services());
        app.doc = std::make_shared<Doc>(marked_take(-0.25f, 5));
        auto take = std::make_shared<Take>();
        take->doc = std::make_shared<Doc>(marked_take(0.75f, 7));
        take->number = 2;
        app.takes = {take};
        app.next_take_no = 2;
        app.project_path = path;
        app.dirty = true;
        if (!test::limit_address_space(room)) ::_exit(SaveNoLimit);
        dispatch(app, Action::SaveProject);
        const std::vector<std::string> message = waiting_message(app);
        if (!app.dirty && app.status.text.starts_with("Saved project") && message.empty()) ::_exit(Saved);
        const bool said_why = !message.empty() ? message[0].starts_with("Could not save the project: ")
                                               : app.status.text == kNotEnoughMemoryForCommand;
        ::_exit(app.dirty && said_why ? NotSaved : SaidBoth);
    } catch (...) {
        ::_exit(SaveEscaped);
    }
}

TEST(ProjectMemoryLimit, EverySaveLimitLeavesTheOldProjectOrTheNew) {
    if (const char* why = test::cannot_limit_address_space()) GTEST_SKIP() << why;
    if (const char* path = std::getenv(kChildSave); path && std::getenv(kChildRoom)) {
        save_under_limit(path, std::strtoull(std::getenv(kChildRoom), nullptr, 10));
    }
    test::TempFolder folder;
    const std::string path = (folder.path() / "S/S.dezoruv").string();
    const Doc old_current = marked_take(0.25f, 1);
    const Doc old_kept = marked_take(0.5f, 3);
    const Doc new_current = marked_take(-0.25f, 5);
    const Doc new_kept = marked_take(0.75f, 7);
    // Which version the folder holds, opened as the open command opens it: 0 the old, 1 the new,
    // -1 neither whole, or something left beside it that a save named.
    const auto on_disk = [&]() -> int {
        for (const auto& entry : fs::recursive_directory_iterator(folder.path() / "S")) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".tmp") || name.ends_with(".old") || name.ends_with(".kept")) return -1;
        }
        TestServices fakes;
        fakes.paths.config = (folder.path() / "cfg").string();
        AppState fresh(fakes.services());
        if (!open_project(fresh, path, true).quiet() || fresh.takes.size() != 1) return -1;
        const auto same = [](const Doc& a, const Doc& b) {
            return a.markers == b.markers && a.channels.size() == 1 && a.channels[0].samples()[0] == b.channels[0].samples()[0];
        };
        if (same(*fresh.doc, old_current) && same(*fresh.takes[0]->doc, old_kept)) return 0;
        if (same(*fresh.doc, new_current) && same(*fresh.takes[0]->doc, new_kept)) return 1;
        return -1;
    };
    const auto save_old = [&] {
        ProjectWrite w;
        w.path = path;
        w.takes = {{1, &old_current}, {2, &old_kept}};
        w.shared_markers = SharedMarkers{44100, {}};
        w.take_counter = 2;
        return write_project_files(w).ok();
    };
    bool saved = false;
    bool refused = false;
    for (rlim_t room = rlim_t{1} << 20; room <= rlim_t{192} << 20 && !saved; room += rlim_t{1} << 20) {
        SCOPED_TRACE(std::to_string(room >> 20) + " MiB of room");
        ASSERT_TRUE(save_old());
        const int end = test::run_test_in_child("ProjectMemoryLimit.EverySaveLimitLeavesTheOldProjectOrTheNew",
                                                {{kChildSave, path}, {kChildRoom, std::to_string(room)}});
        const int version = on_disk();
        EXPECT_TRUE((end == Saved && version == 1) || (end == NotSaved && version == 0))
            << "the child ended with " << end << ", the folder holds version " << version;
        saved = end == Saved;
        refused = refused || end == NotSaved;
    }
    EXPECT_TRUE(saved) << "no limit let the project be saved";
    EXPECT_TRUE(refused) << "no limit refused the save";
}

}  // namespace
}  // namespace dz
