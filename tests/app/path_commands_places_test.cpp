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
// The places, the routes, the child's run and the reading of a folder are in places_family.h; here
// is what each command must come to at each place, and the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/places_family.h"
#include "support/temp_folder.h"

namespace dz::places {
namespace {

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
        case Place::AboveReadOnly:
        case Place::DropFolder: return ENOENT;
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
        case Place::NamesPastLimit:
        case Place::DropFolder: return system_error_text(ENAMETOOLONG);
        case Place::AboveReadOnly: return making_the_folder(EACCES);
        // Folders the save cannot hold.
        case Place::NoRead:
        case Place::AudioClosed: return making_the_folder(EACCES);
        default: return making_the_folder(*unreachable(met));
    }
}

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
        if (const std::optional<std::string> closed = test::closed_to(kNobody, shown_root)) {
            std::printf("nobody's cases are left out: nobody may not enter %s\n", closed->c_str());
        } else {
            users.push_back(User::Nobody);
        }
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
}  // namespace dz::places
