// Writing a project folder: the record, its JSON text, the takes' WAVs and the project file,
// staged under temporary names that carry the save's token and renamed into place only once
// all are complete.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/path_rules.h"
#include "base/file_switch.h"
#include "io/wav_writer.h"
#include "project/project_file.h"

namespace dz {
namespace {

using json::JsonWriter;

// Creates `folder` with every missing folder above it, and flushes the folders that gained a
// new entry, so that the files renamed into them later are found after a power cut.
Status create_folders_durably(const std::string& folder) {
    std::filesystem::path missing = folder.empty() ? "." : folder;
    std::vector<std::filesystem::path> created;
    std::error_code ec;
    while (!missing.empty() && !std::filesystem::exists(missing, ec)) {
        created.push_back(missing);
        if (!missing.has_parent_path() || missing.parent_path() == missing) break;
        missing = missing.parent_path();
    }
    std::filesystem::create_directories(folder.empty() ? "." : folder, ec);
    if (ec) return fail(ec.message());
    for (const auto& made : created) (void)sync_folder(made.has_parent_path() ? made.parent_path() : ".");
    return Ok{};
}

// Whether `path` names a link (not followed).
bool is_link(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

std::string take_file_name(std::uint32_t number) {
    return fmt::format("{}/Take {}.wav", kAudioFilesFolder, number);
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

Status write_project_files(const ProjectWrite& input) {
    const auto parent = path_parent(input.path);
    if (!parent || !path_file_name(input.path)) {
        return fail("There is no folder to save the project in");
    }
    const std::string folder(*parent);
    const std::string audio_folder = path_append(folder, kAudioFilesFolder);
    if (Status made = create_folders_durably(audio_folder); !made) {
        return fail(fmt::format("Could not create the project folder: {}", made.error()));
    }
    // The takes go only into a folder of the project itself: through a link, a save would
    // replace files elsewhere that no save of this project made (the reader refuses takes that
    // leave the folder too).
    if (is_link(audio_folder)) {
        return fail(fmt::format("{} is a link; the takes are saved only in a folder of the project itself",
                                audio_folder));
    }

    // The project path is resolved once: the settle, the project file, its temporary file and
    // the record are all named from that one resolution.
    auto place = project_switch_place(input.path);
    if (!place) return Error{place.error()};
    // A switch an earlier save left cut off is settled first: its kept takes go back or away
    // before this save keeps any.
    if (Status settled = settle_switch(*place); !settled) return settled;

    // Every take and the project file are written and flushed under their temporary names
    // before the first rename; a failure until then leaves every file of the project as it was.
    // The takes go into place first, each old one kept aside, and the project file last: its
    // rename is the switch to the new project.
    const std::string token = new_switch_token();
    const std::string suffix = switch_temporary_suffix(token);
    const ProjectV2 project = project_record(input);
    // The files are made first (the take's number for each, 0 for the project file), then what
    // saves of the same files cut off before their record left is removed, a folder listed once,
    // before the new files take room.
    std::vector<std::unique_ptr<ReplaceFile>> files;
    std::vector<std::pair<std::uint32_t, const Doc*>> takes;
    std::vector<std::filesystem::path> targets;
    for (std::size_t i = 0; i < project.takes.size(); ++i) {
        const TakeEntry& entry = project.takes[i];
        if (!entry.file) continue;
        auto file = std::make_unique<ReplaceFile>();
        if (Status opened = file->open_with_suffix(path_append(folder, *entry.file), suffix); !opened) {
            return fail(fmt::format("Could not save take {}: {}", entry.no, opened.error()));
        }
        takes.emplace_back(entry.no, input.takes[i].second);
        targets.push_back(file->target());
        files.push_back(std::move(file));
    }
    auto project_file = std::make_unique<ReplaceFile>();
    if (Status opened = project_file->open_with_suffix(place->deciding_target, suffix); !opened) return opened;
    targets.push_back(project_file->target());
    remove_stale_switch_temporaries(targets, place->record);

    for (std::size_t i = 0; i < takes.size(); ++i) {
        const auto& [number, doc] = takes[i];
        Status written = write_wav_into(*files[i], doc->sample_rate, std::span<const Channel>(doc->channels),
                                        WavFormat::of(doc->depth));
        if (written) written = files[i]->finish();
        if (!written) return fail(fmt::format("Could not save take {}: {}", number, written.error()));
    }
    if (Status written = project_file->write(project_json(project)); !written) return written;
    files.push_back(std::move(project_file));

    std::vector<ReplaceFile*> order;
    order.reserve(files.size());
    for (const auto& file : files) order.push_back(file.get());
    return commit_as_switch(order, place->record, token);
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
    return place;
}

Status settle_project_switch(std::string_view project_path) {
    auto place = project_switch_place(project_path);
    if (!place) return Error{place.error()};
    return settle_switch(*place);
}

Result<TakeSubstitutes> prepare_project_reading(std::string_view project_path) {
    auto place = project_switch_place(project_path);
    if (!place) return Error{place.error()};
    const Status settled = settle_switch(*place);
    if (settled) return TakeSubstitutes{};
    // The folder cannot be changed: read what the record says is current, as it stands.
    auto found = read_cut_off_switch(*place);
    if (!found) return Error{found.error()};
    TakeSubstitutes substitutes;
    if (!*found) return substitutes;
    // Nothing tells which files are current: the project is not read as a mix.
    if (!(*found)->in_doubt.empty()) return Error{settled.error()};
    if ((*found)->stand == SwitchStand::Before) {
        for (const auto& [target, kept] : (*found)->kept) substitutes.emplace_back(target.string(), kept.string());
    }
    return substitutes;
}

}  // namespace dz
