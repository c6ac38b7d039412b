// The marks on the lanes.
//
// Index of this file:
//   [SECTION] Shapes drawn as one (DenseShapes, groups of dense marks)
//   [SECTION] Texts and tempo helpers
//   [SECTION] Selection, loops, downbeat
//   [SECTION] Markers in view and the plan
//   [SECTION] Markers and regions
//   [SECTION] Base labels and playhead
#include "ui/marks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "app/app_state.h"
#include "app/marker_index.h"
#include "base/numeric.h"
#include "ui/overlays.h"
#include "ui/tempo_grid.h"

namespace dz {
namespace {

constexpr float kDash = 4.0f, kGap = 3.0f, kMarkerLineWidth = 1.2f;
constexpr float kCircleRadius = 4.5f;
constexpr float kPillTextSize = 12.5f;
// Wider than any tempo label and time-signature pill that may follow a name pill.
constexpr float kLabelsBound = 400.0f;

// ---------------------------------------------------------------------------------------------
// [SECTION] Shapes drawn as one (DenseShapes, groups of dense marks)
// ---------------------------------------------------------------------------------------------

// Collects the dashed lines and circles of the markers and draws runs of touching shapes of one
// kind and colour as one shape: a run holds shapes each within a pixel of the span of those
// before (a band or capsule over that span). A run of one shape is drawn exactly as that
// shape. Runs are drawn in the order they were started (drawing one draws every older one
// first), and before anything else is drawn over an x range (a pill) the runs that reach into
// it are drawn, so shapes that overlap keep their order.
class DenseShapes {
public:
    DenseShapes(Painter& painter, float pixel, float top, float bottom)
        : painter_(painter), pixel_(pixel), top_(top), bottom_(bottom) {}
    ~DenseShapes() { flush_all(); }
    DenseShapes(const DenseShapes&) = delete;
    DenseShapes& operator=(const DenseShapes&) = delete;

    enum Slot : std::size_t { Lines, StartCircles, EndCircles, kSlots };

    void dashed_line(float x, Color32 color) { add_point(Lines, x, 0.0f, color); }
    void circle(Slot slot, float x, float y, Color32 color) { add_point(slot, x, y, color); }

    // Draws the runs whose shapes reach into [left, right] by more than a pixel, oldest first.
    // (A circle's edge under the rounded end of a pill, or a line on its very edge, may thus
    // come out on top: a difference within one pixel.)
    void flush_overlapping(float left, float right) {
        std::array<std::size_t, kSlots> order{};
        for (std::size_t i = 0; i < kSlots; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return runs_[a].sequence < runs_[b].sequence; });
        for (std::size_t slot : order) {
            const Run& run = runs_[slot];
            if (!run.active) continue;
            const float reach = reach_of(static_cast<Slot>(slot));
            const float lo = std::min(run.first, run.last) - reach, hi = std::max(run.first, run.last) + reach;
            if (hi - pixel_ >= left && lo + pixel_ <= right) flush(slot);
        }
    }
    void flush_all() { flush_overlapping(-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()); }

private:
    struct Run {
        bool active = false;
        Color32 color;
        float first = 0.0f, last = 0.0f;
        float y = 0.0f;
        std::size_t count = 0;
        std::uint64_t sequence = 0;
    };

    static float reach_of(Slot slot) { return slot == Lines ? kMarkerLineWidth / 2.0f : kCircleRadius; }

    void add_point(Slot slot, float x, float y, Color32 color) {
        Run& run = runs_[slot];
        // A point within a pixel of the run's span widens it, on either side.
        const bool joins = run.active && run.color == color && run.y == y && x >= run.first - pixel_ &&
                           x <= run.last + pixel_;
        if (!joins) {
            flush(slot);
            run = Run{true, color, x, x, y, 0, next_sequence_++};
        }
        run.first = std::min(run.first, x);
        run.last = std::max(run.last, x);
        ++run.count;
    }

    void flush(std::size_t slot) {
        Run& run = runs_[slot];
        if (!run.active) return;
        for (std::size_t other = 0; other < kSlots; ++other)
            if (runs_[other].active && runs_[other].sequence < run.sequence) flush(other);
        run.active = false;
        const bool single = run.count == 1 || run.first == run.last;
        switch (slot) {
            case Lines:
                if (single) {
                    dashed_vline(painter_, run.first, top_, bottom_, kDash, kGap, run.color, kMarkerLineWidth);
                } else {
                    const float half = kMarkerLineWidth / 2.0f;
                    for (float y = top_; y < bottom_; y += kDash + kGap)
                        painter_.rect_filled({run.first - half, y, run.last + half, std::min(y + kDash, bottom_)}, run.color);
                }
                break;
            default:
                if (single) painter_.circle_filled({run.first, run.y}, kCircleRadius, run.color);
                else
                    painter_.rect_filled({run.first - kCircleRadius, run.y - kCircleRadius, run.last + kCircleRadius,
                                          run.y + kCircleRadius},
                                         run.color, kCircleRadius);
                break;
        }
    }

