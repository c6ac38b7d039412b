#include "app/marker_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app_state.h"
#include "app/view_input.h"

namespace dz {
namespace {

using Entry = MarkerIndex::Entry;

// More changed markers than this and the index is sorted anew rather than repaired.
constexpr std::size_t kMostRepaired = 64;

}  // namespace

Entry marker_entry(const Marker& m, std::uint64_t index) {
    Entry e;
    e.pos = m.pos;
    e.index = index;
    const bool region = m.is_region();
    e.end = m.end.value_or(m.pos);
    if (m.end) e.flags |= MarkerIndex::kEnd;
    e.name_bytes = static_cast<std::uint32_t>(std::min<std::size_t>(m.name.size(), std::numeric_limits<std::uint32_t>::max()));
    if (region) e.flags |= MarkerIndex::kRegion;
    else if (m.bpm || m.pos == 0 || m.beats_per_bar) e.flags |= MarkerIndex::kLabels;
    if (m.bpm) e.flags |= MarkerIndex::kTempo;
    if (m.beats_per_bar) e.flags |= MarkerIndex::kSignature;
    return e;
}

namespace {

bool position_order(const Entry& a, const Entry& b) { return a.pos != b.pos ? a.pos < b.pos : a.index < b.index; }

using EndEntry = MarkerIndex::EndEntry;
using IndexSpan = MarkerIndex::IndexSpan;

EndEntry end_of(const Entry& e) { return {e.end, e.index, (e.flags & MarkerIndex::kRegion) != 0}; }

// What is derived from the ordered entries: blocks and the whole-list facts.
void summarise(MarkerIndex& x) {
    x.blocks.assign((x.entries.size() + MarkerIndex::kBlock - 1) / MarkerIndex::kBlock, {});
    x.region_tempo = x.region_signature = x.point_at_zero = x.point_signature_at_zero = false;
    x.backward.clear();
    for (std::size_t k = 0; k < x.entries.size(); ++k) {
        const Entry& e = x.entries[k];
        MarkerIndex::Block& b = x.blocks[k / MarkerIndex::kBlock];
        b.max_end = std::max({b.max_end, e.end, e.pos});
        if (e.flags & MarkerIndex::kEnd) b.ended.add(e.index);
        else b.points.add(e.index);
        if (e.end < e.pos) x.backward.push_back(k);
        b.max_name_bytes = std::max(b.max_name_bytes, e.name_bytes);
        b.any_flags |= e.flags;
        if (e.flags & MarkerIndex::kRegion) {
            x.region_tempo = x.region_tempo || (e.flags & MarkerIndex::kTempo);
            x.region_signature = x.region_signature || (e.flags & MarkerIndex::kSignature);
        } else if (e.pos == 0) {
            x.point_at_zero = true;
            x.point_signature_at_zero = x.point_signature_at_zero || (e.flags & MarkerIndex::kSignature);
        }
    }
    x.end_blocks.assign((x.ends.size() + MarkerIndex::kBlock - 1) / MarkerIndex::kBlock, {});
    for (std::size_t k = 0; k < x.ends.size(); ++k) x.end_blocks[k / MarkerIndex::kBlock].add(x.ends[k].index);
}

// The index span of items lo .. hi that `pick` accepts: whole blocks from their summaries,
// the ends item by item.
template <typename Item, typename Pick, typename Summary>
IndexSpan span_in(const std::vector<Item>& items, std::size_t lo, std::size_t hi, Pick pick, Summary summary) {
    IndexSpan out;
    constexpr std::size_t B = MarkerIndex::kBlock;
    std::size_t k = lo;
    for (; k < hi && k % B != 0; ++k)
        if (pick(items[k])) out.add(items[k].index);
    for (; k + B <= hi; k += B) out.add(summary(k / B));
    for (; k < hi; ++k)
        if (pick(items[k])) out.add(items[k].index);
    return out;
}

MarkerIndex build_whole(const std::vector<Marker>& markers) {
    MarkerIndex x;
    x.by_marker.reserve(markers.size());
    for (std::size_t i = 0; i < markers.size(); ++i) x.by_marker.push_back(marker_entry(markers[i], i));
    x.entries = x.by_marker;
    // A list kept in position order (slices, beats, grids) needs no sort.
    if (!std::is_sorted(x.entries.begin(), x.entries.end(), position_order))
        std::sort(x.entries.begin(), x.entries.end(), position_order);
    for (const Entry& e : x.by_marker)
        if (e.flags & MarkerIndex::kEnd) x.ends.push_back(end_of(e));
    std::sort(x.ends.begin(), x.ends.end());
    summarise(x);
    return x;
}

// Removes from `sorted` the items of the changed markers and merges `added` (sorted alike).
template <typename T, typename Less>
void replace_items(std::vector<T>& sorted, const std::vector<bool>& changed, std::vector<T> added, Less less) {
    std::sort(added.begin(), added.end(), less);
    std::vector<T> out;
    out.reserve(sorted.size() - std::min(sorted.size(), added.size()) + added.size());
    auto next = added.begin();
    for (const T& item : sorted) {
        if (changed[item.index]) continue;
        while (next != added.end() && less(*next, item)) out.push_back(*next++);
        out.push_back(item);
    }
    out.insert(out.end(), next, added.end());
    sorted = std::move(out);
}

}  // namespace

MarkerIndex MarkerIndex::build(const std::vector<Marker>& markers, const MarkerIndex* previous) {
    if (!previous || previous->by_marker.size() != markers.size()) return build_whole(markers);
    std::vector<std::size_t> moved;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (marker_entry(markers[i], i) == previous->by_marker[i]) continue;
        if (moved.size() == kMostRepaired) return build_whole(markers);
        moved.push_back(i);
    }
    MarkerIndex x;
    x.by_marker = previous->by_marker;
    x.entries = previous->entries;
    x.ends = previous->ends;
    if (!moved.empty()) {
        std::vector<bool> changed(markers.size(), false);
        std::vector<Entry> entries;
        std::vector<EndEntry> ends;
        for (std::size_t i : moved) {
            changed[i] = true;
            x.by_marker[i] = marker_entry(markers[i], i);
            entries.push_back(x.by_marker[i]);
            if (x.by_marker[i].flags & kEnd) ends.push_back(end_of(x.by_marker[i]));
        }
        replace_items(x.entries, changed, std::move(entries), position_order);
        replace_items(x.ends, changed, std::move(ends), std::less<EndEntry>());
    }
    summarise(x);
    return x;
}

