// Helpers shared by the analysis commands and the region tools (edit_ops*, analysis_commands*,
// region_tools*). Main thread only.
#pragma once
#include <span>
#include <vector>

#include "doc/doc.h"

namespace dz {

// Read views of the document's channels, for the analyses that take channel spans.
std::vector<std::span<const float>> channel_views(const Doc& doc);

// The tempo-change filter of the commands that rebuild markers from an analysis: removes
// every region and every point marker without a tempo or time-signature change, keeping the
// remaining tempo-change markers in their order.
void keep_only_tempo_changes(std::vector<Marker>& markers);

// A marker of the analysis commands: empty info, no trigger note, tempo or ramp.
Marker analysis_marker(std::uint64_t pos, std::optional<std::uint64_t> end, std::string name,
                       Purpose purpose);

// Per-sample gains of Normalize all regions as piecewise-constant runs: every sample covered
// by spans with a peak above 1e-9 gets the smallest of their gains target / peak, so a sample
// inside overlapping spans is scaled once and no span ends above the target. Runs are
// (start, end, gain) with end clamped to `length`, in position order, without overlap.
struct GainRun {
    std::uint64_t start, end;
    float gain;
    bool operator==(const GainRun&) const = default;
};
std::vector<GainRun> normalize_gain_runs(std::span<const FrameRange> spans,
                                         std::span<const float> peaks, float target,
                                         std::uint64_t length);

}  // namespace dz
