// The places family's world and its runs: the places where a path's folder is not what it was, the
// routes by which the window's commands reach a path, a case run in a child process as the runner or
// as an unprivileged user with a deadline, and what a case's folder holds before and after. The
// table of tests/app/path_commands_places_test.cpp and the fuzz target fuzz/places_fuzz.cpp share it.
//
// Index of this file:
// [SECTION] Places
// [SECTION] Routes
// [SECTION] A case in a child process
// [SECTION] What the folder holds
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/creator.h"
#include "app/dispatch.h"
#include "app/frame_phases.h"
#include "app/project_commands.h"
#include "app/takes_list.h"
#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "io/wav_writer.h"
#include "openfile/open_files.h"
#include "project/project_file.h"
#include "support/child_run.h"
#include "support/folder_contents.h"
#include "support/test_app.h"

namespace dz::places {

namespace fs = std::filesystem;

// The file system's longest name.
inline constexpr std::size_t kNameMax = NAME_MAX;

//-------------------------------------------------------------------------------------------------
// [SECTION] Places
//-------------------------------------------------------------------------------------------------

// What lies where the folder "S" of a case's folder was (the project's folder, the folder of the
// sample "S/Tone.wav", and the folder the exports choose).
enum class Place : std::uint8_t {
    NoFolder,          // nothing
    NoFolderAbove,     // the paths name "Above/S", and "Above" is not there either
    LinkToRemoved,     // a link to "Moved", removed since
    File,              // the user's notes
    LoopOfLinks,       // "S" a link to "T", "T" a link to "S"
    Fifo,              // a FIFO
    OtherUsers,        // the project and the sample in a folder of mode 0700, another user's
    Empty,             // an empty folder
    DanglingFile,      // a folder whose project file and sample are links into "Moved", removed since
    NoRead,            // the project and the sample in a folder of mode 0300 (written and searched, not listed)
    NoSearch,          // … of mode 0600 (listed and written, not searched)
    NoWrite,           // … of mode 0555
    ReadOnlyFiles,     // the project file, its take and the sample of mode 0444
    UnreadableFiles,   // … of mode 0000
    AudioReadOnly,     // the project's "Audio Files" of mode 0555
    AudioClosed,       // … of mode 0000
    AboveReadOnly,     // no folder, and the folder above it of mode 0555
    DropFolder,        // no folder, the folder above it of mode 0300 (written and searched, not read), names
                       // of 255 bytes: a save makes the project's folder there, then finds no room for its names
    NamesAtLimit,      // the project file, the sample and the project's folder named with 255 bytes
    NamesPastLimit,    // the paths name files of 256 bytes in an empty folder, a title of 252 bytes
    PathPastLimit,     // the project and the sample in a folder whose path is longer than PATH_MAX
};

struct PlaceCase {
    Place place;
    const char* text;
};

inline const PlaceCase kPlaces[] = {
    {Place::NoFolder, "no folder"},
    {Place::NoFolderAbove, "no folder above it"},
    {Place::LinkToRemoved, "a link to a folder since removed"},
    {Place::File, "a file where the folder was"},
    {Place::LoopOfLinks, "a loop of links"},
    {Place::Fifo, "a FIFO where the folder was"},
    {Place::OtherUsers, "another user's folder"},
    {Place::Empty, "an empty folder"},
    {Place::DanglingFile, "the file a link to nothing"},
    {Place::NoRead, "a folder the user may not read"},
    {Place::NoSearch, "a folder the user may not search"},
    {Place::NoWrite, "a folder the user may not write"},
    {Place::ReadOnlyFiles, "read-only files"},
    {Place::UnreadableFiles, "unreadable files"},
    {Place::AudioReadOnly, "\"Audio Files\" read-only"},
    {Place::AudioClosed, "\"Audio Files\" of mode 000"},
    {Place::AboveReadOnly, "no folder, the folder above read-only"},
    {Place::DropFolder, "no folder in a drop folder, long names"},
    {Place::NamesAtLimit, "names of 255 bytes"},
    {Place::NamesPastLimit, "names of 256 bytes"},
    {Place::PathPastLimit, "a path past PATH_MAX"},
};

// Who runs a case: the user who runs the tests, or (where that is root) nobody.
enum class User : std::uint8_t { Runner, Nobody };
using test::kNobody;

// Whether the modes of files bite for `user`: not for root.
inline bool modes_bite(User user) { return user == User::Nobody || ::geteuid() != 0; }

// A title of `bytes` bytes that two-byte letters fill past the first few: a name cut in the middle
// of a letter is no text.
inline std::string long_title(std::size_t bytes) {
    std::string title = "Tone ";
    while (title.size() + 2 <= bytes) title += "\xc3\xa4";  // "ä"
    if (title.size() < bytes) title += "x";
    return title;
}

// The names one case uses.
struct CasePaths {
    fs::path folder;  // the case's folder, which the judge looks at
    fs::path place;   // "S" (or "Above/S", or a folder of the project's own name, or deep below)
    std::string project_name = "S.dezoruv";
    std::string sample_name = "Tone.wav";
    std::string title = "Tone";  // the title of the window's sample, which exported names come from
    std::string project() const { return (place / project_name).string(); }
    std::string sample() const { return (place / sample_name).string(); }
    std::string project_stem() const { return project_name.substr(0, project_name.size() - 8); }
    // What Package project as… chooses in the save panel: the project's file beside the place, which
    // names the place's folder.
    std::string chosen_for_package() const { return (place.parent_path() / project_name).string(); }
};

inline CasePaths paths_of(Place place, const fs::path& folder) {
    CasePaths paths{folder, folder / "S"};
    switch (place) {
        case Place::NoFolderAbove: paths.place = folder / "Above" / "S"; break;
        case Place::NamesAtLimit:
        case Place::DropFolder:
            paths.title = long_title(kNameMax - 4);
            paths.sample_name = paths.title + ".wav";
            paths.project_name = long_title(kNameMax - 8) + ".dezoruv";
            paths.place = folder / paths.project_stem();
            break;
        case Place::NamesPastLimit:
            paths.title = long_title(kNameMax + 1 - 4);
            paths.sample_name = paths.title + ".wav";
            paths.project_name = long_title(kNameMax + 1 - 8) + ".dezoruv";
            break;
        case Place::PathPastLimit: {
            fs::path deep = folder / "deep";
            while (deep.native().size() <= PATH_MAX) deep /= std::string(200, 'd');
            paths.place = deep / "S";
            break;
        }
        default: break;
    }
    return paths;
}

// A sample of 4410 frames, as the window holds it.
inline DocPtr tone(const std::string& title) {
    auto doc = make_doc(1, 4410);
    doc->title = title;
    return doc;
}

// The project "S.dezoruv" with its take and the sample "Tone.wav" in the folder `s`; then renamed
// to the names the case gives them (a name of 255 bytes has no room for a save's temporary names).
inline bool make_content(const fs::path& s, const CasePaths& paths) {
    std::error_code ec;
    fs::create_directories(s, ec);
    const DocPtr doc = tone("Tone");
    ProjectWrite project;
    project.path = (s / "S.dezoruv").string();
    project.takes = {{1, doc.get()}};
    if (!write_project_files(project).ok() ||
        !write_wav(s / "Tone.wav", 44100, std::span<const Channel>(doc->channels), WavFormat::int16()).ok()) {
        return false;
    }
    if (paths.project_name != "S.dezoruv") fs::rename(s / "S.dezoruv", s / paths.project_name, ec);
    if (!ec && paths.sample_name != "Tone.wav") fs::rename(s / "Tone.wav", s / paths.sample_name, ec);
    return !ec;
}

// The folder `deep` below `folder` made one name at a time (a path past PATH_MAX cannot be named
// whole), and `content` moved to its end under the name `name`.
inline bool move_deep(const fs::path& folder, const fs::path& deep, const fs::path& content, const std::string& name) {
    UniqueFd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const fs::path& part : deep.lexically_relative(folder)) {
        if (::mkdirat(at.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        at = UniqueFd(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!at) return false;
    }
    return ::renameat(AT_FDCWD, content.c_str(), at.get(), name.c_str()) == 0;
}

// Gives everything below `folder` (links not followed) to `uid`.
inline void give_to(int folder, uid_t uid) {
    if (::fchown(folder, uid, uid) != 0) return;
    DIR* listing = ::fdopendir(::dup(folder));
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        (void)::fchownat(folder, name.c_str(), uid, uid, AT_SYMLINK_NOFOLLOW);
        if (entry->d_type == DT_DIR) {
            const UniqueFd below(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (below) give_to(below.get(), uid);
        }
    }
    ::closedir(listing);
}

// Makes `place` in a new folder `paths.folder`, owned by `owner`; false where it could not be made.
inline bool make_place(const CasePaths& paths, Place place, uid_t owner) {
    std::error_code ec;
    fs::create_directories(paths.folder, ec);
    const fs::path& s = paths.place;
    const auto chmod_ok = [](const fs::path& path, mode_t mode) { return ::chmod(path.c_str(), mode) == 0; };
    bool made = true;
    switch (place) {
        case Place::NoFolder:
        case Place::NoFolderAbove:
        case Place::AboveReadOnly:
        case Place::DropFolder: break;
        case Place::LinkToRemoved: fs::create_directory_symlink("Moved", s, ec); made = !ec; break;
        case Place::File: std::ofstream(s) << "the user's notes\n"; made = fs::is_regular_file(s, ec); break;
        case Place::LoopOfLinks:
            fs::create_directory_symlink("T", s, ec);
            if (!ec) fs::create_directory_symlink("S", paths.folder / "T", ec);
            made = !ec;
            break;
        case Place::Fifo: made = ::mkfifo(s.c_str(), 0600) == 0; break;
        case Place::OtherUsers: made = make_content(s, paths); break;
        case Place::Empty:
        case Place::NamesPastLimit: fs::create_directories(s, ec); made = !ec; break;
        case Place::DanglingFile:
            fs::create_directories(s, ec);
            fs::create_symlink("../Moved/S.dezoruv", paths.project(), ec);
            if (!ec) fs::create_symlink("../Moved/Tone.wav", paths.sample(), ec);
            made = !ec;
            break;
        case Place::NoRead:
        case Place::NoSearch:
        case Place::NoWrite:
        case Place::ReadOnlyFiles:
        case Place::UnreadableFiles:
        case Place::AudioReadOnly:
        case Place::AudioClosed:
        case Place::NamesAtLimit: made = make_content(s, paths); break;
        case Place::PathPastLimit:
            made = make_content(paths.folder / "S", paths) &&
                   move_deep(paths.folder, s.parent_path(), paths.folder / "S", "S");
            break;
    }
    if (!made) return false;
    {
        const UniqueFd folder(::open(paths.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Another user's folder stays root's.
        if (place != Place::OtherUsers) give_to(folder.get(), owner);
    }
    const fs::path audio = s / "Audio Files";
    switch (place) {
        case Place::OtherUsers: return chmod_ok(s, 0700);
        case Place::NoRead: return chmod_ok(s, 0300);
        case Place::NoSearch: return chmod_ok(s, 0600);
        case Place::NoWrite: return chmod_ok(s, 0555);
        case Place::ReadOnlyFiles:
        case Place::UnreadableFiles: {
            const mode_t mode = place == Place::ReadOnlyFiles ? 0444 : 0000;
            return chmod_ok(paths.project(), mode) && chmod_ok(paths.sample(), mode) &&
                   chmod_ok(audio / "Take 1.wav", mode);
        }
        case Place::AudioReadOnly: return chmod_ok(audio, 0555);
        case Place::AudioClosed: return chmod_ok(audio, 0000);
        case Place::AboveReadOnly: return chmod_ok(paths.folder, 0555);
        case Place::DropFolder: return chmod_ok(paths.folder, 0300);
        default: return true;
    }
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Routes
//-------------------------------------------------------------------------------------------------

// What a command does with its path.
enum class Kind : std::uint8_t {
    OpenProject,
    LoadSample,
    SpliceSample,
    DropBoth,  // the sample and the project dropped at once
    SaveSample,
    PackageProject,
    PackageAs,
    ExportTakes,
    ExportRegions,
    ExportSamplerRegions,
    ExportSelection,
    ExportDisplay,
};

// The window a route starts from: a sample titled as the case says, with one region over its first
// half named after it; for Export takes, kept as take 1 beside a new empty take.
inline void start_window(AppState& app, const std::string& title, Kind kind) {
    DocPtr doc = tone(title);
    Marker region = make_marker(0, 2205, title + " Kick");
    region.trigger_note = 36;
    doc->markers.push_back(std::move(region));
    app.doc = std::move(doc);
    app.view_len = static_cast<double>(app.doc->length());
    app.publish_doc();
    if (kind == Kind::ExportTakes) new_take(app);
    if (kind == Kind::ExportSelection) app.selection = Selection{100, 4410};
}

// One way a command reaches its path: `prepare` gives the window what the route needs first (a
// recent file, the sample's or the project's path), `act` runs the command as the user does. No
// `act`: the program starts with the path (the child makes its window so).
struct Route {
    std::string text;
    Kind kind;
    std::function<void(AppState&, TestServices&, const std::string& path)> act;
    std::function<void(AppState&, const std::string& path)> prepare = {};
    bool answers_yes = false;  // a question the command asks is answered yes
    bool in_place = false;     // it saves over the file the window's sample came from
};

inline void PrintTo(const Route& route, std::ostream* out) { *out << route.text; }

// The routes that open a path, for a project and for a sample (`what`).
inline std::vector<Route> opening_routes(Kind kind, const std::string& what) {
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
inline void package_as_and_answer_yes(AppState& app, TestServices& fakes, const std::string& path) {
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

// A route whose panel shows the folder `path` names and takes the file name it offers there.
inline Route taking_the_offered_name(std::string text, Kind kind, Action action) {
    return {std::move(text), kind, [action](AppState& app, TestServices& fakes, const std::string& path) {
                fakes.file_panels.answer_with([path](const FilePanel& panel) -> std::optional<fs::path> {
                    return fs::path(path) / panel.file_name.value_or("");
                });
                dispatch(app, action);
            }};
}

// A route that picks the folder `path` in the folder panel.
inline Route picking_the_folder(std::string text, Kind kind, Action action) {
    return {std::move(text), kind, [action](AppState& app, TestServices& fakes, const std::string& path) {
                fakes.file_panels.answer(path);
                dispatch(app, action);
            }};
}

inline std::vector<Route> all_routes() {
    std::vector<Route> routes = opening_routes(Kind::OpenProject, "a project");
    for (Route& route : opening_routes(Kind::LoadSample, "a sample")) routes.push_back(std::move(route));
    routes.push_back({"a sample dropped with Shift into the window's sample", Kind::SpliceSample,
                      [](AppState& app, TestServices&, const std::string& path) {
                          FrameInput input;
                          input.dropped_files = {path};
                          input.modifiers.shift = true;
                          phase_dropped_files(app, input);
                      }});
    routes.push_back({"a sample and a project dropped on the window at once", Kind::DropBoth,
                      [](AppState& app, TestServices&, const std::string& paths) {
                          FrameInput input;
                          const std::size_t cut = paths.find('\n');
                          input.dropped_files = {paths.substr(0, cut), paths.substr(cut + 1)};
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
    // user takes what it offers, saving the sample in place.
    routes.push_back({"Save sample in place (Save sample as… takes the sample's own path)", Kind::SaveSample,
                      [](AppState& app, TestServices& fakes, const std::string& path) {
                          fakes.file_panels.answer(path);
                          dispatch(app, Action::SaveSample);
                          // A panel that offered another path makes the case another one: it fails so.
                          const FilePanel& offered = fakes.file_panels.calls().back().panel;
                          if ((offered.directory.value_or("") / offered.file_name.value_or("")).string() != path) {
                              ::_exit(4);
                          }
                      },
                      [](AppState& app, const std::string& path) { app.sample_path = path; },
                      false,
                      true});
    // The card of a window closing with unsaved work saves the sample (or the project) and closes.
    routes.push_back({"Save sample… from the card of a closing window", Kind::SaveSample,
                      [](AppState& app, TestServices& fakes, const std::string& path) {
                          fakes.file_panels.answer(path);
                          app.save_sample(false, true);
                      }});
    routes.push_back(taking_the_offered_name("Save sample as… taking the name it offers", Kind::SaveSample,
                                             Action::SaveSample));
    routes.push_back({"Package project (the window's project path)", Kind::PackageProject,
                      [](AppState& app, TestServices&, const std::string&) { dispatch(app, Action::SaveProject); },
                      [](AppState& app, const std::string& path) { app.project_path = path; }});
    routes.push_back({"Package project from the card of a closing window", Kind::PackageProject,
                      [](AppState& app, TestServices&, const std::string&) {
                          show_file_outcome(app, save_project(app, true));
                      },
                      [](AppState& app, const std::string& path) { app.project_path = path; }});
    routes.push_back({"Package project as… (the save panel)", Kind::PackageAs,
                      [](AppState& app, TestServices& fakes, const std::string& path) {
                          fakes.file_panels.answer(path);
                          dispatch(app, Action::SaveProjectAs);
                      }});
    routes.push_back(
        {"Package project as…, a question answered yes", Kind::PackageAs, package_as_and_answer_yes, {}, true});
    routes.push_back(picking_the_folder("Export takes… (the folder panel)", Kind::ExportTakes, Action::ExportTakes));
    routes.push_back(picking_the_folder("Export regions for common use (the folder panel)", Kind::ExportRegions,
                                        Action::with_code(Action::ExportRegions, 0)));
    routes.push_back(picking_the_folder("Export regions for a sampler (the folder panel)", Kind::ExportSamplerRegions,
                                        Action::with_code(Action::ExportRegions, 1)));
    routes.push_back(taking_the_offered_name("Export region (the selection) taking the name it offers",
                                             Kind::ExportSelection, Action::ExportRegionWav));
    routes.push_back(taking_the_offered_name("Export display taking the name it offers", Kind::ExportDisplay,
                                             Action::ExportDisplay));
    return routes;
}

// The path a route's command is given at `paths`: a file, or the folder it saves or exports into.
inline std::string path_for(const Route& route, const CasePaths& paths) {
    switch (route.kind) {
        case Kind::OpenProject:
        case Kind::PackageProject: return paths.project();
        case Kind::PackageAs: return paths.chosen_for_package();
        case Kind::LoadSample:
        case Kind::SpliceSample: return paths.sample();
        case Kind::SaveSample:
            return route.text.find("offers") != std::string::npos ? paths.place.string() : paths.sample();
        case Kind::DropBoth: return paths.sample() + "\n" + paths.project();
        case Kind::ExportTakes:
        case Kind::ExportRegions:
        case Kind::ExportSamplerRegions:
        case Kind::ExportSelection:
        case Kind::ExportDisplay: return paths.place.string();
    }
    return {};
}

//-------------------------------------------------------------------------------------------------
// [SECTION] A case in a child process
//-------------------------------------------------------------------------------------------------

// What the window showed once the command ran, as the child reports it.
struct Shown {
    std::string said;               // "card: …", "asked: …" or "status: …"
    bool document_changed = false;  // another document, other takes, or an edit
    bool paths_changed = false;     // the sample's or the project's path it names
    std::string sample_path, project_path;  // what the window names afterwards
};

// What the child's window says: its message card, its question, else its status line.
inline std::string what_the_window_says(const AppState& app) {
    if (const PendingDialog* dialog = app.pending_dialog.get()) {
        if (const auto* message = dialog->get<PendingDialog::Message>()) return "card: " + message->text;
        if (const auto* confirm = dialog->get<PendingDialog::Confirm>()) return "asked: " + confirm->message;
    }
    return "status: " + app.status.text;
}

// In the child: runs `route` at `paths` as `user`, and writes what the window showed to `out`, one
// field a line.
[[noreturn]] inline void run_case_here(const Route& route, const CasePaths& paths, const fs::path& scratch, User user,
                                int out) {
    if (user == User::Nobody && !test::become_user(kNobody)) ::_exit(3);
    TestServices fakes;
    fakes.paths.config = (scratch / "config").string();
    fakes.paths.runtime = (scratch / "run").string();
    fakes.paths.home = (scratch / "home").string();
    // A sound card, so that the status line a command sets is not replaced by the lack of one.
    fakes.audio_host.devices_script.push_back(FakeAudioHost::duplex("Card"));
    fakes.audio_host.default_output = "Card";
    fakes.audio_host.default_input = "Card";
    const std::string path = path_for(route, paths);
    std::unique_ptr<AppState> app;
    // The window before the command: the one the program starts with, when the path is its argument.
    DocPtr doc_before;
    std::uint64_t revision_before = 0;
    std::size_t takes_before = 0;
    std::optional<std::string> sample_before, project_before;
    if (route.act) {
        app = std::make_unique<AppState>(fakes.services());
        start_window(*app, paths.title, route.kind);
        if (route.prepare) route.prepare(*app, path);
        doc_before = app->doc;
        revision_before = app->doc->revision;
        takes_before = app->takes.size();
        sample_before = app->sample_path;
        project_before = app->project_path;
        route.act(*app, fakes, path);
    } else {
        app = create_app(fakes.services(), CreatorOptions{{"dezoruv", path}, std::nullopt, true, nullptr});
    }
    const bool document_changed = doc_before ? app->doc != doc_before || app->doc->revision != revision_before ||
                                                   app->takes.size() != takes_before
                                             : app->doc->has_audio() || app->doc->title != "Recording 01" ||
                                                   !app->takes.empty();
    const bool paths_changed = app->sample_path != sample_before || app->project_path != project_before;
    std::string report = check_invariants(*app) ? what_the_window_says(*app) : "the window's invariants broke";
    std::replace(report.begin(), report.end(), '\n', ' ');
    report += "\n" + std::string(document_changed ? "1" : "0") + "\n" + (paths_changed ? "1" : "0") + "\n" +
              app->sample_path.value_or("") + "\n" + app->project_path.value_or("") + "\n";
    // The pipe holds what it is given whole (up to its 64 KiB), so the child never waits for its parent.
    (void)!::write(out, report.data(), std::min<std::size_t>(report.size(), 60000));
    ::_exit(0);
}

// How a child ended and what it reported.
struct CaseRun {
    std::string ending;  // "" when it ended cleanly, else how ("signal 11 (Segmentation fault)")
    bool signalled = false;
    bool hung = false;
    Shown shown;
};

// How long a case may take: a command that waits for ever (a FIFO opened for reading, a search for a
// free name that never ends) is a fault.
inline constexpr std::chrono::seconds kCasePatience{10};

// Runs `route` at `paths` in a child process and waits for it, at most kCasePatience.
inline CaseRun run_case(const Route& route, const CasePaths& paths, const fs::path& scratch, User user) {
    const test::ChildRun child = test::run_in_child(
        [&](int out) { run_case_here(route, paths, scratch, user, out); }, kCasePatience);
    CaseRun run{child.ending, child.signalled, child.hung, {}};
    if (run.hung) return run;
    std::vector<std::string> fields;
    std::istringstream lines(child.said);
    for (std::string line; std::getline(lines, line);) fields.push_back(std::move(line));
    if (fields.size() == 5) {
        run.shown = Shown{fields[0], fields[1] == "1", fields[2] == "1", fields[3], fields[4]};
    } else if (run.ending.empty()) {
        run.ending = "ended without its report";
    }
    return run;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] What the folder holds
//-------------------------------------------------------------------------------------------------

// Every name below a case's folder ("/" between its parts, links not followed) with what it is:
// "(folder <mode>)", "(link to <name>)", "(not a file)" for a FIFO, or "<mode> " and a file's bytes.
// Walked from folder to folder by descriptors, so a path past PATH_MAX is read too; a folder or a
// file the runner may not read is opened for the moment of the reading (it is the runner's own).
using Holdings = test::FolderContents;

inline std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opens `name` in `folder` with `flags`; where the runner may not, opens it up for the moment.
inline UniqueFd open_as_owner(int folder, const std::string& name, int flags, mode_t mode, mode_t needed) {
    UniqueFd fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (fd || errno != EACCES) return fd;
    if (::fchmodat(folder, name.c_str(), mode | needed, 0) != 0) return fd;
    fd = UniqueFd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    (void)::fchmodat(folder, name.c_str(), mode, 0);
    return fd;
}

inline void hold(int folder, const std::string& prefix, Holdings& held) {
    DIR* listing = ::fdopendir(::dup(folder));
    if (!listing) {
        held[prefix + "…"] = "(not listed)";
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        struct stat info {};
        std::string& text = held[prefix + name];
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            text = "(gone)";
        } else if (S_ISLNK(info.st_mode)) {
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
            text = "(link to " + target.substr(0, static_cast<std::size_t>(std::max<ssize_t>(n, 0))) + ")";
        } else if (S_ISDIR(info.st_mode)) {
            text = "(folder " + mode_text(info.st_mode) + ")";
            const UniqueFd below = open_as_owner(folder, name, O_RDONLY | O_DIRECTORY, info.st_mode, 0700);
            if (below) hold(below.get(), prefix + name + "/", held);
        } else if (!S_ISREG(info.st_mode)) {
            text = "(not a file)";
        } else {
            text = mode_text(info.st_mode) + " ";
            const UniqueFd file = open_as_owner(folder, name, O_RDONLY | O_NONBLOCK, info.st_mode, 0400);
            char buffer[65536];
            for (ssize_t n; file && (n = ::read(file.get(), buffer, sizeof buffer)) > 0;) {
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

inline Holdings holdings(const fs::path& folder) {
    Holdings held;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return held;
    const UniqueFd fd = open_as_owner(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY, info.st_mode, 0700);
    if (fd) hold(fd.get(), "", held);
    return held;
}

// Removes everything below the folder `folder` holds open, opening up what the runner may not
// write or search (a case's folder may lie past PATH_MAX).
inline void remove_below(int folder) {
    DIR* listing = ::fdopendir(::dup(folder));
    if (!listing) return;
    std::vector<std::pair<std::string, bool>> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name, entry->d_type == DT_DIR);
        }
    }
    ::closedir(listing);
    for (const auto& [name, is_folder] : names) {
        if (is_folder) {
            (void)::fchmodat(folder, name.c_str(), 0700, 0);
            const UniqueFd below(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (below) remove_below(below.get());
        }
        (void)::unlinkat(folder, name.c_str(), is_folder ? AT_REMOVEDIR : 0);
    }
}

inline void remove_case(const fs::path& folder) {
    (void)::chmod(folder.c_str(), 0700);
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) remove_below(fd.get());
    (void)::rmdir(folder.c_str());
}

// The names added, removed or changed from `before` to `after`.
using test::changed_names;

// A name the command may make: this exact name, or one in the folder `exact` that shortens `cut` (on
// a character boundary, to a name the file system takes) and ends in `kept`.
struct MadeName {
    std::string exact;
    std::string cut = {}, kept = {};
    bool matches(const std::string& name) const {
        if (kept.empty()) return name == exact;
        if (!name.starts_with(exact) || name.find('/', exact.size()) != std::string::npos) return false;
        const std::string file = name.substr(exact.size());
        if (!file.ends_with(kept) || file.size() > kNameMax) return false;
        const std::string shortened = file.substr(0, file.size() - kept.size());
        const bool on_a_boundary = shortened.size() == cut.size() ||
                                   (shortened.size() < cut.size() && (cut[shortened.size()] & 0xC0) != 0x80);
        return !shortened.empty() && cut.starts_with(shortened) && on_a_boundary;
    }
};

// The place's folder, or a name in it, as the judge names them (below the case's folder).
inline std::string below(const CasePaths& paths, const std::string& name = {}) {
    const fs::path folder = paths.place.lexically_relative(paths.folder);
    return (name.empty() ? folder : folder / name).generic_string();
}

}  // namespace dz::places
