/*
 * Averages the channels into a new vector, adding each channel's share in turn, with the first
 * channel setting the length.
 */
#include "bpm/mono_mix.h"

#include <algorithm>

namespace dz {

std::vector<float> mix_to_mono_range(std::span<const std::span<const float>> channels,
                                     std::uint64_t start, std::uint64_t end) {
    if (channels.empty()) return {};
    const std::uint64_t length = channels[0].size();
    const std::uint64_t e = std::min(end, length);
    const std::uint64_t s = std::min(start, e);
    std::vector<float> out(e - s, 0.0f);
    const auto count = static_cast<float>(channels.size());
    for (const auto& ch : channels) {
        // A channel that ends before s leaves top below i, so it adds nothing, yet it still counts
        // in the divisor.
        const std::uint64_t top = std::min<std::uint64_t>(e, ch.size());
        const float* src = ch.data();
        float* dst = out.data();
        for (std::uint64_t i = s; i < top; ++i) dst[i - s] += src[i] / count;
    }
    return out;
}

}  // namespace dz
