// The decoder road with its FLAC pool chosen by hand. Not for other modules: the io tests
// compare the pool with one decoder, and a fuzz target forces the pool.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "doc/doc.h"

namespace dz::audio_file_internal {

struct FlacPoolChoice {
    // Threads of the FLAC pool: 0, one per processor (at most 16); 1, no pool, one decoder.
    int decoders = 0;
    // Packets a thread of the pool decodes at a time.
    std::size_t packets_per_batch = 8;
};

// decode_other_audio, with the FLAC pool as chosen.
Result<Doc> decode_other_audio(const std::filesystem::path& path, std::uint64_t max_sample_bytes,
                               const FlacPoolChoice& choice);

}  // namespace dz::audio_file_internal
