/*
 * Keeps a document's metadata in a JSON file beside its audio and puts it back when the audio is
 * loaded. For saving, SampleFile::for_doc gathers the record, sidecar_text renders it and checks
 * its size, and stage_sidecar writes it to a temporary file that still needs a commit. For
 * loading, read_sidecar finds the file, parses it and compares its format, version, frame count
 * and rate before it touches the document. The frame count and rate stored at save time are what
 * ties a sidecar to its audio.
 */
#include "prefs/sidecar.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include <fmt/format.h>

#include "base/path_rules.h"
#include "prefs/file_text.h"
#include "tempo/tempo_map.h"

namespace dz {
namespace {

using json::FieldSpec;
using json::JsonReader;
using json::JsonWriter;
using json::RecordShape;

// Positions are the case numbers in parse_sample_file, with `meta` last as its default case.
constexpr FieldSpec kSampleFileFields[] = {{"format"}, {"version"},       {"len"}, {"rate"},
                                           {"bpm"},    {"beats_per_bar"}, {"meta"}};
static_assert(std::size(kSampleFileFields) == 7);
constexpr RecordShape kSampleFileShape{"struct SampleFile", "struct SampleFile with 7 elements",
                                       kSampleFileFields};

}  // namespace

// Format and version keep their member initializers. Length and rate must describe the audio as it
// is saved, because read_sidecar rejects the record when either differs.
SampleFile SampleFile::for_doc(const Doc& doc, float bpm, std::uint32_t beats_per_bar) {
    SampleFile file;
    file.len = doc.length();
    file.rate = doc.sample_rate;
    file.bpm = bpm;
    file.beats_per_bar = beats_per_bar;
    file.meta = DocMeta::from_doc(doc);
    return file;
}

std::optional<std::string> sidecar_path(std::string_view audio_path) {
    return path_with_extension(audio_path, "plx");
}

std::string sample_file_json(const SampleFile& f) {
    JsonWriter w;
    // A size estimate, not a limit: 100 markers ask for 1024 + 26000 = 27024 bytes.
    w.reserve(1024 + f.meta.markers.size() * 260);
    w.begin_object();
    w.key("format").write_string(f.format);
    w.key("version").write_u64(f.version);
    w.key("len").write_u64(f.len);
    w.key("rate").write_u64(f.rate);
    // JSON has no number for infinity or NaN, so the default tempo stands in.
    w.key("bpm").write_f32(std::isfinite(f.bpm) ? f.bpm : 120.0f);
    w.key("beats_per_bar").write_u64(f.beats_per_bar);
    // No key is written before this call, so the metadata writer has to add its own "meta" member
    // to the open object.
    f.meta.write_json(w);
    w.end_object();
    return w.take();
}

Result<std::string> sidecar_text(const SampleFile& file, std::size_t max_bytes) {
    std::string text = sample_file_json(file);
    // A text of exactly `max_bytes` passes. The shift turns bytes into whole MiB for the message,
    // so 256u << 20 shows as 256.
    if (text.size() > max_bytes) {
        return fail(fmt::format("the markers and settings are more than a .plx file may hold ({} MiB)",
                                max_bytes >> 20));
    }
    return text;
}

// Checks the structure only; a foreign format or version still parses and is left for the caller
// to judge.
Result<SampleFile> parse_sample_file(std::string_view bytes) {
    SampleFile f;
    Status s = json::parse_json(bytes, [&](JsonReader& r) {
        return r.read_record(kSampleFileShape, [&](std::size_t field) -> Status {
            switch (field) {
                case 0: return r.read_string(f.format);
                case 1: return r.read_u32(f.version);
                case 2: return r.read_u64(f.len);
                case 3: return r.read_u32(f.rate);
                case 4: return r.read_f32(f.bpm);
                case 5: return r.read_u32(f.beats_per_bar);
                default: {
                    auto meta = DocMeta::read_json(r);
                    if (!meta) return Error{meta.error()};
                    f.meta = std::move(*meta);
                    return Ok{};
                }
            }
        });
    });
    if (!s) return Error{s.error()};
    if (!std::isfinite(f.bpm)) f.bpm = 120.0f;
    return f;
}

namespace {

// The sidecar path of `audio_path` when it names a regular file (links followed).
std::optional<std::string> existing_sidecar(std::string_view audio_path) {
    auto path = sidecar_path(audio_path);
    struct stat info{};
    // The tests depend on their order: the path is dereferenced only when there is one, and the
    // mode is read only after stat succeeded. Any stat failure counts as no sidecar.
    if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return path;
}

SidecarResult read_sidecar_unguarded(std::string_view audio_path, Doc& doc, std::size_t max_bytes) {
    SidecarResult result;
    const auto path = existing_sidecar(audio_path);
    if (!path) return result;

    const std::string name = file_name_text(*path);
    // Set ahead of the checks, so each early return below has only to fill in the text. The kind
    // changes to Applied once everything is in place.
    result.kind = SidecarResult::Kind::Warning;
    auto bytes = read_file_bytes(*path, max_bytes);
    if (!bytes) {
        result.warning = fmt::format("Could not read {}: {}", name, bytes.error());
        return result;
    }
    auto file = parse_sample_file(*bytes);
    if (!file) {
        result.warning =
            fmt::format("{} is damaged, so its markers and settings were left out", name);
        return result;
    }
    // Versions 0 and 1 pass.
    if (file->format != kSampleFormat || file->version >= 2) {
        result.warning = fmt::format(
            "{} was made by a newer version of Dezoruv, so its markers and settings were left out",
            name);
        return result;
    }
    // A WAV cut from 44100 to 44000 frames no longer matches, and markers placed for the old
    // length could lie past its end.
    if (file->len != doc.length() || file->rate != doc.sample_rate) {
        result.warning = fmt::format(
            "{} does not match this audio any more (it was changed outside Dezoruv), so its "
            "markers and settings were left out",
            name);
        return result;
    }
    DocMeta& meta = file->meta;
    doc.downbeat = meta.downbeat;
    doc.markers = std::move(meta.markers);
    // Loops keep the document's invariant (start at most end, sorted) even from a hand-edited
    // file; no loop is dropped.
    for (Loop& loop : meta.loops) {
        // Swapping has to come before the sort because it changes the start. (20, 30), (50, 10)
        // looks sorted, but the second loop becomes (10, 50) and belongs first.
        if (loop.first > loop.second) std::swap(loop.first, loop.second);
    }
    std::sort(meta.loops.begin(), meta.loops.end());
    doc.loops = std::move(meta.loops);
    doc.comments = std::move(meta.comments);
    doc.tempo = round_bpm(meta.tempo);
    doc.beats = meta.beats;
    doc.tempo_synced = meta.tempo_synced;
    doc.frozen = meta.frozen;
    // Taken after the last field is set, so the new revision stands for the complete metadata.
    doc.take_revision();
    result.kind = SidecarResult::Kind::Applied;
    // This is the window's base tempo, returned to the caller; the sample's own tempo went into
    // the document above.
    result.bpm = round_bpm(file->bpm);
    result.beats_per_bar = file->beats_per_bar;
    return result;
}

}  // namespace

SidecarResult read_sidecar(std::string_view audio_path, Doc& doc, std::size_t max_bytes) {
    // The document is changed only after everything it takes over has been read.
    try {
        return read_sidecar_unguarded(audio_path, doc, max_bytes);
    } catch (const std::bad_alloc&) {
        // Only a sidecar that is there is missed: without one the audio loses nothing.
        SidecarResult result;
        // Looks for the file again, because the exception discarded whatever the first attempt had
        // found.
        if (existing_sidecar(audio_path)) result.kind = SidecarResult::Kind::OutOfMemory;
        return result;
    }
}

Status write_sidecar(std::string_view audio_path, const SampleFile& file) {
    // Rendered before any file is opened, so a text over the limit is refused without touching the
    // disk.
    auto text = sidecar_text(file);
    if (!text) return Error{text.error()};
    ReplaceFile staged;
    if (Status written = stage_sidecar(staged, audio_path, *text); !written) return written;
    return staged.commit();
}

// The first step that fails ends the call with its error. Success leaves the old sidecar in place
// until the caller commits `staged`.
Status stage_sidecar(ReplaceFile& staged, std::string_view audio_path, std::string_view text) {
    const auto path = sidecar_path(audio_path);
    if (!path) return fail("the file has no name");
    if (Status opened = staged.open(*path); !opened) return opened;
    if (Status written = staged.write(text); !written) return written;
    return staged.finish();
}

}  // namespace dz
