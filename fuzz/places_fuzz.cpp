// Fuzz target: a command of the window that takes a path, run where the bytes lay out the place: the
// folder it names missing, a folder of any mode (another user's or not), a link to nothing, a loop
// of links, a file or a FIFO; the project file, the sample, "Audio Files" and its take in it each
// missing, a file of any mode, the user's notes, a link to nothing, a FIFO or a folder; the folder
// above it read-only, a drop folder (written and searched, not read) or both; names of 255 or 256
// bytes; a path past PATH_MAX; a long title. The command
// runs in a child process as the runner or (where that is root) as nobody, and its check is the
// rule, whatever the place:
// - the child ends by itself, without a signal, within its deadline (no loop over the file
//   system's answers runs on);
// - a command that fails, or asks, changes nothing on the disk, keeps the window's document and
//   the paths it names, and says so in the command's own words (where it opened a sample first, a
//   drop of a sample and a project keeps that);
// - a command that succeeds changes only its own files (what it saves or exports, under names that
//   fit what a file system takes, shortened on a character boundary), and an open changes nothing.
//
// The bytes of an input, in order (an input shorter than seven bytes runs nothing):
// 0. the route (tests/app/places_family.h, all_routes), modulo their number;
// 1. bit 0 nobody runs it (where the runner is root); bits 1-2 the names: 0 or 3 short ("S",
//    "S.dezoruv", "Tone.wav"), 1 of 255 bytes, 2 of 256 bytes; bit 3 the folder lies past PATH_MAX;
//    bit 4 a title of 250 bytes; bit 5 the folder above it read-only (0555); bit 6 the folder
//    another user's (root keeps it); bit 7 the folder above it a drop folder (0300; with bit 5, 1733);
// 2. the folder: bits 0-2 0 missing, 1 or 7 a folder, 2 a link to nothing, 3 a loop of links, 4 a
//    file, 5 a FIFO, 6 a link to a folder beside it that holds what it would; bits 3-5 its mode,
//    of 0755, 0700, 0300, 0600, 0555, 0000, 0500, 0311;
// 3. the project file, 4. the sample, 5. "Audio Files", 6. "Take 1.wav" in it: bits 0-2 0 missing,
//    1, 6 or 7 what it is (a project, a WAV, a folder, a WAV), 2 a link to nothing, 3 a FIFO, 4 a
//    folder, 5 the user's notes; bits 3-5 its mode, of 0644, 0600, 0444, 0000, 0200, 0666, 0400,
//    0755 (a folder's with the searching bits its reading bits give).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/places_family.h"
#include "fuzz_folder.h"

