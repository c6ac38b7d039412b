// The mono mix that every analysis reads: the channel average over a range, each sample
// divided by the channel count before it is added (the document's own mix rule), so a mix
// of a part equals the same part of the whole mix. Analyses mix only the range they read.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace dz {

// Mix of samples [start, end) of the channels. The range is clamped to the first channel's
// length; a channel shorter than that contributes only the samples it has. No channel gives
// an empty mix.
std::vector<float> mix_to_mono_range(std::span<const std::span<const float>> channels,
                                     std::uint64_t start, std::uint64_t end);

}  // namespace dz
