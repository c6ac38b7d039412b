// Our own WAV reader: RIFF/WAVE with 8-, 16-, 24- and 32-bit integer or 32-bit float samples,
// plain or extensible format chunk. Its refusals carry fixed texts that users see.
//
// Main thread; no shared state. Input is treated as hostile: every length is checked against
// the bytes really present before anything is allocated.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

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

}  // namespace dz
