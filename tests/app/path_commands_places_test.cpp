// Every command of the window that takes a path, run where the path's folder is not what it was:
// gone, gone with the folder above it, a link to a folder removed since, a file, a loop of links or
// a FIFO in the folder's place, a folder the user may not read, an empty folder, and a file that is
// a link to nothing. The routes: opening a project and loading a sample through the open panel,
// from the recent list, as the program's argument, handed over by the desktop and dropped on the
// window (and a sample dropped into the sample with Shift); Save sample as… (16-bit and 24-bit)
// through the save panel, and to the sample's own path; Package project to the window's project
// path; Package project as… choosing the place through the save panel.
//
// Each case runs in a child process of its own, which builds a window on the fakes, runs the
// command, and reports through a pipe what the window showed (its message card, its question, or
// its status line) and whether its document changed; a crash or a hang there is counted, never
// taken for the test's own. The parent judges and prints one table: every child ended cleanly,
// the case's folder holds what it held (a save that may make the project's folder or the sample's
// files in a folder that is there made just those), the window kept its document, and the text the
// user reads is the command's own with the system's reason.
//
// Index of this file:
// [SECTION] Places
// [SECTION] Routes
// [SECTION] A case in a child process
// [SECTION] What each command must do at each place
// [SECTION] The table
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/creator.h"
#include "app/frame_phases.h"
#include "app/project_commands.h"
#include "base/replace_file.h"
#include "io/wav_writer.h"
#include "openfile/open_files.h"
#include "project/project_file.h"
#include "support/folder_contents.h"
#include "support/program_exit.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

//-------------------------------------------------------------------------------------------------
// [SECTION] Places
//-------------------------------------------------------------------------------------------------

// What lies where the folder "S" of a case's folder was (the project's folder, and the folder of
// the sample "S/Tone.wav").
enum class Place : std::uint8_t {
    NoFolder,         // nothing
    NoFolderAbove,    // the paths name "Above/S", and "Above" is not there either
    LinkToRemoved,    // a link to "Moved", removed since
    File,             // the user's notes
    LoopOfLinks,      // "S" a link to "T", "T" a link to "S"
    Fifo,             // a FIFO
    Unreadable,       // a folder of the project and the sample, mode 0700, another user's
    Empty,            // an empty folder
    DanglingFile,     // a folder whose project file and sample are links into "Moved", removed since
};

struct PlaceCase {
    Place place;
    const char* text;
};

const PlaceCase kPlaces[] = {
    {Place::NoFolder, "no folder"},
    {Place::NoFolderAbove, "no folder above it"},
    {Place::LinkToRemoved, "a link to a folder since removed"},
    {Place::File, "a file where the folder was"},
    {Place::LoopOfLinks, "a loop of links"},
    {Place::Fifo, "a FIFO where the folder was"},
    {Place::Unreadable, "a folder the user may not read"},
    {Place::Empty, "an empty folder"},
    {Place::DanglingFile, "the file a link to nothing"},
};

// The user a case runs as where the folder is not theirs: nobody.
constexpr uid_t kOtherUser = 65534;

// The paths of one case below its folder.
struct CasePaths {
    fs::path folder;  // the case's folder, which the judge looks at
    fs::path place;   // "S" (or "Above/S")
    std::string project() const { return (place / "S.dezoruv").string(); }
    std::string sample() const { return (place / "Tone.wav").string(); }
    // What Package project as… chooses in the save panel: "S.dezoruv" beside the place, which
    // names the folder S there.
    std::string chosen_for_package() const { return (place.parent_path() / "S.dezoruv").string(); }
};

// A sample of 4410 frames titled "Tone", as the window holds it.
DocPtr tone() {
    auto doc = make_doc(1, 4410);
    doc->title = "Tone";
    return doc;
}

