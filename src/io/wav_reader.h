// Our own WAV reader: RIFF/WAVE with 8-, 16-, 24- and 32-bit integer or 32-bit float samples,
// plain or extensible format chunk. Its refusals carry fixed texts that users see.
//
// Main thread; no shared state. Input is treated as hostile: every length is checked against
// the bytes really present before anything is allocated.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "base/content_digest.h"
#include "base/result.h"

namespace dz {

struct DecodedAudio {
    // One buffer per channel, non-interleaved, all of one length.
    std::vector<std::vector<float>> channels;
    // As the format chunk states it (never 0).
    std::uint32_t sample_rate = 0;
};

// Decodes a whole RIFF/WAVE image held in memory. Never falls back to another decoder.
Result<DecodedAudio> decode_wav_bytes(std::span<const std::uint8_t> bytes);
// The same, refusing samples of more than `max_sample_bytes` (as 32-bit floats) with
// kNotEnoughMemory.
Result<DecodedAudio> decode_wav_bytes(std::span<const std::uint8_t> bytes, std::uint64_t max_sample_bytes);

// The same for a file, streamed from an open descriptor positioned at its start: the samples
// are converted as they are read, with no copy of the file in memory. `file_size` is the file's
// real size (fstat). Samples of more than `max_sample_bytes` (as 32-bit floats; the caller's
// share of load_memory_budget(), io/load_budget.h) are refused with kNotEnoughMemory. The
// texts are those of decode_wav_bytes; a failed read gives "Failed to read enough bytes.".
// Every byte read is added to `summer` when one is given: once the decode has read all
// `file_size` bytes (a file with nothing after its samples), it holds the file's content.
Result<DecodedAudio> decode_wav_file(int fd, std::uint64_t file_size, std::uint64_t max_sample_bytes,
                                     ContentSummer* summer = nullptr);

}  // namespace dz
