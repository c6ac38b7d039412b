// Writing a project folder: the record, its JSON text, the takes' WAVs and the project file,
// staged under temporary names that carry the save's token and renamed into place only once
// all are complete.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "file_switch/file_switch.h"
#include "file_switch/switch_lock.h"
#include "base/held_folder.h"
#include "base/path_rules.h"
#include "io/wav_writer.h"
#include "project/project_file.h"
#include "project/project_folders.h"

namespace dz {
namespace {

using json::JsonWriter;
using project_internal::hold_project_folders;
using project_internal::is_take_name;
using project_internal::take_name;

// Sets aside, before a save writes its own files, what saves of the project cut off before they wrote
// their record left (SwitchLeftovers): the temporary files of takes in "Audio Files" and those of
// project files in the project folder (the project file may have been renamed since); when the
// project file's link leads into a folder below the project folder, reached without a link, those
// beside its file there too; and those of the project file beside the file its link leads to
// elsewhere, which the save is about to write there. A temporary file is taken only while no record
// and no kept entry in the project's folders bears its token (live_switch_tokens), and never under
// this save's own `token`. An open takes none of them. The folders they were moved into go into `report`.
Status set_aside_project_leftovers(const HeldFolder& project, const HeldFolder* audio, const SwitchPlace& place,
                                   std::string_view token, SettleReport& report) {
    const std::string deciding = place.deciding_target.filename().native();
    const auto is_project_file = [&](std::string_view name) {
        return name == deciding || name.ends_with(".dezoruv") || name.ends_with(".divu");
    };
    // The folder of the file the project file's link leads to: below the project folder, one of
    // the project's own; elsewhere, written by the save alone (and its records count there too).
    HeldFolder beside;
    std::filesystem::path below;
    bool inside = false;
    if (place.through_link) {
        std::error_code ec;
        below = place.deciding_target.parent_path().lexically_relative(std::filesystem::weakly_canonical(project.path, ec));
        std::filesystem::path link;
        inside = !ec && !below.empty() && *below.begin() != ".." && below != "." &&
                 reach_below(project, below, beside, link) == Reach::Reached;
        if (!inside) {
            below.clear();
            auto held = hold_folder(place.deciding_target.parent_path());
            if (held && !same_folder(held->fd.get(), project.fd.get())) beside = std::move(*held);
        }
    }
    std::vector<const HeldFolder*> folders = {&project};
    if (audio) folders.push_back(audio);
    if (beside.fd) folders.push_back(&beside);
    LiveSwitchTokens live = live_switch_tokens(folders, place.record.filename().native(), kRecordEnding);
    // This save's own files, made already, are no leftovers (where the file system keeps no locks,
    // nothing else tells).
    live.tokens.emplace(token);

    SwitchLeftovers leftovers(project, place.set_aside_folder, place.deciding_target.stem().native());
    Status swept = audio ? leftovers.sweep(*audio, std::string(kAudioFilesFolder), is_take_name, live) : Status(Ok{});
    if (swept) swept = leftovers.sweep(project, {}, is_project_file, live);
    if (swept && beside.fd) {
        swept = inside ? leftovers.sweep(beside, below, is_project_file, live)
                       : leftovers.sweep(beside, {}, [&](std::string_view name) { return name == deciding; }, live);
    }
    report.left_files_in = leftovers.set_aside_in();
    report.stayed.insert(report.stayed.end(), leftovers.stayed().begin(), leftovers.stayed().end());
    return swept;
}

}  // namespace

std::string take_file_name(std::uint32_t number) {
    return fmt::format("{}/{}", kAudioFilesFolder, take_name(number));
}

std::string project_temp_path(std::string_view project_path) {
    return path_with_extension(project_path, "dezoruv.tmp")
        .value_or(std::string(project_path) + ".dezoruv.tmp");
}

ProjectV2 project_record(const ProjectWrite& input) {
    ProjectV2 project;
    project.current = input.current;
    project.take_count = input.take_counter;
    project.takes.reserve(input.takes.size());
    for (const auto& [number, doc] : input.takes) {
        TakeEntry entry;
        entry.no = number;
        if (doc->has_audio()) entry.file = take_file_name(number);
        entry.meta = DocMeta::from_doc(*doc);
        project.takes.push_back(std::move(entry));
    }
    project.shared_markers = input.shared_markers;
    project.settings = input.settings;
    return project;
}

std::string project_json(const ProjectV2& project) {
    JsonWriter w;
    std::size_t markers = project.shared_markers ? project.shared_markers->markers.size() : 0;
    for (const TakeEntry& entry : project.takes) markers += entry.meta.markers.size();
    w.reserve(4096 + project.takes.size() * 1024 + markers * 260);
    w.begin_object();
    w.key("format").write_string(project.format);
    w.key("version").write_u64(project.version);
    w.key("current").write_u64(project.current);
    w.key("take_count").write_u64(project.take_count);
    w.key("takes").begin_array();
    for (const TakeEntry& entry : project.takes) {
        w.begin_object();
        w.key("no").write_u64(entry.no);
        w.key("file").write_optional_string(entry.file);
        entry.meta.write_json(w);
        w.end_object();
    }
    w.end_array();
    w.key("shared_markers");
    if (project.shared_markers) {
        w.begin_object();
        w.key("rate").write_u64(project.shared_markers->rate);
        write_markers_json(w, project.shared_markers->markers);
        w.end_object();
    } else {
        w.write_null();
    }
    write_settings_json(w, project.settings);
    w.end_object();
    return w.take();
}

namespace {

// Whether the place a confirmed save resolved as `place` is still where the path leads and what lies
// there as its question saw them (`asked`): kPlaceChangedSinceAsked where not.
Status place_as_asked(const SwitchPlace& place, const SavePlace& asked) {
    auto now = save_place_at(place);
    if (!now) return Error{now.error()};
    if (*now != asked) return fail(std::string(kPlaceChangedSinceAsked));
    return Ok{};
}

}  // namespace

// What a staged save holds until its switch: the project's folders and place, resolved once, the
// lock, and every file written under its temporary name (the project file last), each held open and
// locked, so that no other window's sweep takes it for a leftover. Its files go before its folders
// (members go last to first): the folders the save made are empty then, unless another program put
// something in them.
struct StagedProjectSave::Files {
    project_internal::ProjectFolders folders;
    SwitchPlace place;
    SwitchLock lock;
    std::string token;
    std::vector<std::unique_ptr<ReplaceFile>> files;
    std::optional<SavePlace> expected;  // ProjectWrite::expected
    bool over = false;  // switched, or failed for good
};

StagedProjectSave::StagedProjectSave(std::unique_ptr<Files> files) : files_(std::move(files)) {}
StagedProjectSave::StagedProjectSave(StagedProjectSave&&) noexcept = default;
StagedProjectSave& StagedProjectSave::operator=(StagedProjectSave&&) noexcept = default;
StagedProjectSave::~StagedProjectSave() = default;

Result<StagedProjectSave> StagedProjectSave::stage(const ProjectWrite& input, SettleReport& report,
                                                   LockWaiting waiting) {
    const auto parent = path_parent(input.path);
    if (!parent || !path_file_name(input.path)) {
        return fail("There is no folder to save the project in");
    }
    // The project path is resolved once: the settle, the project file, its temporary file and
    // the record are all named from that one resolution.
    auto place = project_switch_place(input.path);
    if (!place) return Error{place.error()};
    // A save the user confirmed replaces only what the question named: the link must end where it
    // ended then, and the entry there be the one it saw. Checked before any folder is made.
    if (input.expected) {
        if (Status same = place_as_asked(*place, *input.expected); !same) return same.failure();
    }
    // A project file that is a link is written in the folder its link ends in: where that folder is
    // not there, the save fails before it makes any folder of its own.
    if (place->through_link) {
        if (auto end = hold_folder(place->deciding_target.parent_path()); !end) return Error{end.error()};
    }
    // Every name in the project's folders may be a stranger's: the folders are held once, and
    // every take's file is created, renamed and removed in "Audio Files" reached from the project
    // folder without following a link.
    auto folders = hold_project_folders(input.path, true);
    if (!folders) return Error{folders.error()};
    // The project's lock is held exclusive while this save settles and sets aside what saves a crash
    // cut off, let go while it writes its files, and held again for its switch: no other window reads
    // or changes the project's names meanwhile.
    auto lock = SwitchLock::of(folders->project, LockPurpose::Save, waiting);
    if (!lock) return Error{lock.error()};
    if (Status locked = lock->acquire(LockMode::Exclusive); !locked) return locked.failure();
    // A switch an earlier save left cut off is settled first: its kept takes go back or away
    // before this save keeps any.
    if (Status done = settle_switch(*place, &report, &*lock); !done) return done.failure();
    // What it brought into place is replaced only once the user has seen it and saves again.
    if (report.brought) {
        std::string text(kSettledFirst);
        if (!report.set_aside_in.empty()) {
            std::vector<std::string> quoted;
            for (const std::filesystem::path& folder : report.set_aside_in) quoted.push_back(fmt::format("\"{}\"", folder.string()));
            text += fmt::format(". Files of that save that were in the way were moved into {}", fmt::join(quoted, " and "));
        }
        if (!report.stayed.empty()) text += ". " + stayed_files_text(report.stayed, true);
        return fail(std::move(text));
    }

    // Every take and the project file are written and flushed under their temporary names
    // before the first rename; a failure until then leaves every file of the project as it was.
    // The takes go into place first, each old one kept aside, and the project file last: its
    // rename is the switch to the new project.
    auto staged = std::make_unique<Files>(
        Files{std::move(*folders), std::move(*place), std::move(*lock), new_switch_token(), {}, input.expected, false});
    const project_internal::ProjectFolders& held = staged->folders;
    const std::string suffix = switch_temporary_suffix(staged->token);
    const ProjectV2 project = project_record(input);
    // The files are made first, then what saves cut off before their record left is set aside,
    // before the new files take room.
    std::vector<std::unique_ptr<ReplaceFile>>& files = staged->files;
    std::vector<std::pair<std::uint32_t, const Doc*>> takes;
    for (std::size_t i = 0; i < project.takes.size(); ++i) {
        const TakeEntry& entry = project.takes[i];
        if (!entry.file) continue;
        const std::string name = take_name(entry.no);
        if (entry_kind(held.audio->fd.get(), name) == EntryKind::Folder) {
            return fail(fmt::format("Could not save take {}: {} is a folder", entry.no,
                                    (held.audio->path / name).string()));
        }
        auto file = std::make_unique<ReplaceFile>();
        if (Status opened = file->open_in(held.audio, name, suffix); !opened) {
            return fail(fmt::format("Could not save take {}: {}", entry.no, opened.error()));
        }
        takes.emplace_back(entry.no, input.takes[i].second);
        files.push_back(std::move(file));
    }
    auto project_file = std::make_unique<ReplaceFile>();
    if (Status opened = project_file->open_with_suffix(staged->place.deciding_target, suffix); !opened) {
        return opened.failure();
    }
    if (Status set = set_aside_project_leftovers(held.project, held.audio.get(), staged->place, staged->token, report);
        !set) {
        return set.failure();
    }
    staged->lock.release();

    for (std::size_t i = 0; i < takes.size(); ++i) {
        const auto& [number, doc] = takes[i];
        Status written = write_wav_into(*files[i], doc->sample_rate, std::span<const Channel>(doc->channels),
                                        WavFormat::of(doc->depth));
        if (written) written = files[i]->finish();
        if (!written) return fail(fmt::format("Could not save take {}: {}", number, written.error()));
    }
    if (Status written = project_file->write(project_json(project)); !written) return written.failure();
    if (Status finished = project_file->finish(); !finished) return finished.failure();
    files.push_back(std::move(project_file));
    return StagedProjectSave(std::move(staged));
}

Status StagedProjectSave::try_switch() {
    if (!files_ || files_->over) return fail("This save is over");
    // Under the lock of the switch, a confirmed save looks once more at the place its question saw:
    // what the takes' writing gave a stranger time to change is not replaced.
    if (Status locked = files_->lock.acquire(LockMode::Exclusive); !locked) return locked;
    if (files_->expected) {
        if (Status same = place_as_asked(files_->place, *files_->expected); !same) {
            files_->over = true;
            files_->lock.release();
            return same;
        }
    }
    std::vector<ReplaceFile*> order;
    order.reserve(files_->files.size());
    for (const auto& file : files_->files) order.push_back(file.get());
    Status switched = commit_as_switch(order, files_->folders.project, files_->place.record.filename().native(),
                                       files_->token, &files_->lock);
    // A switch that met another window changed nothing, and keeps its files for the next try. The
    // folders the save made stay only once it has switched.
    if (switched) files_->folders.keep_made();
    if (switched || !switched.failure().busy) files_->over = true;
    files_->lock.release();
    return switched;
}

Status write_project_files(const ProjectWrite& input, SettleReport* settled) {
    SettleReport report;
    auto staged = StagedProjectSave::stage(input, report);
    Status written = staged ? staged->try_switch() : Status(staged.failure());
    if (settled) *settled = std::move(report);
    return written;
}

std::string project_switch_record_path(std::string_view project_path) {
    return path_with_extension(project_path, "dezoruv.kept")
        .value_or(std::string(project_path) + ".dezoruv.kept");
}

Result<SwitchPlace> project_switch_place(std::string_view project_path) {
    auto destination = link_destination(std::filesystem::path(project_path));
    if (!destination) return Error{destination.error()};
    SwitchPlace place;
    place.deciding_target = std::move(*destination);
    place.through_link = place.deciding_target.native() != project_path;
    place.earlier_temporary = project_temp_path(place.deciding_target.native());
    const std::string record = project_switch_record_path(place.deciding_target.native());
    place.record = path_append(path_parent(project_path).value_or(""), path_file_name(record).value_or(record));
    place.given = std::filesystem::path(project_path);
    place.record_ending = std::string(kRecordEnding);
    place.target_folders = {std::string(kAudioFilesFolder)};
    return place;
}

bool project_already_here(std::string_view project_path) {
    struct stat info {};
    if (::stat(std::string(project_path).c_str(), &info) == 0) return true;
    auto place = project_switch_place(project_path);
    if (!place) return true;  // a loop of links: something is there
    auto folders = hold_project_folders(project_path, false);
    if (!folders) return false;  // no folder: nothing is there
    const std::string record = place->record.filename().native();
    const std::string deciding = place->deciding_target.filename().native();
    if (entry_kind(folders->project.fd.get(), record) != EntryKind::Missing) return true;
    if (folders->audio) {
        if (entry_kind(folders->audio->fd.get(), record) != EntryKind::Missing) return true;
        if (holds_switch_entries(folders->audio->fd.get(), is_take_name)) return true;
    }
    auto beside = hold_folder(place->deciding_target.parent_path());
    return beside && holds_switch_entries(beside->fd.get(), [&](std::string_view name) { return name == deciding; });
}

}  // namespace dz