// Makes `place` in a new folder `folder`; false where it could not be made.
bool make_place(const CasePaths& paths, Place place) {
    std::error_code ec;
    fs::create_directories(paths.folder, ec);
    const fs::path& s = paths.place;
    switch (place) {
        case Place::NoFolder:
        case Place::NoFolderAbove: return true;
        case Place::LinkToRemoved: fs::create_directory_symlink("Moved", s, ec); return !ec;
        case Place::File: std::ofstream(s) << "the user's notes\n"; return fs::is_regular_file(s, ec);
        case Place::LoopOfLinks:
            fs::create_directory_symlink("T", s, ec);
            if (!ec) fs::create_directory_symlink("S", paths.folder / "T", ec);
            return !ec;
        case Place::Fifo: return ::mkfifo(s.c_str(), 0600) == 0;
        case Place::Unreadable: {
            fs::create_directories(s, ec);
            const DocPtr doc = tone();
            ProjectWrite project;
            project.path = paths.project();
            project.takes = {{1, doc.get()}};
            return write_project_files(project).ok() &&
                   write_wav(paths.sample(), 44100, std::span<const Channel>(doc->channels), WavFormat::int16()).ok() &&
                   ::chmod(s.c_str(), 0700) == 0;
        }
        case Place::Empty: fs::create_directories(s, ec); return !ec;
        case Place::DanglingFile:
            fs::create_directories(s, ec);
            fs::create_symlink("../Moved/S.dezoruv", paths.project(), ec);
            if (!ec) fs::create_symlink("../Moved/Tone.wav", paths.sample(), ec);
            return !ec;
    }
    return false;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Routes
//-------------------------------------------------------------------------------------------------

// What a command does with its path.
enum class Kind : std::uint8_t { OpenProject, LoadSample, SpliceSample, SaveSample, PackageProject, PackageAs };

// One way a command reaches its path, in a window holding "Tone": `prepare` gives the window what
// the route needs first (a recent file, the sample's or the project's path), `act` runs the command
// as the user does. No `act`: the program starts with the path (the child makes its window so).
struct Route {
    std::string text;
    Kind kind;
    std::function<void(AppState&, TestServices&, const std::string& path)> act;
    std::function<void(AppState&, const std::string& path)> prepare = {};
    bool answers_yes = false;  // a question the command asks is answered yes
};

// The routes that open a path, for a project and for a sample (`what`).
std::vector<Route> opening_routes(Kind kind, const std::string& what) {
    return {
        {what + " through Load sample… (the open panel)", kind,
         [](AppState& app, TestServices& fakes, const std::string& path) {
             fakes.file_panels.answer(path);
             dispatch(app, Action::OpenDialog);
         }},
        // The File menu's row of a recent file pushes this action with the row's path.
        {what + " from the recent files of the File menu", kind,
         [](AppState& app, TestServices&, const std::string&) {
             dispatch(app, Action::load_path(app.recent.front()));
         },
         [](AppState& app, const std::string& path) { app.recent = {path}; }},
        {what + " as the program's argument", kind, nullptr},
        {what + " handed over by the desktop", kind,
         [](AppState& app, TestServices&, const std::string& path) {
             pending_open_files().hand_over(path);
             phase_open_files(app);
         }},
        {what + " dropped on the window", kind,
         [](AppState& app, TestServices&, const std::string& path) {
             FrameInput input;
             input.dropped_files = {path};
             phase_dropped_files(app, input);
         }},
    };
}

// Runs Package project as…, the save panel answering `path`, and answers yes to a question it asks.
void package_as_and_answer_yes(AppState& app, TestServices& fakes, const std::string& path) {
    fakes.file_panels.answer(path);
    dispatch(app, Action::SaveProjectAs);
    const PendingDialog::Confirm* asked =
        app.pending_dialog ? app.pending_dialog->get<PendingDialog::Confirm>() : nullptr;
    if (!asked) return;
    // The card pushes the action the question carries (that of New aside).
    const Action yes = asked->action;
    app.pending_dialog.reset();
    dispatch(app, yes);
}

std::vector<Route> all_routes() {
    std::vector<Route> routes = opening_routes(Kind::OpenProject, "a project");
    for (Route& route : opening_routes(Kind::LoadSample, "a sample")) routes.push_back(std::move(route));
    routes.push_back({"a sample dropped with Shift into the window's sample", Kind::SpliceSample,
                      [](AppState& app, TestServices&, const std::string& path) {
                          FrameInput input;
                          input.dropped_files = {path};
                          input.modifiers.shift = true;
                          phase_dropped_files(app, input);
                      }});
    routes.push_back({"Save sample as… (the save panel)", Kind::SaveSample,
                      [](AppState& app, TestServices& fakes, const std::string& path) {
                          fakes.file_panels.answer(path);
                          dispatch(app, Action::SaveSample);
                      }});
    routes.push_back({"Save sample as 24Bit .wav file… (the save panel)", Kind::SaveSample,
                      [](AppState& app, TestServices& fakes, const std::string& path) {
                          fakes.file_panels.answer(path);
                          dispatch(app, Action::SaveSample24);
                      }});
    // The window's sample came from the path: the panel opens in its folder with its name, and the
    // user takes what it offers.
    routes.push_back({"Save sample as… the sample's own path", Kind::SaveSample,
                      [](AppState& app, TestServices& fakes, const std::string& path) {
                          fakes.file_panels.answer(path);
                          dispatch(app, Action::SaveSample);
                          // A panel that offered another path makes the case another one: it fails so.
                          const FilePanel& offered = fakes.file_panels.calls().back().panel;
                          if ((offered.directory.value_or("") / offered.file_name.value_or("")).string() != path) {
                              ::_exit(4);
                          }
                      },
                      [](AppState& app, const std::string& path) { app.sample_path = path; }});
    routes.push_back({"Package project (the window's project path)", Kind::PackageProject,
                      [](AppState& app, TestServices&, const std::string&) { dispatch(app, Action::SaveProject); },
                      [](AppState& app, const std::string& path) { app.project_path = path; }});
    routes.push_back({"Package project as… (the save panel)", Kind::PackageAs,
                      [](AppState& app, TestServices& fakes, const std::string& path) {
                          fakes.file_panels.answer(path);
                          dispatch(app, Action::SaveProjectAs);
                      }});
    routes.push_back(
        {"Package project as…, a question answered yes", Kind::PackageAs, package_as_and_answer_yes, {}, true});
    return routes;
}

// The path a route's command is given at `paths`.
std::string path_for(Kind kind, const CasePaths& paths) {
    switch (kind) {
        case Kind::OpenProject:
        case Kind::PackageProject: return paths.project();
        case Kind::PackageAs: return paths.chosen_for_package();
        case Kind::LoadSample:
        case Kind::SpliceSample:
        case Kind::SaveSample: return paths.sample();
    }
    return {};
}

//-------------------------------------------------------------------------------------------------
// [SECTION] A case in a child process
//-------------------------------------------------------------------------------------------------

// What the window showed once the command ran, as the child reports it.
struct Shown {
    std::string said;               // "card: …", "asked: …" or "status: …"
    bool document_changed = false;  // another document, or other takes
    bool paths_changed = false;     // the sample's or the project's path it names
    std::string sample_path, project_path;  // what the window names afterwards
};

// What the child's window says: its message card, its question, else its status line.
std::string what_the_window_says(const AppState& app) {
    if (const PendingDialog* dialog = app.pending_dialog.get()) {
        if (const auto* message = dialog->get<PendingDialog::Message>()) return "card: " + message->text;
        if (const auto* confirm = dialog->get<PendingDialog::Confirm>()) return "asked: " + confirm->message;
    }
    return "status: " + app.status.text;
}

// In the child: runs `route` at `paths`, as another user where `as_other_user`, and writes what the
// window showed to `out`, one field a line.
[[noreturn]] void run_case_here(const Route& route, const CasePaths& paths, const fs::path& scratch,
                                bool as_other_user, int out) {
    if (as_other_user && (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)) {
        ::_exit(3);
    }
    TestServices fakes;
    fakes.paths.config = (scratch / "config").string();
    fakes.paths.runtime = (scratch / "run").string();
    fakes.paths.home = (scratch / "home").string();
    const std::string path = path_for(route.kind, paths);
    std::unique_ptr<AppState> app;
    // The window before the command: the one the program starts with, when the path is its argument.
    DocPtr doc_before;
    std::optional<std::string> sample_before, project_before;
    if (route.act) {
        app = std::make_unique<AppState>(fakes.services());
        app->doc = tone();
        app->view_len = static_cast<double>(app->doc->length());
        app->publish_doc();
        if (route.prepare) route.prepare(*app, path);
        doc_before = app->doc;
        sample_before = app->sample_path;
        project_before = app->project_path;
        route.act(*app, fakes, path);
    } else {
        app = create_app(fakes.services(), CreatorOptions{{"dezoruv", path}, std::nullopt, true, nullptr});
    }
    const bool document_changed = doc_before ? app->doc != doc_before || !app->takes.empty()
                                             : app->doc->has_audio() || app->doc->title != "Recording 01" ||
                                                   !app->takes.empty();
    const bool paths_changed = app->sample_path != sample_before || app->project_path != project_before;
    std::string report = check_invariants(*app) ? what_the_window_says(*app) : "the window's invariants broke";
    std::replace(report.begin(), report.end(), '\n', ' ');
    report += "\n" + std::string(document_changed ? "1" : "0") + "\n" + (paths_changed ? "1" : "0") + "\n" +
              app->sample_path.value_or("") + "\n" + app->project_path.value_or("") + "\n";
    // A short text: the pipe holds it whole, so the child never waits for its parent.
    (void)!::write(out, report.data(), std::min<std::size_t>(report.size(), 4096));
    ::_exit(0);
}

// How a child ended and what it reported.
struct CaseRun {
    std::string ending;  // "" when it ended cleanly, else how ("signal 11 (Segmentation fault)")
    bool signalled = false;
    Shown shown;
};

// How long a case may take: a command that waits for ever (a FIFO opened for reading) is a fault.
constexpr std::chrono::seconds kCasePatience{30};

// Runs `route` at `paths` in a child process and waits for it.
CaseRun run_case(const Route& route, const CasePaths& paths, const fs::path& scratch, bool as_other_user) {
    CaseRun run;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        run.ending = std::string("no pipe: ") + std::strerror(errno);
        return run;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        run_case_here(route, paths, scratch, as_other_user, ends[1]);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        run.ending = std::string("no process: ") + std::strerror(errno);
        return run;
    }
    const std::optional<int> status = test::wait_for_end(child, kCasePatience);
    if (!status) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        run.ending = "still running after " + std::to_string(kCasePatience.count()) + " s";
    } else if (!test::ended_cleanly(*status)) {
        run.ending = test::ending_text(*status);
        run.signalled = WIFSIGNALED(*status);
    }
    std::string said;
    char buffer[1024];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    std::vector<std::string> fields;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) fields.push_back(std::move(line));
    if (fields.size() == 5) {
        run.shown = Shown{fields[0], fields[1] == "1", fields[2] == "1", fields[3], fields[4]};
    } else if (run.ending.empty()) {
        run.ending = "ended without its report";
    }
    return run;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] What each command must do at each place
