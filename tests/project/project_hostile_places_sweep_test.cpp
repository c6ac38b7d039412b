// A project in a folder that fights back, swept over every moment a save can be cut off at and every
// kind of file a stranger can leave, each case judged by what is lost and whether the command goes on:
// - mounts below the project folder, which the system will not rename across ("Audio Files" bound
//   from a folder beside it, "Recovered after a crash" itself a tmpfs, a tmpfs mounted inside it): a
//   save of B over A killed after each durable step, then opened (the open settles it), or then saved
//   over with C (the save meets what it left). The open or save goes on: it opens or saves whole (a
//   save may first say that it settled a cut-off save, and saves when saved again), and every file
//   of a version that was whole below the project folder before is still there, "Recovered after a
//   crash" included (for a save, those it does not replace: all but the files standing under their
//   own names). Mounts are made in a child process's own mount namespace, and skipped with a message
//   where the machine refuses them.
// - a file under a record's name ("S/S.dezoruv.kept", and "Audio Files/S.dezoruv.kept") of 0 bytes,
//   at the bound a record may have (16 MiB), past it, and unreadable (mode 000, in a child process
//   that cannot read every file as root can), of zeros (what a record cut off while written holds) or
//   of the user's text, met by an open and by a save: it is never removed unread; a file past the
//   bound or unreadable is refused and left byte for byte.
// - Package project as… choosing S, whose project file is no project (the user's "notes.txt", the
//   file itself or a link to it beside it, above it or elsewhere): the window never replaces that
//   file unasked; it asks first, changing nothing until the answer.
//
// Index of this file:
// [SECTION] Mounts below the project folder
// [SECTION] Files under a record's name
// [SECTION] Package project as… over a file that is no project
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "copy_sweep.h"
#include "cut_off_save.h"
#include "hostile_sweep.h"
#include "project/project_file.h"
#include "support/folder_contents.h"
#include "support/kill_while_saving.h"
#include "support/temp_folder.h"

