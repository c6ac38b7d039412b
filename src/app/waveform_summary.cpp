// Lane summary: per-column minima and maxima, from a pyramid or a direct scan.
#include "app/waveform_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "app/app_state.h"
#include "base/numeric.h"

namespace dz {
namespace {

// The pair (+inf, -inf) stands for "no samples": folding it into another pair changes nothing, so
// empty ranges need no special case. `lane_columns` makes it finite before storing a column.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Lower / raise by one value; a NaN compares false and changes nothing.
inline void take(ColumnPair& acc, float v) {
    acc.first = v < acc.first ? v : acc.first;
    acc.second = v > acc.second ? v : acc.second;
}
// Folds the extremes of two stretches into those of their union. Order and overlap do not matter,
// which lets blocks, ragged edges and whole channels be combined in whatever order is handy.
inline void take(ColumnPair& acc, const ColumnPair& other) {
    acc.first = other.first < acc.first ? other.first : acc.first;
    acc.second = other.second > acc.second ? other.second : acc.second;
}

// The lane's value at j: the one channel's sample, or the channels' sum in channel order
// divided by their count.
inline float lane_value(std::span<const Channel* const> channels, std::size_t j) {
    if (channels.size() == 1) return (*channels[0])[j];
    // Float addition depends on order, so a fixed channel order gives a direct scan and a pyramid
    // block the same mean for the same sample. A NaN in one channel makes the mean NaN, and `take`
    // then skips that sample.
    float sum = 0.0f;
    for (const Channel* c : channels) sum += (*c)[j];
    return sum / static_cast<float>(channels.size());
}

// Extremes of s[first, end). The caller keeps `end` within the buffer.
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
    // The one to three samples left over: for [0, 10) the loop above reads 0 to 7 and this one
    // reads 8 and 9.
    for (; j < end; ++j) take(a, s[j]);
    take(a, b);
    take(a, c);
    take(a, d);
    return a;
}

}  // namespace

// One list of channel indices per lane; a list with several indices is averaged. Without channels
// the per-channel modes give no lane at all, while Mono, Left and Right still give one lane with
// an empty list. `lane_columns` counts lanes by the same split of modes, so a new mode has to be
// added in both places.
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
            // A single-channel sample has no second channel, so Right shows channel 0.
            if (channel_count == 0) lanes.push_back({});
            else lanes.push_back({channel_count == 1 ? std::size_t{0} : std::size_t{1}});
            break;
    }
    return lanes;
}

// Limits the number of lanes: the first two stay on their own and the others are shared out among
// envelope groups, in order and as evenly as integer division allows. With 9 lanes and a limit of
// 4, the groups are 0, 1, then 2 to 4 and 5 to 8.
std::vector<LaneGroup> lane_groups(std::size_t channel_count, WaveformMode mode, std::size_t max_lanes) {
    const std::vector<std::vector<std::size_t>> lists = lane_channel_lists(channel_count, mode);
    std::vector<LaneGroup> groups;
    // At least three, so that `count` below is never zero and `lists[1]` exists once the early
    // return has been passed.
    max_lanes = std::max<std::size_t>(max_lanes, 3);
    if (lists.size() <= max_lanes) {
        for (const auto& list : lists) groups.push_back({list, false});
        return groups;
    }
    groups.push_back({lists[0], false});
    groups.push_back({lists[1], false});
    // `lists.size()` exceeds `max_lanes` here, so `rest` is larger than `count` and every group
    // receives at least one lane.
    const std::size_t rest = lists.size() - 2, count = max_lanes - 2;
    for (std::size_t g = 0; g < count; ++g) {
        LaneGroup group{{}, true};
        for (std::size_t i = 2 + g * rest / count; i < 2 + (g + 1) * rest / count; ++i)
            group.channels.insert(group.channels.end(), lists[i].begin(), lists[i].end());
        groups.push_back(std::move(group));
    }
    return groups;
}

