// The 1024-bucket (min, max) overview of a document's channel mean, shown for each take in the
// takes column: for a kept take (Take::overview) and, brought forward as the take grows, for
// the current one (app/take_thumb.h). Both follow the one rule here, so keeping a take shows
// the picture the column showed while it was current.
//
// Bucket i of a take of L frames covers [L × i / 1024, L × (i + 1) / 1024), at least one frame
// and at most L. The take's channel mean is read at every `stride`-th frame of the take, stride
// the largest power of two at most L / 262144 (and at least 1), so a bucket gets between 256
// and 512 reads, at frames that stay where they are while the take grows (a take twice as long
// only drops every other read). A bucket's pair starts at (0, 0) and every read inside it that
// is not NaN lowers or raises it. Up to 524,287 frames every frame is read.
//
// Pure functions, any thread.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "doc/channel.h"

namespace dz {

inline constexpr std::size_t kOverviewBuckets = 1024;

// Empty without channels or audio; else 1024 (min, max) pairs with min <= 0 <= max.
std::vector<std::pair<float, float>> overview_peaks(const Channels& channels);

// The distance in frames between two reads of a take of `length` frames.
std::uint64_t overview_stride(std::uint64_t length);

// The channel mean at frame `frame` (a channel shorter than that counts 0).
float overview_read(const Channels& channels, std::uint64_t frame);

// The overview of a take of `length` frames from its reads: values[j] is the channel mean at
// frame j × stride. `blocks`, when not empty, holds the lowest and highest non-NaN value of
// each `block` values in a row ((+inf, -inf) for a block of NaN only), so a bucket reads its
// edges and the blocks between them; the result is the same without them.
std::vector<std::pair<float, float>> overview_from_reads(std::uint64_t length, std::uint64_t stride,
                                                         std::span<const float> values,
                                                         std::span<const std::pair<float, float>> blocks = {},
                                                         std::uint64_t block = 1);

}  // namespace dz
