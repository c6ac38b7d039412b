// Onset detection from the loudness envelope of ~5 ms blocks, and the tempo that Detect
// beats derives from the onsets. Pure functions over a mono signal; any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace dz {

// Sensitivity 0 (dull), 1 (medium, Detect beats) or 2 (sharp); other values count as 1.
// Returns ascending positions without repeats, starting with 0, each below the length;
// empty for an empty or silent signal.
std::vector<std::uint64_t> detect_onsets(std::span<const float> mono, std::uint32_t rate,
                                         int sensitivity);

// The same over the mono mix of channels [start, end) (clamped as mix_to_mono_range does),
// mixed block by block so no copy of the whole mix is made. Positions count from start.
std::vector<std::uint64_t> detect_onsets(std::span<const std::span<const float>> channels,
                                         std::uint64_t start, std::uint64_t end,
                                         std::uint32_t rate, int sensitivity);

// The tempo of the typical onset distance (the upper middle of the sorted distances),
// folded into 80..160 by doubling and halving; nothing with fewer than 4 onsets or a middle
// distance of 0.
std::optional<float> tempo_from_onsets(std::span<const std::uint64_t> onsets,
                                       std::uint32_t rate);

}  // namespace dz
