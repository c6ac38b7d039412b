// The sample sidecar: a small JSON file next to a WAV ("take.wav" -> "take.plx") that keeps
// what a WAV cannot hold (markers, regions, loops, downbeat, comments, the sample's own tempo
// and flags, and the window's base tempo and beats per bar).
//
// Main thread: reading and writing run inside the load and save commands.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/replace_file.h"
#include "base/result.h"
#include "doc/doc.h"
#include "prefs/doc_meta.h"

namespace dz {

inline constexpr std::string_view kSampleFormat = "dezoruv-sample";
inline constexpr std::uint32_t kSampleFileVersion = 1;
// The most bytes a sidecar holds, for its writer and its reader alike: the reader reads no
// larger file (it would hold the frame for seconds), and the writer refuses to write one, so
// every sidecar a save writes loads again. Some 1.15 million markers with empty names fit.
inline constexpr std::size_t kMaxSidecarBytes = 256u << 20;

// The sidecar record, keys in file order.
struct SampleFile {
    std::string format{kSampleFormat};
    std::uint32_t version = kSampleFileVersion;
    std::uint64_t len = 0;  // frames of the audio
    std::uint32_t rate = 44100;
    float bpm = 120.0f;     // the window's base tempo
    std::uint32_t beats_per_bar = 4;
    DocMeta meta;

    bool operator==(const SampleFile&) const = default;

    // The record for the current document and the window's base tempo and beats per bar.
    static SampleFile for_doc(const Doc& doc, float bpm, std::uint32_t beats_per_bar);
};

// The sidecar path of an audio path: its extension replaced by "plx", or ".plx" appended when
// the file name has none. None when the path has no file name.
std::optional<std::string> sidecar_path(std::string_view audio_path);

// The pretty text of the record (no line feed after the closing brace).
std::string sample_file_json(const SampleFile& file);
// The sidecar's text, refused when it would pass `max_bytes` (kMaxSidecarBytes; tests pass
// less): "the markers and settings are more than a .plx file may hold (256 MiB)".
Result<std::string> sidecar_text(const SampleFile& file, std::size_t max_bytes = kMaxSidecarBytes);
// Parses a whole sidecar text (object or array of the seven values; unknown keys skipped).
// A base tempo that is not finite reads as 120.
Result<SampleFile> parse_sample_file(std::string_view bytes);

// What reading the sidecar of a freshly decoded document gave.
struct SidecarResult {
    enum class Kind : std::uint8_t {
        None,     // no usable sidecar (absent or no regular file): the document is unchanged
        Applied,  // the document carries the sidecar's metadata and a new revision
        Warning,  // `warning` says why the sidecar was left out: the document is unchanged
        // The sidecar is there, but memory could not hold it: the document is unchanged. A
        // caller loads nothing without it, as a later save would write the sidecar without
        // what it holds.
        OutOfMemory,
    };
    Kind kind = Kind::None;
    float bpm = 120.0f;               // Applied: the base tempo, clamped and rounded
    std::uint32_t beats_per_bar = 4;  // Applied
    std::string warning;              // Warning
};

// Reads the sidecar of `audio_path` and applies it to `doc` when it belongs to it. Checks in
// this order: readable, parses, format and version, frame count and rate. Applied: downbeat,
// markers, loops, comments, tempo (clamped and rounded), beats, tempo-synced and frozen flags;
// title, file name, rate and depth stay as decoded. A file above `max_bytes` (kMaxSidecarBytes)
// warns "Could not read {}: the file is too large"; one that memory cannot hold warns "Could not
// read {}: Cannot allocate memory" (with no sidecar there, nothing is said).
SidecarResult read_sidecar(std::string_view audio_path, Doc& doc, std::size_t max_bytes = kMaxSidecarBytes);

// Writes the record as the sidecar of `audio_path` through "<sidecar>.tmp" and a rename.
// The error text is sidecar_text's refusal or the system's reason.
Status write_sidecar(std::string_view audio_path, const SampleFile& file);

// Writes a sidecar text (sidecar_text) into "<sidecar>.tmp" and flushes it, without the
// rename: for a save that puts the sidecar in place together with its audio
// (commit_in_order).
Status stage_sidecar(ReplaceFile& staged, std::string_view audio_path, std::string_view text);

}  // namespace dz
