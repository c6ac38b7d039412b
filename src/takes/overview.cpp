#include "takes/overview.h"

#include <algorithm>
#include <cstdint>

namespace dz {

std::vector<std::pair<float, float>> overview_peaks(const Channels& channels) {
    std::vector<std::pair<float, float>> out;
    if (channels.empty() || channels[0].empty()) return out;
    const std::uint64_t len = channels[0].size();
    const float count = static_cast<float>(channels.size());
    out.reserve(kOverviewBuckets);
    for (std::uint64_t i = 0; i < kOverviewBuckets; ++i) {
        // len × i fits easily: a u64 length times 1024 only overflows past 16 EiB of frames,
        // but split the product anyway so no length can overflow it.
        const std::uint64_t b = len / kOverviewBuckets * i + len % kOverviewBuckets * i / kOverviewBuckets;
        const std::uint64_t j = i + 1;
        std::uint64_t e = len / kOverviewBuckets * j + len % kOverviewBuckets * j / kOverviewBuckets;
        e = std::min(std::max(e, b + 1), len);
        const std::uint64_t step = std::max<std::uint64_t>((e - b) / 256, 1);
        float lo = 0.0f;
        float hi = 0.0f;
        for (std::uint64_t s = b; s < e; s += step) {
            float sum = 0.0f;
            for (const Channel& c : channels) sum += s < c.size() ? c[s] : 0.0f;
            const float v = sum / count;
            if (v < lo) lo = v;  // NaN compares false and leaves both unchanged
            if (v > hi) hi = v;
        }
        out.emplace_back(lo, hi);
    }
    return out;
}

}  // namespace dz
