// A save of the window's project in which one call of the C library fails (failing_calls.h), and
// the rule it must keep, whatever call fails and however: it fails and says the system's reason in
// its own words, and leaves the folders as they were (nothing it made stays: no temporary file, no
// record, no folder), or it succeeds and leaves the project whole. A file another program put into
// the project's folders meanwhile stays, and with it the folders that hold it. The sweep of
// tests/app/failing_calls/failing_save_test.cpp and the fuzz target fuzz/failing_save_fuzz.cpp
// share it. Include it in one file of a program: it brings the stand-ins of failing_calls.h.
//
// Index of this file:
// [SECTION] The world
// [SECTION] The save, in a child process
// [SECTION] The rule
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/places_family.h"
#include "support/failing_calls.h"

namespace dz::failing_save {

namespace fs = std::filesystem;
namespace failing_calls = test::failing_calls;
using places::User;

//-------------------------------------------------------------------------------------------------
// [SECTION] The world
//-------------------------------------------------------------------------------------------------

// Where the save goes: "Songs/S/S.dezoruv" in the case's folder, its takes in "Songs/S/Audio Files".
enum class Start : std::uint8_t {
    NewFolder,           // "S" is not there: Package project as… makes it and "Audio Files"
    FolderWithoutAudio,  // "S" is there, empty: Package project as… makes "Audio Files"
    EarlierSave,         // "S" holds an earlier save of the window's project: Package project saves over it
};

// Where another program puts its file "Notes.txt", before a call of the save: in the project's folder
// or in its "Audio Files", where that is there by then.
enum class Stranger : std::uint8_t { None, InProject, InAudio };

struct World {
    Start start = Start::NewFolder;
    std::uint32_t takes = 2;  // the window's takes, the current one among them
    User user = User::Runner;
    mode_t songs_mode = 0755;  // the mode of "Songs", the folder the project's folder is in
    std::uint64_t fail_at = 0;  // the call that fails, numbered from 1; 0: none
    int error = 0;              // its error; 0: the call's usual one
    Stranger stranger = Stranger::None;
    std::uint64_t stranger_at = 0;  // the call before which the stranger's file is put
};

inline std::string_view start_text(Start start) {
    switch (start) {
        case Start::NewFolder: return "into a new folder";
        case Start::FolderWithoutAudio: return "into an empty folder";
        case Start::EarlierSave: return "over an earlier save";
    }
    return "";
}

inline std::string world_text(const World& w) {
    static constexpr std::string_view kStrangers[] = {"", ", a stranger's file in the project's folder",
                                                      ", a stranger's file in \"Audio Files\""};
    return fmt::format("{} takes {}, as {}, \"Songs\" {:04o}, call {} failing with {}{} (before call {})", w.takes,
                       start_text(w.start), w.user == User::Nobody ? "nobody" : "the runner", w.songs_mode, w.fail_at,
                       w.error == 0 ? "its usual error" : std::strerror(w.error),
                       kStrangers[static_cast<std::size_t>(w.stranger)], w.stranger_at);
}

struct CasePaths {
    fs::path folder;  // the case's folder
    fs::path songs() const { return folder / "Songs"; }
    fs::path project_folder() const { return songs() / "S"; }
    fs::path project() const { return project_folder() / "S.dezoruv"; }
    fs::path audio() const { return project_folder() / "Audio Files"; }
    fs::path stranger_in(Stranger where) const {
        return (where == Stranger::InAudio ? audio() : project_folder()) / "Notes.txt";
    }
};

// Take `number` of the window: channels and lengths that differ from take to take, so that a take
// saved under another's name shows.
inline DocPtr take_doc(std::uint32_t number) {
    DocPtr doc = make_doc(1 + number % 2, 3000 + 500 * number);
    doc->title = "Tone";
    return doc;
}

// The window of `w.takes` takes, all unsaved, the last one current; with the project's path where
// it saves over an earlier save.
inline void start_window(AppState& app, const World& w, const CasePaths& paths) {
    for (std::uint32_t number = 1; number < w.takes; ++number) {
        auto take = std::make_shared<Take>();
        take->doc = take_doc(number);
        take->number = number;
        take->dirty = true;
        app.takes.push_back(std::move(take));
    }
    app.doc = take_doc(w.takes);
    app.view_len = static_cast<double>(app.doc->length());
    app.publish_doc();
    app.dirty = true;
    app.current_take_no = w.takes;
    app.next_take_no = w.takes + 1;
    if (w.start == Start::EarlierSave) app.project_path = paths.project().string();
}

// Lays out the case's folder for `w`, owned by the user who saves; false where it cannot.
inline bool make_world(const World& w, const CasePaths& paths) {
    std::error_code ec;
    fs::create_directories(paths.songs(), ec);
    std::ofstream(paths.songs() / "Other.txt") << "the user's other notes\n";
    if (w.start == Start::FolderWithoutAudio) fs::create_directories(paths.project_folder(), ec);
    if (w.start == Start::EarlierSave) {
        // An earlier save of two takes, other than the window's.
        const DocPtr first = make_doc(2, 1000);
        const DocPtr second = make_doc(1, 1500);
        ProjectWrite earlier;
        earlier.path = paths.project().string();
        earlier.takes = {{1, first.get()}, {2, second.get()}};
        earlier.current = 2;
        earlier.take_counter = 3;
        if (!write_project_files(earlier).ok()) return false;
    }
    const uid_t owner = w.user == User::Nobody ? places::kNobody : ::geteuid();
    {
        const UniqueFd folder(::open(paths.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        places::give_to(folder.get(), owner);
    }
    return !ec && ::chmod(paths.folder.c_str(), 0755) == 0 && ::chmod(paths.songs().c_str(), w.songs_mode) == 0;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The save, in a child process
//-------------------------------------------------------------------------------------------------

// What the child saw.
struct Outcome {
    std::string said;           // "card: …", "asked: …" or "status: …"
    bool saved = false;         // the window took the project's path and cleared its unsaved marks
    bool window_kept = false;   // a save that failed kept the window's takes, marks and paths
    std::uint64_t calls = 0;    // the calls numbered
    bool failed = false;        // a call failed
    bool stranger_put = false;  // the stranger's file was put into the project's folders
    std::string failed_call;    // which ("openat")
    std::string reason;         // the system's text for its error
    std::string sequence;       // the calls numbered, in order ("mkdir open fsync …")
    std::string ending;         // how the child ended: "" cleanly
};

// In the child: becomes the user, runs the save with the calls armed, and writes what it saw to `out`.
[[noreturn]] inline void save_here(const World& w, const CasePaths& paths, const fs::path& scratch, int out) {
    if (w.user == User::Nobody && !test::become_user(places::kNobody)) ::_exit(3);
    TestServices fakes;
    fakes.paths.config = (scratch / "config").string();
    fakes.paths.runtime = (scratch / "run").string();
    fakes.paths.home = (scratch / "home").string();
    AppState app(fakes.services());
    start_window(app, w, paths);
    const std::vector<std::shared_ptr<Take>> takes = app.takes;
    const DocPtr doc = app.doc;
    const std::optional<std::string> project_before = app.project_path;
    if (w.start != Start::EarlierSave) fakes.file_panels.answer((paths.songs() / "S.dezoruv").string());

    bool stranger_put = false;
    std::function<void()> stranger;
    if (w.stranger != Stranger::None) {
        stranger = [&] {
            const fs::path notes = paths.stranger_in(w.stranger);
            const UniqueFd file(::open(notes.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            stranger_put = file && ::write(file.get(), "a stranger's notes\n", 19) == 19;
        };
    }
    failing_calls::arm(w.fail_at, w.error, w.stranger_at, std::move(stranger));
    dispatch(app, w.start == Start::EarlierSave ? Action::SaveProject : Action::SaveProjectAs);
    const std::uint64_t calls = failing_calls::disarm();
    const failing_calls::State& calls_state = failing_calls::state();

    bool unsaved = app.dirty;
    for (const auto& take : app.takes) unsaved = unsaved && take->dirty;
    const bool saved = app.project_path == std::optional<std::string>(paths.project().string()) && !app.dirty &&
                       std::none_of(app.takes.begin(), app.takes.end(), [](const auto& t) { return t->dirty; });
    const bool kept = app.takes == takes && app.doc == doc && unsaved && app.project_path == project_before;
    std::string said = places::what_the_window_says(app);
    std::replace(said.begin(), said.end(), '\n', ' ');
    const int error = w.error != 0 ? w.error : failing_calls::usual_error(calls_state.failed);
    std::string sequence;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(calls, 2000); ++i) {
        sequence += fmt::format("{}{}", i == 0 ? "" : " ", failing_calls::call_name(calls_state.seen[i]));
    }
    const std::string report =
        fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n", said, saved ? 1 : 0, kept ? 1 : 0, calls,
                    calls_state.has_failed ? 1 : 0, stranger_put ? 1 : 0, failing_calls::call_name(calls_state.failed),
                    system_error_text(error), sequence);
    (void)!::write(out, report.data(), std::min<std::size_t>(report.size(), 60000));
    ::_exit(0);
}

inline constexpr std::chrono::seconds kSavePatience{20};

inline Outcome run_save(const World& w, const CasePaths& paths, const fs::path& scratch) {
    const test::ChildRun child =
        test::run_in_child([&](int out) { save_here(w, paths, scratch, out); }, kSavePatience);
    Outcome outcome;
    outcome.ending = child.ending;
    std::vector<std::string> fields;
    std::istringstream lines(child.said);
    for (std::string line; std::getline(lines, line);) fields.push_back(std::move(line));
    if (fields.size() != 9) {
        if (outcome.ending.empty()) outcome.ending = "ended without its report";
        return outcome;
    }
    outcome.said = fields[0];
    outcome.saved = fields[1] == "1";
    outcome.window_kept = fields[2] == "1";
    outcome.calls = std::stoull(fields[3]);
    outcome.failed = fields[4] == "1";
    outcome.stranger_put = fields[5] == "1";
    outcome.failed_call = fields[6];
    outcome.reason = fields[7];
    outcome.sequence = fields[8];
    return outcome;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The rule
//-------------------------------------------------------------------------------------------------

// The folders the save makes in `w`, as the judge names them (below the case's folder).
inline std::set<std::string> made_folders(const World& w) {
    std::set<std::string> made;
    if (w.start == Start::NewFolder) made.insert("Songs/S");
    if (w.start != Start::EarlierSave) made.insert("Songs/S/Audio Files");
    return made;
}

// Whether the project at `paths` reads back as the window of `w` saved it: every take, each with
// its audio. Empty where it does, else what is wrong.
inline std::string whole_project_fault(const World& w, const CasePaths& paths) {
    auto bytes = read_regular_file(paths.project().string());
    if (!bytes) return "its project file cannot be read: " + bytes.error();
    auto loaded = read_project(paths.project().string(), *bytes);
    if (!loaded) return "it does not open: " + loaded.error();
    if (loaded->current != w.takes || loaded->takes.size() + 1 != w.takes) return "it holds other takes";
    if (loaded->doc.channels != take_doc(w.takes)->channels) return "its current take holds other audio";
    for (const auto& [number, doc] : loaded->takes) {
        if (doc.channels != take_doc(number)->channels) return fmt::format("take {} holds other audio", number);
    }
    return {};
}

inline constexpr std::string_view kRecovered = "Songs/S/Recovered after a crash";

// In a child process, as the user who saved: opens the project as the window's Open does (which
// settles what a save left). Empty where it opened, else why not.
inline std::string open_as_the_user(const World& w, const CasePaths& paths) {
    const test::ChildRun child = test::run_in_child(
        [&](int out) {
            if (w.user == User::Nobody && !test::become_user(places::kNobody)) ::_exit(3);
            auto opened = open_project_files(paths.project().string(), std::uint64_t{1} << 32, LockWaiting::NotAtAll);
            const std::string said = opened ? "" : opened.error();
            (void)!::write(out, said.data(), std::min<std::size_t>(said.size(), 60000));
            ::_exit(0);
        },
        kSavePatience);
    if (!child.ending.empty()) return "the open's child " + child.ending;
    return child.said;
}

// What broke the rule in a save of `w` that came to `outcome`, with the case's folder holding
// `before` and then `after`; empty where it held. A save that succeeded may leave what its last
// steps could not remove (its records, the old takes it kept aside, where their removal failed):
// the next open settles them away. So may a save whose deciding file replaced an earlier project
// file, where a call failed after that rename (its flush): it has switched, and can no longer be
// undone; it says why, and the project is the new one, whole.
inline std::string rule_broken(const World& w, const CasePaths& paths, const Outcome& outcome,
                               const places::Holdings& before, const places::Holdings& after) {
    if (!outcome.ending.empty()) return "the child " + outcome.ending;
    // The stranger's file, where it was put, stays, and the folders that hold it.
    std::set<std::string> strangers;
    const std::string notes = paths.stranger_in(w.stranger).lexically_relative(paths.folder).generic_string();
    if (outcome.stranger_put) {
        if (!after.contains(notes)) return "it took away the stranger's \"" + notes + "\"";
        strangers.insert(notes);
        for (const std::string& folder : made_folders(w)) {
            if (notes.starts_with(folder + "/")) strangers.insert(folder);
        }
    }
    // The names a whole save changes.
    std::set<std::string> whole = made_folders(w);
    whole.insert("Songs/S/S.dezoruv");
    for (std::uint32_t number = 1; number <= w.takes; ++number) {
        whole.insert(fmt::format("Songs/S/Audio Files/Take {}.wav", number));
    }
    const auto beyond = [&](const places::Holdings& now, bool whole_too) -> std::string {
        for (const std::string& name : test::changed_names(before, now)) {
            if (!strangers.contains(name) && !(whole_too && whole.contains(name))) return name;
        }
        return {};
    };
    // A project that the next open leaves as a whole save leaves it.
    const auto settled_whole = [&]() -> std::string {
        if (const std::string fault = whole_project_fault(w, paths); !fault.empty()) return fault;
        if (const std::string why = open_as_the_user(w, paths); !why.empty()) return "the next open says \"" + why + "\"";
        // What the open set aside, in a folder of the project's own that no save removes, is kept.
        places::Holdings settled = places::holdings(paths.folder);
        std::erase_if(settled, [](const auto& entry) { return entry.first.starts_with(kRecovered); });
        if (const std::string left = beyond(settled, true); !left.empty()) return "the next open left \"" + left + "\"";
        return {};
    };

    if (outcome.saved) {
        if (!outcome.said.starts_with("status: ")) return "it saved, and says \"" + outcome.said + "\"";
        if (const std::string fault = whole_project_fault(w, paths); !fault.empty()) return "it saved, but " + fault;
        if (beyond(after, true).empty()) return {};
        if (const std::string fault = settled_whole(); !fault.empty()) return "it saved, and " + fault;
        return {};
    }
    if (!outcome.failed) return "no call failed, and it did not save: \"" + outcome.said + "\"";
    if (!outcome.said.starts_with("card: Could not save the project: ") ||
        outcome.said.find(outcome.reason) == std::string::npos) {
        return fmt::format("it failed at {} and says \"{}\", not the system's reason \"{}\"", outcome.failed_call,
                           outcome.said, outcome.reason);
    }
    if (!outcome.window_kept) return "it failed, and the window did not keep its takes, marks and paths";
    const std::string left = beyond(after, false);
    if (left.empty()) return {};
    if (w.start == Start::EarlierSave && whole_project_fault(w, paths).empty()) {
        if (const std::string fault = settled_whole(); !fault.empty()) return "it failed after its switch, and " + fault;
        return {};
    }
    const auto now = after.find(left);
    return fmt::format("it failed at {} and {} \"{}\"", outcome.failed_call,
                       now == after.end() ? "took away" : before.contains(left) ? "changed" : "left", left);
}

// Runs the save of `w` in a new case folder "case <number>" below `root` (a folder the user who
// saves may search), judges it, and takes the case away again.
struct Judged {
    std::string broken;  // what broke the rule; empty where it held
    Outcome outcome;
};
inline Judged run_case(const World& w, const fs::path& root, std::size_t number) {
    const CasePaths paths{root / ("case " + std::to_string(number))};
    const fs::path scratch = root / ("scratch " + std::to_string(number));
    fs::create_directories(paths.folder);
    fs::create_directories(scratch);
    (void)::chmod(scratch.c_str(), 0777);
    Judged judged;
    if (make_world(w, paths)) {
        const places::Holdings before = places::holdings(paths.folder);
        judged.outcome = run_save(w, paths, scratch);
        judged.broken = rule_broken(w, paths, judged.outcome, before, places::holdings(paths.folder));
    } else {
        judged.broken = "the world could not be laid out";
    }
    places::remove_case(paths.folder);
    places::remove_case(scratch);
    return judged;
}

}  // namespace dz::failing_save
