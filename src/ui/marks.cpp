// The marks on the lanes.
//
// Index of this file:
//   [SECTION] Shapes closer than a pixel (DenseShapes)
//   [SECTION] Texts and tempo helpers
//   [SECTION] Selection, loops, downbeat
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
#include <vector>

#include "app/app_state.h"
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
// [SECTION] Shapes closer than a pixel (DenseShapes)
// ---------------------------------------------------------------------------------------------

// Collects the dashed lines, circles and tints of the markers and draws runs of touching
// shapes of one kind and colour as one shape. A run of lines or circles holds shapes each
// within a pixel of the span of those before (a band or capsule over that span); a run of
// tints, tints each starting within a pixel of where the last one ended. A run of one shape
// is drawn exactly as that shape. Runs are drawn in the order they were started (drawing one draws every older one first), and before anything else
// is drawn over an x range (a pill) the runs that reach into it are drawn, so shapes that
// overlap keep their order.
class DenseShapes {
public:
    DenseShapes(Painter& painter, float pixel, float top, float bottom)
        : painter_(painter), pixel_(pixel), top_(top), bottom_(bottom) {}
    ~DenseShapes() { flush_all(); }
    DenseShapes(const DenseShapes&) = delete;
    DenseShapes& operator=(const DenseShapes&) = delete;

    enum Slot : std::size_t { Lines, StartCircles, EndCircles, Tints, Bands, kSlots };

    void dashed_line(float x, Color32 color) { add_point(Lines, x, 0.0f, color); }
    void circle(Slot slot, float x, float y, Color32 color) { add_point(slot, x, y, color); }
    void fill(Slot slot, float x0, float x1, float y0, float y1, Color32 color) {
        Run& run = runs_[slot];
        const bool joins = run.active && run.color == color && run.y0 == y0 && run.y1 == y1 && x1 >= x0 &&
                           run.last >= run.first && std::fabs(x0 - run.last) <= pixel_;
        if (joins) {
            run.last = std::max(run.last, x1);
        } else {
            flush(slot);
            start(run, x0, color, y0, y1);
            run.last = x1;
        }
        ++run.count;
    }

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
        float y0 = 0.0f, y1 = 0.0f;
        std::size_t count = 0;
        std::uint64_t sequence = 0;
    };

    static float reach_of(Slot slot) {
        if (slot == Lines) return kMarkerLineWidth / 2.0f;
        if (slot == StartCircles || slot == EndCircles) return kCircleRadius;
        return 0.0f;
    }

    void start(Run& run, float x, Color32 color, float y0, float y1) {
        run = Run{true, color, x, x, y0, y1, 0, next_sequence_++};
    }

    void add_point(Slot slot, float x, float y, Color32 color) {
        Run& run = runs_[slot];
        // A point within a pixel of the run's span widens it, on either side.
        const bool joins = run.active && run.color == color && run.y0 == y && x >= run.first - pixel_ &&
                           x <= run.last + pixel_;
        if (!joins) {
            flush(slot);
            start(run, x, color, y, y);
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
            case StartCircles:
            case EndCircles:
                if (single) painter_.circle_filled({run.first, run.y0}, kCircleRadius, run.color);
                else
                    painter_.rect_filled({run.first - kCircleRadius, run.y0 - kCircleRadius, run.last + kCircleRadius,
                                          run.y0 + kCircleRadius},
                                         run.color, kCircleRadius);
                break;
            default:
                painter_.rect_filled({run.first, run.y0, run.last, run.y1}, run.color);
                break;
        }
    }

    Painter& painter_;
    float pixel_, top_, bottom_;
    std::array<Run, kSlots> runs_{};
    std::uint64_t next_sequence_ = 0;
};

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
// [SECTION] Markers and regions
// ---------------------------------------------------------------------------------------------

// Where one marker's shapes lie.
struct MarkPlace {
    float x = 0.0f;
    std::optional<float> end_x;
    std::optional<Point> pill;  // name size, when it has a name
    bool labels = false;        // a tempo label or time-signature pill follows the name
};

