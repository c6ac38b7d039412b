// Reading audio files into a new document.
//
// Main thread, inside the command that asked; the whole file is decoded before the call
// returns (FLAC on threads of the call's own, one per processor, that end with it). Only audio
// is taken from a file: markers and tags come from the sidecar or project.
// Files are treated as hostile: the decoder reads only the one file we opened, its own
// allocations are bounded, and audio that would pass the load budget (io/load_budget.h) is
// refused with kNotEnoughMemory, before decoding when the file states its length.
#pragma once
#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "doc/doc.h"

namespace dz {

// Reads an audio file into a new `Doc` with a new revision, its title (the stem, or "Sample")
// and file name set. A path with the extension wav or wave (any case) goes to our WAV reader;
// when that refuses the file, and for every other path, the decoder road is taken.
Result<Doc> load_audio_file(const std::filesystem::path& path);
// The same with another budget for the samples (bytes of 32-bit floats) than load_memory_budget().
Result<Doc> load_audio_file(const std::filesystem::path& path, std::uint64_t max_sample_bytes);

// The decoder road (MP3, FLAC, Ogg Vorbis, RIFF WAVE with PCM or ADPCM data, Matroska audio):
// decodes the default audio track and keeps its first two channels. The result is a `Doc()`
// with channels, rate and `Depth::Float32`; title, file name and revision are left as they are.
Result<Doc> decode_other_audio(const std::filesystem::path& path);
Result<Doc> decode_other_audio(const std::filesystem::path& path, std::uint64_t max_sample_bytes);

}  // namespace dz
