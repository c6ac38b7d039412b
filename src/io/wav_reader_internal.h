// The WAV reader's file road, shared with load_audio_file. Not for other modules.
#pragma once
#include <cstdint>

#include "base/result.h"
#include "io/wav_reader.h"

namespace dz::wav_internal {

struct WavFileAudio {
    DecodedAudio audio;
    // Floating-point samples or more than 16 bits: the document keeps 32-bit float precision.
    bool wide = false;
};

// Reads a WAV file from an open descriptor positioned at its start; `file_size` is the real
// size from fstat and bounds every allocation, and samples of more than `max_sample_bytes`
// (as 32-bit floats) are refused with kNotEnoughMemory.
Result<WavFileAudio> read_wav_fd(int fd, std::uint64_t file_size, std::uint64_t max_sample_bytes);

}  // namespace dz::wav_internal
