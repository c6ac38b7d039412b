// The one writer of WAV files: 16- or 24-bit integer, or 32-bit float samples.
//
// Main thread. The file is written under a temporary name in the target's folder, flushed to the
// disk and renamed over the target only when complete (base/replace_file.h), so a failed write
// or a crash never harms an existing file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/replace_file.h"
#include "base/result.h"
#include "doc/channel.h"
#include "doc/doc.h"

namespace dz {

struct WavFormat {
    std::uint16_t bits = 16;  // 16 or 24 for integers, 32 for floats
    bool is_float = false;    // IEEE 32-bit float (requires bits 32)

    static constexpr WavFormat int16() { return {16, false}; }
    static constexpr WavFormat int24() { return {24, false}; }
    static constexpr WavFormat float32() { return {32, true}; }
    // A document written in its own precision: Int16 -> 16-bit integer, Float32 -> float.
    static constexpr WavFormat of(Depth depth) { return depth == Depth::Int16 ? int16() : float32(); }
    bool operator==(const WavFormat&) const = default;
};

// Writes the channels (non-interleaved) as a WAV file. The number of frames is the length of
// the first channel; every channel must hold at least that many samples. Refused with an error
// before anything is written: no channel, a rate of 0, a format other than the three above,
// a shorter channel, or a file whose RIFF sizes would pass 4 GiB.
Status write_wav(const std::filesystem::path& path, std::uint32_t rate,
                 std::span<const std::span<const float>> channels, WavFormat format);
Status write_wav(const std::filesystem::path& path, std::uint32_t rate,
                 std::span<const Channel> channels, WavFormat format);
Status write_wav(const std::filesystem::path& path, std::uint32_t rate,
                 const std::vector<std::vector<float>>& channels, WavFormat format);

// Writes the same WAV into an open replacement file without committing it, for a caller that
// commits it together with other files (a sample and its sidecar, a project). The same
// refusals as write_wav, before anything is written.
Status write_wav_into(ReplaceFile& file, std::uint32_t rate, std::span<const std::span<const float>> channels,
                      WavFormat format);
Status write_wav_into(ReplaceFile& file, std::uint32_t rate, std::span<const Channel> channels, WavFormat format);

// The exact bytes of the header for `frames` frames (44 bytes for a plain 16-bit file of at
// most two channels, else the 68-byte extensible form).
std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint16_t channels,
                                     std::uint64_t frames, WavFormat format);

}  // namespace dz
