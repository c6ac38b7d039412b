/*
 * Keeps a position-ordered copy of the marker facts that searches need, and answers range queries
 * in screen x from it. marker_index compares the document with the cached key and, on a mismatch,
 * has update compare the markers with their last known entries. A few differences are repaired in
 * place; otherwise the lists are sorted anew. Block summaries are refreshed first and the facts
 * about the whole list derived from them last, so a query must not run halfway through an update.
 * Queries find a range by binary search and gather marker indices from whole blocks where they
 * can.
 */
#include "app/marker_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "app/app_state.h"
#include "app/view_input.h"

namespace dz {
namespace {

using Entry = MarkerIndex::Entry;

// More changed markers than this and the index is sorted anew rather than repaired.
constexpr std::size_t kMostRepaired = 64;

}  // namespace

// update compares these entries to find changed markers, so a change not reflected here, such as a
// new name of the same length, does not count as one. The index is part of the entry and must be
// the marker's place in the list.
Entry marker_entry(const Marker& m, std::uint64_t index) {
    Entry e;
    e.pos = m.pos;
    e.index = index;
    const bool region = m.is_region();
    e.end = m.end.value_or(m.pos);
    if (m.end) e.flags |= MarkerIndex::kEnd;
    e.name_bytes = static_cast<std::uint32_t>(std::min<std::size_t>(m.name.size(), std::numeric_limits<std::uint32_t>::max()));
    // A region with a tempo gets kRegion and kTempo but not kLabels. A marker at position 0 that
    // is not a region gets kLabels even without a tempo or signature of its own.
    if (region) e.flags |= MarkerIndex::kRegion;
    else if (m.bpm || m.pos == 0 || m.beats_per_bar) e.flags |= MarkerIndex::kLabels;
    if (m.bpm) e.flags |= MarkerIndex::kTempo;
    if (m.beats_per_bar) e.flags |= MarkerIndex::kSignature;
    return e;
}

namespace {

// The index breaks ties, so no two entries rank equal. That lets the unstable std::sort keep list
// order at one position, and lets a binary search land on exactly one entry.
bool position_order(const Entry& a, const Entry& b) { return a.pos != b.pos ? a.pos < b.pos : a.index < b.index; }

using EndEntry = MarkerIndex::EndEntry;
using IndexSpan = MarkerIndex::IndexSpan;

EndEntry end_of(const Entry& e) { return {e.end, e.index, (e.flags & MarkerIndex::kRegion) != 0}; }

// Blocks from..to (exclusive) of `entries` made again from their entries.
void summarise_blocks(MarkerIndex& x, std::size_t from, std::size_t to) {
    constexpr std::size_t B = MarkerIndex::kBlock;
    // Rounds up, so 130 entries give (130 + 63) / 64 = 3 blocks, the last one holding 2.
    x.blocks.resize((x.entries.size() + B - 1) / B);
    for (std::size_t block = from; block < std::min(to, x.blocks.size()); ++block) {
        // Starts from an empty summary, so a maximum can also shrink when the marker that set it
        // has moved away.
        MarkerIndex::Block b;
        for (std::size_t k = block * B; k < std::min(x.entries.size(), (block + 1) * B); ++k) {
            const Entry& e = x.entries[k];
            // The position is included because an end may lie before it.
            b.max_end = std::max({b.max_end, e.end, e.pos});
            b.max_name_bytes = std::max(b.max_name_bytes, e.name_bytes);
            b.any_flags |= e.flags;
            if (e.flags & MarkerIndex::kEnd) b.ended.add(e.index);
            else b.points.add(e.index);
            if (e.flags & MarkerIndex::kRegion) {
                b.region_tempo = b.region_tempo || (e.flags & MarkerIndex::kTempo);
                b.region_signature = b.region_signature || (e.flags & MarkerIndex::kSignature);
            }
        }
        x.blocks[block] = b;
    }
}

// What is derived from the blocks and from the few entries at position 0 and with ends
// before their positions.
void summarise_list(MarkerIndex& x) {
    x.region_tempo = x.region_signature = x.point_at_zero = x.point_signature_at_zero = false;
    for (const MarkerIndex::Block& b : x.blocks) {
        x.region_tempo = x.region_tempo || b.region_tempo;
        x.region_signature = x.region_signature || b.region_signature;
    }
    // Entries at position 0 are at the front of the sorted list, so the loop stops at the first
    // other position.
    for (std::size_t k = 0; k < x.entries.size() && x.entries[k].pos == 0; ++k)
        if (!(x.entries[k].flags & MarkerIndex::kRegion)) {
            x.point_at_zero = true;
            x.point_signature_at_zero = x.point_signature_at_zero || (x.entries[k].flags & MarkerIndex::kSignature);
        }
    x.backward.clear();
    for (std::size_t block = 0; block < x.blocks.size(); ++block) {
        // Without an end, an entry's `end` equals its position, so a block with no ends cannot
        // hold a backward one.
        if (!(x.blocks[block].any_flags & MarkerIndex::kEnd)) continue;
        for (std::size_t k = block * MarkerIndex::kBlock; k < std::min(x.entries.size(), (block + 1) * MarkerIndex::kBlock); ++k)
            if (x.entries[k].end < x.entries[k].pos) x.backward.push_back(k);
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
    // With lo = 10, hi = 200 and blocks of 64, items 10..63 are tested singly, blocks 1 and 2
    // cover 64..191, and 192..199 are tested singly. `summary` must cover the same items that
    // `pick` accepts, or the two ways would disagree.
    std::size_t k = lo;
    for (; k < hi && k % B != 0; ++k)
        if (pick(items[k])) out.add(items[k].index);
    for (; k + B <= hi; k += B) out.add(summary(k / B));
    for (; k < hi; ++k)
        if (pick(items[k])) out.add(items[k].index);
    return out;
}

// Builds the index anew, into the storage it already has.
void build_whole(MarkerIndex& x, const std::vector<Marker>& markers) {
    x.by_marker.clear();
    for (std::size_t i = 0; i < markers.size(); ++i) x.by_marker.push_back(marker_entry(markers[i], i));
    x.entries.assign(x.by_marker.begin(), x.by_marker.end());
    // A list kept in position order (slices, beats, grids) needs no sort.
    if (!std::is_sorted(x.entries.begin(), x.entries.end(), position_order))
        std::sort(x.entries.begin(), x.entries.end(), [](const Entry& a, const Entry& b) { return position_order(a, b); });
    x.ends.clear();
    for (const Entry& e : x.by_marker)
        if (e.flags & MarkerIndex::kEnd) x.ends.push_back(end_of(e));
    if (!std::is_sorted(x.ends.begin(), x.ends.end())) std::sort(x.ends.begin(), x.ends.end());
    // The upper bound is deliberately generous, since the new block count is not known here;
    // summarise_blocks cuts it down after resizing.
    summarise_blocks(x, 0, x.blocks.size() + x.entries.size());
}

// Puts `now` in the place of `was` in `sorted` and moves it to where its order puts it, one
// step at a time (a dragged marker moves little between frames). Either may be absent.
// Returns the range of places that changed.
template <typename T, typename Less>
std::pair<std::size_t, std::size_t> move_item(std::vector<T>& sorted, const std::optional<T>& was,
                                              const std::optional<T>& now, Less less) {
    std::size_t k = 0;
    if (was) {
        // `was` must equal the stored item and the list must be sorted, or the search would land
        // on a different one.
        k = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), *was, less) - sorted.begin());
        if (now) sorted[k] = *now;
        else sorted.erase(sorted.begin() + static_cast<std::ptrdiff_t>(k));
    } else if (now) {
        k = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), *now, less) - sorted.begin());
        sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(k), *now);
    }
    // Inserting or erasing shifts everything behind the place, so the changed range runs to the
    // end of the list.
    if (!was || !now) return {k, sorted.size()};
    std::size_t lo = k, hi = k + 1;
    // Moving 20 to 45 in 10, 20, 30, 40, 50 puts 45 at place 1 and swaps it along to place 3. The
    // result is {1, 4}, which covers both the old and the new place.
    for (; k > 0 && less(sorted[k], sorted[k - 1]); --k) std::swap(sorted[k], sorted[k - 1]);
    lo = std::min(lo, k);
    for (; k + 1 < sorted.size() && less(sorted[k + 1], sorted[k]); ++k) std::swap(sorted[k], sorted[k + 1]);
    return {lo, std::max(hi, k + 1)};
}

