// The markers of the current document in position order, for the searches that must not walk
// a million markers every frame: the pointer's hit tests (flags, marker points, regions) and
// the marks the view draws.
//
// The document keeps its markers in the order they were added, so the index sorts them once
// per change (stably by position: markers at one position keep their list order) and keeps,
// beside each, what a search needs without touching the marker itself: the region's end, the
// name's length and whether a tempo or time-signature label may follow it; a second list holds
// every present end in order of the ends. Blocks of 64 entries carry the largest of these and
// the first and last marker index among them, so a search that must look left of a range (a
// long region, a long name reaching into it) passes over whole blocks, and the first and last
// marker of a pixel column come from whole blocks.
//
// A search runs in screen x: the x of a position is non-decreasing in the position, so a
// binary search with the x rule itself finds the same markers as testing every one.
//
// Usage (main thread, inside a frame):
//     const MarkerIndex& index = marker_index(app);
//     auto [lo, hi] = index.positions_between(app, lanes, x0, x1);  // entries lo .. hi
//
// The index is kept for the document it was built from: its identity, its revision, and its
// marker list's address and length. Every edit that moves, adds or removes a marker takes a
// new revision or copies the document (the engine holds the old one), so the key changes with
// it; an index remade for a list of the same length where only a few markers moved (a marker
// dragged) repairs the old order rather than sorting again.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "doc/doc.h"

namespace dz {

struct AppState;
struct ViewRect;

// The searches through the index take a point more than their rule on each side and then test
// the rule itself on what they find: float rounding of the rule's sums cannot lose a marker.
inline constexpr float kIndexSearchSlack = 1.0f;

struct MarkerIndex {
    // Bits of `Entry::flags`.
    static constexpr std::uint8_t kRegion = 1;     // a region proper (end after position)
    static constexpr std::uint8_t kLabels = 2;     // not a region, and a tempo or signature label may follow
    static constexpr std::uint8_t kTempo = 4;      // `Marker::bpm` is set
    static constexpr std::uint8_t kSignature = 8;  // `Marker::beats_per_bar` is set
    static constexpr std::uint8_t kEnd = 16;       // `Marker::end` is present (a region, or an end at or before the position)
    static constexpr std::size_t kBlock = 64;

    struct Entry {
        std::uint64_t pos = 0;
        std::uint64_t end = 0;          // `Marker::end` when present, else the position
        std::uint64_t index = 0;        // into Doc::markers
        std::uint32_t name_bytes = 0;   // saturated
        std::uint8_t flags = 0;
        bool operator==(const Entry&) const = default;
    };
    // Every marker, in position order (equal positions in list order).
    std::vector<Entry> entries;

    // The smallest and largest marker index of a set (empty when first > last).
    struct IndexSpan {
        std::uint64_t first = UINT64_MAX, last = 0;
        bool empty() const { return first > last; }
        void add(std::uint64_t i) { first = std::min(first, i), last = std::max(last, i); }
        void add(const IndexSpan& s) { first = std::min(first, s.first), last = std::max(last, s.last); }
    };
    // Per block of kBlock entries: the largest end (or position) and name length, the flags of
    // any entry, and the indices of its markers without an end and with one.
    struct Block {
        std::uint64_t max_end = 0;
        std::uint32_t max_name_bytes = 0;
        std::uint8_t any_flags = 0;
        IndexSpan points, ended;
        bool region_tempo = false, region_signature = false;  // a region carries a tempo, a signature
    };
    std::vector<Block> blocks;

    // Every present end, in order of the ends (equal ends in list order), with the indices of
    // each block of kBlock of them.
    struct EndEntry {
        std::uint64_t end = 0;
        std::uint64_t index = 0;
        bool region = false;  // the marker is a region proper
        bool operator<(const EndEntry& o) const { return end != o.end ? end < o.end : index < o.index; }
    };
    std::vector<EndEntry> ends;
    std::vector<IndexSpan> end_blocks;
    // The entries (positions in `entries`) whose present end lies before their position: the
    // only ones that reach left of their position's x. Usually none.
    std::vector<std::size_t> backward;
    // Facts of the whole list the base labels need: a region carries a tempo, or a signature;
    // a point marker lies at 0, and one of those carries a signature.
    bool region_tempo = false, region_signature = false, point_at_zero = false, point_signature_at_zero = false;

    // The entries in list order (`index` unused), to tell what changed since.
    std::vector<Entry> by_marker;
    // Counts the updates: what a search keeps beside the index (the names it measured) is
    // kept for one update, as a name can change without changing its entry.
    std::uint64_t generation = 0;
    // The key.
    std::weak_ptr<const Doc> doc;
    std::uint64_t revision = 0;
    const Marker* data = nullptr;
    std::size_t count = 0;

    std::size_t size() const { return entries.size(); }


    // The index of `markers`.
    static MarkerIndex build(const std::vector<Marker>& markers);
    // Brings the index to `markers`: repaired where only a few markers differ from the list it
    // was made from (a marker dragged), else made anew. Its storage is kept from one change to
    // the next, so a change touches no fresh memory.
    void update(const std::vector<Marker>& markers);

    // Whether x grows with the position in the view of `app` over `lanes` (a view of positive,
    // finite length over lanes of positive width): only then do the searches below hold.
    static bool orders_x(const AppState& app, const ViewRect& lanes);
    // Entries lo .. hi (exclusive) whose position's x lies in [x0, x1], for the view of `app`;
    // every entry when x does not grow with the position.
    std::pair<std::size_t, std::size_t> positions_between(const AppState& app, const ViewRect& lanes, float x0,
                                                          float x1) const;
    // The same over `ends`.
    std::pair<std::size_t, std::size_t> ends_between(const AppState& app, const ViewRect& lanes, float x0,
                                                     float x1) const;
    // The indices of the markers without an end (`points`) and with one (`ended`) among
    // entries lo .. hi, and of the markers of `ends` lo .. hi.
    IndexSpan points_in(std::size_t lo, std::size_t hi) const;
    IndexSpan ended_in(std::size_t lo, std::size_t hi) const;
    IndexSpan ends_in(std::size_t lo, std::size_t hi) const;
};

// Calls add(c, from, to) for each run from .. to of the items lo .. hi that share one column c
// = column_of(k), found by binary search: the column must not fall as k grows.
template <typename ColumnOf, typename Add>
void for_each_column_run(std::size_t lo, std::size_t hi, ColumnOf column_of, Add add) {
    for (std::size_t k = lo; k < hi;) {
        const auto c = column_of(k);
        std::size_t a = k, b = hi;  // the first item past column c
        while (a < b) {
            const std::size_t mid = a + (b - a) / 2;
            if (column_of(mid) <= c) a = mid + 1;
            else b = mid;
        }
        add(c, k, a);
        k = a;
    }
}

// The entry of one marker (its index in the list given).
MarkerIndex::Entry marker_entry(const Marker& marker, std::uint64_t index);

// The index of the current document's markers, remade when its key changed (main thread only).
const MarkerIndex& marker_index(const AppState& app);

}  // namespace dz
