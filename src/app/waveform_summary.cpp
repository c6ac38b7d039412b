// Lane summary: per-column minima and maxima, from a pyramid or a direct scan.
#include "app/waveform_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "app/app_state.h"
#include "base/numeric.h"

namespace dz {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Lower / raise by one value; a NaN compares false and changes nothing.
inline void take(ColumnPair& acc, float v) {
    acc.first = v < acc.first ? v : acc.first;
    acc.second = v > acc.second ? v : acc.second;
}
inline void take(ColumnPair& acc, const ColumnPair& other) {
    acc.first = other.first < acc.first ? other.first : acc.first;
    acc.second = other.second > acc.second ? other.second : acc.second;
}

// The lane's value at j: the one channel's sample, or the channels' sum in channel order
// divided by their count.
inline float lane_value(std::span<const Channel* const> channels, std::size_t j) {
    if (channels.size() == 1) return (*channels[0])[j];
    float sum = 0.0f;
    for (const Channel* c : channels) sum += (*c)[j];
    return sum / static_cast<float>(channels.size());
}

ColumnPair scan_one(const float* s, std::size_t first, std::size_t end) {
    // Four independent accumulators: the same extremes as one sequential pass (min and max
    // do not depend on order), fewer loop-carried dependencies.
    ColumnPair a{kInf, -kInf}, b{kInf, -kInf}, c{kInf, -kInf}, d{kInf, -kInf};
    std::size_t j = first;
    for (; j + 4 <= end; j += 4) {
        take(a, s[j]);
        take(b, s[j + 1]);
        take(c, s[j + 2]);
        take(d, s[j + 3]);
    }
    for (; j < end; ++j) take(a, s[j]);
    take(a, b);
    take(a, c);
    take(a, d);
    return a;
}

}  // namespace

std::vector<std::vector<std::size_t>> lane_channel_lists(std::size_t channel_count, WaveformMode mode) {
    std::vector<std::vector<std::size_t>> lanes;
    switch (mode) {
        case WaveformMode::Stacked:
        case WaveformMode::Superimposed:
        case WaveformMode::Overlay:
            for (std::size_t i = 0; i < channel_count; ++i) lanes.push_back({i});
            break;
        case WaveformMode::Mono: {
            std::vector<std::size_t> all;
            for (std::size_t i = 0; i < channel_count; ++i) all.push_back(i);
            lanes.push_back(std::move(all));
            break;
        }
        case WaveformMode::Left:
            lanes.push_back(channel_count == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{0});
            break;
        case WaveformMode::Right:
            if (channel_count == 0) lanes.push_back({});
            else lanes.push_back({channel_count == 1 ? std::size_t{0} : std::size_t{1}});
            break;
    }
    return lanes;
}

std::vector<LaneGroup> lane_groups(std::size_t channel_count, WaveformMode mode, std::size_t max_lanes) {
    const std::vector<std::vector<std::size_t>> lists = lane_channel_lists(channel_count, mode);
    std::vector<LaneGroup> groups;
    max_lanes = std::max<std::size_t>(max_lanes, 3);
    if (lists.size() <= max_lanes) {
        for (const auto& list : lists) groups.push_back({list, false});
        return groups;
    }
    groups.push_back({lists[0], false});
    groups.push_back({lists[1], false});
    const std::size_t rest = lists.size() - 2, count = max_lanes - 2;
    for (std::size_t g = 0; g < count; ++g) {
        LaneGroup group{{}, true};
        for (std::size_t i = 2 + g * rest / count; i < 2 + (g + 1) * rest / count; ++i)
            group.channels.insert(group.channels.end(), lists[i].begin(), lists[i].end());
        groups.push_back(std::move(group));
    }
    return groups;
}

ColumnPair scan_lane_range(std::span<const Channel* const> channels, std::uint64_t first,
                           std::uint64_t end) {
    if (channels.empty() || first >= end) return {kInf, -kInf};
    if (channels.size() == 1)
        return scan_one(channels[0]->data(), static_cast<std::size_t>(first), static_cast<std::size_t>(end));
    ColumnPair acc{kInf, -kInf};
    for (std::uint64_t j = first; j < end; ++j) take(acc, lane_value(channels, static_cast<std::size_t>(j)));
    return acc;
}