template <typename T>
std::optional<T> when(bool present, const T& value) {
    return present ? std::optional<T>(value) : std::nullopt;
}

}  // namespace

void MarkerIndex::update(const std::vector<Marker>& markers) {
    ++generation;
    std::vector<std::uint64_t> moved;
    // With a different length the old entries no longer line up with the markers by index, so no
    // comparison is tried.
    bool whole = by_marker.size() != markers.size();
    for (std::size_t i = 0; i < markers.size() && !whole; ++i) {
        if (marker_entry(markers[i], i) == by_marker[i]) continue;
        // Becomes true on finding the 65th difference, which also ends the loop; exactly 64 are
        // still repaired.
        whole = moved.size() == kMostRepaired;
        moved.push_back(i);
    }
    if (whole) {
        build_whole(*this, markers);
    } else {
        for (std::uint64_t i : moved) {
            // The old entry is copied before it is overwritten, because it is the key for finding
            // its place in both sorted lists. Markers are repaired one at a time, so those lists
            // are in order again before the next search.
            const Entry was = by_marker[i];
            const Entry now = marker_entry(markers[i], i);
            by_marker[i] = now;
            const auto [from, to] = move_item(entries, std::optional<Entry>(was), std::optional<Entry>(now), position_order);
            // The range is widened to whole blocks: places 60..70 touch blocks 0 and 1. The number
            // of entries does not change in a repair, so other blocks stay valid.
            summarise_blocks(*this, from / kBlock, (to + kBlock - 1) / kBlock);
            // A marker that gained an end is inserted, one that lost its end is removed, and one
            // with no end before or after changes nothing.
            move_item(ends, when((was.flags & kEnd) != 0, end_of(was)), when((now.flags & kEnd) != 0, end_of(now)),
                      std::less<EndEntry>());
        }
    }
    summarise_list(*this);
}

