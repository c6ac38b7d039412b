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
// maxima of the lane's channels; the answer is the same as scanning every sample.
//
// Pyramids are kept for every buffer, also those that only the document holds and that the
// recorder and the punch-in write in place every frame: a pyramid is brought forward by reading
// again only what the writers noted (app/sample_writes.h), and made again from the audio only
// when a change happened that no note explains. Over buffers that someone else shares too, the
// cache holds handles on them, so their identity is a sound key and a marker drag, which takes
// a new revision but no new buffer, never rebuilds them; over buffers only the document holds
// it holds nothing, so no write of the recorder ever copies them.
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
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "app/sample_writes.h"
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
// kFanout blocks of the level below. The pyramid keeps no handle on the channels: every call
// is given them, and they must be the ones it was built over or brought forward to.
class SummaryPyramid {
public:
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kFanout = 4;

    SummaryPyramid() = default;
    // Scans the channels once.
    explicit SummaryPyramid(std::span<const Channel* const> channels);

    // Brings the pyramid forward to `channels`, whose samples differ from those it describes
    // only inside `written` and past its old length (the length may have grown or shrunk):
    // reads those ranges and the levels above them, nothing else.
    void update(std::span<const Channel* const> channels, std::span<const FrameRange> written);

    ColumnPair range(std::span<const Channel* const> channels, std::uint64_t first, std::uint64_t end) const;
    std::uint64_t length() const { return length_; }
    bool operator==(const SummaryPyramid&) const = default;

private:
    // A level grows in fixed pieces, never moving what it holds: a take that grows by a frame's
    // audio never copies its pyramid.
    using Level = std::deque<ColumnPair>;
    static constexpr std::size_t kMaxLevels = 32;  // enough for any u64 length

    std::uint64_t length_ = 0;
    std::vector<Level> levels_;  // levels_[0]: whole blocks of kBlock samples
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

// One pyramid of the cache, over a lane's channels (their mean when several), and how it stays
// in step with them.
struct LanePyramid {
    SummaryAnchor anchor;
    SummaryPyramid pyramid;
    std::uint64_t in_step_at = 0;  // the lane_columns call that last brought it in step
};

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
    // Pyramids of the lanes in use (and of other lanes of the same channels, so that switching
    // modes back does not rebuild them), by the channels they cover.
    std::map<std::vector<std::size_t>, LanePyramid> pyramids;
    std::uint64_t calls = 0;  // lane_columns calls that computed a summary
    // How many pyramids were built from the whole audio (tests and benchmarks watch it).
    std::uint64_t builds = 0;
};

// Brings the kept pyramids that the write log can bring forward in step with `doc` (the others
// wait for lane_columns, which makes them again or drops them).
void bring_lanes_forward(LaneCache& cache, const Doc& doc, const WriteLog& log);

}  // namespace dz