//-------------------------------------------------------------------------------------------------

// The system's reason a path through `place` cannot be reached (its file a link to nothing: the
// reason of the link's end).
std::string reason(Place place) {
    switch (place) {
        case Place::NoFolder:
        case Place::NoFolderAbove:
        case Place::LinkToRemoved:
        case Place::Empty:
        case Place::DanglingFile: return system_error_text(ENOENT);
        case Place::File:
        case Place::Fifo: return system_error_text(ENOTDIR);
        case Place::LoopOfLinks: return system_error_text(ELOOP);
        case Place::Unreadable: return system_error_text(EACCES);
    }
    return {};
}

// What a command must come to: refused, the window and the disk as they were, saying `said`; or
// (`made` not empty) the files `made` below the case's folder and nothing else, the window naming
// `names` and saying `said`.
struct Expected {
    std::string said;
    std::set<std::string> made = {};
    std::string names = {};
};

// The sound outcome of a command of `kind` at `place`. A save makes the project's folder, or a
// sample's files, only in a folder that is there: the folder a sample is saved in is never made, nor
// a folder above the project's (a disk not mounted, a folder moved with the project in it); a folder
// that is there and empty takes the save. Every other place refuses with the command's own text and
// the system's reason.
Expected expected(Kind kind, Place place, const CasePaths& paths) {
    const std::string why = reason(place);
    const std::set<std::string> project_files = {"S/S.dezoruv", "S/Audio Files", "S/Audio Files/Take 1.wav"};
    switch (kind) {
        case Kind::OpenProject:
            if (place == Place::DanglingFile) {
                const fs::path end = fs::weakly_canonical(paths.folder / "Moved" / "S.dezoruv");
                return {"card: Could not open " + paths.project() + ": It is a link to " + end.string() +
                        ", which is not there"};
            }
            return {"card: Could not open " + paths.project() + ": " + why};
        case Kind::LoadSample: return {"card: Could not open " + paths.sample() + ": " + why};
        case Kind::SpliceSample: return {"card: " + why};
        case Kind::SaveSample:
            if (place == Place::Empty) {
                return {"status: Saved Tone.wav and Tone.plx", {"S/Tone.wav", "S/Tone.plx"}, paths.sample()};
            }
            return {"card: Save failed: " + why};
        case Kind::PackageProject:
        case Kind::PackageAs: {
            if (place == Place::NoFolder || place == Place::Empty) {
                std::set<std::string> made = project_files;
                if (place == Place::NoFolder) made.insert("S");
                return {"status: Saved project S.dezoruv", made, paths.project()};
            }
            if (place == Place::DanglingFile) return {"card: Could not save the project: " + why};
            // Package project as… looks at what its choice would replace first.
            if (kind == Kind::PackageAs && (place == Place::LoopOfLinks || place == Place::Unreadable)) {
                return {"card: Could not save the project: " + why};
            }
            return {"card: Could not save the project: Could not create the project folder: " + why};
        }
    }
    return {};
}