namespace dz::places {
namespace {

//-------------------------------------------------------------------------------------------------
// The place the bytes lay out
//-------------------------------------------------------------------------------------------------

enum class Entry : std::uint8_t { Missing, Own, LinkToNothing, Fifo, Folder, Notes };

Entry entry_of(std::uint8_t byte) {
    switch (byte & 7) {
        case 0: return Entry::Missing;
        case 2: return Entry::LinkToNothing;
        case 3: return Entry::Fifo;
        case 4: return Entry::Folder;
        case 5: return Entry::Notes;
        default: return Entry::Own;
    }
}

constexpr mode_t kFolderModes[] = {0755, 0700, 0300, 0600, 0555, 0000, 0500, 0311};
constexpr mode_t kFileModes[] = {0644, 0600, 0444, 0000, 0200, 0666, 0400, 0755};

mode_t mode_of(std::uint8_t byte, bool folder) {
    const mode_t mode = (folder ? kFolderModes : kFileModes)[(byte >> 3) & 7];
    if (!folder) return mode;
    // A folder searched where it is read.
    return mode | ((mode & 0444) >> 2);
}

struct World {
    std::size_t route = 0;
    bool route_in_place = false;
    User user = User::Runner;
    int names = 0;  // 0 short, 1 of 255 bytes, 2 of 256 bytes
    bool deep = false, long_title = false, above_read_only = false, others = false, above_drop = false;
    std::uint8_t folder = 1, project = 1, sample = 1, audio = 1, take = 1;
};

World world_of(const std::uint8_t* data, const std::vector<Route>& routes) {
    World w;
    w.route = data[0] % routes.size();
    w.route_in_place = routes[w.route].in_place;
    w.user = (data[1] & 1) && ::geteuid() == 0 ? User::Nobody : User::Runner;
    w.names = ((data[1] >> 1) & 3) % 3;
    w.deep = (data[1] >> 3) & 1;
    w.long_title = (data[1] >> 4) & 1;
    w.above_read_only = (data[1] >> 5) & 1;
    w.others = (data[1] >> 6) & 1;
    w.above_drop = (data[1] >> 7) & 1;
    w.folder = data[2];
    w.project = data[3];
    w.sample = data[4];
    w.audio = data[5];
    w.take = data[6];
    return w;
}

std::string text_of(const World& w, const Route& route) {
    return fmt::format("route \"{}\", as {}, names {}, deep {}, long title {}, above read-only {}, above a drop folder "
                       "{}, another user's {}, folder {:#04x}, project file {:#04x}, sample {:#04x}, \"Audio Files\" "
                       "{:#04x}, take {:#04x}",
                       route.text, w.user == User::Nobody ? "nobody" : "the runner", w.names, w.deep, w.long_title,
                       w.above_read_only, w.above_drop, w.others, w.folder, w.project, w.sample, w.audio, w.take);
}

CasePaths paths_for(const World& w, const fs::path& folder) {
    CasePaths paths{folder, folder / "S"};
    if (w.names > 0) {
        const std::size_t bytes = w.names == 1 ? kNameMax : kNameMax + 1;
        paths.sample_name = long_title(bytes - 4) + ".wav";
        paths.project_name = long_title(bytes - 8) + ".dezoruv";
    }
    if (w.long_title) paths.title = long_title(250);
    // The window's sample came from its file, whose name it bears.
    if (w.route_in_place) paths.title = paths.sample_name.substr(0, paths.sample_name.size() - 4);
    if (w.deep) {
        fs::path deep = folder / "deep";
        while (deep.native().size() <= PATH_MAX) deep /= std::string(200, 'd');
        paths.place = deep / "S";
    }
    return paths;
}

// Lays `entry` at `path` ("own": what `own` makes); false where it could not (a name too long).
bool lay(const fs::path& path, Entry entry, const std::function<bool()>& own) {
    std::error_code ec;
    switch (entry) {
        case Entry::Missing: return true;
        case Entry::Own: return own();
        case Entry::LinkToNothing: fs::create_symlink("Moved/nothing", path, ec); return !ec;
        case Entry::Fifo: return ::mkfifo(path.c_str(), 0644) == 0;
        case Entry::Folder: return fs::create_directory(path, ec);
        case Entry::Notes: std::ofstream(path) << "the user's notes\n"; return fs::is_regular_file(path, ec);
    }
    return false;
}

// What lies in the folder `s` (the place's folder, or the one a link to a folder ends at).
void lay_content(const World& w, const fs::path& s, const CasePaths& paths) {
    std::error_code ec;
    fs::create_directories(s, ec);
    const DocPtr doc = tone("Tone");
    const fs::path audio = s / "Audio Files";
    const auto wav = [&](const fs::path& at) {
        return write_wav(at, 44100, std::span<const Channel>(doc->channels), WavFormat::int16()).ok();
    };
    // A project is written whole under its plain name, then given its own.
    (void)lay(s / paths.project_name, entry_of(w.project), [&] {
        ProjectWrite project;
        project.path = (s / "S.dezoruv").string();
        project.takes = {{1, doc.get()}};
        if (!write_project_files(project).ok()) return false;
        fs::remove(audio / "Take 1.wav", ec);
        fs::remove(audio, ec);
        fs::rename(s / "S.dezoruv", s / paths.project_name, ec);
        return !ec;
    });
    (void)lay(s / paths.sample_name, entry_of(w.sample), [&] {
        if (!wav(s / "Tone.wav")) return false;
        fs::rename(s / "Tone.wav", s / paths.sample_name, ec);
        return !ec;
    });
    (void)lay(audio, entry_of(w.audio), [&] { return fs::create_directory(audio, ec); });
    if (fs::is_directory(fs::symlink_status(audio, ec))) (void)lay(audio / "Take 1.wav", entry_of(w.take), [&] {
        return wav(audio / "Take 1.wav");
    });
}

// The modes the bytes give, deepest first, once everything is laid.
void set_modes(const World& w, const fs::path& s, const CasePaths& paths) {
    const auto set = [](const fs::path& path, std::uint8_t byte) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || S_ISFIFO(info.st_mode)) return;
        (void)::chmod(path.c_str(), mode_of(byte, S_ISDIR(info.st_mode)));
    };
    set(s / "Audio Files" / "Take 1.wav", w.take);
    set(s / "Audio Files", w.audio);
    set(s / paths.project_name, w.project);
    set(s / paths.sample_name, w.sample);
    set(s, w.folder);
}

