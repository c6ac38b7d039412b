// The waveform lanes' summary: one (minimum, maximum) pair per column of the lanes for each
// lane, and the min/max pyramid that makes it cheap on long samples.
//
// `lane_columns` is the one entry point the drawing uses. It keeps the last result in
// AppState::lane_cache, keyed on the document (its identity and revision, and the identity of
// its channel buffers), the view in whole samples, the column count and the lane mode, so that
// redrawing, hovering and panning by less than a sample cost nothing.
//
// A column's pair follows one rule whatever the route: the minimum starts at +1.0 and the
// maximum at -1.0, every sample of the column's range that is not NaN lowers or raises them
// (a lane of several channels uses their sum in channel order divided by the channel count),
// and an empty range gives (0, 0). Long ranges are answered from a pyramid of block minima and
// maxima built once per audio buffer; the answer is the same as scanning every sample.
//
// Pyramids are built only over buffers that no writer may change in place: the document is
// held by someone else too (the engine, the undo history, a take), or the buffer is. The cache
// then keeps its own handle on the buffers, so every later writer must copy them and a
// buffer's identity is a sound key; a marker drag, which takes a new revision but no new
// buffer, never rebuilds them. A buffer that only the document holds may be written in place
// (a recording growing every frame): its columns are scanned directly, costing the visible
// range and never a rebuild per frame.
//
// Lanes drawn over one another (every mode but Stacked, and a Stacked document in a single
// band) are bounded: past `max_lanes` lanes, the lanes from the third on are merged into
// groups whose columns hold the envelope of their channels' own pairs (the lowest minimum, the
// highest maximum), so what a frame draws and what the cache holds never grow with the
// channel count.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "doc/doc.h"
#include "prefs/settings.h"

namespace dz {

struct AppState;

using ColumnPair = std::pair<float, float>;      // (min, max)
using LaneSummary = std::vector<ColumnPair>;     // one pair per column
using LaneSummaries = std::vector<LaneSummary>;  // one entry per lane

// Which channels make up each lane in a mode: Stacked, Superimposed and Overlay one lane per
// channel; Mono one lane of all channels; Left channel 0; Right channel 1 (channel 0 for a
// one-channel document). Without channels the first three give no lane and the others one
// lane of no channel (its columns hold (0, 0)).
std::vector<std::vector<std::size_t>> lane_channel_lists(std::size_t channel_count, WaveformMode mode);

// One lane as drawn: its channels, and whether its columns hold the envelope of each channel's
// own pairs (lanes merged for drawing) rather than the pairs of their mean.
struct LaneGroup {
    std::vector<std::size_t> channels;
    bool envelope = false;
    bool operator==(const LaneGroup&) const = default;
};

// The lanes of lane_channel_lists, at most `max_lanes` of them (at least 3 are kept): when
// there are more, lanes 0 and 1 stay alone (they carry colours of their own) and the others
// are split, in order, into max_lanes - 2 envelope groups of consecutive lanes whose sizes
// differ by at most one.
std::vector<LaneGroup> lane_groups(std::size_t channel_count, WaveformMode mode,
                                   std::size_t max_lanes = std::numeric_limits<std::size_t>::max());

// Min and max of the non-NaN samples of a lane's channels (their mean when several) over
// [first, end): (+inf, -inf) when there is none. Blocks of kBlock samples, each level up
// kFanout blocks of the level below.
class SummaryPyramid {
public:
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kFanout = 4;

    // Scans the channels once. The channels' handles are kept: their buffers stay immutable
    // while this pyramid lives.
    explicit SummaryPyramid(std::vector<Channel> channels);

    ColumnPair range(std::uint64_t first, std::uint64_t end) const;
    // Whether this pyramid was built over exactly these buffers.
    bool built_over(std::span<const Channel* const> channels) const;
    // The identities of the buffers it was built over, in channel order.
    std::vector<const void*> buffer_ids() const;
    std::uint64_t length() const { return length_; }

private:
    std::vector<Channel> channels_;
    std::uint64_t length_ = 0;
    std::vector<std::vector<ColumnPair>> levels_;  // levels_[0]: whole blocks of kBlock samples
};

// Direct scan of [first, end) of a lane's channels: (+inf, -inf) when no sample counts.
ColumnPair scan_lane_range(std::span<const Channel* const> channels, std::uint64_t first,
                           std::uint64_t end);

// The whole-sample form of a view value: truncated toward zero; negative and NaN give 0, values
// past the u64 range its maximum.
std::uint64_t whole_view_samples(double value);

// The summary of the current document, view and lane mode for `columns` columns, one entry
// per lane of lane_groups(channel count, mode, max_lanes), as a reference into
// AppState::lane_cache (valid until the next call).
const LaneSummaries& lane_columns(AppState& app, std::uint64_t columns,
                                  std::size_t max_lanes = std::numeric_limits<std::size_t>::max());

// The cache behind lane_columns (AppState::lane_cache).
struct LaneCache {
    LaneSummaries lanes;
    // Key of `lanes`.
    std::weak_ptr<const Doc> doc;
    std::vector<const void*> buffers;
    std::uint64_t revision = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t columns = 0;
    std::size_t max_lanes = 0;
    std::uint8_t mode = 0;
    bool valid = false;
    // Which summary `lanes` holds: a number no other summary of the process had, so what is
    // drawn from it may be kept under this number.
    std::uint64_t generation = 0;
    // Pyramids of the lanes in use (and of other lanes of the same buffers, so that switching
    // modes back does not rebuild them).
    std::vector<std::shared_ptr<const SummaryPyramid>> pyramids;
    // How many pyramids were built (tests and benchmarks watch it).
    std::uint64_t builds = 0;
};

}  // namespace dz
