// Every command of the window that takes a path, run where the path is not what it was: the
// folder gone, gone with the folder above it, a link to a folder removed since, a file, a loop of
// links or a FIFO in the folder's place, another user's folder, an empty folder, a file that is a
// link to nothing; a folder the user may not read, search or write, read-only and unreadable files,
// an "Audio Files" read-only or closed, the folder above read-only; names at and past the file
// system's 255 bytes, and a path past PATH_MAX.
//
// The routes: opening a project and loading a sample through the open panel, from the recent list,
// as the program's argument, handed over by the desktop and dropped on the window (and a sample
// dropped into the sample with Shift, and a sample and a project dropped at once); Save sample as…
// (16-bit and 24-bit) through the save panel, taking the name it offers, in place over the sample's
// own file and from the card of a window that closes; Package project to the window's project path
// and from that card; Package project as… through the save panel; Export takes, Export regions (for
// common use and for a sampler), Export region (the selection) and Export display.
//
// Each case runs in a child process of its own, as the user who runs the tests and, where that is
// root, also as an unprivileged user (root reads, searches and writes everything, and hides what a
// user meets). The child builds a window on the fakes, runs the command, and reports through a pipe
// what the window showed (its message card, its question, or its status line) and whether its
// document changed; a crash, or a child still running after its deadline, is counted, never taken
// for the test's own. The parent judges and prints one table: every child ended cleanly in time,
// the case's folder holds what it held (a command that succeeds made or changed only its own
// files), the window kept its document unless it opened one, and the text the user reads is the
// command's own, with the system's reason where it fails.
//
// Index of this file:
// [SECTION] Places
// [SECTION] Routes
// [SECTION] A case in a child process
// [SECTION] What the folder holds
// [SECTION] What each command must do at each place
// [SECTION] The table
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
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
#include <map>
#include <memory>
#include <optional>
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
#include "support/program_exit.h"
#include "support/temp_folder.h"
#include "support/test_app.h"