void lay_world(const World& w, const CasePaths& paths) {
    std::error_code ec;
    fs::create_directories(paths.folder, ec);
    // Laid at "S" beside the case's folder's other entries, then moved to its deep place.
    const fs::path s = paths.folder / "S";
    switch (w.folder & 7) {
        case 0: break;
        case 2: fs::create_directory_symlink("Moved", s, ec); break;
        case 3:
            fs::create_directory_symlink("T", s, ec);
            fs::create_directory_symlink("S", paths.folder / "T", ec);
            break;
        case 4: std::ofstream(s) << "the user's notes\n"; break;
        case 5: (void)::mkfifo(s.c_str(), 0644); break;
        case 6:
            lay_content(w, paths.folder / "T", paths);
            set_modes(w, paths.folder / "T", paths);
            fs::create_directory_symlink("T", s, ec);
            break;
        default:
            lay_content(w, s, paths);
            set_modes(w, s, paths);
            break;
    }
    if (w.deep && fs::exists(fs::symlink_status(s, ec))) (void)move_deep(paths.folder, paths.place.parent_path(), s, "S");
    const UniqueFd folder(::open(paths.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const uid_t owner = w.user == User::Nobody ? kNobody : ::geteuid();
    give_to(folder.get(), owner);
    if (w.others) (void)::lchown(paths.place.c_str(), 0, 0);
    if (w.above_read_only || w.above_drop) {
        (void)::chmod(paths.folder.c_str(), !w.above_drop ? 0555 : w.above_read_only ? 01733 : 0300);
    }
}

//-------------------------------------------------------------------------------------------------
// The rule
//-------------------------------------------------------------------------------------------------

// What a command says when it did what it was asked.
std::string success_start(Kind kind) {
    switch (kind) {
        case Kind::OpenProject:
        case Kind::DropBoth: return "status: Loaded project ";
        case Kind::LoadSample: return "status: Loaded ";
        case Kind::SpliceSample: return "status: ";
        case Kind::SaveSample: return "status: Saved ";
        case Kind::PackageProject:
        case Kind::PackageAs: return "status: Saved project ";
        case Kind::ExportDisplay: return "status: Display exported";
        default: return "status: Exported ";
    }
}

// The command's own words where it fails: the start of its card.
std::string failure_start(Kind kind, const CasePaths& paths) {
    switch (kind) {
        case Kind::OpenProject: return "card: Could not open " + paths.project() + ": ";
        case Kind::DropBoth: return "card: Could not open ";  // the sample or the project
        case Kind::LoadSample: return "card: Could not open " + paths.sample() + ": ";
        case Kind::SaveSample: return "card: Save";  // "Save failed: …"
        case Kind::PackageProject:
        case Kind::PackageAs: return "card: Could not save the project: ";
        case Kind::ExportTakes: return "card: Could not export take 1: ";
        case Kind::ExportSelection: return "card: Export failed: ";
        default: return "card: ";
    }
}

// The files a command that succeeded may have made or changed, below the case's folder: in the place's
// folder, or in the folder a link there ends at.
std::vector<MadeName> own_files(const Route& route, const CasePaths& paths, bool through_link) {
    std::vector<std::string> folders = {below(paths)};
    if (through_link) folders.push_back("T");
    std::vector<MadeName> own;
    for (const std::string& folder : folders) {
        const std::string dir = folder + "/";
        const auto add = [&](MadeName name) { own.push_back(std::move(name)); };
        switch (route.kind) {
            case Kind::SaveSample: {
                const std::string stem = paths.sample_name.substr(0, paths.sample_name.size() - 4);
                add({dir + paths.sample_name});
                add({dir + stem + ".plx"});
                add({dir, paths.title, ".wav"});
                add({dir, paths.title, ".plx"});
                break;
            }
            case Kind::PackageProject:
            case Kind::PackageAs:
                add({folder});
                add({dir + paths.project_name});
                add({dir + "Audio Files"});
                add({dir + "Audio Files/Take 1.wav"});
                break;
            case Kind::ExportTakes: add({dir, paths.title, " - Take 1.wav"}); break;
            case Kind::ExportRegions: add({dir, paths.title + " Kick", ".wav"}); break;
            case Kind::ExportSamplerRegions: add({dir, paths.title + " Kick", " C2.wav"}); break;
            case Kind::ExportSelection: add({dir, paths.title + " selection", ".wav"}); break;
            case Kind::ExportDisplay: add({dir + "waveform.png"}); break;
            default: break;
        }
    }
    return own;
}

// Whether `name` is one of `own`, or lies where a save sets aside what was in its way.
bool is_own(const std::string& name, const std::vector<MadeName>& own, const CasePaths& paths, bool through_link) {
    for (const std::string& folder : {below(paths), std::string(through_link ? "T" : "")}) {
        if (!folder.empty() && name.starts_with(folder + "/Recovered after a crash")) return true;
    }
    return std::any_of(own.begin(), own.end(), [&](const MadeName& made) { return made.matches(name); });
}

// What is wrong with a run, by the rule; empty where it holds.
std::string broken_rule(const Route& route, const CasePaths& paths, bool through_link, const CaseRun& run,
                        const std::set<std::string>& changed) {
    if (!run.ending.empty()) return "the child " + run.ending;
    const Shown& shown = run.shown;
    const bool succeeded = shown.said.starts_with(success_start(route.kind)) ||
                           (route.kind == Kind::SaveSample && shown.said.starts_with("card: Saved "));  // the WAV, not its sidecar
    const bool opens = route.kind == Kind::OpenProject || route.kind == Kind::LoadSample || route.kind == Kind::DropBoth;
    if (succeeded) {
        if (opens && !changed.empty()) return "an open changed the disk";
        const std::vector<MadeName> own = own_files(route, paths, through_link);
        for (const std::string& name : changed) {
            if (!is_own(name, own, paths, through_link)) return "it changed \"" + name + "\", which is not its own";
        }
        if ((opens || route.kind == Kind::SpliceSample) != shown.document_changed) return "its document";
        return {};
    }
    if (!changed.empty()) return "it failed and changed \"" + *changed.begin() + "\"";
    const bool asked = route.kind == Kind::PackageAs && shown.said.starts_with("asked: ");
    if (!asked && !shown.said.starts_with(failure_start(route.kind, paths))) return "it says another command's words";
    if (shown.said.size() <= failure_start(route.kind, paths).size()) return "it does not say why";
    // A drop of a sample and a project opens each that opens, and says why the other did not.
    const bool one_opened = route.kind == Kind::DropBoth &&
                            (shown.sample_path == paths.sample() || shown.project_path == paths.project());
    if ((shown.document_changed || shown.paths_changed) && !one_opened) return "it failed and changed the window";
    return {};
}

}  // namespace
}  // namespace dz::places

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dz::places;
    if (size < 7) return 0;
    static const std::vector<Route> routes = all_routes();
    static const fs::path root = [] {
        const fs::path folder = dz::fuzz::private_folder("dz-places-fuzz", true);
        ::chmod(folder.c_str(), 0755);  // another user reaches the cases
        return folder;
    }();
    static int cases = 0;
    const World w = world_of(data, routes);
    const Route& route = routes[w.route];
    // Saving in place saves over the file the window's sample came from: none has a name of 256 bytes.
    if (route.in_place && w.names == 2) return 0;
    const std::string n = std::to_string(++cases);
    const fs::path folder = root / ("case " + n), scratch = root / ("scratch " + n);
    fs::create_directories(scratch);
    ::chmod(scratch.c_str(), 0777);
    const CasePaths paths = paths_for(w, folder);
    lay_world(w, paths);
    const Holdings before = holdings(folder);
    const CaseRun run = run_case(route, paths, scratch, w.user);
    const std::set<std::string> changed = changed_names(before, holdings(folder));
    const std::string broken = broken_rule(route, paths, (w.folder & 7) == 6, run, changed);
    remove_case(folder);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (!broken.empty()) {
        std::fprintf(stderr, "%s\n  it said: %s\n  the rule broken: %s\n", text_of(w, route).c_str(),
                     run.shown.said.c_str(), broken.c_str());
        std::abort();
    }
    return 0;
}
