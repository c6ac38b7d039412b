// Writing a project folder: the record, its JSON text, the takes' WAVs and the project file,
// staged under fixed temporary names and renamed into place only once all are complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/path_rules.h"
#include "io/replace_file.h"
#include "io/wav_writer.h"
#include "prefs/file_text.h"
#include "project/project_file.h"

namespace dz {
namespace {

using json::JsonWriter;

// Creates `path` afresh for writing: a stale file of that name is removed first (a link is
// removed, never followed), then the file is created exclusively without following a link.
Result<int> create_fresh(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(system_error_text(errno));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(system_error_text(errno));
    return fd;
}

// Writes the whole text to a fresh file at `path` and flushes it to the disk.
Status write_text_file(const std::string& path, std::string_view text) {
    auto fd = create_fresh(path);
    if (!fd) return Error{fd.error()};
    Status written = write_all(*fd, text);
    if (written && ::fsync(*fd) != 0) written = fail(system_error_text(errno));
    if (::close(*fd) != 0 && written) written = fail(system_error_text(errno));
    return written;
}

// Staged files not yet renamed into place; removed when the save fails before that.
class Staging {
public:
    ~Staging() {
        for (const auto& path : paths_) ::unlink(path.c_str());
    }
    void add(std::string path) { paths_.push_back(std::move(path)); }
    void keep() { paths_.clear(); }

private:
    std::vector<std::string> paths_;
};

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
    {
        std::error_code ec;
        std::filesystem::create_directories(audio_folder.empty() ? "." : audio_folder, ec);
        if (ec) return fail(fmt::format("Could not create the project folder: {}", ec.message()));
    }

    const ProjectV2 project = project_record(input);
    Staging staging;
    std::vector<std::pair<std::string, std::string>> renames;  // staged name, final name
    for (std::size_t i = 0; i < project.takes.size(); ++i) {
        const TakeEntry& entry = project.takes[i];
        if (!entry.file) continue;
        const Doc& doc = *input.takes[i].second;
        const std::string target = path_append(folder, *entry.file);
        const std::string staged = target + ".tmp";
        auto fd = create_fresh(staged);
        if (!fd) return fail(fmt::format("Could not save take {}: {}", entry.no, fd.error()));
        ::close(*fd);
        staging.add(staged);
        Status written = write_wav(staged, doc.sample_rate, std::span<const Channel>(doc.channels),
                                   WavFormat::of(doc.depth));
        if (!written) {
            return fail(fmt::format("Could not save take {}: {}", entry.no, written.error()));
        }
        renames.emplace_back(staged, target);
    }

    const std::string text = project_json(project);
    const std::string temp = project_temp_path(input.path);
    if (Status written = write_text_file(temp, text); !written) {
        ::unlink(temp.c_str());
        return written;
    }

    // Everything is complete: the takes go into place, the project file last.
    for (const auto& [staged, target] : renames) {
        if (::rename(staged.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            return fail(system_error_text(error));
        }
    }
    staging.keep();
    if (::rename(temp.c_str(), input.path.c_str()) != 0) return fail(system_error_text(errno));
    return Ok{};
}

}  // namespace dz