MarkerIndex MarkerIndex::build(const std::vector<Marker>& markers) {
    MarkerIndex x;
    x.update(markers);
    return x;
}

bool MarkerIndex::orders_x(const AppState& app, const ViewRect& lanes) {
    return lanes.width() > 0.0f && std::isfinite(lanes.width()) && app.view_len > 0.0 && std::isfinite(app.view_len) &&
           std::isfinite(app.view_start);
}

namespace {

// Items lo .. hi (exclusive) of `items`, ordered by position_of, whose position's x lies in
// [x0, x1]; every item when x does not grow with the position.
template <typename Item, typename PositionOf>
std::pair<std::size_t, std::size_t> items_between(const std::vector<Item>& items, PositionOf position_of,
                                                  const AppState& app, const ViewRect& lanes, float x0, float x1) {
    // Returns the full range when x does not order the items, leaving the caller's own test to
    // sort out what matches.
    if (!MarkerIndex::orders_x(app, lanes)) return {0, items.size()};
    auto x = [&](const Item& item) { return sample_to_x(app, lanes, static_cast<double>(position_of(item))); };
    // Both edges are inclusive: items at exactly x0 or x1 are found. The second search starts at
    // lo, so the range cannot be reversed, even when x0 is greater than x1.
    const auto lo = std::partition_point(items.begin(), items.end(), [&](const Item& item) { return x(item) < x0; });
    const auto hi = std::partition_point(lo, items.end(), [&](const Item& item) { return x(item) <= x1; });
    return {static_cast<std::size_t>(lo - items.begin()), static_cast<std::size_t>(hi - items.begin())};
}

}  // namespace

std::pair<std::size_t, std::size_t> MarkerIndex::positions_between(const AppState& app, const ViewRect& lanes, float x0,
                                                                   float x1) const {
    return items_between(entries, [](const Entry& e) { return e.pos; }, app, lanes, x0, x1);
}

std::pair<std::size_t, std::size_t> MarkerIndex::ends_between(const AppState& app, const ViewRect& lanes, float x0,
                                                              float x1) const {
    return items_between(ends, [](const EndEntry& e) { return e.end; }, app, lanes, x0, x1);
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
    // Leaves the cached index untouched, so it can still serve if the same document comes back.
    if (!app.doc) return empty;
    const Doc& doc = *app.doc;
    // Compares ownership rather than addresses. The weak pointer keeps the control block, so a new
    // document cannot be mistaken for a freed one, and the cache does not keep the document itself
    // alive.
    const bool same_doc = !cached.doc.owner_before(app.doc) && !app.doc.owner_before(cached.doc) && !cached.doc.expired();
    if (same_doc && cached.revision == doc.revision && cached.data == doc.markers.data() && cached.count == doc.markers.size())
        return cached;
    // Callers hold a reference to this one cached object, so a later call for a changed document
    // rewrites what they see; ranges found earlier must not be used after that.
    cached.update(doc.markers);
    cached.doc = app.doc;
    cached.revision = doc.revision;
    cached.data = doc.markers.data();
    cached.count = doc.markers.size();
    return cached;
}

}  // namespace dz