bool MarkerIndex::orders_x(const AppState& app, const ViewRect& lanes) {
    return lanes.width() > 0.0f && std::isfinite(lanes.width()) && app.view_len > 0.0 && std::isfinite(app.view_len) &&
           std::isfinite(app.view_start);
}

std::pair<std::size_t, std::size_t> MarkerIndex::positions_between(const AppState& app, const ViewRect& lanes, float x0,
                                                                   float x1) const {
    if (!orders_x(app, lanes)) return {0, entries.size()};
    auto x = [&](const Entry& e) { return sample_to_x(app, lanes, static_cast<double>(e.pos)); };
    const auto lo = std::partition_point(entries.begin(), entries.end(), [&](const Entry& e) { return x(e) < x0; });
    const auto hi = std::partition_point(lo, entries.end(), [&](const Entry& e) { return x(e) <= x1; });
    return {static_cast<std::size_t>(lo - entries.begin()), static_cast<std::size_t>(hi - entries.begin())};
}

std::pair<std::size_t, std::size_t> MarkerIndex::ends_between(const AppState& app, const ViewRect& lanes, float x0,
                                                              float x1) const {
    if (!orders_x(app, lanes)) return {0, ends.size()};
    auto x = [&](const EndEntry& r) { return sample_to_x(app, lanes, static_cast<double>(r.end)); };
    const auto lo = std::partition_point(ends.begin(), ends.end(), [&](const EndEntry& r) { return x(r) < x0; });
    const auto hi = std::partition_point(lo, ends.end(), [&](const EndEntry& r) { return x(r) <= x1; });
    return {static_cast<std::size_t>(lo - ends.begin()), static_cast<std::size_t>(hi - ends.begin())};
}

IndexSpan MarkerIndex::points_in(std::size_t lo, std::size_t hi) const {
    return span_in(entries, lo, hi, [](const Entry& e) { return !(e.flags & kEnd); },
                   [&](std::size_t b) { return blocks[b].points; });
}

IndexSpan MarkerIndex::ended_in(std::size_t lo, std::size_t hi) const {
    return span_in(entries, lo, hi, [](const Entry& e) { return (e.flags & kEnd) != 0; },
                   [&](std::size_t b) { return blocks[b].ended; });
}

IndexSpan MarkerIndex::ends_in(std::size_t lo, std::size_t hi) const {
    return span_in(ends, lo, hi, [](const EndEntry&) { return true; }, [&](std::size_t b) { return end_blocks[b]; });
}

const MarkerIndex& marker_index(const AppState& app) {
    // One index, for the document last asked about (main thread only). A small list is sorted
    // in no time; keeping its index still spares the frame's several hit tests the work.
    static MarkerIndex cached;
    static const MarkerIndex empty;
    if (!app.doc) return empty;
    const Doc& doc = *app.doc;
    const bool same_doc = !cached.doc.owner_before(app.doc) && !app.doc.owner_before(cached.doc) && !cached.doc.expired();
    if (same_doc && cached.revision == doc.revision && cached.data == doc.markers.data() && cached.count == doc.markers.size())
        return cached;
    MarkerIndex fresh = MarkerIndex::build(doc.markers, &cached);
    fresh.doc = app.doc;
    fresh.revision = doc.revision;
    fresh.data = doc.markers.data();
    fresh.count = doc.markers.size();
    cached = std::move(fresh);
    return cached;
}

}  // namespace dz