bool has_tempo_label(const Marker& m) { return !m.is_region() && (m.bpm || m.pos == 0); }

MarkPlace place(const AppState& app, const ViewRect& lanes, const Marker& m) {
    MarkPlace p;
    p.x = sample_to_x(app, lanes, static_cast<double>(m.pos));
    if (m.end) p.end_x = sample_to_x(app, lanes, static_cast<double>(*m.end));
    p.labels = has_tempo_label(m) || (m.beats_per_bar && !m.is_region());
    return p;
}

// Whether any shape of the marker can reach the lanes. Measured names are not needed: no
// glyph is wider than 1.2 em per byte of its text.
bool in_view(const ViewRect& lanes, const Marker& m, const MarkPlace& p) {
    const float lo = std::min(p.x, p.end_x.value_or(p.x)) - kCircleRadius;
    float hi = std::max(p.x, p.end_x.value_or(p.x)) + kCircleRadius;
    if (!m.name.empty()) hi = std::max(hi, p.x + 22.0f + 1.2f * kPillTextSize * static_cast<float>(m.name.size()));
    if (p.labels) hi = std::max(hi, p.x + 23.0f + kLabelsBound);
    return lo <= lanes.right && hi >= lanes.left;
}

// What the marks derive from the whole marker list: the markers to draw, the tempo map and
// what the base labels need. For a long list it is kept between frames and remade only when
// the document (its identity and revision, which every marker edit takes anew), the view, the
// lanes, the selected marker or the window's tempo changes, so that frames where only the
// playhead moves do not walk a million markers.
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

    // The markers to draw, in their order: every one in view while there are no more than
    // the lanes have physical pixel columns; past that, of the markers whose position falls in
    // one pixel column only the first and the last point marker, region starting there and
    // region ending there (the last drawn over the others, the first giving where a run of
    // touching shapes begins), and the selected one.
    std::vector<std::size_t> shown;
    // More markers in view than pixel columns: their lines and circles are drawn first, in x
    // order, as the bands and capsules they make together, then their pills row by row in x
    // order, runs of overlapping pills as one, and the labels over them.
    bool dense = false;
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

