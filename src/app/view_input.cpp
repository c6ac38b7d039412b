// Pointer rules of the main view: geometry, zoom and pan, drags, clicks, hit tests, scroller.
//
// Index of this file:
//   [SECTION] Geometry and coordinates
//   [SECTION] View clamp and zoom helpers
//   [SECTION] Hit tests
//   [SECTION] Press: choosing the drag
//   [SECTION] Drag and release
//   [SECTION] Clicks, double clicks and the ruler
//   [SECTION] handle_view_input
//   [SECTION] Scroller and strip
#include "app/view_input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/dispatch_dialog.h"
#include "app/marker_index.h"
#include "base/numeric.h"
#include "tempo/tempo_map.h"

namespace dz {
namespace {

// No document and an empty sample both read as length 0, so the callers need only one test for the
// two.
std::uint64_t doc_length(const AppState& app) { return app.doc ? app.doc->length() : 0; }

// Either flag counts as Command. Many rules below treat Ctrl and Command alike, but only Command
// turns snapping off; a Ctrl click still lands on a snapped frame.
bool command_held(const Modifiers& m) { return m.command || m.mac_cmd; }
bool control_held(const Modifiers& m) { return m.ctrl; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Geometry and coordinates
// ---------------------------------------------------------------------------------------------

CentralLayout central_layout(ViewRect region, bool show_takes, bool scroller_above, DisplayMode display) {
    // The rectangles are cut from the outside in: takes column, scroller, ruler, then the optional
    // strip, and the lanes get what is left. Scroller, ruler, strip and lanes share the same left
    // and right edges, so one mapping between x and frames serves all four.
    CentralLayout out;
    out.region = region;
    ViewRect panel = region;
    // In a region that is too narrow the column is dropped altogether: out.takes keeps its default
    // value and the panel keeps the full width.
    if (show_takes && region.width() > kTakesColumnMinPanel) {
        out.takes = ViewRect{region.right - kTakesColumnWidth, region.top, region.right, region.bottom};
        panel.right -= kTakesColumnWidth;
    }
    out.panel = panel;
    const float x0 = panel.left, y0 = panel.top, x1 = panel.right, y1 = panel.bottom;
    const float lanes_left = x0 + kLabelMargin, lanes_right = x1 - kRightMargin;
    out.scroller = scroller_above ? ViewRect{lanes_left, y0, lanes_right, y0 + kScrollerHeight}
                                  : ViewRect{lanes_left, y1 - kScrollerHeight, lanes_right, y1};
    // A 2-point gap separates the scroller from the rest, on whichever side the scroller lies.
    out.area_top = scroller_above ? y0 + kScrollerHeight + 2.0f : y0;
    out.area_bottom = scroller_above ? y1 : y1 - kScrollerHeight - 2.0f;
    out.ruler = ViewRect{lanes_left, out.area_top, lanes_right, out.area_top + kRulerHeight};
    // The strip appears only when enough height is left under the ruler; otherwise the lanes run
    // down to area_bottom. When it is there, the lanes end 2 points above it.
    const bool strip = display == DisplayMode::Spectrum && out.area_bottom - out.ruler.bottom > kStripMinArea;
    const float lanes_bottom = strip ? out.area_bottom - kStripHeight - 2.0f : out.area_bottom;
    if (strip) out.strip = ViewRect{lanes_left, out.area_bottom - kStripHeight, lanes_right, out.area_bottom};
    out.lanes = ViewRect{lanes_left, out.ruler.bottom, lanes_right, lanes_bottom};
    out.margin = ViewRect{x0, out.ruler.bottom, lanes_left, lanes_bottom};
    out.right_margin = ViewRect{lanes_right, out.ruler.bottom, x1, lanes_bottom};
    out.ruler_and_lanes = ViewRect{lanes_left, out.area_top, lanes_right, lanes_bottom};
    // The rectangles are filled in even when they are too small, with possibly negative sizes, so
    // it is up to the caller to look at this flag.
    out.usable = out.lanes.width() >= kMinLanes && out.lanes.height() >= kMinLanes;
    return out;
}

float sample_to_x(const AppState& app, const ViewRect& lanes, double position) {
    // The difference and the quotient are taken in double and only the fraction is narrowed,
    // because a float cannot hold every frame number above 16,777,216. With view_start 1000,
    // view_len 2000 and lanes from x 100 to 500, position 1500 gives 0.25 and so x 200. The result
    // is not limited to the lanes.
    const float fraction = static_cast<float>((position - app.view_start) / app.view_len);
    return lanes.left + fraction * lanes.width();
}

double x_to_sample(const AppState& app, const ViewRect& lanes, float x) {
    // The inverse of sample_to_x: in the same view x 200 gives 0.25 and so frame 1500. The lanes'
    // width must not be zero. An x left of the lanes gives a position before view_start, possibly
    // a negative one, so callers limit the result where it matters.
    const float fraction = (x - lanes.left) / lanes.width();
    return static_cast<double>(fraction) * app.view_len + app.view_start;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] View clamp and zoom helpers
// ---------------------------------------------------------------------------------------------

void clamp_view_for_pointer(AppState& app) {
    if (doc_length(app) > 0) {
        app.clamp_view();
        return;
    }
    // An empty sample: no bounds from the sample, but the view stays usable.
    constexpr double kFar = 1e15;
    // Without a sample length to bound it, the view is held to fixed limits, so that repeated
    // zooming out or panning cannot run off to infinity.
    app.view_len = clamp_nan(app.view_len, kMinViewLen, kFar, kMinViewLen);
    app.view_start = clamp_nan(app.view_start, -kFar, kFar, 0.0);
}

namespace {

void zoom_about(AppState& app, const ViewRect& lanes, float pointer_x, double new_len) {
    if (!std::isfinite(new_len)) return;
    // f is how far across the lanes the pointer lies, and the frame at f keeps its place on
    // screen. With start 1000, length 2000, f 0.25 and a new length of 1000, the start becomes
    // 1000 + 500 - 250 = 1250, and 1250 + 250 is still frame 1500. A pointer outside the lanes
    // zooms about the nearer edge. The clamp afterwards may still shift the view.
    const double f = clamp_nan(static_cast<double>((pointer_x - lanes.left) / lanes.width()), 0.0, 1.0);
    const double old_len = app.view_len;
    app.view_start = app.view_start + f * old_len - f * new_len;
    app.view_len = new_len;
    clamp_view_for_pointer(app);
}

void pan_by_points(AppState& app, const ViewRect& lanes, float delta) {
    // A delta that is not finite would spoil view_start for good, since the next start is computed
    // from the last one.
    if (delta == 0.0f || !std::isfinite(delta)) return;
    // The view moves at half the speed of the wheel, towards the start for a positive delta: 40
    // points over lanes 400 wide, with 2000 frames in view, move it by -100 frames.
    app.view_start += -0.5 * static_cast<double>(delta) * app.view_len / static_cast<double>(lanes.width());
    clamp_view_for_pointer(app);
}

// A pointer position as a frame: rounded and limited to the sample with Command held, else
// snapped (AppState::pointer_to_sample's rule).
std::uint64_t pointer_frame(const AppState& app, bool bypass_snapping, double position, float lanes_width) {
    // Only this branch limits the frame to the sample itself; continue_drag puts its own limit on
    // the result of either branch.
    if (bypass_snapping) return std::min(round_to_u64(position), doc_length(app));
    return app.snap_position(position, lanes_width);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Hit tests
// ---------------------------------------------------------------------------------------------

struct MarkerPoint {
    // A position in doc.markers, not in the sorted marker index, so it can be stored in
    // selected_marker or drag_index as it is.
    std::uint64_t index = 0;
    bool end = false;  // a region's end rather than the marker's position
};

// The marker position or region end nearest x within `reach` points; the first on a tie, every
// position tested before the ends (an end wins only when strictly nearer).
std::optional<MarkerPoint> nearest_marker_point(const AppState& app, const ViewRect& lanes, float x, float reach) {
    const MarkerIndex& index = marker_index(app);
    // The index narrows the search to a point more than the reach; the rule itself decides.
    const float x0 = x - reach - kIndexSearchSlack, x1 = x + reach + kIndexSearchSlack;
    std::optional<MarkerPoint> best;
    float best_d = std::numeric_limits<float>::infinity();
    auto consider = [&](std::uint64_t i, double position, bool end) {
        const float d = std::fabs(sample_to_x(app, lanes, position) - x);
        // The index yields entries in position order, so a tie within one kind has to be settled
        // by the smaller list index. A tie between a position and an end fails the test on `end`,
        // which leaves the position in place. best is set together with best_d, so it holds a
        // value whenever d equals best_d.
        if (d <= reach && (d < best_d || (d == best_d && best->end == end && i < best->index))) {
            best_d = d;
            best = MarkerPoint{i, end};
        }
    };
    const auto [lo, hi] = index.positions_between(app, lanes, x0, x1);
    for (std::size_t k = lo; k < hi; ++k) consider(index.entries[k].index, static_cast<double>(index.entries[k].pos), false);
    const auto [elo, ehi] = index.ends_between(app, lanes, x0, x1);
    for (std::size_t k = elo; k < ehi; ++k)
        if (index.ends[k].region) consider(index.ends[k].index, static_cast<double>(index.ends[k].end), true);
    return best;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> span_of(const Doc& doc, std::uint64_t index) {
    // A marker without a span gives nullopt. select_span_of then leaves the selection alone, and a
    // region edge drag falls back to the sample's length as its limit.
    for (const MarkerSpan& s : doc.spans())
        if (s.index == index) return std::pair{s.start, s.end};
    return std::nullopt;
}

// The names the flag search has measured at kFlagTextSize, by marker index (main thread only).
// With a million markers in view the pointer over the flags reaches tens of thousands of names,
// and measuring them again every frame cost more than the rest of the frame. Kept for one
// update of the marker index and one measure: the measure's type and the size it gives each
// printable ASCII character tell a changed font or interface zoom, or another caller's measure.
class MeasuredNames {
public:
    // Forgets what was measured when the index or the measure changed since the last search.
    void prepare(const MarkerIndex& index, const MeasureText& measure) {
        // The probe is a fingerprint of the measure: the sizes of 95 single characters. It is
        // taken again on every call, which costs the same however many markers there are. Without
        // a measure it stays all zero and the type is 0.
        std::array<Point, kProbes> probe{};
        for (std::size_t c = 0; measure && c < kProbes; ++c) {
            const char glyph = static_cast<char>(' ' + c);
            probe[c] = measure(std::string_view(&glyph, 1), kFlagTextSize);
        }
        const std::size_t type = measure ? measure.target_type().hash_code() : 0;
        // Any difference discards every size, since a stored size says nothing about which index
        // or font it came from.
        if (&index == index_ && index.generation == generation_ && type == type_ && probe == probe_) return;
        index_ = &index;
        generation_ = index.generation;
        type_ = type;
        probe_ = probe;
        // This both resizes the cache to the new number of markers and marks each slot as
        // unmeasured, so size() measures a name the first time it is asked for.
        sizes_.assign(index.size(), kUnmeasured);
    }
    // The size of marker i's name (no measure: none).
    Point size(const MeasureText& measure, std::uint64_t i, std::string_view name) {
        // prepare has to run before this, because a filled slot is returned without checking the
        // name again. An index beyond the cache is measured directly and not stored.
        if (!measure || i >= sizes_.size()) return measure ? measure(name, kFlagTextSize) : Point{};
        if (std::isnan(sizes_[i].x)) sizes_[i] = measure(name, kFlagTextSize);
        return sizes_[i];
    }

private:
    static constexpr std::size_t kProbes = 95;  // ' ' .. '~'
    // NaN marks an empty slot because 0 could be a genuine width. It has to be tested with isnan,
    // as NaN never compares equal to itself.
    static constexpr Point kUnmeasured{std::numeric_limits<float>::quiet_NaN(), 0.0f};
    const MarkerIndex* index_ = nullptr;
    std::uint64_t generation_ = 0;
    std::size_t type_ = 0;
    std::array<Point, kProbes> probe_{};
    std::vector<Point> sizes_;
};

}  // namespace

std::optional<RegionHit> region_at(const AppState& app, double position) {
    // Written as a negated comparison so that a NaN position is turned away too, before it is
    // converted to an integer.
    if (!(position >= 0.0) || !app.show_regions || !app.doc) return std::nullopt;
    const std::uint64_t b = to_u64(position);
    const MarkerIndex& index = marker_index(app);
    // Regions starting at or before b whose end lies beyond it: the blocks' largest ends pass
    // over the rest.
    const auto starts = std::partition_point(index.entries.begin(), index.entries.end(),
                                             [&](const MarkerIndex::Entry& e) { return e.pos <= b; });
    const auto hi = static_cast<std::size_t>(starts - index.entries.begin());
    std::optional<RegionHit> best;
    std::uint64_t best_index = 0;
    for (std::size_t block = 0; block * MarkerIndex::kBlock < hi; ++block) {
        const MarkerIndex::Block& summary = index.blocks[block];
        // Ends are exclusive, so a block whose largest end equals b holds no region containing b.
        if (!(summary.any_flags & MarkerIndex::kRegion) || summary.max_end <= b) continue;
        for (std::size_t k = block * MarkerIndex::kBlock; k < std::min(hi, (block + 1) * MarkerIndex::kBlock); ++k) {
            const MarkerIndex::Entry& e = index.entries[k];
            if (!(e.flags & MarkerIndex::kRegion) || b >= e.end) continue;
            // Neither subtraction can wrap, because pos <= b < end holds here.
            const RegionHit hit{e.index, b - e.pos, e.end - e.pos};
            // The selected region wins over all others that contain the frame; otherwise the
            // shortest wins, then the smallest list index. With regions 0..1000 and 400..600,
            // frame 500 finds the inner one (offset 100, length 200) unless the outer one is
            // selected, so a nested region can be reached without losing hold of a selected outer
            // one.
            if (app.selected_marker == e.index) return hit;
            if (!best || hit.length < best->length || (hit.length == best->length && e.index < best_index)) {
                best = hit;
                best_index = e.index;
            }
        }
    }
    return best;
}

std::optional<std::uint64_t> marker_flag_at(const AppState& app, const MeasureText& measure,
                                            const ViewRect& lanes, Point pointer) {
    if (!app.show_regions || !app.doc) return std::nullopt;
    // A cheap way out for pointers below the band that flags are looked for in; a NaN y fails the
    // test as well.
    if (!(pointer.y >= lanes.top && pointer.y <= lanes.top + 40.0f)) return std::nullopt;
    const auto& markers = app.doc->markers;
    const MarkerIndex& index = marker_index(app);
    // Static so that the measured sizes outlive the call and serve the next frames; prepare
    // decides on each call whether they still hold.
    static MeasuredNames measured;
    measured.prepare(index, measure);
    // The first marker in list order that is hit: the smallest index among the hits.
    std::optional<std::uint64_t> best;
    auto before_best = [&](std::uint64_t i) { return !best || i < *best; };
    auto x_of = [&](std::uint64_t position) { return sample_to_x(app, lanes, static_cast<double>(position)); };
    // Blocks are passed over by their x only where x grows with the position.
    const bool ordered = MarkerIndex::orders_x(app, lanes);
    auto block_range = [&](std::size_t block, std::size_t hi) {
        return std::pair{block * MarkerIndex::kBlock, std::min(hi, (block + 1) * MarkerIndex::kBlock)};
    };

    // A region's top strip: from its position's x to its end's x, 7 points high. Only markers
    // whose x lies left of the pointer can hold it; of those, the blocks whose largest end
    // falls short cannot.
    if (pointer.y <= lanes.top + 7.0f) {
        // The slack only widens the set of candidates to allow for float rounding. The exact
        // comparisons with pointer.x inside the loop decide.
        const std::size_t hi = index.positions_between(app, lanes, -std::numeric_limits<float>::infinity(),
                                                       pointer.x + kIndexSearchSlack).second;
        for (std::size_t block = 0; block * MarkerIndex::kBlock < hi; ++block) {
            const MarkerIndex::Block& summary = index.blocks[block];
            if (!(summary.any_flags & MarkerIndex::kRegion) || (ordered && x_of(summary.max_end) < pointer.x)) continue;
            const auto [from, to] = block_range(block, hi);
            for (std::size_t k = from; k < to; ++k) {
                const MarkerIndex::Entry& e = index.entries[k];
                // Entries that come after the best hit in the list cannot win, so their x is not
                // even computed. Both edges of the strip count as hits.
                if ((e.flags & MarkerIndex::kRegion) && before_best(e.index) && pointer.x >= x_of(e.pos) &&
                    pointer.x <= x_of(e.end))
                    best = e.index;
            }
        }
    }

    // A name's flag: from x0 + 6 to x0 + 12 + the name's width. No glyph is wider than
    // kEmsPerNameByte of the text size per byte of the name, which bounds how far left of the
    // pointer a flag can start; only the names that can reach it, and come before the best
    // hit so far in the list, are measured (each once while the markers stay as they are).
    auto reach = [](std::uint32_t bytes) { return 12.0f + kEmsPerNameByte * kFlagTextSize * static_cast<float>(bytes); };
    // The exact test for one flag, with the cheap rejections first so that measuring comes last. A
    // marker at x 200 with a name 30 points wide has a flag from 206 to 242.
    auto test = [&](const MarkerIndex::Entry& e) {
        if (e.name_bytes == 0 || !before_best(e.index)) return;
        const float x0 = x_of(e.pos);
        // Even at the widest its byte count allows, this name would end left of the pointer, so it
        // need not be measured.
        if (x0 + reach(e.name_bytes) < pointer.x - kIndexSearchSlack) return;
        const Marker& m = markers[e.index];
        const Point size = measured.size(measure, e.index, m.name);
        // A region's flag starts 6 points lower, which leaves room for its top strip; the bottom
        // edge is computed alike for both kinds.
        const float top = lanes.top + (m.is_region() ? 6.0f : 0.0f);
        if (pointer.x >= x0 + 6.0f && pointer.x <= x0 + 12.0f + size.x && pointer.y >= top &&
            pointer.y <= lanes.top + 12.0f + size.y)
            best = e.index;
    };
    // A flag starts 6 points right of its marker, so only markers at least that far left of the
    // pointer can be hit.
    const std::size_t hi = index.positions_between(app, lanes, -std::numeric_limits<float>::infinity(),
                                                   pointer.x - 6.0f + kIndexSearchSlack).second;
    // First the flags starting within 12 points left of the pointer, which reach it whatever
    // their width: a hit there bounds the index, so that of the many names further left that
    // might reach the pointer few need measuring.
    std::size_t near = hi;
    // Walks backwards from the pointer and stops at the first entry too far left, which is right
    // only while x grows with the position. `near` ends up as the boundary between the two passes,
    // so no entry is tested twice. When x is not ordered it stays at hi and the block loop covers
    // everything.
    if (ordered)
        while (near > 0 && x_of(index.entries[near - 1].pos) >= pointer.x - 12.0f - kIndexSearchSlack) test(index.entries[--near]);
    for (std::size_t block = 0; block * MarkerIndex::kBlock < near; ++block) {
        const MarkerIndex::Block& summary = index.blocks[block];
        const auto [from, to] = block_range(block, near);
        // The last entry of the range lies furthest right. If even that one, given the longest
        // name in the block, falls short of the pointer, nothing in the block can reach it. to - 1
        // is a valid entry because the loop condition keeps each range non-empty.
        if (summary.max_name_bytes == 0 ||
            (ordered && x_of(index.entries[to - 1].pos) + reach(summary.max_name_bytes) < pointer.x - kIndexSearchSlack))
            continue;
        for (std::size_t k = from; k < to; ++k) test(index.entries[k]);
    }
    return best;
}

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Press: choosing the drag
// ---------------------------------------------------------------------------------------------

void start_drag(AppState& app, const ViewPointerFrame& input, const ViewRect& lanes) {
    // The tests below run in order of precedence and the first match decides the drag. Cases that
    // will edit the document push their undo step here, before continue_drag changes anything.
    const Modifiers& mods = input.modifiers;
    const bool cmd = command_held(mods), ctrl = control_held(mods);
    const bool alt = mods.alt, shift = mods.shift;
    const std::uint64_t L = doc_length(app);
    Doc& doc = *app.doc;
    // The hit tests use the place where the button went down, because the pointer may have moved
    // on before the press counted as a drag. The middle of the lanes is the last resort.
    const float px = input.press_origin ? input.press_origin->x
                     : input.pointer   ? input.pointer->x
                                       : (lanes.left + lanes.right) * 0.5f;
    const double raw = x_to_sample(app, lanes, px);
    // press_pos is the snapped frame (rounded with Command) and later anchors a new selection,
    // while raw stays unsnapped for finding the region under the pointer.
    app.press_pos = static_cast<double>(cmd ? std::min(round_to_u64(raw), L) : app.snap_position(raw, lanes.width()));
    // Moves of markers, regions, loop points and the downbeat refuse on a frozen document, and
    // while input is captured or a punch-in runs (the recorder writes into this document).
    const bool locked = app.edits_locked();
    const bool movable = !doc.frozen && !locked;

    // This has to come before the downbeat test, which would match with Alt held as well. No undo
    // step is pushed, since the drag changes app.bpm and not the document.
    if ((ctrl || cmd) && shift && alt) {
        app.drag_kind = drag::DragTempo;
        return;
    }
    if ((ctrl || cmd) && shift && !locked) {
        app.push_undo_unless_large("Set downbeat");
        app.drag_kind = drag::SetDownbeat;
        return;
    }
    const auto& markers = doc.markers;
    // Looks for a boundary shared by two markers: a region whose end is exactly another marker's
    // position. A region 0..500 and a marker at 500 qualify, and the drag then moves both
    // together. A region whose end touches nothing is passed over.
    if (app.show_regions && alt && shift && movable) {
        std::optional<std::uint64_t> region, other;
        float best_d = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < markers.size(); ++i) {
            if (!markers[i].is_region()) continue;
            const std::uint64_t end = *markers[i].end;
            std::optional<std::uint64_t> starts_here;
            for (std::size_t j = 0; j < markers.size() && !starts_here; ++j)
                if (j != i && markers[j].pos == end) starts_here = j;
            if (!starts_here) continue;
            const float d = std::fabs(sample_to_x(app, lanes, static_cast<double>(end)) - px);
            // The strict comparison keeps the region that comes first in the list when two
            // boundaries are equally near.
            if (d <= kMarkerHit && d < best_d) {
                best_d = d;
                region = i;
                other = starts_here;
            }
        }
        if (region) {
            app.push_undo_unless_large("Move region boundary");
            app.selected_marker = *other;
            app.drag_kind = drag::MoveRegionEdge;
            app.drag_index = *region;
            // drag_offset carries the other marker's list index during this drag, and
            // continue_drag converts it back. In a region move the same field holds the distance
            // from the region's start to the grabbed frame.
            app.drag_offset = static_cast<double>(*other);
            return;
        }
    }
    if (shift && !alt && movable) {
        // The raw position is used so that the region really under the pointer is taken, not one
        // that snapping would lead to.
        if (const auto hit = region_at(app, raw)) {
            app.push_undo_unless_large("Move region");
            app.selected_marker = hit->index;
            app.drag_kind = drag::MoveRegion;
            app.drag_index = hit->index;
            app.drag_offset = static_cast<double>(hit->offset);
            // The length is fixed at the press, so the region keeps it through the whole drag
            // while its start and end are rewritten.
            app.drag_length = static_cast<double>(hit->length);
            return;
        }
    }
    // Loop points are tried before markers, so with Alt held a loop point within reach is taken
    // even when a marker lies nearer. Alt+Shift also arrives here when no shared boundary was
    // found.
    if (alt && movable) {
        std::optional<std::pair<std::uint64_t, bool>> best;
        float best_d = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < doc.loops.size(); ++i) {
            for (int e = 0; e < 2; ++e) {
                const double p = static_cast<double>(e == 0 ? doc.loops[i].first : doc.loops[i].second);
                const float d = std::fabs(sample_to_x(app, lanes, p) - px);
                if (d <= kMarkerHit && d < best_d) {
                    best_d = d;
                    best = std::pair{static_cast<std::uint64_t>(i), e == 1};
                }
            }
        }
        if (best) {
            app.push_undo_unless_large("Move loop point");
            app.current_loop = best->first;
            app.drag_kind = drag::MoveLoopPoint;
            app.drag_index = best->first;
            app.drag_end = best->second;
            return;
        }
        if (app.show_regions) {
            if (const auto hit = nearest_marker_point(app, lanes, px, kMarkerHit)) {
                app.push_undo_unless_large("Move marker");
                app.selected_marker = hit->index;
                app.drag_kind = drag::MoveMarker;
                app.drag_index = hit->index;
                app.drag_end = hit->end;
                return;
            }
        }
    }
    // While a selection exists, a drag adjusts it instead of starting a new one, unless Ctrl or
    // Command is held away from its edges.
    if (app.selection && app.selection->second > app.selection->first) {
        const float xs = sample_to_x(app, lanes, static_cast<double>(app.selection->first));
        const float xe = sample_to_x(app, lanes, static_cast<double>(app.selection->second));
        // The start is tested first, so when a selection is so narrow on screen that both edges
        // are in reach, the start is taken; continue_drag swaps the roles if the pointer crosses
        // over.
        if (std::fabs(xs - px) <= kSelectionEdgeHit) {
            app.drag_kind = drag::SelectionStart;
        } else if (std::fabs(xe - px) <= kSelectionEdgeHit) {
            app.drag_kind = drag::SelectionEnd;
        } else {
            app.selected_marker.reset();
            if (ctrl || cmd) {
                app.drag_kind = drag::NewSelection;
            } else {
                const double press = *app.press_pos;
                const double to_start = std::fabs(press - static_cast<double>(app.selection->first));
                const double to_end = std::fabs(press - static_cast<double>(app.selection->second));
                // Away from the edges the nearer one follows the pointer: in 100..500 a press at
                // 200 takes the start and one at 450 the end. The exact middle, 300, takes the
                // start.
                app.drag_kind = to_end < to_start ? drag::SelectionEnd : drag::SelectionStart;
            }
        }
        return;
    }
    app.selected_marker.reset();
    app.drag_kind = drag::NewSelection;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drag and release
// ---------------------------------------------------------------------------------------------

void continue_drag(AppState& app, const ViewPointerFrame& input, const AreaResponse& area, const ViewRect& lanes) {
    const std::optional<Point> at = area.interact_pos ? area.interact_pos : input.pointer;
    if (!at) return;
    const bool cmd = command_held(input.modifiers);
    const std::uint64_t L = doc_length(app);
    const double Ld = static_cast<double>(L);
    const double pos = clamp_nan(x_to_sample(app, lanes, at->x), 0.0, Ld);
    // The pointer's frame is worked out before the auto-scroll below, so the edit matches the view
    // the pointer was seen in; the scrolled view counts from the next call on.
    const std::uint64_t p = std::min(pointer_frame(app, cmd, pos, lanes.width()), L);

    // Each call shifts the view by 2% of its length, 40 frames of a 2000-frame view. The test has
    // no outer limit, so the view also scrolls while the pointer is beyond the lanes.
    if (at->x < lanes.left + kAutoscrollEdge) {
        app.view_start -= 0.02 * app.view_len;
        clamp_view_for_pointer(app);
    } else if (at->x > lanes.right - kAutoscrollEdge) {
        app.view_start += 0.02 * app.view_len;
        clamp_view_for_pointer(app);
    }

    // A missing index becomes the largest value, which fails the bounds checks below. Those checks
    // also cover a marker or loop that disappeared during the drag.
    const std::uint64_t index = app.drag_index.value_or(std::numeric_limits<std::uint64_t>::max());
    switch (app.drag_kind) {
        case drag::NewSelection: {
            // The press stays fixed while the pointer may go to either side of it: pressed at 300
            // and dragged to 120 gives 120..300.
            const std::uint64_t anchor = std::min(to_u64(app.press_pos.value_or(0.0)), L);
            app.selection = Selection{std::min(anchor, p), std::max(anchor, p)};
            break;
        }
        case drag::SelectionStart:
            if (app.selection) {
                // When the pointer passes the other edge, the edges trade roles so that first <=
                // second holds: dragging the start of 100..200 to 260 gives 200..260, and the drag
                // goes on with the end.
                if (p > app.selection->second) {
                    app.selection = Selection{app.selection->second, p};
                    app.drag_kind = drag::SelectionEnd;
                } else {
                    app.selection->first = p;
                }
            }
            break;
        case drag::SelectionEnd:
            if (app.selection) {
                if (p < app.selection->first) {
                    app.selection = Selection{p, app.selection->first};
                    app.drag_kind = drag::SelectionStart;
                } else {
                    app.selection->second = p;
                }
            }
            break;
        case drag::MoveMarker: {
            if (index >= app.doc->markers.size()) break;
            // Here and in the cases below, document changes are made through the reference from
            // make_doc_unique and followed by take_revision. Publishing waits for finish_drag.
            Doc& d = make_doc_unique(app.doc);
            if (app.drag_end) d.markers[index].end = p;
            else d.markers[index].pos = p;
            d.take_revision();
            break;
        }
        case drag::MoveRegionEdge: {
            // For this drag the field holds a marker's list index, as start_drag stored it.
            const std::uint64_t other = to_u64(app.drag_offset);
            const auto& ms = app.doc->markers;
            if (index >= ms.size() || other >= ms.size()) break;
            const std::uint64_t lower = ms[index].pos + 1;
            const auto span = span_of(*app.doc, other);
            const std::uint64_t limit = span ? span->second : L;
            const std::uint64_t limit_1 = limit > 0 ? limit - 1 : 0;
            // The boundary leaves at least one frame on each side: with the region starting at 100
            // and the neighbour ending at 900 it stays within 101..899. If there is no room for
            // both, `lower` wins and the dragged region keeps its one frame.
            const std::uint64_t boundary = std::min(std::max(limit_1, lower), std::max(p, lower));
            Doc& d = make_doc_unique(app.doc);
            d.markers[index].end = boundary;
            d.markers[other].pos = boundary;
            d.take_revision();
            break;
        }
        case drag::MoveRegion: {
            if (index >= app.doc->markers.size()) break;
            const std::uint64_t len = to_u64(app.drag_length);
            // Subtracting the grab offset keeps the region from jumping to the pointer: grabbed
            // 200 frames in and dragged to 1700, it starts at 1500. Snapping is then applied to
            // that start, which is why the unsnapped pos is used and not p.
            const double from = std::max(pos - app.drag_offset, 0.0);
            std::uint64_t start = pointer_frame(app, cmd, from, lanes.width());
            // Keeps the end within the sample. The comparison guards the unsigned subtraction, and
            // a region longer than the sample is put at 0.
            start = std::min(start, L > len ? L - len : 0);
            Doc& d = make_doc_unique(app.doc);
            d.markers[index].pos = start;
            d.markers[index].end = start + len;
            d.take_revision();
            // A region longer than the sample selects only what exists.
            app.selection = Selection{std::min(start, L), std::min(start + len, L)};
            break;
        }
        case drag::MoveLoopPoint: {
            if (index >= app.doc->loops.size()) break;
            Doc& d = make_doc_unique(app.doc);
            Loop& loop = d.loops[index];
            // The two points cannot cross and stay at least one frame apart: in 100..200 the end
            // dragged to 50 becomes 101, and the start dragged to 300 becomes 199. The list is not
            // sorted again until finish_drag, so drag_index keeps pointing at the same loop.
            if (app.drag_end) loop.second = std::max(loop.first + 1, p);
            else loop.first = loop.second > 0 ? std::min(loop.second - 1, p) : 0;
            d.take_revision();
            break;
        }
        case drag::SetDownbeat: {
            Doc& d = make_doc_unique(app.doc);
            d.downbeat = p;
            d.take_revision();
            break;
        }
        case drag::DragTempo: {
            const double origin = static_cast<double>(app.doc->downbeat.value_or(0));
            // The distance from the downbeat to the pointer is taken as one beat: 22,050 frames at
            // 44,100 per second make 120 bpm. At least one frame is assumed, so the division below
            // cannot be by zero. Without a downbeat the distance counts from frame 0.
            const double d = std::max(std::fabs(pos - origin), 1.0);
            const double bpm = static_cast<double>(app.doc->sample_rate) * 60.0 / d;
            app.bpm = round_bpm(clamp_bpm(static_cast<float>(bpm)));
            break;
        }
        default:
            break;
    }
}

void finish_drag(AppState& app) {
    const DragKind kind = app.drag_kind;
    if (kind == drag::MoveLoopPoint && app.drag_index && *app.drag_index < app.doc->loops.size()) {
        // A copy, because the sort moves the loops about and the dragged one is then found again
        // by value. If two loops are equal the first is found, which is the same range.
        const Loop dragged = app.doc->loops[*app.drag_index];
        Doc& d = make_doc_unique(app.doc);
        std::sort(d.loops.begin(), d.loops.end());
        const auto it = std::find(d.loops.begin(), d.loops.end(), dragged);
        app.current_loop = it == d.loops.end() ? 0 : static_cast<std::uint64_t>(it - d.loops.begin());
        // A queued choice was made under the old order of the list, so it is dropped.
        app.queued_loop.reset();
        app.engine.shared->range_changed.store(false);
    } else if (kind == drag::MoveLoopPoint) {
        // The loop went away under the drag: the list still has to be in order.
        Doc& d = make_doc_unique(app.doc);
        std::sort(d.loops.begin(), d.loops.end());
    }
    // The range test depends on the declared order of the drag kinds: a new kind that edits the
    // document must lie between MoveMarker and DragTempo to be published and to set dirty.
    if (kind >= drag::MoveMarker && kind <= drag::DragTempo) {
        app.publish_doc();
        app.dirty = true;
    }
    app.drag_kind = kNoDrag;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Clicks, double clicks and the ruler
// ---------------------------------------------------------------------------------------------

void set_playhead(AppState& app, double frames) { app.engine.shared->play_pos.store(frames); }

void open_marker_editor(AppState& app, std::uint64_t index) {
    // The dialog is given its own copy of the name to start from. The index must be valid, since
    // it is not checked here.
    app.marker_name_edit = app.doc->markers[index].name;
    set_pending_dialog(app, PendingDialog::EditMarker{index});
}

void select_span_of(AppState& app, std::uint64_t index) {
    if (const auto span = span_of(*app.doc, index)) app.selection = Selection{span->first, span->second};
}

void click_lanes(AppState& app, const ViewPointerFrame& input, Point at, const ViewRect& lanes) {
    const bool cmd = command_held(input.modifiers), ctrl = control_held(input.modifiers);
    const std::uint64_t p = pointer_frame(app, cmd, x_to_sample(app, lanes, at.x), lanes.width());
    // Flags come first, then marker lines near the top, and only then do clicks act on the
    // playhead or the selection.
    if (const auto flag = marker_flag_at(app, input.measure, lanes, at)) {
        app.selected_marker = *flag;
        // Command opens the editor only for a marker that has an end; a plain marker is just
        // selected here, and its editor opens on a double click.
        if (cmd && app.doc->markers[*flag].end.has_value()) open_marker_editor(app, *flag);
        return;
    }
    if (app.show_regions && at.y <= lanes.top + kRegionStrip) {
        if (const auto hit = nearest_marker_point(app, lanes, at.x, kMarkerHit)) {
            app.selected_marker = hit->index;
            if (!ctrl && !cmd) select_span_of(app, hit->index);
            return;
        }
    }
    // With a modifier the playhead moves and the selection stays, whereas the plain click below
    // either reshapes the selection or clears it.
    if (ctrl || cmd) {
        set_playhead(app, static_cast<double>(p));
        return;
    }
    if (app.selection && app.selection->second > app.selection->first) {
        Selection& s = *app.selection;
        // With 100..500 selected, a click at 50 gives 50..500, at 600 gives 100..600, at 200 gives
        // 200..500, and at the middle, 300, gives 100..300. The outer cases come first, so the
        // subtractions cannot wrap.
        if (p < s.first) s.first = p;
        else if (p > s.second) s.second = p;
        else if (p - s.first < s.second - p) s.first = p;
        else s.second = p;
        return;
    }
    set_playhead(app, static_cast<double>(p));
    app.selection.reset();
}

void double_click_lanes(AppState& app, const ViewPointerFrame& input, Point at, const ViewRect& lanes) {
    std::optional<std::uint64_t> target;
    const auto& markers = app.doc->markers;
    // The targets are tried from the most exact to the loosest: a marker's head, a flag, then a
    // marker line near the top. The head is a band 15 points high centred 6 points below the
    // lanes' top.
    if (app.show_regions && at.y >= lanes.top - 1.5f && at.y <= lanes.top + 13.5f) {
        // The first marker in list order whose head lies within 7.5 points.
        const MarkerIndex& index = marker_index(app);
        const auto [lo, hi] = index.positions_between(app, lanes, at.x - 7.5f - kIndexSearchSlack, at.x + 7.5f + kIndexSearchSlack);
        for (std::size_t k = lo; k < hi; ++k) {
            const MarkerIndex::Entry& e = index.entries[k];
            // Entries come in position order, so the smallest list index has to be picked out
            // explicitly.
            if (std::fabs(sample_to_x(app, lanes, static_cast<double>(e.pos)) - at.x) <= 7.5f && (!target || e.index < *target))
                target = e.index;
        }
    }
    if (!target) target = marker_flag_at(app, input.measure, lanes, at);
    if (!target && app.show_regions && at.y <= lanes.top + kRegionStrip)
        if (const auto hit = nearest_marker_point(app, lanes, at.x, kMarkerHit)) target = hit->index;

    if (target) {
        app.selected_marker = *target;
        if (markers[*target].is_region()) select_span_of(app, *target);
        else open_marker_editor(app, *target);
        return;
    }
    // Read before the selection is cleared. The playhead moves only if there was a selection,
    // because in that case a plain click reshapes the selection and leaves the playhead where it
    // was.
    const bool had_selection = app.selection && app.selection->second > app.selection->first;
    app.selection.reset();
    app.selected_marker.reset();
    if (had_selection) {
        const bool cmd = command_held(input.modifiers);
        set_playhead(app, static_cast<double>(pointer_frame(app, cmd, x_to_sample(app, lanes, at.x), lanes.width())));
    }
}

void handle_ruler(AppState& app, const ViewPointerFrame& input, const AreaResponse& ruler, const ViewRect& lanes) {
    const std::uint64_t L = doc_length(app);
    const std::optional<Point> at = ruler.interact_pos ? ruler.interact_pos : input.pointer;
    const bool double_click = std::any_of(input.buttons.begin(), input.buttons.end(), [](const PointerButtonChange& b) {
        return b.button == PointerButton::Primary && !b.pressed && b.click_count == 2;
    });
    // Only the lowest 9 points of the ruler respond to the double click. The first loop in the
    // list that covers x is selected, and the playhead rules below still run afterwards.
    if (double_click && ruler.hovered && at && at->y >= ruler.rect.bottom - 9.0f) {
        const auto& loops = app.doc->loops;
        for (std::size_t i = 0; i < loops.size(); ++i) {
            const float xs = sample_to_x(app, lanes, static_cast<double>(loops[i].first));
            const float xe = sample_to_x(app, lanes, static_cast<double>(loops[i].second));
            if (xs <= at->x && at->x <= xe) {
                // Limited to the sample, since a loop's points may lie beyond its end.
                app.selection = Selection{std::min(loops[i].first, L), std::min(loops[i].second, L)};
                app.current_loop = i;
                break;
            }
        }
    }
    const bool moves = ruler.clicked || (ruler.dragged && input.primary_down);
    if (!moves || !at) return;
    // A click or drag passing close to a marker line leaves the playhead alone for that frame.
    if (app.show_regions && nearest_marker_point(app, lanes, at->x, kMarkerHit)) return;
    // Unlike clicks in the lanes, the ruler neither snaps nor rounds, so the playhead can land
    // between two frames.
    set_playhead(app, clamp_nan(x_to_sample(app, lanes, at->x), 0.0, static_cast<double>(L)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] handle_view_input
// ---------------------------------------------------------------------------------------------

void apply_ctrl_wheel_zoom(ViewPointerFrame& frame) {
    // Works only if it runs before handle_view_input, which reads zoom and wheel from this frame.
    // With Shift held as well the wheel is left alone and pans.
    if (!frame.modifiers.ctrl || frame.modifiers.shift) return;
    const double notches = static_cast<double>(frame.wheel.y) / kPointsPerWheelNotch;
    if (notches != 0.0 && std::isfinite(notches)) {
        // Bounded so that a burst of notches cannot overflow the factor; the view clamps anyway.
        const double factor = std::pow(kCtrlWheelZoomStep, std::clamp(notches, -64.0, 64.0));
        // Notches multiply: two notches apply the step squared, and one notch back undoes one
        // notch forward.
        frame.zoom = static_cast<float>(static_cast<double>(frame.zoom) * factor);
    }
    // Cleared even when no vertical notch was turned, so that the same movement cannot pan as well
    // and sideways movement with Ctrl does not zoom.
    frame.wheel = Point{};
}

ViewInputResult handle_view_input(AppState& app, const ViewPointerFrame& input, const AreaResponse& lanes_area,
                                  const AreaResponse& ruler_area, const ViewRect& lanes) {
    ViewInputResult result;
    // The negated comparison also catches a NaN width. Everything below divides by the width and
    // dereferences the document. View changes come first, so that the hit tests, drags and clicks
    // after them use the view as it now stands.
    if (!app.doc || !(lanes.width() > 0.0f)) return result;
    const Modifiers& mods = input.modifiers;
    const std::uint64_t L = doc_length(app);

    // Wheel and gesture zoom and pan, over the lanes or the ruler and no open pop-up.
    if (input.pointer) {
        const Point at = *input.pointer;
        const bool over_popup = std::any_of(input.popup_rects.begin(), input.popup_rects.end(),
                                            [&](const ViewRect& r) { return r.contains(at); });
        const ViewRect ruler_rect{lanes.left, ruler_area.rect.top, lanes.right, lanes.top};
        if (!over_popup && (lanes.contains(at) || ruler_rect.contains(at))) {
            const double z = static_cast<double>(input.zoom);
            // A factor within 0.0001 of 1 counts as no zoom, so the view is not recomputed for
            // nothing. A zoom of 2 halves the view length.
            if (std::isfinite(z) && z > 0.0 && std::fabs(z - 1.0) > 0.0001) zoom_about(app, lanes, at.x, app.view_len / z);
            if (mods.shift) {
                const float h = input.wheel.x, v = input.wheel.y;
                // With Shift either axis pans, and the larger movement is used, since the scroll
                // may be reported on the horizontal or the vertical one.
                pan_by_points(app, lanes, std::fabs(h) >= std::fabs(v) ? h : v);
            } else {
                // The exponential makes equal movements there and back cancel: 100 points shorten
                // the view to about 0.67 of its length, and -100 restore it.
                if (input.wheel.x != 0.0f && std::isfinite(input.wheel.x))
                    zoom_about(app, lanes, at.x, app.view_len * std::exp(-0.004 * static_cast<double>(input.wheel.x)));
                pan_by_points(app, lanes, input.wheel.y);
            }
        }
    }

    // Middle-button drag: pan with x, zoom with y.
    if (lanes_area.dragged && input.middle_down) {
        const double dx = static_cast<double>(input.pointer_delta.x);
        // The content follows the pointer exactly: 40 points over lanes 400 wide move a 2000-frame
        // view by 200 frames, twice as far as the wheel would.
        if (std::isfinite(dx)) app.view_start -= dx * app.view_len / static_cast<double>(lanes.width());
        clamp_view_for_pointer(app);
        // Moving down lengthens the view and so zooms out: 10 points give a factor of about 1.105.
        if (input.pointer && std::isfinite(input.pointer_delta.y))
            zoom_about(app, lanes, input.pointer->x, app.view_len * std::exp(0.01 * static_cast<double>(input.pointer_delta.y)));
        clamp_view_for_pointer(app);
    }

    // Pointer shape; a later rule overrides an earlier one.
    if (lanes_area.hovered && input.pointer) {
        const Point at = *input.pointer;
        if (marker_flag_at(app, input.measure, lanes, at)) result.cursor = CursorShape::PointingHand;
        if (mods.alt) {
            bool near = false;
            for (const Loop& loop : app.doc->loops)
                near = near || std::fabs(sample_to_x(app, lanes, static_cast<double>(loop.first)) - at.x) <= kMarkerHit ||
                       std::fabs(sample_to_x(app, lanes, static_cast<double>(loop.second)) - at.x) <= kMarkerHit;
            if (app.show_regions && nearest_marker_point(app, lanes, at.x, kMarkerHit)) near = true;
            if (near) result.cursor = CursorShape::ResizeHorizontal;
        }
    }
    // A running drag overrides the hover shapes. This comes before the drag calls below, so the
    // shape follows the drag kind left by the previous frame.
    if (app.drag_kind == drag::MoveMarker || app.drag_kind == drag::MoveRegionEdge || app.drag_kind == drag::MoveLoopPoint)
        result.cursor = CursorShape::ResizeHorizontal;
    else if (app.drag_kind == drag::MoveRegion)
        result.cursor = CursorShape::Grabbing;
    else if (lanes_area.hovered && mods.shift && !mods.alt && input.pointer &&
             region_at(app, x_to_sample(app, lanes, input.pointer->x)))
        result.cursor = CursorShape::OpenHand;

    // Context menu on a secondary press.
    const bool secondary_press = std::any_of(input.buttons.begin(), input.buttons.end(), [](const PointerButtonChange& b) {
        return b.button == PointerButton::Secondary && b.pressed;
    });
    if (lanes_area.hovered && secondary_press) {
        // Cleared first, so that a menu opened on an empty spot does not act on the marker of an
        // earlier menu.
        app.menu_marker.reset();
        const float x = input.pointer ? input.pointer->x : (lanes.left + lanes.right) * 0.5f;
        if (L > 0 && app.show_regions) {
            if (const auto hit = nearest_marker_point(app, lanes, x, kMarkerHit)) {
                app.menu_marker = hit->index;
                app.selected_marker = hit->index;
                select_span_of(app, hit->index);
            }
        }
        app.record_options_open = false;
        app.popup_anchor_rect = Rect{};
        result.context_menu_at = input.pointer.value_or(Point{x, lanes.top});
    }

    if (L == 0) {
        // The sample went away under a drag: the release still ends it.
        if (lanes_area.drag_stopped) app.drag_kind = kNoDrag;
        return result;
    }

    // Start, continue and finish come in this order so that all three can happen within one frame.
    // Finishing does not ask for the button to be down.
    if (lanes_area.drag_started && input.primary_down) start_drag(app, input, lanes);
    if (lanes_area.dragged && input.primary_down && app.drag_kind != kNoDrag) continue_drag(app, input, lanes_area, lanes);
    if (lanes_area.drag_stopped && app.drag_kind != kNoDrag) finish_drag(app);

    // The area's clicked flag is checked together with an actual release of the primary button, so
    // other buttons do not trigger the click rules.
    const bool primary_click = std::any_of(input.buttons.begin(), input.buttons.end(), [](const PointerButtonChange& b) {
        return b.button == PointerButton::Primary && !b.pressed;
    });
    const bool double_click = std::any_of(input.buttons.begin(), input.buttons.end(), [](const PointerButtonChange& b) {
        return b.button == PointerButton::Primary && !b.pressed && b.click_count == 2;
    });
    // When both tests hold, the single click is handled first and the double click then acts on
    // the state it left.
    if (lanes_area.clicked && primary_click && lanes_area.interact_pos) click_lanes(app, input, *lanes_area.interact_pos, lanes);
    if (lanes_area.hovered && double_click && lanes_area.interact_pos)
        double_click_lanes(app, input, *lanes_area.interact_pos, lanes);

    handle_ruler(app, input, ruler_area, lanes);
    return result;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Scroller and strip
// ---------------------------------------------------------------------------------------------

std::pair<float, float> scroller_thumb(const AppState& app, const ViewRect& lanes) {
    // At least 1, so that an empty sample does not divide by zero. With 2000..4000 of 10,000
    // frames in view and lanes from x 100 to 500, the thumb runs from 180 to 260.
    const double L = std::max(static_cast<double>(doc_length(app)), 1.0);
    const float left = lanes.left + static_cast<float>(app.view_start / L) * lanes.width();
    const float right = lanes.left + static_cast<float>((app.view_start + app.view_len) / L) * lanes.width();
    // At least 10 points wide so that it can still be grabbed; in a long sample its right edge may
    // therefore lie past the true end of the view.
    return {left, std::max(right, left + 10.0f)};
}

bool handle_scroller_input(AppState& app, const AreaResponse& scroller, const ViewPointerFrame& input,
                           const ViewRect& lanes) {
    const std::uint64_t n = doc_length(app);
    const double L = std::max(static_cast<double>(n), 1.0);
    const auto [thumb_left, thumb_right] = scroller_thumb(app, lanes);
    const double width = static_cast<double>(lanes.width());
    bool changed = false;
    if (scroller.drag_started) {
        const float x = input.press_origin ? input.press_origin->x : (thumb_left + thumb_right) * 0.5f;
        // 1 is the left edge, 2 the right edge and 0 the body; the left edge wins when both are in
        // reach. The choice is kept for the whole drag, since the thumb moves under the pointer.
        app.scroller_grab = std::fabs(x - thumb_left) < kScrollerEdgeHit    ? 1.0f
                            : std::fabs(x - thumb_right) < kScrollerEdgeHit ? 2.0f
                                                                             : 0.0f;
    }
    if (scroller.dragged) {
        // Scaled by the whole sample and not by the view: 40 points of 400 are 1000 frames of a
        // 10,000-frame sample.
        const double d = L * static_cast<double>(input.pointer_delta.x) / width;
        const float grab = app.scroller_grab.value_or(0.0f);
        if (std::isfinite(d)) {
            if (grab == 1.0f) {
                const double end = app.view_start + app.view_len;
                // The left edge moves while the view's end stays put, and it stops where
                // kMinViewLen would remain.
                app.view_start = std::clamp(app.view_start + d, 0.0, std::max(end - kMinViewLen, 0.0));
                app.view_len = end - app.view_start;
            } else if (grab == 2.0f) {
                // Only the length changes; one that comes out too small or negative is put right
                // by the clamp below.
                app.view_len += d;
            } else {
                app.view_start += d;
            }
        }
        changed = true;
    } else if (scroller.clicked && scroller.interact_pos) {
        // A click centres the view on the clicked position.
        app.view_start = L * static_cast<double>(scroller.interact_pos->x - lanes.left) / width - app.view_len / 2.0;
        changed = true;
    }
    if (changed) {
        if (n > 0) {
            const double nd = static_cast<double>(n);
            // The limits are ordered with min and max because a sample can be shorter than the
            // minimum: 10 frames and a minimum of 16 allow lengths from 10 to 16. The length has
            // to be settled first, as the start's upper limit depends on it.
            app.view_len = clamp_nan(app.view_len, std::min(kMinViewLen, nd), std::max(kMinViewLen, nd));
            app.view_start = clamp_nan(app.view_start, 0.0, std::max(nd - app.view_len, 0.0));
        } else {
            clamp_view_for_pointer(app);
        }
    }
    bool near_edge = false;
    if (scroller.hovered && input.pointer) {
        const float x = input.pointer->x;
        // Uses the thumb's edges as they were on entry, before this call moved the view.
        near_edge = std::fabs(x - thumb_left) < kScrollerEdgeHit || std::fabs(x - thumb_right) < kScrollerEdgeHit;
    }
    return near_edge;
}

void handle_strip_input(AppState& app, const AreaResponse& strip, const ViewPointerFrame& input, const ViewRect& lanes) {
    const bool moves = strip.clicked || (strip.dragged && input.primary_down);
    const std::optional<Point> at = strip.interact_pos ? strip.interact_pos : input.pointer;
    if (!moves || !at) return;
    const double L = static_cast<double>(doc_length(app));
    // The same mapping as x_to_sample but kept in double throughout. The playhead is not snapped,
    // only limited to the sample, which puts it at 0 when the sample is empty.
    const double p = app.view_start + static_cast<double>(at->x - lanes.left) / static_cast<double>(lanes.width()) * app.view_len;
    set_playhead(app, clamp_nan(p, 0.0, L));
}

}  // namespace dz