    Painter& painter_;
    float pixel_, top_, bottom_;
    std::array<Run, kSlots> runs_{};
    std::uint64_t next_sequence_ = 0;
};

// A line or circle of the dense marks: its x and colour.
struct DenseMark {
    float x;
    Color32 color;
    bool operator<(const DenseMark& o) const { return x < o.x; }
};

// Marks of one colour drawn as one shape, from the first x to the last.
struct MarkGroup {
    float first = 0.0f, last = 0.0f;
    Color32 color;
    std::size_t count = 0;
};

// Groups marks sorted by x: a mark joins the group before it when it has its colour and lies
// within a pixel of its last mark or in the same cell of the lanes. The cells are the narrowest
// that leave at most `most` groups (1, 2, 3 or 4 pixels, then half as wide again each step),
// so marks further apart than the cells never merge.
std::vector<MarkGroup> group_marks(const std::vector<DenseMark>& sorted, float pixel, float left, std::size_t most) {
    std::vector<MarkGroup> groups;
    for (float cell = pixel;; cell = cell < 4.0f * pixel ? cell + pixel : cell * 1.5f) {
        groups.clear();
        float group_cell = 0.0f;
        for (const DenseMark& m : sorted) {
            const float c = std::floor((m.x - left) / cell);
            if (!groups.empty() && groups.back().color == m.color && (m.x - groups.back().last <= pixel || c == group_cell)) {
                groups.back().last = m.x;
                ++groups.back().count;
                continue;
            }
            groups.push_back({m.x, m.x, m.color, 1});
            group_cell = c;
        }
        // Past the width of the marks themselves every cell holds all of one colour.
        const float span = sorted.empty() ? 0.0f : sorted.back().x - sorted.front().x;
        if (groups.size() <= most || !(cell <= span)) return groups;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Texts and tempo helpers
// ---------------------------------------------------------------------------------------------

std::string loop_label(std::size_t number, std::size_t loop_count) {
    if (loop_count < 2) return "Loop";
    return fmt::format("Loop {}", number);
}

std::uint8_t marker_ramp_kind(const Marker& marker, const TempoMap& map) {
    if (!marker.ramp) return 2;
    const double p = static_cast<double>(marker.pos);
    for (const TempoSegment& s : map.segments)
        if (s.start == p && s.is_ramp()) return s.end_bpm > s.start_bpm ? 1 : 0;
    return 2;
}

float tempo_at_zero(const TempoMap& map) { return map.segment_at(0.0).bpm_at(0.0); }

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Selection, loops, downbeat
// ---------------------------------------------------------------------------------------------

void draw_selection(const AppState& app, Painter& painter, const ViewRect& lanes, const ViewColors& colors) {
    if (app.display != DisplayMode::Waveform)
        if (const auto sel = selection_x(app, lanes)) painter.rect_filled(narrowed(lanes, *sel), scale(colors.selection, 0.35f));
    if (app.selection && app.selection->first < app.selection->second) {
        for (std::uint64_t edge : {app.selection->first, app.selection->second}) {
            const float x = sample_to_x(app, lanes, static_cast<double>(edge));
            painter.line({x, lanes.top}, {x, lanes.bottom}, colors.accent, 1.5f);
        }
    }
}

void draw_loops(const AppState& app, Painter& painter, const ViewRect& lanes, const ViewColors& colors) {
    if (!app.show_loop) return;
    const std::vector<Loop>& loops = app.doc->loops;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        const bool current = i == app.current_loop;
        const Color32 line = current ? colors.warning : scale(colors.warning, 0.6f);
        const float width = current ? 1.5f : 1.0f;
        const float xs = sample_to_x(app, lanes, static_cast<double>(loops[i].first));
        const float xe = sample_to_x(app, lanes, static_cast<double>(loops[i].second));
        if (std::min(xs, xe) > lanes.right + 1.0f) continue;  // nothing of it reaches the view
        painter.line({xs, lanes.top}, {xs, lanes.bottom}, line, width);
        const std::string label = loop_label(i + 1, loops.size());
        const Point size = painter.measure_text(label, 11.0f);
        painter.text({xs + 4.0f, lanes.bottom - 4.0f - size.y}, label, 11.0f, colors.warning);
        painter.line({xe, lanes.top}, {xe, lanes.bottom}, line, width);
        painter.rect_filled({xs, lanes.top - 4.0f, xe, lanes.top}, scale(colors.warning, current ? 0.7f : 0.4f));
    }
}

void draw_downbeat(const AppState& app, Painter& painter, const ViewRect& lanes, const ViewColors& colors) {
    if (!app.doc->downbeat) return;
    const float x = sample_to_x(app, lanes, static_cast<double>(*app.doc->downbeat));
    painter.line({x, lanes.top}, {x, lanes.bottom}, colors.weak_text, 1.5f);
    painter.text({x + 4.0f, lanes.top + 16.0f}, "Downbeat", 10.0f, colors.weak_text);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Markers in view and the plan
// ---------------------------------------------------------------------------------------------

// Where one marker's shapes lie.
struct MarkPlace {
    float x = 0.0f;
    std::optional<float> end_x;
    std::optional<Point> pill;  // name size, when it has a name
    bool labels = false;        // a tempo label or time-signature pill follows the name
};

MarkPlace place(const AppState& app, const ViewRect& lanes, const MarkerIndex::Entry& e) {
    MarkPlace p;
    p.x = sample_to_x(app, lanes, static_cast<double>(e.pos));
    if (e.flags & MarkerIndex::kEnd) p.end_x = sample_to_x(app, lanes, static_cast<double>(e.end));
    p.labels = (e.flags & MarkerIndex::kLabels) != 0;
    return p;
}

MarkPlace place(const AppState& app, const ViewRect& lanes, const Marker& m) {
    return place(app, lanes, marker_entry(m, 0));
}

// How far right of its position's x a marker's pill and labels can reach, without measuring
// its name.
float label_reach(std::uint32_t name_bytes, bool labels) {
    float reach = 0.0f;
    if (name_bytes > 0) reach = 22.0f + kEmsPerNameByte * kPillTextSize * static_cast<float>(name_bytes);
    if (labels) reach = std::max(reach, 23.0f + kLabelsBound);
    return reach;
}

// Whether any shape of the marker can reach the lanes.
bool in_view(const ViewRect& lanes, const MarkerIndex::Entry& e, const MarkPlace& p) {
    const float lo = std::min(p.x, p.end_x.value_or(p.x)) - kCircleRadius;
    float hi = std::max(p.x, p.end_x.value_or(p.x)) + kCircleRadius;
    if (e.name_bytes > 0 || p.labels) hi = std::max(hi, p.x + label_reach(e.name_bytes, p.labels));
    return lo <= lanes.right && hi >= lanes.left;
}

// Calls f(entry, place) for every marker with a shape that can reach the lanes, in no
// particular order, except entries skip_lo .. skip_hi: those whose position lies in view (a
// binary search), those left of it whose region or labels reach in (blocks whose furthest
// reach falls short are passed over), and those right of it whose end lies before their
// position.
template <typename F>
void for_each_in_view(const AppState& app, const ViewRect& lanes, const MarkerIndex& index, std::size_t skip_lo,
                      std::size_t skip_hi, F&& f) {
    auto visit = [&](std::size_t k) {
        if (k >= skip_lo && k < skip_hi) return;
        const MarkerIndex::Entry& e = index.entries[k];
        const MarkPlace p = place(app, lanes, e);
        if (in_view(lanes, e, p)) f(e, p);
    };
    if (!MarkerIndex::orders_x(app, lanes)) {
        for (std::size_t k = 0; k < index.size(); ++k) visit(k);
        return;
    }
    const auto [lo, hi] = index.positions_between(app, lanes, lanes.left - kCircleRadius - kIndexSearchSlack,
                                                  lanes.right + kCircleRadius + kIndexSearchSlack);
    auto x_of = [&](std::uint64_t position) { return sample_to_x(app, lanes, static_cast<double>(position)); };
    for (std::size_t block = 0; block * MarkerIndex::kBlock < lo; ++block) {
        const MarkerIndex::Block& b = index.blocks[block];
        const std::size_t from = block * MarkerIndex::kBlock, to = std::min(lo, from + MarkerIndex::kBlock);
        const float last_x = x_of(index.entries[to - 1].pos);
        const float reach = std::max(x_of(b.max_end) + kCircleRadius,
                                     last_x + label_reach(b.max_name_bytes, (b.any_flags & MarkerIndex::kLabels) != 0));
        if (reach < lanes.left - kIndexSearchSlack) continue;
        for (std::size_t k = from; k < to; ++k) visit(k);
    }
    for (std::size_t k = lo; k < std::min(hi, skip_lo); ++k) visit(k);
    for (std::size_t k = std::max(lo, skip_hi); k < hi; ++k) visit(k);
    for (std::size_t k : index.backward)
        if (k >= hi) visit(k);
}

// Vertices the toolkit's draw list spends, for the budget of the marks (rounded up): a dash of
// an anti-aliased line; the circles, pill, tint and band of one marker; a glyph of its name
// (only those within the lanes are drawn); its tempo label and signature pill.
constexpr std::size_t kDashVertices = 8;
constexpr std::size_t kShapeVertices = 96;
constexpr std::size_t kGlyphVertices = 4;
constexpr std::size_t kLabelVertices = 256;

std::size_t shape_vertices(const MarkerIndex::Entry& e) {
    return kShapeVertices + kGlyphVertices * std::min<std::size_t>(e.name_bytes, 256) +
           ((e.flags & MarkerIndex::kLabels) ? kLabelVertices : 0);
}
// The markers in view are drawn each as it is while that costs at most this many vertices;
// past it they are drawn as dense marks, whose dashed lines take at most kDenseLineVertices.
constexpr std::size_t kExactVertices = 150000;
constexpr std::size_t kDenseLineVertices = 80000;

std::size_t dashes_over(float height) {
    return height > 0.0f ? static_cast<std::size_t>(std::ceil(height / (kDash + kGap))) : 0;
}

// What the marks derive from the whole marker list: the markers to draw, the tempo map and
// what the base labels need. For a long list it is kept between frames and remade only when
// the document (its identity and revision, which every marker edit takes anew), the view, the
// lanes, the selected marker or the window's tempo changes, so that frames where only the
// playhead moves plan nothing; a plan looks only at the markers in view, through the
// position-ordered index.
struct MarkPlan {
    std::weak_ptr<const Doc> doc;
    std::uint64_t revision = 0;
    const Marker* markers = nullptr;
    std::size_t count = 0;
    double view_start = 0.0, view_len = 0.0;
    ViewRect lanes;
    float pixel = 0.0f;
    std::optional<std::uint64_t> selected;
    float bpm = 0.0f;
    std::uint32_t beats_per_bar = 0;
    bool show_regions = false;
    bool valid = false;

    PlannedMarks marks;
    TempoMap map;
    bool region_tempo = false, region_signature = false, point_at_zero = false, point_signature_at_zero = false;

    bool same_key(const AppState& app, const ViewRect& l, float px) const {
        const bool same_doc = !doc.owner_before(app.doc) && !app.doc.owner_before(doc) && !doc.expired();
        return valid && same_doc && revision == app.doc->revision && markers == app.doc->markers.data() &&
               count == app.doc->markers.size() && view_start == app.view_start && view_len == app.view_len &&
               lanes == l && pixel == px && selected == app.selected_marker && bpm == app.bpm &&
               beats_per_bar == app.beats_per_bar && show_regions == app.show_regions;
    }
};

}  // namespace

PlannedMarks plan_marks(const AppState& app, const ViewRect& lanes, float pixels_per_point) {
    PlannedMarks out;
    if (!app.doc || !app.show_regions) return out;
    const MarkerIndex& index = marker_index(app);
    const float ppp = std::max(pixels_per_point, 1e-3f);
    // Column 0 gathers what lies left of the lanes, the last column what lies right of them.
    const std::size_t columns = static_cast<std::size_t>(std::ceil(std::max(lanes.width(), 0.0f) * ppp)) + 2;
    auto column = [&](float x) {
        const float c = std::floor((x - lanes.left) * ppp) + 1.0f;
        return static_cast<std::size_t>(std::clamp(c, 0.0f, static_cast<float>(columns - 1)));
    };
    auto x_of = [&](std::uint64_t position) { return sample_to_x(app, lanes, static_cast<double>(position)); };
    std::vector<MarkerIndex::IndexSpan> points(columns), starts(columns), ends(columns);
    auto keep = [&](const MarkerIndex::Entry& e, const MarkPlace& p) {
        if (p.end_x) {
            starts[column(p.x)].add(e.index);
            ends[column(*p.end_x)].add(e.index);
        } else {
            points[column(p.x)].add(e.index);
        }
    };
    const std::size_t per_line = kDashVertices * dashes_over(lanes.height());
    std::vector<std::size_t>& shown = out.shown;

    // So many positions in view that the marks are dense whatever else is: the first and last
    // of each column come from the index's blocks, column by column, and only what lies
    // outside reaches in, or what crosses an edge, is looked at one by one.
    std::size_t inner_lo = 0, inner_hi = 0;
    if (MarkerIndex::orders_x(app, lanes)) std::tie(inner_lo, inner_hi) = index.positions_between(app, lanes, lanes.left, lanes.right);
    if ((inner_hi - inner_lo) * (per_line + kShapeVertices) > kExactVertices) {
        out.dense = true;
        for_each_column_run(inner_lo, inner_hi, [&](std::size_t k) { return column(x_of(index.entries[k].pos)); },
                            [&](std::size_t c, std::size_t lo, std::size_t hi) {
                                points[c].add(index.points_in(lo, hi));
                                starts[c].add(index.ended_in(lo, hi));
                            });
        // Every end in view belongs to a marker in view.
        const auto [end_lo, end_hi] = index.ends_between(app, lanes, lanes.left, lanes.right);
        for_each_column_run(end_lo, end_hi, [&](std::size_t k) { return column(x_of(index.ends[k].end)); },
                            [&](std::size_t c, std::size_t lo, std::size_t hi) { ends[c].add(index.ends_in(lo, hi)); });
        // Ends outside the view of markers whose position is in it: regions crossing the right
        // edge, and ends before their position.
        for (std::size_t block = inner_lo / MarkerIndex::kBlock; block * MarkerIndex::kBlock < inner_hi; ++block) {
            if (x_of(index.blocks[block].max_end) < lanes.right) continue;
            for (std::size_t k = std::max(inner_lo, block * MarkerIndex::kBlock);
                 k < std::min(inner_hi, (block + 1) * MarkerIndex::kBlock); ++k)
                if (index.entries[k].flags & MarkerIndex::kEnd) ends[column(x_of(index.entries[k].end))].add(index.entries[k].index);
        }
        for (std::size_t k : index.backward)
            if (k >= inner_lo && k < inner_hi) ends[column(x_of(index.entries[k].end))].add(index.entries[k].index);
        for_each_in_view(app, lanes, index, inner_lo, inner_hi, keep);
    } else {
        std::size_t cost = 0;
        for_each_in_view(app, lanes, index, 0, 0, [&](const MarkerIndex::Entry& e, const MarkPlace& p) {
            cost += (p.end_x ? 2 : 1) * per_line + shape_vertices(e);
            if (cost <= kExactVertices) shown.push_back(static_cast<std::size_t>(e.index));
            keep(e, p);
        });
        out.dense = cost > kExactVertices;
    }
    if (out.dense) {
        shown.clear();
        for (const auto* list : {&points, &starts, &ends})
            for (const MarkerIndex::IndexSpan& span : *list)
                if (!span.empty()) {
                    shown.push_back(static_cast<std::size_t>(span.first));
                    shown.push_back(static_cast<std::size_t>(span.last));
                }
        const std::vector<Marker>& markers = app.doc->markers;
        if (app.selected_marker && *app.selected_marker < markers.size()) {
            const auto selected = static_cast<std::size_t>(*app.selected_marker);
            const MarkerIndex::Entry e = marker_entry(markers[selected], selected);
            if (in_view(lanes, e, place(app, lanes, e))) shown.push_back(selected);
        }
    }
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    return out;
}

namespace {

// The plan for this frame (main thread only).
const MarkPlan& mark_plan(const AppState& app, const ViewRect& lanes, float pixel) {
    static MarkPlan plan;
    // Small lists are worked out every frame: nothing is gained by trusting the key there.
    if (app.doc->markers.size() > 4096 && plan.same_key(app, lanes, pixel)) return plan;
    plan = MarkPlan{};
    plan.doc = app.doc;
    plan.revision = app.doc->revision;
    plan.markers = app.doc->markers.data();
    plan.count = app.doc->markers.size();
    plan.view_start = app.view_start;
    plan.view_len = app.view_len;
    plan.lanes = lanes;
    plan.pixel = pixel;
    plan.selected = app.selected_marker;
    plan.bpm = app.bpm;
    plan.beats_per_bar = app.beats_per_bar;
    plan.show_regions = app.show_regions;
    plan.map = app.tempo_map();
    const MarkerIndex& index = marker_index(app);
    plan.region_tempo = index.region_tempo;
    plan.region_signature = index.region_signature;
    plan.point_at_zero = index.point_at_zero;
    plan.point_signature_at_zero = index.point_signature_at_zero;
    plan.marks = plan_marks(app, lanes, 1.0f / pixel);
    plan.valid = true;
    return plan;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Markers and regions
// ---------------------------------------------------------------------------------------------

class MarkerPainter {
public:
    MarkerPainter(AppState& app, Painter& painter, const ViewRect& lanes, const ViewColors& colors, const MarkPlan& plan)
        : app_(app),
          painter_(painter),
          lanes_(lanes),
          colors_(colors),
          pixel_(1.0f / std::max(painter.pixels_per_point(), 1e-3f)),
          shapes_(painter, pixel_, lanes.top, lanes.bottom),
          plan_(plan) {}

    void draw_all() {
        const std::vector<Marker>& markers = app_.doc->markers;
        const std::vector<std::size_t>& shown = plan_.marks.shown;
        // Region tints and bands first, so that every pill and label lies above them.
        draw_tints_and_bands(shown);
        if (plan_.marks.dense) {
            draw_lines_and_circles(shown);
            draw_dense_pills(shown);
        }

        for (std::size_t s = 0; s < shown.size(); ++s) {
            const std::size_t i = shown[s];
            MarkPlace here = place(app_, lanes_, markers[i]);
            measure(markers[i], here);
            if (plan_.marks.dense) {
                draw_marker(i, markers[i], here, true);  // the labels only
                continue;
            }
            // Hidden by the next pill drawn in the same row, when that one covers it (a few
            // markers ahead at most: between them lie only marks of the other row).
            bool pill_covered = false;
            if (here.pill && !here.labels)
                for (std::size_t t = s + 1; t < std::min(shown.size(), s + 5); ++t) {
                    const Marker& following = markers[shown[t]];
                    if (following.name.empty() || following.end.has_value() != markers[i].end.has_value()) continue;
                    MarkPlace there = place(app_, lanes_, following);
                    measure(following, there);
                    pill_covered = covered_by(markers[i], here, following, there);
                    break;
                }
            draw_marker(i, markers[i], here, pill_covered);
        }
        shapes_.flush_all();
    }

private:
    // The name's size, measured only for marks in view.
    void measure(const Marker& m, MarkPlace& p) const {
        if (!p.pill && !m.name.empty()) p.pill = painter_.measure_text(m.name, kPillTextSize);
    }

    float pill_top(const Marker& m, const MarkPlace& p) const {
        return m.end ? lanes_.top + 8.0f : lanes_.top + 6.0f - p.pill->y / 2.0f;
    }

    // Each region's tint over the lanes with its band along their top, in list order, as one
    // stack (Painter::stacked_fills): overlapping regions cost the pixels they cover, however
    // many lie over one another. A region of the tint of the one before, starting within a
    // pixel of where that one ended, joins it as one layer (abutting regions, and the few a
    // pixel column of dense marks keeps, give one tint without seams).
    void draw_tints_and_bands(const std::vector<std::size_t>& shown) {
        std::vector<StackedFill> layers;
        float first = 0.0f, last = 0.0f;  // of the last layer, as its regions lie
        for (std::size_t i : shown) {
            const Marker& m = app_.doc->markers[i];
            if (!m.end) continue;
            const Color32 c = app_.selected_marker == i ? colors_.text : colors_.accent;
            const Color32 tint = scale(c, 0.1f), band = scale(c, 0.85f);
            const float x = sample_to_x(app_, lanes_, static_cast<double>(m.pos));
            const float xe = sample_to_x(app_, lanes_, static_cast<double>(*m.end));
            if (!layers.empty() && layers.back().body == tint && xe >= x && last >= first && std::fabs(x - last) <= pixel_) {
                last = std::max(last, xe);
                layers.back().x1 = last;
                continue;
            }
            layers.push_back({x, xe, tint, band});
            first = x;
            last = xe;
        }
        if (!layers.empty()) painter_.stacked_fills(layers, lanes_.top, lanes_.top + 4.0f, lanes_.bottom);
    }

    // Whether a later marker's pill hides this one: its left edge lies in the same physical
    // pixel column, at the same height, and it reaches at least as far right.
    bool covered_by(const Marker& m, const MarkPlace& p, const Marker& n, const MarkPlace& q) const {
        if (!q.pill || q.labels || n.name.empty()) return false;
        const float ppp = 1.0f / pixel_;
        if (std::floor((p.x + 4.0f) * ppp) != std::floor((q.x + 4.0f) * ppp) || q.x < p.x) return false;
        if (pill_top(m, p) != pill_top(n, q) || p.pill->y != q.pill->y) return false;
        return q.x + q.pill->x >= p.x + p.pill->x;
    }

    // Dense markers: every line and circle, by kind and in x order, grouped (group_marks) so
    // that the lines cost at most kDenseLineVertices and the circles one group per three
    // pixel columns of each kind: a group of lines is one band of dashes, its colour thinned
    // to the share of the band the lines would cover, and all bands are one mesh; a group of
    // circles is one capsule.
    void draw_lines_and_circles(const std::vector<std::size_t>& shown) {
        std::vector<DenseMark> lines, starts, ends;
        for (std::size_t i : shown) {
            const Marker& m = app_.doc->markers[i];
            const Color32 c = app_.selected_marker == i ? colors_.text : colors_.accent;
            const float x = sample_to_x(app_, lanes_, static_cast<double>(m.pos));
            lines.push_back({x, c});
            starts.push_back({x, c});
            if (m.end) {
                const float xe = sample_to_x(app_, lanes_, static_cast<double>(*m.end));
                lines.push_back({xe, c});
                ends.push_back({xe, scale(c, 0.7f)});
            }
        }
        for (auto* list : {&lines, &starts, &ends}) std::stable_sort(list->begin(), list->end());
        const std::size_t per_line = std::max<std::size_t>(kDashVertices * dashes_over(lanes_.height()), 1);
        const auto columns = static_cast<std::size_t>(std::max(lanes_.width() / pixel_, 1.0f));

        std::vector<PaintVertex> vertices;
        std::vector<std::uint32_t> indices;
        const float half = kMarkerLineWidth / 2.0f;
        for (const MarkGroup& g : group_marks(lines, pixel_, lanes_.left, std::max<std::size_t>(kDenseLineVertices / per_line, 1))) {
            if (g.count == 1 || g.first == g.last) {
                dashed_vline(painter_, g.first, lanes_.top, lanes_.bottom, kDash, kGap, g.color, kMarkerLineWidth);
                continue;
            }
            const float width = g.last - g.first + kMarkerLineWidth;
            const Color32 color = scale(g.color, std::min(1.0f, static_cast<float>(g.count) * kMarkerLineWidth / width));
            for (float y = lanes_.top; y < lanes_.bottom; y += kDash + kGap)
                add_quad(vertices, indices, g.first - half, g.last + half, y, std::min(y + kDash, lanes_.bottom), color);
        }
        if (!vertices.empty()) painter_.mesh(vertices, indices);

        const float y = lanes_.top + 6.0f;
        for (const auto* list : {&starts, &ends})
            for (const MarkGroup& g : group_marks(*list, pixel_, lanes_.left, std::max<std::size_t>(columns / 3, 1))) {
                if (g.count == 1 || g.first == g.last) painter_.circle_filled({g.first, y}, kCircleRadius, g.color);
                else
                    painter_.rect_filled({g.first - kCircleRadius, y - kCircleRadius, g.last + kCircleRadius, y + kCircleRadius},
                                         g.color, kCircleRadius);
            }
    }

    // Dense markers: the name pills of each row in x order. A pill that starts before the text
    // of the one before it hides that text and joins its background, so each such run is drawn
    // as one background from its first left edge to its furthest right edge, under its last
    // pill drawn whole.
    void draw_dense_pills(const std::vector<std::size_t>& shown) {
        struct Pill {
            float left, right, top, height;
            std::size_t index;
            bool operator<(const Pill& o) const { return left < o.left; }
        };
        std::array<std::vector<Pill>, 2> rows;  // point markers, regions
        for (std::size_t i : shown) {
            const Marker& m = app_.doc->markers[i];
            if (m.name.empty()) continue;
            MarkPlace p = place(app_, lanes_, m);
            measure(m, p);
            rows[m.end ? 1 : 0].push_back({p.x + 4.0f, p.x + 22.0f + p.pill->x, pill_top(m, p), p.pill->y, i});
        }
        for (std::vector<Pill>& row : rows) {
            std::stable_sort(row.begin(), row.end());
            for (std::size_t a = 0; a < row.size();) {
                const bool selected = app_.selected_marker == row[a].index;
                const Color32 fill = selected ? colors_.text : colors_.selection;
                const float top = row[a].top - 2.0f, bottom = row[a].top + row[a].height + 2.0f;
                float right = 0.0f;  // of the pills before the last
                std::size_t last = a, b = a + 1;
                for (; b < row.size(); ++b) {
                    const Pill& next = row[b];
                    if (next.left > row[last].left + 5.0f || next.top != row[a].top || next.height != row[a].height ||
                        (app_.selected_marker == next.index) != selected)
                        break;
                    right = std::max(right, row[last].right);
                    last = b;
                }
                // The pills under the last as one, then the last whole.
                const Pill& whole = row[last];
                if (last != a) painter_.rect_filled({row[a].left, top, std::max(right, whole.left + 18.0f), bottom}, fill, 9.0f);
                painter_.rect_filled({whole.left, top, whole.right, bottom}, fill, 9.0f);
                painter_.text({whole.left + 5.0f, whole.top}, app_.doc->markers[whole.index].name, kPillTextSize,
                              selected ? colors_.background : colors_.accent);
                a = b;
            }
        }
    }

    void draw_marker(std::size_t index, const Marker& m, const MarkPlace& p, bool pill_covered) {
        const bool selected = app_.selected_marker == index;
        const Color32 c = selected ? colors_.text : colors_.accent;
        const float top = lanes_.top;
        if (!plan_.marks.dense) {
            shapes_.dashed_line(p.x, c);
            shapes_.circle(DenseShapes::StartCircles, p.x, top + 6.0f, c);
            if (p.end_x) {
                const float xe = *p.end_x;
                shapes_.dashed_line(xe, c);
                shapes_.circle(DenseShapes::EndCircles, xe, top + 6.0f, scale(c, 0.7f));
            }
        }

        float running = p.x + 9.0f;
        if (p.pill) {
            const Point size = *p.pill;
            running = p.x + 9.0f + size.x + 14.0f;
            if (!pill_covered) {
                const float text_top = pill_top(m, p);
                shapes_.flush_overlapping(p.x + 4.0f, p.x + 22.0f + size.x);
                painter_.rect_filled({p.x + 4.0f, text_top - 2.0f, p.x + 22.0f + size.x, text_top + size.y + 2.0f},
                                     selected ? colors_.text : colors_.selection, 9.0f);
                painter_.text({p.x + 9.0f, text_top}, m.name, kPillTextSize, selected ? colors_.background : colors_.accent);
            }
        }
        if (m.is_region()) return;

        std::optional<float> bpm = m.bpm;
        if (!bpm && m.pos == 0) bpm = tempo_at_zero(plan_.map);
        if (bpm) {
            shapes_.flush_overlapping(running - 3.0f, running + kLabelsBound);
            running += draw_tempo_change_label(painter_, marker_ramp_kind(m, plan_.map), c, colors_.background, running,
                                               top + 6.0f, *bpm) +
                       2.0f;
        }
        if (m.beats_per_bar) {
            shapes_.flush_overlapping(running, running + kLabelsBound);
            draw_time_signature_pill(painter_, *m.beats_per_bar, c, colors_.background, running + 3.0f, top + 6.0f);
        }
    }

    AppState& app_;
    Painter& painter_;
    const ViewRect& lanes_;
    const ViewColors& colors_;
    float pixel_;
    DenseShapes shapes_;
    const MarkPlan& plan_;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Base labels and playhead
// ---------------------------------------------------------------------------------------------

void draw_base_labels(const AppState& app, Painter& painter, const ViewRect& lanes, const ViewColors& colors,
                      const MarkPlan& plan) {
    const bool region_tempo = plan.region_tempo, region_signature = plan.region_signature;
    const bool point_at_zero = plan.point_at_zero, point_signature_at_zero = plan.point_signature_at_zero;
    float bx = std::max(sample_to_x(app, lanes, 0.0), lanes.left) + 9.0f;
    if (region_tempo && !point_at_zero)
        bx += draw_tempo_change_label(painter, 2, colors.weak_text, colors.background, bx, lanes.top + 6.0f, app.bpm) + 2.0f;
    if (region_signature && !point_signature_at_zero)
        draw_time_signature_pill(painter, app.beats_per_bar, colors.weak_text, colors.background, bx + 3.0f, lanes.top + 6.0f);
}

void draw_playhead(const AppState& app, Painter& painter, const ViewRect& lanes, const ViewColors& colors) {
    const float x = sample_to_x(app, lanes, app.playhead());
    if (!(x >= lanes.left - 1.0f && x <= lanes.right + 1.0f)) return;
    painter.line({x, lanes.top}, {x, lanes.bottom}, colors.text, 1.5f);
    const Point triangle[] = {{x - 6.0f, lanes.top - 9.0f}, {x + 6.0f, lanes.top - 9.0f}, {x, lanes.top + 1.0f}};
    painter.convex_filled(triangle, colors.text);
}

}  // namespace

void draw_strip_marks(const AppState& app, Painter& painter, const ViewRect& lanes, const ViewRect& strip, Color32 color) {
    if (!app.doc) return;
    const float ppp = std::max(painter.pixels_per_point(), 1e-3f);
    const float left = strip.left - 1.0f, right = strip.right + 1.0f;
    const std::size_t columns = static_cast<std::size_t>(std::ceil(std::max(right - left, 0.0f) * ppp)) + 1;
    auto column = [&](float x) { return std::min(static_cast<std::size_t>((x - left) * ppp), columns - 1); };
    auto x_of = [&](std::uint64_t position) { return sample_to_x(app, lanes, static_cast<double>(position)); };
    std::vector<float> line_x(columns, std::numeric_limits<float>::quiet_NaN());
    const std::vector<Marker>& markers = app.doc->markers;
    const MarkerIndex& index = marker_index(app);
    if (!MarkerIndex::orders_x(app, lanes)) {
        // Each column shows the last line falling in it: the markers in list order, each
        // position before its end.
        auto add = [&](std::uint64_t position) {
            const float x = x_of(position);
            if (x >= left && x <= right) line_x[column(x)] = x;
        };
        for (const Marker& m : markers) {
            add(m.pos);
            if (m.end) add(*m.end);
        }
    } else {
        // The same through the index: per column the last marker by position and by end, the
        // end winning over its own marker's position.
        std::vector<MarkerIndex::IndexSpan> by_pos(columns), by_end(columns);
        const auto [lo, hi] = index.positions_between(app, lanes, left, right);
        for_each_column_run(lo, hi, [&](std::size_t k) { return column(x_of(index.entries[k].pos)); },
                            [&](std::size_t c, std::size_t from, std::size_t to) {
                                by_pos[c].add(index.points_in(from, to));
                                by_pos[c].add(index.ended_in(from, to));
                            });
        const auto [end_lo, end_hi] = index.ends_between(app, lanes, left, right);
        for_each_column_run(end_lo, end_hi, [&](std::size_t k) { return column(x_of(index.ends[k].end)); },
                            [&](std::size_t c, std::size_t from, std::size_t to) { by_end[c].add(index.ends_in(from, to)); });
        for (std::size_t c = 0; c < columns; ++c) {
            if (!by_end[c].empty() && (by_pos[c].empty() || by_end[c].last >= by_pos[c].last))
                line_x[c] = x_of(*markers[by_end[c].last].end);
            else if (!by_pos[c].empty())
                line_x[c] = x_of(markers[by_pos[c].last].pos);
        }
    }
    for (float x : line_x)
        if (!std::isnan(x)) dashed_vline(painter, x, strip.top, strip.bottom, 4.0f, 3.0f, color, 1.0f);
}

void draw_markers_and_regions(AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors) {
    const ViewRect& lanes = layout.lanes;
    draw_selection(app, painter, lanes, colors);
    if (app.doc) {
        draw_loops(app, painter, lanes, colors);
        draw_downbeat(app, painter, lanes, colors);
        const MarkPlan& plan = mark_plan(app, lanes, 1.0f / std::max(painter.pixels_per_point(), 1e-3f));
        if (app.show_regions) MarkerPainter(app, painter, lanes, colors, plan).draw_all();
        draw_base_labels(app, painter, lanes, colors, plan);
    }
    draw_playhead(app, painter, lanes, colors);
}

}  // namespace dz
