// Audio exports that need no panel: every marker span as its own WAV file, and the file-name
// rules they use, among them the one that fits a name derived from a title to what the file
// system takes. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/replace_file.h"
#include "base/result.h"
#include "doc/doc.h"

namespace dz {

// The text with every character that is not a Unicode letter or number (general categories L
// and N), a blank, a hyphen or an underscore replaced by "_". Nothing is trimmed or collapsed.
std::string sanitize_stem(std::string_view text);

// A file name the program derives from a title: `base` (the title's part: a sanitized title, a
// marker's name) followed by `kept` (what the name must keep whole: " - Take 3 (2).wav",
// " C_4.wav", ".wav"). `base` is shortened so that the whole is at most `limit` bytes, on a
// grapheme-cluster boundary (a letter stays with its marks), or on a character boundary where
// even its first cluster is too long. `kept` is never cut: when it alone passes the limit the name
// is `kept`, and the file system refuses it with its own reason. Never used on a name the user
// typed.
std::string fit_file_name(std::string_view base, std::string_view kept, std::size_t limit);

// The note text of a MIDI note: "C4" for 60, "C#4" for 61, "C-1" for 0, "G9" for 127.
std::string note_name(std::uint8_t note);

// The file name (without folder) of span number `number` (1-based) of `doc` whose marker is
// `marker`: its name, or "{title} {number:02}" when the name is blank; with the sampler flag
// and a trigger note, the note text is added; then sanitized and ended in ".wav". Fitted to
// `limit` (fit_file_name): the name or the title is shortened; the span's number, the note
// text and ".wav" are kept, so spans keep their own files and a sampler its notes.
std::string region_file_name(const Doc& doc, const Marker& marker, std::size_t number, bool sampler,
                             std::size_t limit);

// Writes one WAV file per marker span (Doc::spans order) into `folder`, at the document's rate
// and in its Depth. Returns the number of files written, or the error text of the first
// failure (the files written before it stay). A file of the same name is replaced.
Result<std::size_t> export_regions(const Doc& doc, const std::filesystem::path& folder, bool sampler);

// The path ended in ".wav": unchanged when its extension is "wav" in any case, else the last
// extension replaced ("take.mp3" -> "take.wav") or ".wav" appended ("take" -> "take.wav").
std::filesystem::path with_wav_extension(const std::filesystem::path& path);

}  // namespace dz