// Extremes of the lane's value over [first, end). `end` is not clamped: it must not pass the
// shortest channel. An empty list or range gives the neutral pair.
ColumnPair scan_lane_range(std::span<const Channel* const> channels, std::uint64_t first,
                           std::uint64_t end) {
    if (channels.empty() || first >= end) return {kInf, -kInf};
    if (channels.size() == 1)
        return scan_one(channels[0]->data(), static_cast<std::size_t>(first), static_cast<std::size_t>(end));
    ColumnPair acc{kInf, -kInf};
    for (std::uint64_t j = first; j < end; ++j) take(acc, lane_value(channels, static_cast<std::size_t>(j)));
    return acc;
}

namespace {

// The length every channel reaches.
std::uint64_t common_length(std::span<const Channel* const> channels) {
    if (channels.empty()) return 0;
    std::uint64_t n = channels[0]->size();
    for (const Channel* c : channels) n = std::min<std::uint64_t>(n, c->size());
    return n;
}

}  // namespace

SummaryPyramid::SummaryPyramid(std::span<const Channel* const> channels) {
    // Declaring the whole length written makes `update` do the first build too, so there is one
    // code path for both.
    const FrameRange all{0, common_length(channels)};
    update(channels, {&all, 1});
}

// Rescans only the blocks that the half-open `written` ranges touch, then carries the change up
// level by level. `channels` must be the list the pyramid was built from. Level 0 holds whole
// blocks only; samples after the last whole block are not stored, and `range` scans them directly.
void SummaryPyramid::update(std::span<const Channel* const> channels, std::span<const FrameRange> written) {
    const std::uint64_t n = common_length(channels);
    const std::size_t blocks = static_cast<std::size_t>(n / kBlock);
    if (levels_.empty()) {
        levels_.reserve(kMaxLevels);  // adding a level never moves the others
        levels_.emplace_back();
    }
    const std::size_t old_blocks = levels_[0].size();

    // Dirty entries of the current level, as index ranges: the blocks the written ranges touch,
    // and every block past the old end.
    std::vector<FrameRange> dirty;
    // The start rounds down and the end rounds up, so a write from the middle of block 2 to the
    // middle of block 4 marks [2, 5). The cap at `blocks` leaves out the partial block at the end.
    for (const FrameRange& r : written) {
        const std::uint64_t end = std::min(r.second, n);
        if (r.first >= end) continue;
        add_written_range(dirty, {r.first / kBlock, std::min<std::uint64_t>((end + kBlock - 1) / kBlock, blocks)});
    }
    add_written_range(dirty, {std::min(old_blocks, blocks), blocks});

    Level& base = levels_[0];
    base.resize(blocks);
    for (const FrameRange& d : dirty)
        for (std::uint64_t b = d.first; b < d.second; ++b)
            base[b] = scan_lane_range(channels, b * kBlock, (b + 1) * kBlock);
    length_ = n;

    // Each level summarises groups of `kFanout` entries of the one below, until a level has a
    // single entry. With no whole block the loop does not run and level 0 stays empty.
    std::size_t k = 1;
    for (; levels_[k - 1].size() > 1; ++k) {
        if (k == levels_.size()) levels_.emplace_back();
        const Level& below = levels_[k - 1];
        Level& level = levels_[k];
        const std::size_t size = (below.size() + kFanout - 1) / kFanout;
        const std::size_t kept = std::min(level.size(), size);
        std::vector<FrameRange> up;
        for (const FrameRange& d : dirty)
            add_written_range(up, {d.first / kFanout, std::min<std::uint64_t>((d.second + kFanout - 1) / kFanout, size)});
        // The last kept entry may have gained or lost members of its group; the new ones are new.
        add_written_range(up, {kept > 0 ? kept - 1 : 0, size});
        level.resize(size);
        // Each dirty entry is recomputed from all its members. Folding new values into the old
        // pair could only widen it, and a write may have removed the former peak.
        for (const FrameRange& d : up) {
            for (std::uint64_t i = d.first; i < d.second; ++i) {
                ColumnPair acc{kInf, -kInf};
                const std::size_t stop = std::min<std::size_t>((i + 1) * kFanout, below.size());
                for (std::size_t j = i * kFanout; j < stop; ++j) take(acc, below[j]);
                level[i] = acc;
            }
        }
        // The indices now refer to this level, as the next pass expects.
        dirty = std::move(up);
    }
    // Drops levels left over from a longer sample; `range` takes the last level as the top.
    levels_.resize(k);
}