// What the table shows for one case and whether it holds.
struct Judged {
    std::string disk, window;
    bool holds = true;
};

Judged judge(const Route& route, const PlaceCase& place, const CasePaths& paths, const CaseRun& run,
             const test::FolderContents& before, const test::FolderContents& after) {
    Judged judged;
    const Shown& shown = run.shown;
    const std::set<std::string> changed = test::changed_names(before, after);
    judged.disk = changed.empty() ? "nothing changed" : "made or changed:";
    for (const std::string& name : changed) judged.disk += " \"" + name + "\"";
    judged.window = shown.document_changed ? "its document changed" : "its document kept";
    if (shown.paths_changed) {
        judged.window += ", names " + (shown.project_path.empty() ? shown.sample_path : shown.project_path);
    }

    Expected sound = expected(route.kind, place.place, paths);
    // Package project as… asks before it saves through a link, here one to nothing: nothing is
    // written until the answer.
    const bool asks = route.kind == Kind::PackageAs && place.place == Place::DanglingFile && !route.answers_yes;
    if (asks) {
        const fs::path end = fs::weakly_canonical(paths.folder / "Moved" / "S.dezoruv");
        sound = {"asked: \"S.dezoruv\" is a link to \"" + end.string() + "\", which is not there. " +
                 std::string(kSaveThroughLinkQuestion)};
    }
    bool disk_holds = changed == sound.made;
    for (const std::string& name : changed) disk_holds = disk_holds && !before.contains(name);
    const bool window_holds = !shown.document_changed && (sound.made.empty() ? !shown.paths_changed
                                                                              : shown.project_path == sound.names ||
                                                                                    shown.sample_path == sound.names);
    judged.holds = disk_holds && window_holds && shown.said == sound.said;
    if (!judged.holds && shown.said != sound.said) judged.window += "; should say \"" + sound.said + "\"";
    return judged;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The table
//-------------------------------------------------------------------------------------------------

TEST(PathCommandsAtPlaces, NoCommandEndsTheProgramOrChangesWhatIsThereAndEachSaysWhy) {
    test::TempFolder root{"dz-places", test::TempFolder::On::Tmpfs};
    ASSERT_FALSE(root.path().empty());
    // Another user reaches the cases' folders (not the folder they may not read).
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string shown_root = root.path().string();
    const auto shorter = [&](std::string text) {
        for (std::size_t at; (at = text.find(shown_root)) != std::string::npos;) {
            text.replace(at, shown_root.size(), "…");
        }
        return text;
    };

    std::vector<std::pair<std::string, int>> signalled;  // by route
    int cases = 0, failing = 0, unclean = 0, hung = 0;
    for (const Route& route : all_routes()) {
        std::printf("%s:\n", route.text.c_str());
        int route_signalled = 0;
        for (const PlaceCase& place : kPlaces) {
            const std::string n = std::to_string(++cases);
            const fs::path folder = root.path() / ("case " + n);
            const fs::path scratch = root.path() / ("scratch " + n);
            fs::create_directories(scratch);
            ASSERT_EQ(::chmod(scratch.c_str(), 0777), 0);
            // Root may read any folder: the folder is another user's only to a process that drops to
            // another user, which only root can.
            const bool other_user = place.place == Place::Unreadable;
            if (other_user && ::geteuid() != 0) {
                std::printf("  %-33s skipped: only root can run a process as another user\n", place.text);
                continue;
            }
            const CasePaths paths{folder, place.place == Place::NoFolderAbove ? folder / "Above" / "S" : folder / "S"};
            ASSERT_TRUE(make_place(paths, place.place)) << place.text;
            const test::FolderContents before = test::folder_contents(folder);
            const CaseRun run = run_case(route, paths, scratch, other_user);
            const Judged judged = judge(route, place, paths, run, before, test::folder_contents(folder));
            const bool holds = run.ending.empty() && judged.holds;
            route_signalled += run.signalled ? 1 : 0;
            unclean += run.ending.empty() ? 0 : 1;
            hung += run.ending.starts_with("still running") ? 1 : 0;
            failing += holds ? 0 : 1;
            std::printf("  %-33s %-10s %s; %s; %s%s\n", place.text, run.ending.empty() ? "ended 0" : run.ending.c_str(),
                        shorter(judged.disk).c_str(), shorter(judged.window).c_str(), shorter(run.shown.said).c_str(),
                        holds ? "" : "  (FAILS)");
        }
        signalled.emplace_back(route.text, route_signalled);
    }
    int all_signalled = 0;
    std::printf("children ended by a signal, by route:\n");
    for (const auto& [route, count] : signalled) {
        std::printf("  %-62s %d\n", route.c_str(), count);
        all_signalled += count;
    }
    std::printf("ended by a signal: %d; still running at the deadline: %d; failing: %d; of %d cases\n", all_signalled,
                hung, failing, cases);
    EXPECT_EQ(all_signalled, 0);
    EXPECT_EQ(unclean, 0);
    EXPECT_EQ(failing, 0);
}

}  // namespace
}  // namespace dz
