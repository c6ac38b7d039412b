// The 1024-bucket (min, max) overview of a document's channel mean, shown for each take in the
// takes column. Each bucket reads fewer than 512 frames however long the sample, so making a
// take stays cheap. Pure function, any thread.
#pragma once
#include <utility>
#include <vector>

#include "doc/channel.h"

namespace dz {

inline constexpr std::size_t kOverviewBuckets = 1024;

// Empty without channels or audio; else 1024 (min, max) pairs with min <= 0 <= max.
std::vector<std::pair<float, float>> overview_peaks(const Channels& channels);

}  // namespace dz