// Same answer as `scan_lane_range`, with stored entries in place of whole blocks. The edges are
// read from `channels` while the middle comes from the pyramid, so the two must be in step.
ColumnPair SummaryPyramid::range(std::span<const Channel* const> channels, std::uint64_t first,
                                 std::uint64_t end) const {
    end = std::min(end, length_);
    if (first >= end) return {kInf, -kInf};

    // Whole blocks inside [first, end); the ragged edges are scanned sample by sample.
    const std::uint64_t block_lo = (first + kBlock - 1) / kBlock;
    // Rounded inwards: from 1.5 to 4.25 blocks, the whole blocks are 2 and 3, and the edges are
    // [1.5, 2) and [4, 4.25). When no whole block fits, the range is scanned directly, because the
    // first edge could otherwise run past `end`.
    const std::uint64_t block_hi = end / kBlock;
    if (block_lo >= block_hi) return scan_lane_range(channels, first, end);
    ColumnPair acc = scan_lane_range(channels, first, block_lo * kBlock);
    take(acc, scan_lane_range(channels, block_hi * kBlock, end));

    // Climbs while entries [a, b) remain, taking those that do not fill a group and passing the
    // rest up. If the fanout were 4, [3, 13) would take entries 3 and 12 here and continue as [1,
    // 3) one level higher.
    std::uint64_t a = block_lo, b = block_hi;
    for (std::size_t k = 0; a < b; ++k) {
        const Level& level = levels_[k];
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

// Returns the cached summary when nothing it depends on has changed, else computes it anew. The
// reference points into the cache, and the next call that recomputes replaces its contents.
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
    // Uses the same floor of three as `lane_groups`. Six stacked channels with a limit of 8 or 10
    // then share one cache key.
    if (lane_count <= std::max<std::size_t>(max_lanes, 3)) max_lanes = std::numeric_limits<std::size_t>::max();

    // Compares ownership, not addresses, so a new document placed where a freed one was does not
    // match. Without a document the weak pointer counts as expired and the summary is computed
    // each time.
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
    const bool long_columns = columns > 0 && l / cols > static_cast<double>(SummaryPyramid::kBlock);
    const WriteLog& log = write_log(app);

    // Pyramids cover channels of the sample's length, long enough to be worth one.
    auto fits = [&](const std::vector<const Channel*>& chans) {
        return !chans.empty() && n >= SummaryPyramid::kBlock * 16 &&
               std::all_of(chans.begin(), chans.end(), [&](const Channel* c) { return c->size() == n; });
    };

    // Brings a kept pyramid in step with the document (at most once per call); false when it
    // cannot be brought forward and was not rebuilt.
    const std::uint64_t call = ++cache.calls;
    // The anchor is settled only at the end of `lane_columns`, so planning twice in one call would
    // repeat the same update; `in_step_at` prevents that.
    auto bring_in_step = [&](LanePyramid& entry, std::span<const Channel* const> chans, bool rebuild) {
        if (entry.in_step_at == call) return true;
        SummaryAnchor::Plan plan = entry.anchor.plan(chans, doc.revision, log);
        if (plan.step == SummaryAnchor::Step::Written) {
            entry.pyramid.update(chans, plan.written);
        } else if (plan.step == SummaryAnchor::Step::Rebuild) {
            // Pyramids this view does not use are not worth a full rescan; the caller drops them.
            if (!rebuild) return false;
            entry.pyramid = SummaryPyramid(chans);
            ++cache.builds;
        }
        entry.in_step_at = call;
        return true;
    };

    // A pyramid answers long columns.
    auto pyramid_for = [&](const std::vector<std::size_t>& indices,
                           const std::vector<const Channel*>& chans) -> const SummaryPyramid* {
        if (!long_columns || !fits(chans)) return nullptr;
        // Keyed by channel list, so Left and the first stacked lane share the pyramid of {0},
        // while a stereo Mono lane has its own for {0, 1}.
        auto [it, added] = cache.pyramids.try_emplace(indices);
        LanePyramid& entry = it->second;
        if (added) {
            entry.pyramid = SummaryPyramid(chans);
            entry.in_step_at = call;
            ++cache.builds;
        }
        bring_in_step(entry, chans, true);
        return &entry.pyramid;
    };

    // The raw pairs of one source (a channel, or the mean of a lane's channels) per column,
    // combined into `lane` (seeded with (+inf, -inf)).
    auto add_columns = [&](LaneSummary& lane, const std::vector<std::size_t>& indices) {
        const std::vector<const Channel*> chans = channel_pointers(doc, indices);
        const SummaryPyramid* pyramid = pyramid_for(indices, chans);
        for (std::uint64_t i = 0; i < columns; ++i) {
            const double di = static_cast<double>(i);
            const std::uint64_t first = to_u64(s + di * l / cols);
            const std::uint64_t next = to_u64(s + (di + 1.0) * l / cols);
            // Each column ends where the next begins: 400 samples from 0 over 100 columns give
            // column 3 the range [12, 16). Zoomed in beyond one sample per column, `first + 1`
            // still gives every column a sample, and neighbours may repeat it.
            const std::uint64_t end = std::min(std::max(next, first + 1), n);
            if (first >= end) continue;
            take(lane[static_cast<std::size_t>(i)],
                 pyramid ? pyramid->range(chans, first, end) : scan_lane_range(chans, first, end));
        }
    };

    LaneSummaries lanes;
    lanes.reserve(groups.size());
    for (const LaneGroup& group : groups) {
        LaneSummary lane(static_cast<std::size_t>(columns), ColumnPair{kInf, -kInf});
        // An envelope folds each channel's own extremes instead of averaging: samples 0.5 and -0.5
        // give (-0.5, 0.5), where a mean would give (0, 0).
        if (group.envelope) {
            for (std::size_t i : group.channels) add_columns(lane, {i});
        } else if (!group.channels.empty()) {
            add_columns(lane, group.channels);
        }
        for (std::uint64_t i = 0; i < columns; ++i) {
            ColumnPair& pair = lane[static_cast<std::size_t>(i)];
            const std::uint64_t first = to_u64(s + static_cast<double>(i) * l / cols);
            // Columns past the end become a flat zero. The bounds are one-sided, not a clip: (2,
            // 3) becomes (1, 3) and -3 stays -3. A column of NaN only ends as the finite pair (1,
            // -1).
            if (group.channels.empty() || first >= n) pair = {0.0f, 0.0f};
            else pair = {std::min(pair.first, 1.0f), std::max(pair.second, -1.0f)};
        }
        lanes.push_back(std::move(lane));
    }

    // Keep the other pyramids of the current channels (another mode's lanes) while they can be
    // brought forward by what was written; every kept one is now in step with the document.
    for (auto it = cache.pyramids.begin(); it != cache.pyramids.end();) {
        const std::vector<const Channel*> chans = channel_pointers(doc, it->first);
        if (!fits(chans) || !bring_in_step(it->second, chans, false)) {
            it = cache.pyramids.erase(it);
            continue;
        }
        it->second.anchor.settle(chans, doc.revision, log);
        ++it;
    }

    hold_shared_buffers(app);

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
    // Shared by all caches, so two summaries never carry the same number; a cache hit leaves it
    // unchanged.
    static std::uint64_t generations = 0;
    cache.generation = ++generations;
    return cache.lanes;
}

// Applies logged writes to the pyramids without computing any columns. Those needing a rebuild
// keep their old anchor, and the next recomputing `lane_columns` rebuilds or drops them.
void bring_lanes_forward(LaneCache& cache, const Doc& doc, const WriteLog& log) {
    for (auto& [indices, entry] : cache.pyramids) {
        const std::vector<const Channel*> chans = channel_pointers(doc, indices);
        SummaryAnchor::Plan plan = entry.anchor.plan(chans, doc.revision, log);
        if (plan.step != SummaryAnchor::Step::Written) continue;
        entry.pyramid.update(chans, plan.written);
        entry.anchor.settle(chans, doc.revision, log);
    }
}

}  // namespace dz