namespace dz {
namespace {

namespace fs = std::filesystem;
using copy_sweep::Version;
using hostile_sweep::in_place;
using hostile_sweep::Saved;
using hostile_sweep::Tally;
using hostile_sweep::Verdict;

const Version kA{{{300, 0.25f}, {200, 0.125f}}, 2};
const Version kB{{{350, 0.5f}, {250, 0.375f}, {150, 0.625f}}, 3};
const Version kC{{{280, 0.21875f}, {180, 0.34375f}, {90, 0.40625f}}, 3};

// The files of each version below `project` by their bytes, with the name each lies under: those
// `wanted` accepts.
std::map<std::string, std::string> version_files_below(const fs::path& project, std::span<const Saved* const> versions,
                                                       const std::function<bool(const std::string&)>& wanted) {
    std::map<std::string, std::string> found;  // bytes → the name that holds them
    std::set<std::string> of_a_version;
    for (const Saved* saved : versions) {
        of_a_version.insert(saved->project);
        for (const auto& [take, bytes] : saved->takes) of_a_version.insert(bytes);
    }
    for (auto& [name, bytes] : copy_sweep::files_below(project)) {
        if (of_a_version.contains(bytes) && wanted(name)) found.emplace(std::move(bytes), name);
    }
    return found;
}

// Marks `verdict` lost where a file of `needed` (bytes → the name that held them) is held by no
// regular file below `project` now.
void account(Verdict& verdict, const fs::path& project, const std::map<std::string, std::string>& needed) {
    std::set<std::string> held;
    for (auto& [name, bytes] : copy_sweep::files_below(project)) held.insert(std::move(bytes));
    for (const auto& [bytes, name] : needed) {
        if (held.contains(bytes)) continue;
        verdict.lost = true;
        verdict.tell("LOST the bytes of " + name);
    }
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Mounts below the project folder
//-------------------------------------------------------------------------------------------------

enum class Mount : std::uint8_t { BoundAudioFiles, RecoveredIsAMountPoint, MountInsideRecovered };

struct MountPlace {
    Mount mount;
    const char* text;
};

const MountPlace kMounts[] = {
    {Mount::BoundAudioFiles, "\"Audio Files\" bound from a folder beside the project"},
    {Mount::RecoveredIsAMountPoint, "\"Recovered after a crash\" a tmpfs of its own"},
    {Mount::MountInsideRecovered, "a tmpfs mounted inside \"Recovered after a crash\""},
};

// Makes "<folder>/S" with `mount` in it; the reason where the system refuses.
std::string mount_below(const fs::path& folder, Mount mount) {
    const fs::path project = folder / "S";
    const fs::path recovered = project / std::string(kSetAsideFolder);
    fs::path point;
    int made = 0;
    switch (mount) {
        case Mount::BoundAudioFiles:
            point = project / std::string(kAudioFilesFolder);
            fs::create_directories(folder / "Audio store");
            fs::create_directories(point);
            made = ::mount((folder / "Audio store").c_str(), point.c_str(), nullptr, MS_BIND, nullptr);
            break;
        case Mount::RecoveredIsAMountPoint:
        case Mount::MountInsideRecovered:
            point = mount == Mount::RecoveredIsAMountPoint ? recovered : recovered / "Mounted";
            fs::create_directories(point);
            made = ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64m,mode=0755");
            break;
    }
    return made == 0 ? std::string() : "mounting at " + point.string() + ": " + std::strerror(errno);
}

// A project "S" below `folder` with `mount`, A saved, then B's save killed after `step`. False, with
// the verdict's outcome, where it could not be made so.
bool killed_in_a_mounted_project(const fs::path& folder, Mount mount, int step, Verdict& verdict) {
    if (const std::string why = mount_below(folder, mount); !why.empty()) {
        verdict.note("the mount could not be made", false);
        verdict.tell(why);
        return false;
    }
    const std::string path = (folder / "S" / "S.dezoruv").string();
    if (!copy_sweep::save_version(path, kA) ||
        !test::kill_at_step([&](int) { return copy_sweep::save_version(path, kB); }, 2, step)) {
        verdict.note("B's save was not killed after the step", false);
        return false;
    }
    return true;
}

// The open of a project whose save was killed after `step`: it settles that save and goes on, whole,
// losing nothing.
Verdict open_in_a_mounted_project(const fs::path& folder, Mount mount, int step,
                                  std::span<const Saved* const> versions) {
    Verdict verdict;
    if (!killed_in_a_mounted_project(folder, mount, step, verdict)) return verdict;
    const fs::path project = folder / "S";
    const auto needed = version_files_below(project, versions, [](const std::string&) { return true; });
    auto opened = cut_off_save::open_as_the_command_does((project / "S.dezoruv").string());
    if (!opened) {
        verdict.note("the open was refused: " + hostile_sweep::refusal_kind(opened.error(), folder), false);
        verdict.tell(opened.error());
    } else if (const Saved* read = hostile_sweep::version_read(*opened, versions)) {
        verdict.note("the open went on: it read " + read->name + " whole", true);
    } else {
        verdict.note("the open read a mix", false);
        verdict.mixed = true;
    }
    account(verdict, project, needed);
    return verdict;
}

// A save of C over a project whose save of B was killed after `step`: it goes on (where it first
// settled that save, once saved again) and C stands; every version file below S that does not stand
// under its own name, which no save replaces, is still there.
Verdict save_in_a_mounted_project(const fs::path& folder, Mount mount, int step, std::span<const Saved* const> versions,
                                  const Saved& c) {
    Verdict verdict;
    if (!killed_in_a_mounted_project(folder, mount, step, verdict)) return verdict;
    const fs::path project = folder / "S";
    const std::string path = (project / "S.dezoruv").string();
    const auto not_in_place = [&] {
        return version_files_below(project, versions, [&](const std::string& name) {
            const bool own_name = name == "S.dezoruv" || (name.starts_with("Audio Files/") && name.ends_with(".wav"));
            return !own_name;
        });
    };
    auto needed = not_in_place();
    Status saved = copy_sweep::write_version(path, c.version);
    account(verdict, project, needed);
    std::string outcome = "the save went on";
    if (!saved && saved.error().starts_with(kSettledFirst)) {
        outcome = "the save settled a cut-off save first, and saved again went on";
        needed = not_in_place();
        saved = copy_sweep::write_version(path, c.version);
        account(verdict, project, needed);
    }
    if (!saved) {
        verdict.note("the save was refused: " + hostile_sweep::refusal_kind(saved.error(), folder), false);
        verdict.tell(saved.error());
    } else {
        const bool stands = in_place(project, "S.dezoruv", c);
        verdict.note(stands ? outcome + ": C stands" : "the save said it saved, and C does not stand", stands);
    }
    return verdict;
}

// Every mount, every step of B's save over A, opened and saved over, in a child process with mounts
// of its own. The reason where the machine refuses mounts.
std::string sweep_mounts(const fs::path& root, Tally& tally) {
    const Saved a = hostile_sweep::saved_once(root / "versions", "A", kA);
    const Saved b = hostile_sweep::saved_once(root / "versions", "B", kB);
    const Saved c = hostile_sweep::saved_once(root / "versions", "C", kC);
    const int steps = hostile_sweep::durable_steps_of(root / "versions", kA, kB);
    if (a.project.empty() || b.project.empty() || c.project.empty() || steps == 0) {
        return "the versions could not be saved";
    }
    const auto prepare = [&] {
        if (std::string why = hostile_sweep::own_mounts(); !why.empty()) return why;
        for (const MountPlace& place : kMounts) {
            const fs::path probe = root / "probe" / place.text;
            if (std::string why = mount_below(probe, place.mount); !why.empty()) return why;
        }
        return std::string();
    };
    return hostile_sweep::in_a_child(root / "child", prepare, [&](Tally& own) {
        const Saved* versions[] = {&a, &b, &c};
        int made = 0;
        for (const MountPlace& place : kMounts) {
            for (int step = 1; step <= steps; ++step) {
                const std::string example = "B's save killed after step " + std::to_string(step);
                own.add(
                    std::string("a cut-off save settled by an open, ") + place.text, example,
                    open_in_a_mounted_project(root / ("case " + std::to_string(++made)), place.mount, step, versions),
                    true);
                own.add(std::string("a save meeting what a cut-off save left, ") + place.text, example,
                        save_in_a_mounted_project(root / ("case " + std::to_string(++made)), place.mount, step,
                                                  versions, c),
                        true);
            }
        }
    }, tally);
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Files under a record's name
//-------------------------------------------------------------------------------------------------

// The bound of what a record may hold: a file under a record's name past it is no record.
constexpr std::size_t kRecordBound = std::size_t{16} << 20;

struct StrangeFile {
    const char* text;
    std::size_t size;
    bool zeros;       // else the user's text
    bool unreadable;  // mode 000
};

const StrangeFile kStrangeFiles[] = {
    {"of 0 bytes", 0, true, false},
    {"of zeros at the bound (16 MiB)", kRecordBound, true, false},
    {"of the user's text at the bound (16 MiB)", kRecordBound, false, false},
    {"of zeros past the bound (16 MiB and a byte)", kRecordBound + 1, true, false},
    {"of the user's text past the bound (16 MiB and a byte)", kRecordBound + 1, false, false},
    {"of zeros, unreadable (mode 000)", 64, true, true},
    {"of the user's text, unreadable (mode 000)", 64, false, true},
};

std::string strange_bytes(const StrangeFile& file) {
    if (file.zeros) return std::string(file.size, '\0');
    constexpr std::string_view kLine = "the user's notes, under a name a save keeps its record under\n";
    std::string bytes;
    bytes.reserve(file.size);
    while (bytes.size() < file.size) bytes.append(kLine.substr(0, file.size - bytes.size()));
    return bytes;
}

// A project "S" below `folder` with A saved and `file` at "S/<where>S.dezoruv.kept", met by an open
// or by a save of C: the file is removed only where it could be read whole, else left byte for byte;
// the open or save reads or saves whole or is refused; A's files (C's where it saved) stay.
Verdict meet_a_strange_file(const fs::path& folder, const std::string& where, const StrangeFile& file, bool save,
                            const Saved& a, const Saved& c) {
    Verdict verdict;
    const fs::path project = folder / "S";
    fs::create_directories(project);
    const std::string path = (project / "S.dezoruv").string();
    if (!copy_sweep::save_version(path, a.version)) {
        verdict.note("A could not be saved", false);
        return verdict;
    }
    const fs::path strange = project / (where + "S.dezoruv.kept");
    const std::string bytes = strange_bytes(file);
    std::ofstream(strange, std::ios::binary) << bytes;
    if (file.unreadable) {
        fs::permissions(strange, fs::perms::none);
        if (std::ifstream(strange).is_open()) {
            verdict.note("the unreadable file could be read", false);
            return verdict;
        }
    }

    const Saved* result = &a;
    if (save) {
        const Status saved = copy_sweep::write_version(path, c.version);
        if (!saved) {
            verdict.note("the save was refused: " + hostile_sweep::refusal_kind(saved.error(), folder), true);
            verdict.tell(saved.error());
        } else {
            result = &c;
            const bool stands = in_place(project, "S.dezoruv", c);
            verdict.note(stands ? "the save saved C" : "the save said it saved, and C does not stand", stands);
        }
    } else {
        auto opened = cut_off_save::open_as_the_command_does(path);
        const Saved* versions[] = {&a};
        if (!opened) {
            verdict.note("the open was refused: " + hostile_sweep::refusal_kind(opened.error(), folder), true);
            verdict.tell(opened.error());
        } else {
            const bool whole = hostile_sweep::version_read(*opened, versions) != nullptr;
            verdict.note(whole ? "the open read A whole" : "the open read a mix", whole);
            verdict.mixed = !whole;
        }
    }

    std::error_code ec;
    const bool readable = !file.unreadable && file.size <= kRecordBound;
    if (!fs::exists(fs::symlink_status(strange, ec))) {
        verdict.note(readable ? "the file was removed, read whole" : "the file was removed unread", readable);
    } else {
        const bool mode_kept = (fs::status(strange, ec).permissions() == fs::perms::none) == file.unreadable;
        fs::permissions(strange, fs::perms::owner_read | fs::perms::owner_write, ec);
        const bool kept = mode_kept && copy_sweep::read_bytes(strange) == bytes;
        verdict.note(kept ? "the file was left byte for byte" : "the file was changed", kept);
    }
    if (const std::string missing = hostile_sweep::missing_below(project, *result); !missing.empty()) {
        verdict.lost = true;
        verdict.tell("LOST the bytes of " + missing);
    }
    return verdict;
}

// Every strange file in both places a record lies, met by an open and by a save, in a child process
// that cannot read a file of mode 000. The reason where it cannot be made so.
std::string sweep_strange_files(const fs::path& root, Tally& tally) {
    const Saved a = hostile_sweep::saved_once(root / "versions", "A", kA);
    const Saved c = hostile_sweep::saved_once(root / "versions", "C", kC);
    if (a.project.empty() || c.project.empty()) return "the versions could not be saved";
    return hostile_sweep::in_a_child(root / "child", hostile_sweep::without_reading_every_file, [&](Tally& own) {
        int made = 0;
        for (const std::string where : {"", "Audio Files/"}) {
            const std::string family = "a file under a record's name, \"" + where + "S.dezoruv.kept\"";
            for (const StrangeFile& file : kStrangeFiles) {
                for (const bool save : {false, true}) {
                    const fs::path folder = root / ("case " + std::to_string(++made));
                    own.add(family + (save ? ", met by a save" : ", met by an open"), file.text,
                            meet_a_strange_file(folder, where, file, save, a, c), true);
                    std::error_code ec;
                    fs::remove_all(folder, ec);
                }
            }
        }
    }, tally);
}

//-------------------------------------------------------------------------------------------------
// [SECTION] Package project as… over a file that is no project
//-------------------------------------------------------------------------------------------------

// Where the user's notes lie and how "S/S.dezoruv" leads to them: a link (its text; an absolute one
// written from the case's folder, `/` first), or the notes under that name themselves.
struct NotAProject {
    const char* text;
    const char* link;
    const char* notes;  // below the case's folder
};

const NotAProject kNotProjects[] = {
    {"S.dezoruv a link to \"notes.txt\" beside it", "notes.txt", "S/notes.txt"},
    {"S.dezoruv a link to \"../notes.txt\"", "../notes.txt", "notes.txt"},
    {"S.dezoruv a link to a file in another folder, by its absolute path", "/Documents/notes.txt",
     "Documents/notes.txt"},
    {"S.dezoruv the user's notes itself", "", "S/S.dezoruv"},
};

constexpr std::string_view kNotes = "Call the studio on Monday.\nThe mix of the second song is not done.\n";

// Another window packages its project as S, the panel answering `chosen`, where "S/S.dezoruv" is
// `place`: asked first, with nothing changed until the answer, the user's file never replaced unasked.
Verdict package_over_notes(const fs::path& folder, const NotAProject& place, const fs::path& chosen, const Version& p) {
    Verdict verdict;
    const fs::path project = folder / "S";
    const fs::path notes = folder / place.notes;
    fs::create_directories(project);
    fs::create_directories(notes.parent_path());
    std::ofstream(notes, std::ios::binary) << kNotes;
    const std::string link = place.link;
    if (!link.empty()) {
        fs::create_symlink(link.starts_with('/') ? folder / link.substr(1) : fs::path(link), project / "S.dezoruv");
    }

    const test::FolderContents before = test::folder_contents(folder);
    hostile_sweep::AnotherWindow window(p, folder.string() + " config");
    const std::optional<std::string> asked = window.package_as(chosen);
    const test::FolderContents at_the_question = test::folder_contents(folder);
    const auto notes_kept = [&] {
        std::error_code ec;
        return fs::is_regular_file(notes, ec) && copy_sweep::read_bytes(notes) == kNotes &&
               (link.empty() || fs::is_symlink(project / "S.dezoruv", ec));
    };
    if (!asked) {
        const bool kept = notes_kept();
        verdict.note(kept ? "not asked, the user's file left as it was" : "the user's file replaced unasked", kept);
        verdict.tell("the window said " + window.said());
        bool held = false;
        for (const auto& [name, bytes] : copy_sweep::files_below(folder)) held = held || bytes == kNotes;
        verdict.lost = !held;
        return verdict;
    }
    std::string question = *asked;
    for (std::size_t at; (at = question.find(folder.string())) != std::string::npos;) {
        question.replace(at, folder.string().size(), "…");
    }
    if (at_the_question != before) {
        verdict.note("asked \"" + question + "\", having changed files already", false);
        return verdict;
    }
    verdict.note("asked first: \"" + question + "\"", true);
    window.answer_yes();
    verdict.note(notes_kept() ? "then, answered yes, the user's file stayed"
                              : "then, answered yes, the user's file was replaced",
                 true);
    verdict.tell("the window said " + window.said());
    return verdict;
}

// Every place of the user's notes, S.dezoruv chosen beside the folder S and in it.
std::string sweep_not_projects(const fs::path& root, Tally& tally) {
    const Version p{{{330, 0.109375f}, {230, 0.171875f}}, 3};
    int made = 0;
    for (const NotAProject& place : kNotProjects) {
        for (const bool inside : {false, true}) {
            const fs::path folder = root / ("case " + std::to_string(++made));
            const fs::path chosen = inside ? folder / "S" / "S.dezoruv" : folder / "S.dezoruv";
            tally.add(std::string("Package project as… over ") + place.text,
                      inside ? "\"S.dezoruv\" chosen in the folder S" : "\"S.dezoruv\" chosen beside the folder S",
                      package_over_notes(folder, place, chosen, p), true);
        }
    }
    return {};
}

//-------------------------------------------------------------------------------------------------

// Runs `sweep` in a new folder on a tmpfs and prints its counts; where it says why it cannot run, that.
void sweep_and_print(const std::string& prefix, const std::string& what,
                     const std::function<std::string(const fs::path&, Tally&)>& sweep) {
    test::TempFolder root{prefix, test::TempFolder::On::Tmpfs};
    ASSERT_FALSE(root.path().empty());
    Tally tally;
    if (const std::string skipped = sweep(root.path(), tally); !skipped.empty()) {
        std::printf("skipped: %s (%s)\n", what.c_str(), skipped.c_str());
        return;
    }
    EXPECT_EQ(tally.print_and_report(), 0u);
}

TEST(ProjectHostilePlacesSweep, MountsBelowTheProjectLoseNothingAndTheOpenOrSaveGoesOn) {
    sweep_and_print("dz-mounts", "mounts below the project folder", sweep_mounts);
}

TEST(ProjectHostilePlacesSweep, AFileUnderARecordsNameIsNeverRemovedUnread) {
    sweep_and_print("dz-record-names", "files under a record's name", sweep_strange_files);
}

TEST(ProjectHostilePlacesSweep, PackageAsNeverReplacesAFileThatIsNoProjectUnasked) {
    sweep_and_print("dz-not-a-project", "Package project as… over a file that is no project", sweep_not_projects);
}

}  // namespace
}  // namespace dz
