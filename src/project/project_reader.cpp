// Reading a project file: both forms, the takes' WAV files, and the record parsers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>

#include <fmt/format.h>

#include "base/content_digest.h"
#include "base/held_folder.h"
#include "base/path_rules.h"
#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "io/load_budget.h"
#include "io/wav_reader.h"
#include "project/project_file.h"

namespace dz {
namespace {

using json::FieldSpec;
using json::JsonReader;
using json::Presence;
using json::RecordShape;

constexpr FieldSpec kProjectFields[] = {
    {"format"},     {"version"}, {"current"},
    {"take_count"}, {"takes"},   {"shared_markers", Presence::Optional},
    {"settings"},
};
static_assert(std::size(kProjectFields) == 7);
constexpr RecordShape kProjectShape{"struct ProjectV2", "struct ProjectV2 with 7 elements",
                                    kProjectFields};

constexpr FieldSpec kTakeEntryFields[] = {{"no"}, {"file", Presence::Optional}, {"meta"}};
constexpr RecordShape kTakeEntryShape{"struct TakeEntry", "struct TakeEntry with 3 elements",
                                      kTakeEntryFields};

constexpr FieldSpec kSharedMarkersFields[] = {{"rate"}, {"markers"}};
constexpr RecordShape kSharedMarkersShape{
    "struct SharedMarkers", "struct SharedMarkers with 2 elements", kSharedMarkersFields};

constexpr FieldSpec kHeaderFields[] = {
    {"version"},
    {"title"},
    {"comments"},
    {"filename"},
    {"rate"},
    {"depth"},
    {"tempo"},
    {"beats"},
    {"tempo_synced"},
    {"downbeat", Presence::Optional},
    {"loops", Presence::Defaulted},
    {"loop_pts", Presence::Optional},
    {"frozen"},
    {"markers"},
    {"settings"},
};
static_assert(std::size(kHeaderFields) == 15);
constexpr RecordShape kHeaderShape{"struct Header", "struct Header with 15 elements",
                                   kHeaderFields};

constexpr std::string_view kNotAProject = "This is not a Dezoruv project file";
constexpr std::string_view kDamaged = "The project file is damaged";
constexpr std::string_view kNewerVersion = "This project was made by a newer version of Dezoruv";
constexpr std::size_t kLegacyPrefix = 21;  // magic (13) + header length (8)

Status read_take_entry(JsonReader& r, TakeEntry& entry) {
    return r.read_record(kTakeEntryShape, [&](std::size_t field) -> Status {
        switch (field) {
            case 0: return r.read_u32(entry.no);
            case 1: return r.read_optional(entry.file, &JsonReader::read_string);
            default: {
                auto meta = DocMeta::read_json(r);
                if (!meta) return Error{meta.error()};
                entry.meta = std::move(*meta);
                return Ok{};
            }
        }
    });
}

Status read_shared_markers(JsonReader& r, SharedMarkers& shared) {
    return r.read_record(kSharedMarkersShape, [&](std::size_t field) -> Status {
        if (field == 0) return r.read_u32(shared.rate);
        return read_markers_json(r, shared.markers);
    });
}

// Loops keep the document's invariant (start at most end, sorted) even from a hand-edited
// file; none is dropped.
void sort_loops(std::vector<Loop>& loops) {
    for (Loop& loop : loops) {
        if (loop.first > loop.second) std::swap(loop.first, loop.second);
    }
    std::sort(loops.begin(), loops.end());
}

void apply_meta(Doc& doc, DocMeta&& meta) {
    if (meta.title.size() > kMaxTitleBytes) meta.title.resize(utf8_prefix(meta.title, kMaxTitleBytes).size());
    doc.title = std::move(meta.title);
    doc.comments = std::move(meta.comments);
    doc.filename = std::move(meta.filename);
    doc.depth = meta.depth;
    doc.tempo = meta.tempo;
    doc.beats = meta.beats;
    doc.tempo_synced = meta.tempo_synced;
    doc.downbeat = meta.downbeat;
    sort_loops(meta.loops);
    doc.loops = std::move(meta.loops);
    doc.frozen = meta.frozen;
    doc.markers = std::move(meta.markers);
}

void take_channels(Doc& doc, DecodedAudio&& audio) {
    doc.channels.clear();
    doc.channels.reserve(audio.channels.size());
    for (auto& channel : audio.channels) doc.channels.emplace_back(std::move(channel));
    if (audio.sample_rate != 0) doc.sample_rate = audio.sample_rate;
}

// A take's WAV file opened for reading; closed on destruction.
struct TakeFile {
    UniqueFd fd;
    std::uint64_t size = 0;
    struct stat opened {};  // as it was when it was opened
};

// The parts of a take's `file`, "/" between them (empty and "." parts left out), as the take's
// name below the project folder. The error is the reason alone; the caller frames it.
Result<std::string> take_relative_name(std::string_view file) {
    // The system would end the path at a NUL byte and read some other name.
    if (file.find('\0') != std::string_view::npos) return fail("the path holds a NUL character");
    std::string relative;
    std::size_t start = 0;
    while (start <= file.size()) {
        const std::size_t slash = std::min(file.find('/', start), file.size());
        const std::string_view piece = file.substr(start, slash - start);
        start = slash + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") return fail("the path leaves the project folder");
        if (!relative.empty()) relative += '/';
        relative += piece;
    }
    return relative;
}

// Opens the WAV of a take, `relative` below the project folder held as `folder`: every part is
// reached from it without following a link, so no take is read from outside the project, and
// nothing but a regular file is read. The error is the reason alone; the caller frames it.
Status open_take_file(const HeldFolder& folder, const std::string& relative, TakeFile& out) {
    UniqueFd at(::fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!at) return fail(system_error_text(errno));
    std::filesystem::path walked = folder.path;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = relative.find('/', start);
        const std::string piece = relative.substr(start, slash - start);
        walked /= piece;
        if (entry_kind(at.get(), piece) == EntryKind::Link) {
            return fail(fmt::format("{} is a link; takes are read only from the project's own files. Put the {} itself "
                                    "in place of the link",
                                    walked.string(), slash == std::string::npos ? "file" : "folder"));
        }
        if (slash == std::string::npos) break;
        at.reset(::openat(at.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!at) return fail(system_error_text(errno));
        start = slash + 1;
    }
    // Opening never waits (a FIFO in place of the take would block for a writer).
    const std::string name = walked.filename().native();
    out.fd.reset(::openat(at.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!out.fd) return fail(system_error_text(errno));
    struct stat info {};
    if (::fstat(out.fd.get(), &info) != 0) return fail(system_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(system_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    if (const int flags = ::fcntl(out.fd.get(), F_GETFL); flags >= 0) {
        ::fcntl(out.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    out.size = static_cast<std::uint64_t>(info.st_size);
    out.opened = info;
    return Ok{};
}

// The bytes a take's samples take as 32-bit floats.
std::uint64_t sample_bytes(const DecodedAudio& audio) {
    std::uint64_t total = 0;
    for (const auto& channel : audio.channels) total += std::uint64_t{channel.size()} * sizeof(float);
    return total;
}

// The name below the project folder a take is read from: its kept file when `substitutes` name
// its file.
const std::string& take_source(const std::string& relative, const TakeSubstitutes& substitutes) {
    for (const auto& [target, kept] : substitutes) {
        if (target == relative) return kept;
    }
    return relative;
}

// Opens the WAV of a take by its `file` key, from the project folder `folder` (held as `held`
// from the first take on), or from its kept file where `substitutes` name one.
Status open_take(std::optional<HeldFolder>& held, const std::string& folder, std::string_view file,
                 const TakeSubstitutes& substitutes, TakeFile& out) {
    auto relative = take_relative_name(file);
    if (!relative) return Error{relative.error()};
    if (!held) {
        auto project = hold_folder(folder);
        if (!project) return Error{project.error()};
        held = std::move(*project);
    }
    return open_take_file(*held, take_source(*relative, substitutes), out);
}

Result<LoadedProject> read_folder_form(std::string_view path, std::string_view bytes, std::uint64_t budget,
                                       const TakeSubstitutes& substitutes) {
    auto parsed = parse_project_v2(bytes);
    if (!parsed) return fail(fmt::format("{}: {}", kDamaged, parsed.error()));
    ProjectV2& project = *parsed;
    if (project.format != kProjectFormat || project.version >= 3)
        return fail(std::string(kNewerVersion));

    const std::string folder(path_parent(path).value_or(""));
    // The folder of the project file as the user named it: the takes are reached from it.
    std::optional<HeldFolder> held;
    LoadedProject loaded;
    loaded.folder_project = true;
    loaded.current = project.current;
    bool have_current = false;
    std::uint32_t counter = std::max(project.take_count, project.current);
    for (const TakeEntry& entry : project.takes) {
        if (entry.no != project.current) counter = std::max(counter, entry.no);
    }

    std::set<std::uint32_t> numbers_used;
    for (TakeEntry& entry : project.takes) {
        Doc doc;
        doc.sample_rate = entry.meta.rate;
        if (entry.file) {
            std::string wav_path = folder;
            std::size_t start = 0;
            while (true) {
                const std::size_t slash = entry.file->find('/', start);
                wav_path = path_append(wav_path,
                                       std::string_view(*entry.file).substr(start, slash - start));
                if (slash == std::string::npos) break;
                start = slash + 1;
            }
            TakeFile wav;
            if (Status opened = open_take(held, folder, *entry.file, substitutes, wav); !opened) {
                return fail(fmt::format("Take {} is missing its audio file ({}): {}", entry.no,
                                        wav_path, opened.error()));
            }
            // Streamed: the samples are converted as the file is read, never held as bytes.
            // Every take draws on one budget: the project as a whole must fit.
            // Its content is summed on the way, taken at the moment before the first byte is read:
            // a later save that keeps this file aside names it by its content without reading it
            // again, where a change since that moment would show in its times.
            ContentSummer summer;
            const ContentMoment taken = content_moment();
            auto audio = decode_wav_file(wav.fd.get(), wav.size, budget, &summer);
            if (!audio && audio.error() == kNotEnoughMemory) return Error{audio.error()};
            if (!audio) return fail(fmt::format("Could not read {}: {}", wav_path, audio.error()));
            struct stat read {};
            if (const FileContent content = summer.result();
                content.size == wav.size && ::fstat(wav.fd.get(), &read) == 0 && unchanged_file(read, wav.opened)) {
                remember_content(wav.fd.get(), read, taken, content);
            }
            budget -= std::min(budget, sample_bytes(*audio));
            take_channels(doc, std::move(*audio));
        }
        apply_meta(doc, std::move(entry.meta));
        doc.take_revision();
        if (entry.no == project.current) {
            loaded.doc = std::move(doc);
            have_current = true;
            continue;
        }
        std::uint32_t number = entry.no;
        if (!numbers_used.insert(number).second) {
            // Two takes with one number would be written to one WAV by the next save.
            if (counter == std::numeric_limits<std::uint32_t>::max()) {
                return fail(fmt::format("{}: take {} is there twice", kDamaged, entry.no));
            }
            number = ++counter;
            numbers_used.insert(number);
        }
        loaded.takes.emplace_back(number, std::move(doc));
    }
    if (!have_current)
        return fail(fmt::format("{}: the take on the timeline is missing", kDamaged));
    loaded.settings = project.settings;
    loaded.shared_markers = std::move(project.shared_markers);
    loaded.take_counter = counter;
    return loaded;
}

Result<LoadedProject> read_legacy_form(std::string_view bytes, std::uint64_t budget) {
    std::uint64_t header_len = 0;
    for (int i = 7; i >= 0; --i) {
        header_len =
            (header_len << 8) |
            static_cast<std::uint8_t>(bytes[kLegacyPrefix - 8 + static_cast<std::size_t>(i)]);
    }
    // Compared without wrapping: a length near 2^64 is too long, not short.
    if (header_len > bytes.size() - kLegacyPrefix) return fail(std::string(kDamaged));
    const auto json_len = static_cast<std::size_t>(header_len);
    auto header = parse_project_header(bytes.substr(kLegacyPrefix, json_len));
    if (!header) return fail(fmt::format("{}: {}", kDamaged, header.error()));
    const std::string_view wav = bytes.substr(kLegacyPrefix + json_len);
    auto audio = decode_wav_bytes(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()), budget);
    if (!audio) return Error{audio.error()};

    Header& h = *header;
    LoadedProject loaded;
    Doc& doc = loaded.doc;
    const std::uint32_t wav_rate = audio->sample_rate;
    take_channels(doc, std::move(*audio));
    doc.sample_rate = wav_rate != 0 ? wav_rate : h.rate;
    DocMeta meta;
    meta.title = std::move(h.title);
    meta.comments = std::move(h.comments);
    meta.filename = std::move(h.filename);
    meta.depth = h.depth;
    meta.tempo = h.tempo;
    meta.beats = h.beats;
    meta.tempo_synced = h.tempo_synced;
    meta.downbeat = h.downbeat;
    meta.loops = std::move(h.loops);
    meta.frozen = h.frozen;
    meta.markers = std::move(h.markers);
    apply_meta(doc, std::move(meta));
    if (h.loop_pts) doc.add_loop(h.loop_pts->first, h.loop_pts->second);
    doc.take_revision();
    loaded.settings = h.settings;
    loaded.current = 1;
    loaded.take_counter = 1;
    loaded.folder_project = false;
    return loaded;
}

// Why `path` could not be opened: for a link whose end is gone (the file it named moved away,
// the link left behind) the system's "No such file or directory" would name nothing the user
// sees, so the text names where the link ends.
std::string unopened_reason(const std::string& path, int error) {
    struct stat info {};
    if (error == ENOENT && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        auto end = link_destination(path);
        if (end) return fmt::format("It is a link to {}, which is not there", end->string());
    }
    return system_error_text(error);
}

}  // namespace

Result<std::string> read_regular_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(unopened_reason(path, errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(system_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(system_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > std::numeric_limits<std::size_t>::max() / 2) return fail("the file is too large");
    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return fail(std::string(kNotEnoughMemory));
    }
    if (Status read = read_to_fill(fd, bytes); !read) return Error{read.error()};
    return bytes;
}

Status read_to_fill(int fd, std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_error_text(errno));
        if (n == 0) break;  // the file shrank while it was read: keep what is there
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return Ok{};
}

Result<ProjectV2> parse_project_v2(std::string_view text) {
    ProjectV2 project;
    Status s = json::parse_json(text, [&](JsonReader& r) {
        return r.read_record(kProjectShape, [&](std::size_t field) -> Status {
            switch (field) {
                case 0: return r.read_string(project.format);
                case 1: return r.read_u32(project.version);
                case 2: return r.read_u32(project.current);
                case 3: return r.read_u32(project.take_count);
                case 4:
                    return r.read_array([&](std::size_t) -> Status {
                        TakeEntry entry;
                        if (Status t = read_take_entry(r, entry); !t) return t;
                        project.takes.push_back(std::move(entry));
                        return Ok{};
                    });
                case 5:
                    return r.read_optional(project.shared_markers, [&](SharedMarkers& shared) {
                        return read_shared_markers(r, shared);
                    });
                default: return read_json(r, project.settings);
            }
        });
    });
    if (!s) return Error{s.error()};
    return project;
}

Result<Header> parse_project_header(std::string_view text) {
    Header h;
    Status s = json::parse_json(text, [&](JsonReader& r) {
        return r.read_record(kHeaderShape, [&](std::size_t field) -> Status {
            switch (field) {
                case 0: return r.read_u32(h.version);
                case 1: return r.read_string(h.title);
                case 2: return r.read_string(h.comments);
                case 3: return r.read_string(h.filename);
                case 4: return r.read_u32(h.rate);
                case 5: return read_json(r, h.depth);
                case 6: return r.read_f32(h.tempo);
                case 7: return r.read_f32(h.beats);
                case 8: return r.read_bool(h.tempo_synced);
                case 9: return r.read_optional(h.downbeat, &JsonReader::read_u64);
                case 10: return read_loops_json(r, h.loops);
                case 11:
                    return r.read_optional(h.loop_pts, [&](Loop& loop) {
                        return r.read_pair(loop.first, loop.second);
                    });
                case 12: return r.read_bool(h.frozen);
                case 13: return read_markers_json(r, h.markers);
                default: return read_json(r, h.settings);
            }
        });
    });
    if (!s) return Error{s.error()};
    if (!std::isfinite(h.tempo)) h.tempo = 120.0f;
    if (!std::isfinite(h.beats)) h.beats = 0.0f;
    return h;
}

Result<LoadedProject> read_project(std::string_view path, std::string_view bytes) {
    return read_project(path, bytes, load_memory_budget());
}

Result<LoadedProject> read_project(std::string_view path, std::string_view bytes, std::uint64_t max_sample_bytes) {
    return read_project(path, bytes, max_sample_bytes, {});
}

Result<LoadedProject> read_project(std::string_view path, std::string_view bytes, std::uint64_t max_sample_bytes,
                                   const TakeSubstitutes& substitutes) {
    if (bytes.empty()) return fail(std::string(kNotAProject));
    // The budget refuses what would not fit; an allocation the system still refuses (a machine
    // already short of memory, a huge marker list) is the same error, not the end of the program.
    try {
        if (bytes.front() == '{') return read_folder_form(path, bytes, max_sample_bytes, substitutes);
        if (bytes.size() >= kLegacyPrefix &&
            bytes.substr(0, kLegacyProjectMagic.size()) == kLegacyProjectMagic) {
            return read_legacy_form(bytes, max_sample_bytes);
        }
    } catch (const std::bad_alloc&) {
        return fail(std::string(kNotEnoughMemory));
    } catch (const std::length_error&) {
        return fail(std::string(kNotEnoughMemory));
    }
    return fail(std::string(kNotAProject));
}

}  // namespace dz