SummaryPyramid::SummaryPyramid(std::vector<Channel> channels) : channels_(std::move(channels)) {
    length_ = channels_.empty() ? 0 : channels_[0].size();
    for (const Channel& c : channels_) length_ = std::min<std::uint64_t>(length_, c.size());
    std::vector<const Channel*> ptrs;
    for (const Channel& c : channels_) ptrs.push_back(&c);

    const std::size_t blocks = static_cast<std::size_t>(length_ / kBlock);
    std::vector<ColumnPair> level(blocks);
    for (std::size_t b = 0; b < blocks; ++b) level[b] = scan_lane_range(ptrs, b * kBlock, (b + 1) * kBlock);
    levels_.push_back(std::move(level));
    while (levels_.back().size() > 1) {
        const std::vector<ColumnPair>& below = levels_.back();
        std::vector<ColumnPair> up((below.size() + kFanout - 1) / kFanout, ColumnPair{kInf, -kInf});
        for (std::size_t i = 0; i < below.size(); ++i) take(up[i / kFanout], below[i]);
        levels_.push_back(std::move(up));
    }
}

bool SummaryPyramid::built_over(std::span<const Channel* const> channels) const {
    if (channels.size() != channels_.size()) return false;
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (channels[i]->buffer_id() != channels_[i].buffer_id() || channels[i]->size() != channels_[i].size())
            return false;
    return true;
}

std::vector<const void*> SummaryPyramid::buffer_ids() const {
    std::vector<const void*> ids;
    ids.reserve(channels_.size());
    for (const Channel& c : channels_) ids.push_back(c.buffer_id());
    return ids;
}

ColumnPair SummaryPyramid::range(std::uint64_t first, std::uint64_t end) const {
    end = std::min(end, length_);
    if (first >= end) return {kInf, -kInf};
    std::vector<const Channel*> ptrs;
    ptrs.reserve(channels_.size());
    for (const Channel& c : channels_) ptrs.push_back(&c);

    // Whole blocks inside [first, end); the ragged edges are scanned sample by sample.
    const std::uint64_t block_lo = (first + kBlock - 1) / kBlock;
    const std::uint64_t block_hi = end / kBlock;
    if (block_lo >= block_hi) return scan_lane_range(ptrs, first, end);
    ColumnPair acc = scan_lane_range(ptrs, first, block_lo * kBlock);
    take(acc, scan_lane_range(ptrs, block_hi * kBlock, end));

    std::uint64_t a = block_lo, b = block_hi;
    for (std::size_t k = 0; a < b; ++k) {
        const std::vector<ColumnPair>& level = levels_[k];
        const bool top = k + 1 >= levels_.size();
        if (top) {
            for (std::uint64_t i = a; i < b; ++i) take(acc, level[i]);
            break;
        }
        while (a < b && a % kFanout != 0) take(acc, level[a++]);
        while (a < b && b % kFanout != 0) take(acc, level[--b]);
        a /= kFanout;
        b /= kFanout;
    }
    return acc;
}

std::uint64_t whole_view_samples(double value) { return to_u64(value); }

