/*
 * Alternates the cycles of two documents in one new one. The merge first matches the recording's
 * rate to the sample's, then mixes each side to mono only to find the cut points; the frame ranges
 * found there go to the append step, which copies them from the real channels.
 */
#include "disinterleave/disinterleave.h"

#include <algorithm>

#include "bpm/region_analysis.h"

namespace dz {

void disinterleave_append(std::vector<std::vector<float>>& out, const Channels& source,
                          std::uint64_t start, std::uint64_t end) {
    if (source.empty()) return;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Channel& c = source[std::min(i, source.size() - 1)];
        // For a channel of 100 frames, the range 90 to 120 copies 10 frames, and 130 to 150
        // becomes 100 to 100 and copies none.
        const std::uint64_t e = std::min<std::uint64_t>(end, c.size());
        const std::uint64_t b = std::min(start, e);
        out[i].insert(out[i].end(), c.begin() + b, c.begin() + e);
    }
}

std::optional<Doc> disinterleave_merge(const Doc& s, const Doc& r) {
    if (s.channels.empty()) return std::nullopt;
    Channels rec = r.channels;
    if (r.sample_rate != s.sample_rate && r.sample_rate > 0) {
        const double ratio = static_cast<double>(s.sample_rate) / static_cast<double>(r.sample_rate);
        for (Channel& c : rec) c = Channel(resample_linear(c.samples(), ratio));
    }
    // Also true for a recording without channels, because all_of holds on an empty range.
    const bool all_empty =
        std::all_of(rec.begin(), rec.end(), [](const Channel& c) { return c.empty(); });
    if (all_empty) return std::nullopt;

    const std::vector<float> ms = Doc::mix_to_mono(s.channels);
    const std::vector<float> mr = Doc::mix_to_mono(rec);
    const auto ss = rising_zero_crossings(ms);
    const auto rs = rising_zero_crossings(mr);

    std::vector<std::vector<float>> out(s.channels.size());
    const std::size_t total = s.length() + (rec.empty() ? 0 : rec[0].size());
    for (auto& c : out) c.reserve(total);
    // Three sample pieces and five recorded ones give s0 r0 s1 r1 s2 r2 r3 r4.
    for (std::size_t i = 0; i < std::max(ss.size(), rs.size()); ++i) {
        if (i < ss.size()) disinterleave_append(out, s.channels, ss[i].first, ss[i].second);
        if (i < rs.size()) disinterleave_append(out, rec, rs[i].first, rs[i].second);
    }

    Doc merged = s;
    merged.channels.clear();
    for (auto& c : out) merged.channels.emplace_back(std::move(c));
    merged.markers.clear();
    merged.loops.clear();
    merged.take_revision();
    return merged;
}

}  // namespace dz