void fill_shown(MarkPlan& plan, const AppState& app, const ViewRect& lanes, float pixel) {
    const std::vector<Marker>& markers = app.doc->markers;
    const float ppp = 1.0f / pixel;
    // Column 0 gathers what lies left of the lanes, the last column what lies right of them.
    const std::size_t columns = static_cast<std::size_t>(std::ceil(std::max(lanes.width(), 0.0f) * ppp)) + 2;
    auto column = [&](float x) {
        const float c = std::floor((x - lanes.left) * ppp) + 1.0f;
        return static_cast<std::size_t>(std::clamp(c, 0.0f, static_cast<float>(columns - 1)));
    };
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> first_point(columns, kNone), first_start(columns, kNone), first_end(columns, kNone),
        last_point(columns, kNone), last_start(columns, kNone), last_end(columns, kNone);
    auto keep = [&](std::vector<std::size_t>& first, std::vector<std::size_t>& last, std::size_t c, std::size_t i) {
        if (first[c] == kNone) first[c] = i;
        last[c] = i;
    };
    std::vector<std::size_t>& shown = plan.shown;
    shown.clear();
    std::size_t in_view_count = 0;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const Marker& m = markers[i];
        if (m.is_region()) {
            plan.region_tempo = plan.region_tempo || m.bpm.has_value();
            plan.region_signature = plan.region_signature || m.beats_per_bar.has_value();
        } else if (m.pos == 0) {
            plan.point_at_zero = true;
            plan.point_signature_at_zero = plan.point_signature_at_zero || m.beats_per_bar.has_value();
        }
        if (!app.show_regions) continue;
        const MarkPlace p = place(app, lanes, m);
        if (!in_view(lanes, m, p)) continue;
        ++in_view_count;
        if (shown.size() <= columns) shown.push_back(i);
        if (p.end_x) {
            keep(first_start, last_start, column(p.x), i);
            keep(first_end, last_end, column(*p.end_x), i);
        } else {
            keep(first_point, last_point, column(p.x), i);
        }
    }
    if (in_view_count <= columns) return;
    plan.dense = true;
    shown.clear();
    for (const auto* list : {&first_point, &first_start, &first_end, &last_point, &last_start, &last_end})
        for (std::size_t i : *list)
            if (i != kNone) shown.push_back(i);
    if (app.selected_marker && *app.selected_marker < markers.size()) {
        const auto selected = static_cast<std::size_t>(*app.selected_marker);
        if (in_view(lanes, markers[selected], place(app, lanes, markers[selected]))) shown.push_back(selected);
    }
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
}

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
    fill_shown(plan, app, lanes, pixel);
    plan.valid = true;
    return plan;
}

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
        const std::vector<std::size_t>& shown = plan_.shown;
        // Region tints and bands first, so that every pill and label lies above them.
        for (std::size_t i : shown) {
            const Marker& m = markers[i];
            if (!m.end) continue;
            const Color32 c = app_.selected_marker == i ? colors_.text : colors_.accent;
            const float x = sample_to_x(app_, lanes_, static_cast<double>(m.pos));
            const float xe = sample_to_x(app_, lanes_, static_cast<double>(*m.end));
            shapes_.fill(DenseShapes::Tints, x, xe, lanes_.top, lanes_.bottom, scale(c, 0.1f));
            shapes_.fill(DenseShapes::Bands, x, xe, lanes_.top, lanes_.top + 4.0f, scale(c, 0.85f));
        }
        shapes_.flush_all();
        if (plan_.dense) {
            draw_lines_and_circles(shown);
            draw_dense_pills(shown);
        }

        for (std::size_t s = 0; s < shown.size(); ++s) {
            const std::size_t i = shown[s];
            MarkPlace here = place(app_, lanes_, markers[i]);
            measure(markers[i], here);
            if (plan_.dense) {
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

    // Whether a later marker's pill hides this one: its left edge lies in the same physical
    // pixel column, at the same height, and it reaches at least as far right.
    bool covered_by(const Marker& m, const MarkPlace& p, const Marker& n, const MarkPlace& q) const {
        if (!q.pill || q.labels || n.name.empty()) return false;
        const float ppp = 1.0f / pixel_;
        if (std::floor((p.x + 4.0f) * ppp) != std::floor((q.x + 4.0f) * ppp) || q.x < p.x) return false;
        if (pill_top(m, p) != pill_top(n, q) || p.pill->y != q.pill->y) return false;
        return q.x + q.pill->x >= p.x + p.pill->x;
    }

    // Dense markers: every line and circle, by kind and in x order, so touching ones merge
    // whatever the order of the list.
    void draw_lines_and_circles(const std::vector<std::size_t>& shown) {
        struct Shape {
            float x;
            Color32 color;
            bool operator<(const Shape& o) const { return x < o.x; }
        };
        std::vector<Shape> lines, starts, ends;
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
        for (const Shape& l : lines) shapes_.dashed_line(l.x, l.color);
        shapes_.flush_all();
        for (const Shape& c : starts) shapes_.circle(DenseShapes::StartCircles, c.x, lanes_.top + 6.0f, c.color);
        shapes_.flush_all();
        for (const Shape& c : ends) shapes_.circle(DenseShapes::EndCircles, c.x, lanes_.top + 6.0f, c.color);
        shapes_.flush_all();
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
        if (!plan_.dense) {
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
    std::vector<float> line_x(columns, std::numeric_limits<float>::quiet_NaN());
    auto add = [&](std::uint64_t position) {
        const float x = sample_to_x(app, lanes, static_cast<double>(position));
        if (!(x >= left && x <= right)) return;
        line_x[std::min(static_cast<std::size_t>((x - left) * ppp), columns - 1)] = x;
    };
    for (const Marker& m : app.doc->markers) {
        add(m.pos);
        if (m.end) add(*m.end);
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
