// Opening a project folder: the settle of what saves a crash cut off before the project is read, or,
// where the folder cannot be changed, where the files of the version the records prove whole lie;
// then the read.
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/held_folder.h"
#include "file_switch/file_switch.h"
#include "file_switch/switch_lock.h"
#include "project/project_file.h"
#include "project/project_folders.h"

namespace dz {

using project_internal::hold_project_folders;
using project_internal::is_take_name;

Status settle_project_switch(std::string_view project_path) {
    auto place = project_switch_place(project_path);
    if (!place) return Error{place.error()};
    return settle_switch(*place);
}

namespace {

// Where an open reads the project from: the project file, and the files of takes that lie under
// other names (the kept or temporary files of a save cut off).
struct ProjectSources {
    std::string project_file;
    TakeSubstitutes takes;
    bool settled = false;  // the folder was settled (else it cannot be changed)
    SettleReport report;
};

// Settles what saves cut off left, or, where the folder cannot be changed (another user's project,
// a read-only medium), finds where the files of the version the records prove whole lie now. `lock`
// is held shared (unless the file system refused it), and again so when this returns.
Result<ProjectSources> prepare_project_reading(std::string_view project_path, const SwitchPlace& place,
                                               SwitchLock& lock) {
    ProjectSources sources{std::string(project_path), {}, false, {}};
    Status settled = settle_switch(place, &sources.report, &lock);
    if (settled) {
        sources.settled = true;
        return sources;
    }
    // Another window held the project all the while: nothing is read.
    if (lock.enforced() && !lock.held()) return settled.failure();
    auto found = read_cut_off_switch(place);
    if (!found) return Error{found.error()};
    const std::filesystem::path folder = place.record.parent_path();
    std::error_code ec;
    const std::filesystem::path deciding = std::filesystem::weakly_canonical(place.deciding_target, ec);
    for (const CutOffSwitch& cut_off : *found) {
        for (const auto& [from, to] : cut_off.renamed) {
            if (std::filesystem::weakly_canonical(to, ec) == deciding) {
                sources.project_file = from.string();
            } else {
                sources.takes.emplace_back(to.lexically_relative(folder).generic_string(),
                                           from.lexically_relative(folder).generic_string());
            }
        }
    }
    return sources;
}

// The lock of the project's folder, held shared, for an open. A folder that cannot be held (it was
// moved or removed, a link to it leads nowhere, a file or a FIFO lies in its place, it may not be
// read) holds no project: the error is the system's text, and nothing was changed.
Result<SwitchLock> lock_for_reading(const SwitchPlace& place, LockWaiting waiting) {
    auto folder = hold_folder(folder_of(place.record));
    if (!folder) return Error{folder.error()};
    auto lock = SwitchLock::of(*folder, LockPurpose::Open, waiting);
    if (!lock) return Error{lock.error()};
    if (Status locked = lock->acquire(LockMode::Shared); !locked) return locked.failure();
    return lock;
}

// What brings back the takes `bytes` names under "Audio Files" that are missing there, when a save
// cut off before it wrote its record left a temporary file of one beside it; empty when none did.
std::string missing_takes_text(std::string_view project_path, std::string_view bytes) {
    auto parsed = parse_project_v2(bytes);
    auto folders = hold_project_folders(project_path, false);
    if (!parsed || !folders || !folders->audio) return {};
    const std::string prefix = std::string(kAudioFilesFolder) + "/";
    std::vector<std::string> left;
    std::vector<std::string> renames;
    for (const TakeEntry& entry : parsed->takes) {
        if (!entry.file || !entry.file->starts_with(prefix)) continue;
        const std::string name = entry.file->substr(prefix.size());
        const int audio = folders->audio->fd.get();
        if (!is_take_name(name) || entry_kind(audio, name) != EntryKind::Missing) continue;
        const std::vector<std::string> found = left_switch_temporaries(audio, name);
        if (found.empty()) continue;
        const std::string path = (folders->audio->path / found.front()).string();
        left.push_back(fmt::format("\"{}\"", path));
        renames.push_back(fmt::format("rename \"{}\" to \"{}\"", path, name));
    }
    if (left.empty()) return {};
    const std::string_view them = left.size() == 1 ? "it" : "them";
    return fmt::format(". A save that was cut off left {}, which may hold {}: {} to open the project with {}",
                       fmt::join(left, " and "), them, fmt::join(renames, " and "), them);
}

}  // namespace

FolderActivity project_activity(std::string_view project_path) {
    auto place = project_switch_place(project_path);
    if (!place) return FolderActivity::None;
    auto folder = hold_folder(folder_of(place->record));
    return folder ? folder_activity(*folder) : FolderActivity::None;
}

Result<LoadedProject> open_project_files(std::string_view project_path, std::uint64_t max_sample_bytes,
                                         LockWaiting waiting) {
    auto place = project_switch_place(project_path);
    if (!place) return Error{place.error()};
    // Held shared until the takes are read: no other window's save switches the project meanwhile.
    auto lock = lock_for_reading(*place, waiting);
    if (!lock) return lock.failure();
    auto sources = prepare_project_reading(project_path, *place, *lock);
    if (!sources) return sources.failure();
    auto bytes = read_regular_file(sources->project_file);
    if (!bytes) return Error{bytes.error()};
    auto loaded = read_project(project_path, *bytes, max_sample_bytes, sources->takes);
    if (!loaded) {
        // A take missing under its name, a save's temporary file of it beside it: it stays, and the
        // message says what brings the project back; and where the settle set files aside, where.
        if (!sources->settled) return loaded;
        std::string error = loaded.error() + missing_takes_text(project_path, *bytes);
        for (const std::filesystem::path& folder : sources->report.set_aside_in) {
            error += fmt::format(". Files of a save a crash cut off were moved into \"{}\"", folder.string());
        }
        if (!sources->report.stayed.empty()) error += ". " + stayed_files_text(sources->report.stayed, true);
        return fail(std::move(error));
    }
    loaded->set_aside_in = std::move(sources->report.set_aside_in);
    loaded->stayed = std::move(sources->report.stayed);
    return loaded;
}

}  // namespace dz