namespace dz {
namespace {

namespace fs = std::filesystem;

// The file system's longest name.
constexpr std::size_t kNameMax = NAME_MAX;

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
    NamesAtLimit,      // the project file, the sample and the project's folder named with 255 bytes
    NamesPastLimit,    // the paths name files of 256 bytes in an empty folder, a title of 252 bytes
    PathPastLimit,     // the project and the sample in a folder whose path is longer than PATH_MAX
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
    {Place::NamesAtLimit, "names of 255 bytes"},
    {Place::NamesPastLimit, "names of 256 bytes"},
    {Place::PathPastLimit, "a path past PATH_MAX"},
};

// Who runs a case: the user who runs the tests, or (where that is root) nobody.
enum class User : std::uint8_t { Runner, Nobody };
constexpr uid_t kNobody = 65534;

// Whether the modes of files bite for `user`: not for root.
bool modes_bite(User user) { return user == User::Nobody || ::geteuid() != 0; }

// A title of `bytes` bytes that two-byte letters fill past the first few: a name cut in the middle
// of a letter is no text.
std::string long_title(std::size_t bytes) {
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

CasePaths paths_of(Place place, const fs::path& folder) {
    CasePaths paths{folder, folder / "S"};
    switch (place) {
        case Place::NoFolderAbove: paths.place = folder / "Above" / "S"; break;
        case Place::NamesAtLimit:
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
DocPtr tone(const std::string& title) {
    auto doc = make_doc(1, 4410);
    doc->title = title;
    return doc;
}

// The project "S.dezoruv" with its take and the sample "Tone.wav" in the folder `s`; then renamed
// to the names the case gives them (a name of 255 bytes has no room for a save's temporary names).
bool make_content(const fs::path& s, const CasePaths& paths) {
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
bool move_deep(const fs::path& folder, const fs::path& deep, const fs::path& content, const std::string& name) {
    UniqueFd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const fs::path& part : deep.lexically_relative(folder)) {
        if (::mkdirat(at.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        at = UniqueFd(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!at) return false;
    }
    return ::renameat(AT_FDCWD, content.c_str(), at.get(), name.c_str()) == 0;
}

// Gives everything below `folder` (links not followed) to `uid`.
void give_to(int folder, uid_t uid) {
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
bool make_place(const CasePaths& paths, Place place, uid_t owner) {
    std::error_code ec;
    fs::create_directories(paths.folder, ec);
    const fs::path& s = paths.place;
    const auto chmod_ok = [](const fs::path& path, mode_t mode) { return ::chmod(path.c_str(), mode) == 0; };
    bool made = true;
    switch (place) {
        case Place::NoFolder:
        case Place::NoFolderAbove:
        case Place::AboveReadOnly: break;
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
void start_window(AppState& app, const std::string& title, Kind kind) {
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

void PrintTo(const Route& route, std::ostream* out) { *out << route.text; }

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

// A route whose panel shows the folder `path` names and takes the file name it offers there.
Route taking_the_offered_name(std::string text, Kind kind, Action action) {
    return {std::move(text), kind, [action](AppState& app, TestServices& fakes, const std::string& path) {
                fakes.file_panels.answer_with([path](const FilePanel& panel) -> std::optional<fs::path> {
                    return fs::path(path) / panel.file_name.value_or("");
                });
                dispatch(app, action);
            }};
}

// A route that picks the folder `path` in the folder panel.
Route picking_the_folder(std::string text, Kind kind, Action action) {
    return {std::move(text), kind, [action](AppState& app, TestServices& fakes, const std::string& path) {
                fakes.file_panels.answer(path);
                dispatch(app, action);
            }};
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
std::string path_for(const Route& route, const CasePaths& paths) {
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
std::string what_the_window_says(const AppState& app) {
    if (const PendingDialog* dialog = app.pending_dialog.get()) {
        if (const auto* message = dialog->get<PendingDialog::Message>()) return "card: " + message->text;
        if (const auto* confirm = dialog->get<PendingDialog::Confirm>()) return "asked: " + confirm->message;
    }
    return "status: " + app.status.text;
}

// In the child: runs `route` at `paths` as `user`, and writes what the window showed to `out`, one
// field a line.
[[noreturn]] void run_case_here(const Route& route, const CasePaths& paths, const fs::path& scratch, User user,
                                int out) {
    if (user == User::Nobody && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
        ::_exit(3);
    }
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
constexpr std::chrono::seconds kCasePatience{10};

// Reads `fd` to its end, or until `deadline`; false when the deadline came first.
bool read_until_end(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ask{fd, POLLIN, 0};
        const int ready = ::poll(&ask, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

// Runs `route` at `paths` in a child process and waits for it, at most kCasePatience.
CaseRun run_case(const Route& route, const CasePaths& paths, const fs::path& scratch, User user) {
    CaseRun run;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        run.ending = std::string("no pipe: ") + std::strerror(errno);
        return run;
    }
    std::fflush(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + kCasePatience;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        run_case_here(route, paths, scratch, user, ends[1]);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        run.ending = std::string("no process: ") + std::strerror(errno);
        return run;
    }
    std::string said;
    const bool ended = read_until_end(ends[0], said, deadline);
    ::close(ends[0]);
    const std::optional<int> status =
        ended ? test::wait_for_end(child, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::max(deadline - std::chrono::steady_clock::now(),
                                                       std::chrono::steady_clock::duration{})))
              : std::nullopt;
    if (!status) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        run.ending = "still running after " + std::to_string(kCasePatience.count()) + " s";
        run.hung = true;
        return run;
    }
    if (!test::ended_cleanly(*status)) {
        run.ending = test::ending_text(*status);
        run.signalled = WIFSIGNALED(*status);
    }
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
// [SECTION] What the folder holds
//-------------------------------------------------------------------------------------------------

// Every name below a case's folder ("/" between its parts, links not followed) with what it is:
// "(folder <mode>)", "(link to <name>)", "(not a file)" for a FIFO, or "<mode> " and a file's bytes.
// Walked from folder to folder by descriptors, so a path past PATH_MAX is read too; a folder or a
// file the runner may not read is opened for the moment of the reading (it is the runner's own).
using Holdings = std::map<std::string, std::string>;

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opens `name` in `folder` with `flags`; where the runner may not, opens it up for the moment.
UniqueFd open_as_owner(int folder, const std::string& name, int flags, mode_t mode, mode_t needed) {
    UniqueFd fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (fd || errno != EACCES) return fd;
    if (::fchmodat(folder, name.c_str(), mode | needed, 0) != 0) return fd;
    fd = UniqueFd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    (void)::fchmodat(folder, name.c_str(), mode, 0);
    return fd;
}

void hold(int folder, const std::string& prefix, Holdings& held) {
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

Holdings holdings(const fs::path& folder) {
    Holdings held;
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) hold(fd.get(), "", held);
    return held;
}

// Removes everything below the folder `folder` holds open, opening up what the runner may not
// write or search (a case's folder may lie past PATH_MAX).
void remove_below(int folder) {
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

void remove_case(const fs::path& folder) {
    (void)::chmod(folder.c_str(), 0700);
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) remove_below(fd.get());
    (void)::rmdir(folder.c_str());
}

// The names added, removed or changed from `before` to `after`.
std::set<std::string> changed_names(const Holdings& before, const Holdings& after) {
    std::set<std::string> changed;
    for (const auto& [name, held] : before) {
        const auto now = after.find(name);
        if (now == after.end() || now->second != held) changed.insert(name);
    }
    for (const auto& [name, held] : after) {
        if (!before.contains(name)) changed.insert(name);
    }
    return changed;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] What each command must do at each place
//-------------------------------------------------------------------------------------------------

// The place as `user` meets it: root reads, searches and writes every folder and file, so to root a
// folder or a file it may not use is one it may.
Place as_met_by(Place place, User user) {
    if (modes_bite(user)) return place;
    switch (place) {
        case Place::NoRead:
        case Place::NoSearch:
        case Place::NoWrite:
        case Place::ReadOnlyFiles:
        case Place::UnreadableFiles:
        case Place::AudioReadOnly:
        case Place::AudioClosed: return Place::ReadOnlyFiles;  // the project and the sample, all the user's to use
        case Place::AboveReadOnly: return Place::NoFolder;
        default: return place;
    }
}

// The system's reason the place's folder cannot be reached: none where it can.
std::optional<int> unreachable(Place met) {
    switch (met) {
        case Place::NoFolder:
        case Place::NoFolderAbove:
        case Place::LinkToRemoved:
        case Place::AboveReadOnly: return ENOENT;
        case Place::File:
        case Place::Fifo: return ENOTDIR;
        case Place::LoopOfLinks: return ELOOP;
        case Place::OtherUsers:
        case Place::NoSearch: return EACCES;
        case Place::PathPastLimit: return ENAMETOOLONG;
        default: return std::nullopt;
    }
}

// Why a file cannot be made in the place's folder, where a save or an export writes: none where it
// can. The writer holds the folder it writes in open, which takes reading it.
std::optional<int> cannot_make_in(Place met) {
    if (const std::optional<int> why = unreachable(met)) return why;
    if (met == Place::NoRead || met == Place::NoWrite) return EACCES;
    return std::nullopt;
}

// Why the place's sample does not load: none where it does.
std::optional<int> cannot_load_sample(Place met) {
    if (const std::optional<int> why = unreachable(met)) return why;
    switch (met) {
        case Place::Empty:
        case Place::DanglingFile: return ENOENT;  // a link to nothing: the reason of its end
        case Place::UnreadableFiles: return EACCES;
        case Place::NamesPastLimit: return ENAMETOOLONG;
        default: return std::nullopt;
    }
}

// Why the place's project does not open: none where it does. An open lists the project's folders for
// what a crash may have left there, and reads every take.
std::optional<int> cannot_open_project(Place met) {
    if (met == Place::NoRead || met == Place::AudioClosed) return EACCES;
    return cannot_load_sample(met);
}

// What a refused open says.
std::string open_refusal(Kind kind, Place met, const CasePaths& paths) {
    const std::string path = kind == Kind::LoadSample ? paths.sample() : paths.project();
    if (kind != Kind::LoadSample && met == Place::DanglingFile) {
        const fs::path end = fs::weakly_canonical(paths.folder / "Moved" / "S.dezoruv");
        return "card: Could not open " + path + ": It is a link to " + end.string() + ", which is not there";
    }
    const std::string why = system_error_text(kind == Kind::LoadSample ? *cannot_load_sample(met) : *cannot_open_project(met));
    if (met == Place::AudioClosed) {
        return "card: Could not open " + path + ": Take 1 is missing its audio file (" +
               (paths.place / "Audio Files" / "Take 1.wav").string() + "): " + why;
    }
    return "card: Could not open " + path + ": " + why;
}

// Why Package project cannot save to the place's project path, with the step that met it: none
// where it saves. It makes the project's folder only in a folder that is there.
std::optional<std::string> cannot_package(Place met) {
    const auto making_the_folder = [](int error) { return "Could not create the project folder: " + system_error_text(error); };
    switch (met) {
        case Place::NoFolder:
        case Place::Empty:
        case Place::ReadOnlyFiles:
        case Place::UnreadableFiles: return std::nullopt;
        case Place::NoWrite: return system_error_text(EACCES);
        case Place::AudioReadOnly: return "Could not save take 1: " + system_error_text(EACCES);
        case Place::DanglingFile: return system_error_text(ENOENT);
        // The save's own names ("<name>.<token>.tmp") do not fit beside a name of 255 bytes.
        case Place::NamesAtLimit:
        case Place::NamesPastLimit: return system_error_text(ENAMETOOLONG);
        case Place::AboveReadOnly: return making_the_folder(EACCES);
        // Folders the save cannot hold.
        case Place::NoRead:
        case Place::AudioClosed: return making_the_folder(EACCES);
        default: return making_the_folder(*unreachable(met));
    }
}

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

// What a command must come to: refused, the window and the disk as they were, saying `said`; or
// (`made` not empty) the files `made` below the case's folder made or changed and nothing else, the
// window naming `names` (kNamesWhatItMade: the first of `made`; empty: nothing new) and saying
// `said`. `opens`: the window's document is a new one.
constexpr std::string_view kNamesWhatItMade = "(what it made)";

struct Expected {
    std::string said;
    std::vector<MadeName> made = {};
    std::string names = {};
    bool opens = false;
    bool said_is_start = false;  // the text goes on with what the command made (a name, a count)
};

// The place's folder, or a name in it, as the judge names them (below the case's folder).
std::string below(const CasePaths& paths, const std::string& name = {}) {
    const fs::path folder = paths.place.lexically_relative(paths.folder);
    return (name.empty() ? folder : folder / name).generic_string();
}

// The sound outcome of `route` at `met`, the place as its user meets it.
Expected expected(const Route& route, Place met, const CasePaths& paths) {
    const std::string dir = below(paths) + "/";
    switch (route.kind) {
        case Kind::OpenProject:
            if (cannot_open_project(met)) return {open_refusal(Kind::OpenProject, met, paths)};
            return {"status: Loaded project " + paths.project_name, {}, paths.project(), true};
        case Kind::LoadSample:
            if (cannot_load_sample(met)) return {open_refusal(Kind::LoadSample, met, paths)};
            return {"status: Loaded " + paths.sample_name, {}, paths.sample(), true};
        case Kind::SpliceSample:
            if (const std::optional<int> why = cannot_load_sample(met)) return {"card: " + system_error_text(*why)};
            return {"status: ", {}, {}, true, true};
        case Kind::DropBoth: {
            // The sample loads, then the project opens: what the window ends with is the project's.
            const bool sample_loads = !cannot_load_sample(met);
            Expected sound = expected({route.text, Kind::OpenProject, nullptr}, met, paths);
            if (!sound.opens && sample_loads) sound.opens = true, sound.names = paths.sample();
            return sound;
        }
        case Kind::SaveSample: {
            if (route.text.find("offers") != std::string::npos) {
                std::optional<int> why = cannot_make_in(met);
                if (!why && met == Place::DanglingFile) why = ENOENT;  // the name it offers is a link to nothing
                if (why) return {"card: Save failed: " + system_error_text(*why)};
                return {"status: Saved ",
                        {{dir, paths.title, ".wav"}, {dir, paths.title, ".plx"}},
                        std::string(kNamesWhatItMade),
                        false,
                        true};
            }
            std::optional<int> why = cannot_make_in(met);
            if (!why && met == Place::DanglingFile) why = ENOENT;
            if (!why && met == Place::NamesPastLimit) why = ENAMETOOLONG;
            if (why) return {"card: Save failed: " + system_error_text(*why)};
            const std::string sidecar = paths.sample_name.substr(0, paths.sample_name.size() - 4) + ".plx";
            return {"status: Saved " + paths.sample_name + " and " + sidecar,
                    {{below(paths, paths.sample_name)}, {below(paths, sidecar)}},
                    paths.sample()};
        }
        case Kind::PackageProject:
        case Kind::PackageAs: {
            if (route.kind == Kind::PackageAs) {
                // Package project as… looks at what its choice would replace first.
                const std::optional<int> looking = met == Place::UnreadableFiles ? EACCES : unreachable(met);
                if (looking && *looking != ENOENT && *looking != ENOTDIR) {
                    return {"card: Could not save the project: " + system_error_text(*looking)};
                }
                const bool project_here = !cannot_load_sample(met) && met != Place::NamesPastLimit;
                if (project_here && !route.answers_yes) {
                    return {"asked: A project called \"" + paths.project_stem() + "\" is already here. Replace it?"};
                }
                // And before it saves through a link, here one to nothing.
                if (met == Place::DanglingFile && !route.answers_yes) {
                    const fs::path end = fs::weakly_canonical(paths.folder / "Moved" / "S.dezoruv");
                    return {"asked: \"S.dezoruv\" is a link to \"" + end.string() + "\", which is not there. " +
                            std::string(kSaveThroughLinkQuestion)};
                }
            }
            if (const std::optional<std::string> why = cannot_package(met)) return {"card: Could not save the project: " + *why};
            std::vector<MadeName> made = {{below(paths, paths.project_name)},
                                          {below(paths, "Audio Files")},
                                          {below(paths, "Audio Files/Take 1.wav")}};
            if (met == Place::NoFolder) made.push_back({below(paths)});
            return {"status: Saved project " + paths.project_name, made, paths.project()};
        }
        case Kind::ExportTakes:
        case Kind::ExportRegions:
        case Kind::ExportSamplerRegions:
        case Kind::ExportSelection:
        case Kind::ExportDisplay: {
            if (const std::optional<int> cannot = cannot_make_in(met)) {
                const std::string why = system_error_text(*cannot);
                if (route.kind == Kind::ExportTakes) return {"card: Could not export take 1: " + why};
                if (route.kind == Kind::ExportSelection) return {"card: Export failed: " + why};
                return {"card: " + why};
            }
            switch (route.kind) {
                case Kind::ExportTakes: return {"status: Exported 1 take", {{dir, paths.title, " - Take 1.wav"}}};
                // The region's name, and the name of the selection, are the parts a long title cuts.
                case Kind::ExportRegions: return {"status: Exported 1 regions", {{dir, paths.title + " Kick", ".wav"}}};
                case Kind::ExportSamplerRegions:
                    return {"status: Exported 1 regions", {{dir, paths.title + " Kick", " C2.wav"}}};
                case Kind::ExportSelection:
                    return {"status: Exported ", {{dir, paths.title + " selection", ".wav"}}, {}, false, true};
                default: return {"status: Display exported", {{below(paths, "waveform.png")}}};
            }
        }
    }
    return {};
}

// What the table shows for one case and whether it holds.
struct Judged {
    std::string disk, window;
    bool holds = true;
};

Judged judge(const Route& route, const CasePaths& paths, Place met, const CaseRun& run, const Holdings& before,
             const Holdings& after) {
    Judged judged;
    const Shown& shown = run.shown;
    const std::set<std::string> changed = changed_names(before, after);
    judged.disk = changed.empty() ? "nothing changed" : "made or changed:";
    for (const std::string& name : changed) judged.disk += " \"" + name + "\"";
    judged.window = shown.document_changed ? "its document changed" : "its document kept";
    if (shown.paths_changed) {
        judged.window += ", names " + (shown.project_path.empty() ? shown.sample_path : shown.project_path);
    }

    const Expected sound = expected(route, met, paths);
    // Every change is one of the command's own files, and each of those is there.
    bool disk_holds = true;
    for (const std::string& name : changed) {
        disk_holds = disk_holds && std::any_of(sound.made.begin(), sound.made.end(),
                                               [&](const MadeName& made) { return made.matches(name); });
    }
    for (const MadeName& made : sound.made) {
        disk_holds = disk_holds && std::any_of(after.begin(), after.end(), [&](const auto& entry) {
                         return made.matches(entry.first);
                     });
    }
    bool names_hold = sound.names.empty() ? !shown.paths_changed
                                          : shown.project_path == sound.names || shown.sample_path == sound.names;
    if (sound.names == kNamesWhatItMade) {
        names_hold = sound.made.front().matches(fs::path(shown.sample_path).lexically_relative(paths.folder).generic_string());
    }
    const bool window_holds = shown.document_changed == sound.opens && names_hold;
    const bool said_holds = sound.said_is_start ? shown.said.starts_with(sound.said) : shown.said == sound.said;
    judged.holds = disk_holds && window_holds && said_holds;
    if (!judged.holds && !said_holds) judged.window += "; should say \"" + sound.said + "\"";
    return judged;
}

//-------------------------------------------------------------------------------------------------
// [SECTION] The table
//-------------------------------------------------------------------------------------------------

// One route at every place, as each user: a table of what each case did, and how many ended by a
// signal, were still running at their deadline, or failed to hold.
class PathCommandAtPlaces : public ::testing::TestWithParam<Route> {};

TEST_P(PathCommandAtPlaces, EndsNeitherTheProgramNorInTimeChangesOnlyItsOwnFilesAndSaysWhy) {
    const Route& route = GetParam();
    test::TempFolder root{"dz-places", test::TempFolder::On::Tmpfs};
    ASSERT_FALSE(root.path().empty());
    // Another user reaches the cases' folders.
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::string shown_root = root.path().string();
    const auto shorter = [&](std::string text) {
        for (std::size_t at; (at = text.find(shown_root)) != std::string::npos;) text.replace(at, shown_root.size(), "…");
        // A long run of one letter (of the long names and the deep path) shows its length.
        for (const std::string letter : {"\xc3\xa4", "d"}) {
            const std::string run = letter + letter + letter + letter;
            for (std::size_t at; (at = text.find(run)) != std::string::npos;) {
                std::size_t end = at;
                while (text.compare(end, letter.size(), letter) == 0) end += letter.size();
                text.replace(at, end - at, letter + "…(" + std::to_string((end - at) / letter.size()) + ")");
            }
        }
        return text;
    };

    std::vector<User> users = {User::Runner};
    if (::geteuid() == 0) {
        users.push_back(User::Nobody);
    } else {
        std::printf("not run as root: every case runs as this user alone, and another user's folder is left out\n");
    }
    std::printf("%s:\n", route.text.c_str());
    int cases = 0, failing = 0, signalled = 0, hung = 0;
    for (const User user : users) {
        std::printf("  as %s:\n", user == User::Nobody ? "nobody" : (::geteuid() == 0 ? "root" : "this user"));
        for (const PlaceCase& place : kPlaces) {
            // Another user's folder is another user's only to a process that drops to another user,
            // which only root can.
            if (place.place == Place::OtherUsers && user != User::Nobody) continue;
            // No sample came from a name the file system does not take.
            if (place.place == Place::NamesPastLimit && route.in_place) continue;
            const std::string n = std::to_string(++cases);
            const fs::path folder = root.path() / ("case " + n);
            const fs::path scratch = root.path() / ("scratch " + n);
            fs::create_directories(scratch);
            ASSERT_EQ(::chmod(scratch.c_str(), 0777), 0);
            const CasePaths paths = paths_of(place.place, folder);
            ASSERT_TRUE(make_place(paths, place.place, user == User::Nobody ? kNobody : ::geteuid())) << place.text;
            const Holdings before = holdings(folder);
            const CaseRun run = run_case(route, paths, scratch, user);
            const Judged judged = judge(route, paths, as_met_by(place.place, user), run, before, holdings(folder));
            const bool holds = run.ending.empty() && judged.holds;
            signalled += run.signalled ? 1 : 0;
            hung += run.hung ? 1 : 0;
            failing += holds ? 0 : 1;
            std::printf("    %-38s %-10s %s; %s; %s%s\n", place.text, run.ending.empty() ? "ended 0" : run.ending.c_str(),
                        shorter(judged.disk).c_str(), shorter(judged.window).c_str(), shorter(run.shown.said).c_str(),
                        holds ? "" : "  (FAILS)");
            remove_case(folder);
            fs::remove_all(scratch);
        }
    }
    std::printf("ended by a signal: %d; still running at the deadline: %d; failing: %d; of %d cases\n", signalled, hung,
                failing, cases);
    EXPECT_EQ(signalled, 0);
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failing, 0);
}

// The route's text as a test's name: its letters and digits, "_" between words.
std::string route_name(const ::testing::TestParamInfo<Route>& info) {
    std::string name;
    for (const char c : info.param.text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

INSTANTIATE_TEST_SUITE_P(Routes, PathCommandAtPlaces, ::testing::ValuesIn(all_routes()), route_name);

}  // namespace
}  // namespace dz
