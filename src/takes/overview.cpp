/*
 * Reduces a take to a fixed number of (min, max) pairs in two steps: the channel mean is read at
 * evenly spaced frames, then each bucket folds the reads that fall inside it. The second step
 * works on reads alone, so a caller that already has them can skip the first.
 */
#include "takes/overview.h"

#include <algorithm>
#include <bit>

namespace dz {

namespace {

// 1024 buckets of at least 256 reads: below twice that, every frame is read.
constexpr std::uint64_t kReadsPerTake = kOverviewBuckets * 256;

// L × i / 1024 without forming the product, so no length can overflow it.
std::uint64_t bucket_bound(std::uint64_t length, std::uint64_t i) {
    // Splitting L into 1024q + r keeps the result exact: for L = 3000 and i = 512, 2 × 512 + 952 ×
    // 512 / 1024 = 1500.
    return length / kOverviewBuckets * i + length % kOverviewBuckets * i / kOverviewBuckets;
}

}  // namespace

std::uint64_t overview_stride(std::uint64_t length) {
    // A take of 1,000,000 frames gives 3, floored to stride 2. Short takes give bit_floor(0) = 0,
    // which the maximum lifts to 1 because callers divide by the stride.
    return std::max<std::uint64_t>(std::bit_floor(length / kReadsPerTake), 1);
}

float overview_read(const Channels& channels, std::uint64_t frame) {
    float sum = 0.0f;
    for (const Channel& c : channels) sum += frame < c.size() ? c[frame] : 0.0f;
    // Needs at least one channel. A NaN in one channel makes the whole mean NaN, and the bucket
    // then skips that read.
    return sum / static_cast<float>(channels.size());
}

std::vector<std::pair<float, float>> overview_peaks(const Channels& channels) {
    if (channels.empty() || channels[0].empty()) return {};
    const std::uint64_t length = channels[0].size();
    const std::uint64_t stride = overview_stride(length);
    std::vector<float> values((length + stride - 1) / stride);
    for (std::uint64_t j = 0; j < values.size(); ++j) values[j] = overview_read(channels, j * stride);
    return overview_from_reads(length, stride, values);
}

std::vector<std::pair<float, float>> overview_from_reads(std::uint64_t length, std::uint64_t stride,
                                                         std::span<const float> values,
                                                         std::span<const std::pair<float, float>> blocks,
                                                         std::uint64_t block) {
    std::vector<std::pair<float, float>> out;
    if (length == 0) return out;
    out.reserve(kOverviewBuckets);
    if (blocks.empty()) block = values.size() + 1;  // never a whole block
    for (std::uint64_t i = 0; i < kOverviewBuckets; ++i) {
        const std::uint64_t b = bucket_bound(length, i);
        // With fewer than 1024 frames some bounds coincide; b + 1 then gives the bucket one frame,
        // which neighbouring buckets may share.
        const std::uint64_t e = std::min(std::max(bucket_bound(length, i + 1), b + 1), length);
        std::uint64_t j = (b + stride - 1) / stride;
        const std::uint64_t stop = std::min<std::uint64_t>((e + stride - 1) / stride, values.size());
        float lo = 0.0f, hi = 0.0f;
        auto take = [&](float low, float high) {
            lo = low < lo ? low : lo;  // NaN compares false and leaves both unchanged
            hi = high > hi ? high : hi;
        };
        // With blocks of 64, reads 100 to 299 are taken singly up to 127, as blocks 2 and 3, then
        // singly from 256.
        for (; j < stop && j % block != 0; ++j) take(values[j], values[j]);
        for (; j + block <= stop; j += block) take(blocks[j / block].first, blocks[j / block].second);
        for (; j < stop; ++j) take(values[j], values[j]);
        out.emplace_back(lo, hi);
    }
    return out;
}

}  // namespace dz