const LaneSummaries& lane_columns(AppState& app, std::uint64_t columns, std::size_t max_lanes) {
    if (!app.lane_cache) app.lane_cache = std::make_shared<LaneCache>();
    LaneCache& cache = *app.lane_cache;
    static const Doc kEmpty = [] {
        Doc d;
        d.channels.clear();
        return d;
    }();
    const Doc& doc = app.doc ? *app.doc : kEmpty;

    const std::uint64_t start = whole_view_samples(app.view_start);
    const std::uint64_t length = whole_view_samples(app.view_len);
    const auto mode = static_cast<std::uint8_t>(app.wf_mode);
    std::vector<const void*> buffers;
    buffers.reserve(doc.channels.size());
    for (const Channel& c : doc.channels) buffers.push_back(c.buffer_id());

    // A bound the lanes do not reach gives the same summary as no bound.
    const std::size_t lane_count = app.wf_mode == WaveformMode::Stacked || app.wf_mode == WaveformMode::Superimposed ||
                                           app.wf_mode == WaveformMode::Overlay
                                       ? doc.channels.size()
                                       : 1;
    if (lane_count <= std::max<std::size_t>(max_lanes, 3)) max_lanes = std::numeric_limits<std::size_t>::max();

    const bool same_doc = !cache.doc.owner_before(app.doc) && !app.doc.owner_before(cache.doc) &&
                          !cache.doc.expired();
    if (cache.valid && same_doc && cache.revision == doc.revision && cache.start == start &&
        cache.length == length && cache.columns == columns && cache.mode == mode &&
        cache.max_lanes == max_lanes && cache.buffers == buffers)
        return cache.lanes;

    const std::uint64_t n = doc.length();
    const std::vector<LaneGroup> groups = lane_groups(doc.channels.size(), app.wf_mode, max_lanes);
    const double s = static_cast<double>(start);
    const double l = static_cast<double>(length);
    const double cols = static_cast<double>(columns);
    // Another holder of the document or of a buffer makes every writer copy first.
    const bool doc_shared = app.doc && app.doc.use_count() > 1;
    const bool long_columns = columns > 0 && l / cols > static_cast<double>(SummaryPyramid::kBlock);

    // The kept pyramids by the buffers they were built over.
    std::map<std::vector<const void*>, std::shared_ptr<const SummaryPyramid>> known;
    for (const auto& p : cache.pyramids) known.emplace(p->buffer_ids(), p);
    std::vector<std::shared_ptr<const SummaryPyramid>> kept;

    // A pyramid answers long columns over buffers that no writer may change in place.
    auto pyramid_for = [&](const std::vector<const Channel*>& chans) -> std::shared_ptr<const SummaryPyramid> {
        const bool shared = !chans.empty() && n >= SummaryPyramid::kBlock * 16 &&
                            std::all_of(chans.begin(), chans.end(), [&](const Channel* c) {
                                return (doc_shared || !c->unique()) && c->size() == n;
                            });
        if (!shared || !long_columns) return nullptr;
        std::vector<const void*> ids;
        for (const Channel* c : chans) ids.push_back(c->buffer_id());
        std::shared_ptr<const SummaryPyramid> pyramid;
        if (const auto it = known.find(ids); it != known.end() && it->second->built_over(chans)) pyramid = it->second;
        if (!pyramid) {
            std::vector<Channel> handles;
            for (const Channel* c : chans) handles.push_back(*c);
            pyramid = std::make_shared<SummaryPyramid>(std::move(handles));
            known[ids] = pyramid;
            ++cache.builds;
        }
        kept.push_back(pyramid);
        return pyramid;
    };

    // The raw pairs of one source (a channel, or the mean of a lane's channels) per column,
    // combined into `lane` (seeded with (+inf, -inf)).
    auto add_columns = [&](LaneSummary& lane, const std::vector<const Channel*>& chans) {
        const std::shared_ptr<const SummaryPyramid> pyramid = pyramid_for(chans);
        for (std::uint64_t i = 0; i < columns; ++i) {
            const double di = static_cast<double>(i);
            const std::uint64_t first = to_u64(s + di * l / cols);
            const std::uint64_t next = to_u64(s + (di + 1.0) * l / cols);
            const std::uint64_t end = std::min(std::max(next, first + 1), n);
            if (first >= end) continue;
            take(lane[static_cast<std::size_t>(i)],
                 pyramid ? pyramid->range(first, end) : scan_lane_range(chans, first, end));
        }
    };

    LaneSummaries lanes;
    lanes.reserve(groups.size());
    for (const LaneGroup& group : groups) {
        LaneSummary lane(static_cast<std::size_t>(columns), ColumnPair{kInf, -kInf});
        if (group.envelope) {
            for (std::size_t i : group.channels) add_columns(lane, {&doc.channels[i]});
        } else {
            std::vector<const Channel*> chans;
            for (std::size_t i : group.channels) chans.push_back(&doc.channels[i]);
            if (!chans.empty()) add_columns(lane, chans);
        }
        for (std::uint64_t i = 0; i < columns; ++i) {
            ColumnPair& pair = lane[static_cast<std::size_t>(i)];
            const std::uint64_t first = to_u64(s + static_cast<double>(i) * l / cols);
            if (group.channels.empty() || first >= n) pair = {0.0f, 0.0f};
            else pair = {std::min(pair.first, 1.0f), std::max(pair.second, -1.0f)};
        }
        lanes.push_back(std::move(lane));
    }

    // Keep the pyramids of the current buffers (also those of another mode's lanes), drop the
    // ones of buffers the document no longer holds.
    std::unordered_set<const void*> held(buffers.begin(), buffers.end());
    std::unordered_set<const SummaryPyramid*> in_use;
    for (const auto& p : kept) in_use.insert(p.get());
    for (const auto& p : cache.pyramids)
        if (in_use.insert(p.get()).second) kept.push_back(p);
    std::erase_if(kept, [&](const std::shared_ptr<const SummaryPyramid>& p) {
        const std::vector<const void*> ids = p->buffer_ids();
        return !std::all_of(ids.begin(), ids.end(), [&](const void* id) { return held.count(id) > 0; }) ||
               p->length() != n;
    });

    cache.pyramids = std::move(kept);
    cache.lanes = std::move(lanes);
    cache.doc = app.doc;
    cache.buffers = std::move(buffers);
    cache.revision = doc.revision;
    cache.start = start;
    cache.length = length;
    cache.columns = columns;
    cache.max_lanes = max_lanes;
    cache.mode = mode;
    cache.valid = true;
    static std::uint64_t generations = 0;
    cache.generation = ++generations;
    return cache.lanes;
}

}  // namespace dz
