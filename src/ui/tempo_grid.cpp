// Tempo grid and time ruler.
#include "ui/tempo_grid.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app_state.h"
#include "base/numeric.h"
#include "tempo/tempo_map.h"

namespace dz {
namespace {

struct GridColors {
    Color32 bar, beat, sub;
    float bar_width;
};

// Bright and Translucent return from the switch, so app.invert_grid matters to Standard alone. The
// literals are premultiplied bytes: {67, 67, 67, 67} is white at alpha 67.
GridColors grid_colors(const AppState& app, const ViewColors& c, GridStyle style) {
    switch (style) {
        case GridStyle::Bright:
            return {{67, 67, 67, 67}, {37, 37, 37, 37}, {18, 18, 18, 18}, 1.5f};
        case GridStyle::Translucent:
            if (app.dark_theme) return {{80, 80, 80, 80}, {50, 50, 50, 50}, {28, 28, 28, 28}, 1.4f};
            return {{0, 0, 0, 75}, {0, 0, 0, 46}, {0, 0, 0, 26}, 1.4f};
        case GridStyle::Standard:
            break;
    }
    if (app.invert_grid) return {{0, 0, 0, 90}, {0, 0, 0, 55}, {0, 0, 0, 26}, 1.4f};
    return {c.grid, scale(c.grid, 0.65f), scale(c.grid, 0.32f), 1.4f};
}

// Euclidean remainder (never negative).
std::int64_t euclid_mod(std::int64_t a, std::int64_t b) {
    // The % operator takes the sign of the dividend: -1 % 4 is -1, which becomes 3. This holds
    // only for b above zero, so callers raise beats per bar to at least 1.
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Beats rounded half away from zero to a whole number.
std::int64_t whole(double beats) { return to_i64(std::round(beats)); }

struct Segment {
    const TempoSegment* seg;
    double lo, hi;  // visible range
};

// Cuts the view at the tempo changes: with segments starting at 0 and 1000, a view of 500 to 1500
// gives 500 to 1000 and 1000 to 1500. Starts must ascend, since a segment ends where the next
// begins. The results point into map.segments, so the map must outlive them.
std::vector<Segment> visible_segments(const TempoMap& map, double view_start, double view_end) {
    std::vector<Segment> out;
    for (std::size_t i = 0; i < map.segments.size(); ++i) {
        const TempoSegment& s = map.segments[i];
        const double next = i + 1 < map.segments.size() ? map.segments[i + 1].start : std::numeric_limits<double>::infinity();
        const double lo = std::max(view_start, s.start);
        const double hi = std::min(view_end, next);
        if (lo > hi) continue;
        out.push_back({&s, lo, hi});
    }
    return out;
}

class XMap {
public:
    XMap(const AppState& app, const ViewRect& grid) : start_(app.view_start), len_(app.view_len), grid_(grid) {}
    float operator()(double p) const {
        // The difference is taken in double before narrowing, as a float cannot hold large sample
        // positions exactly.
        return grid_.left + static_cast<float>((p - start_) / len_) * grid_.width();
    }

private:
    double start_, len_;
    ViewRect grid_;
};

void draw_grid(const AppState& app, Painter& painter, const TempoMap& map, const ViewRect& grid, double d,
               const GridColors& gc) {
    const XMap x_of(app, grid);
    for (const Segment& v : visible_segments(map, app.view_start, app.view_start + app.view_len)) {
        const TempoSegment& s = *v.seg;
        const double ppb = s.samples_per_beat * d;
        // Step in beats, doubled until neighbouring lines are at least 14 points apart: at 20
        // points per beat, 0.25 gives 5, 0.5 gives 10 and 1 gives 20, so whole beats are drawn.
        // The upper limit ends the loop even when ppb is zero.
        double step = 0.25;
        while (step * ppb < 14.0 && step < 1'000'000.0) step *= 2.0;
        const std::int64_t bpb = std::max<std::uint32_t>(s.beats_per_bar, 1);
        for (const GridLine& line : map.grid_lines(v.lo, v.hi, step)) {
            const float x = x_of(line.pos);
            if (x < grid.left - 1.0f || x > grid.right + 1.0f) continue;
            Color32 color = gc.sub;
            float width = 1.0f;
            // Computed beats can carry rounding error, hence the tolerance. Bars count from the
            // segment's origin, not from beat 0: with origin beat 6 and 4 beats per bar, 6 and 10
            // are bar lines and 8 is a plain beat.
            if (std::fabs(line.beat - std::round(line.beat)) < 1e-9) {
                const bool bar = euclid_mod(whole(line.beat - s.origin_beat), bpb) == 0;
                color = bar ? gc.bar : gc.beat;
                width = bar ? gc.bar_width : 1.0f;
            }
            painter.line({x, grid.top}, {x, grid.bottom}, color, width);
        }
    }
}

void draw_bars_ruler(const AppState& app, Painter& painter, const TempoMap& map, const ViewRect& ruler,
                     const ViewRect& grid, double d, const ViewColors& c) {
    const XMap x_of(app, grid);
    const Color32 beat_label = scale(c.weak_text, 0.8f);
    for (const Segment& v : visible_segments(map, app.view_start, app.view_start + app.view_len)) {
        const TempoSegment& s = *v.seg;
        const std::int64_t bpb = std::max<std::uint32_t>(s.beats_per_bar, 1);
        const double ppb = s.samples_per_beat * d;
        const double pp_bar = ppb * static_cast<double>(bpb);
        // Bars per label, doubled until labels are at least 70 points apart: bars 20 points wide
        // give 40, then 80, so every fourth bar is labelled.
        double bar_step = 1.0;
        if (pp_bar < 70.0) {
            bar_step = 2.0;
            while (bar_step * pp_bar < 70.0 && bar_step < 1'000'000.0) bar_step *= 2.0;
        }
        for (const GridLine& line : map.grid_lines(v.lo, v.hi, bar_step * static_cast<double>(bpb))) {
            const float x = x_of(line.pos);
            if (x < grid.left - 1.0f || x > grid.right + 1.0f) continue;
            painter.line({x, ruler.top}, {x, ruler.bottom}, c.grid, 1.0f);
            // The origin bar counts from 0 and the label from 1: with origin bar 4 at beat 16 and
            // 4 beats per bar, beat 24 is bar 4 + 2 + 1 = 7.
            const std::int64_t bar = to_i64(s.origin_bar) + whole((line.beat - s.origin_beat) / static_cast<double>(bpb)) + 1;
            painter.text({x + 4.0f, ruler.top + 3.0f}, fmt::format("{}", bar), 12.5f, c.weak_text);
        }
        if (ppb < 10.0) continue;
        for (const GridLine& line : map.grid_lines(v.lo, v.hi, 1.0)) {
            const std::int64_t n = whole(line.beat - s.origin_beat);
            if (euclid_mod(n, bpb) == 0) continue;
            const float x = x_of(line.pos);
            if (x < grid.left || x > grid.right) continue;
            painter.line({x, ruler.bottom - 7.0f}, {x, ruler.bottom}, c.grid, 1.0f);
            if (ppb < 46.0) continue;
            // Integer division truncates toward zero, so a negative n is floored by hand: one beat
            // before the origin with 4 beats per bar, n = -1 gives -1, and with origin bar 4 the
            // label is 4.4, the last beat before bar 5.
            const std::int64_t floor_div = n >= 0 ? n / bpb : -((-n + bpb - 1) / bpb);
            const std::int64_t bar = floor_div + 1 + to_i64(s.origin_bar);
            painter.text({x + 3.0f, ruler.top + 4.0f}, fmt::format("{}.{}", bar, euclid_mod(n, bpb) + 1), 11.0f,
                         beat_label);
        }
    }
}

void draw_time_ruler(const AppState& app, Painter& painter, const ViewRect& ruler, const ViewRect& grid, double d,
                     const ViewColors& c) {
    const XMap x_of(app, grid);
    const bool seconds = app.time_fmt == TimeFormat::Seconds;
    // A rate of 0 counts as 1 so that no label divides by zero.
    const double rate = std::max<double>(app.doc->sample_rate, 1.0);
    double step = 1.0;
    if (seconds) {
        static constexpr double kCandidates[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,
                                                 2,     5,     10,    15,   30,   60,   120, 300, 600, 1800};
        // Takes the smallest step whose labels are at least 90 points apart, or an hour if none
        // is: at 48000 samples per second and 0.01 points per sample, 0.1 s spans 48 points and
        // 0.2 s spans 96, so the step is 9600 samples.
        double s = 3600.0;
        for (double candidate : kCandidates)
            if (rate * candidate * d >= 90.0) {
                s = candidate;
                break;
            }
        step = s * rate;
    } else {
        step = samples_label_step(d);
    }
    const double view_end = app.view_start + app.view_len;
    const double first = std::floor(app.view_start / step), last = std::ceil(view_end / step);
    // Must precede the integer cast below, which is undefined for a non-finite value; the limit
    // also bounds the loop's work.
    if (!std::isfinite(first) || !std::isfinite(last) || last - first > 100000.0) return;
    const float minor = static_cast<float>(step * d) / 5.0f;
    // Counted in integers: far from zero, adding 1 to a double label index can change nothing
    // and a loop over doubles would never end.
    const auto count = static_cast<std::int64_t>(last - first);
    for (std::int64_t k = 0; k <= count; ++k) {
        const double pos = (first + static_cast<double>(k)) * step;
        const float x = x_of(pos);
        if (x < grid.left - 1.0f || x > grid.right + 1.0f) continue;
        painter.line({x, ruler.top}, {x, ruler.bottom}, c.grid, 1.0f);
        const std::string label = seconds ? seconds_label(pos / rate) : fmt::format("{}", to_i64(pos));
        painter.text({x + 4.0f, ruler.top + 3.0f}, label, 12.5f, c.weak_text);
        // Four ticks split the gap to the next label into five parts.
        for (int k = 1; k <= 4; ++k) {
            const float mx = x + static_cast<float>(k) * minor;
            if (mx > grid.left && mx < grid.right) painter.line({mx, ruler.bottom - 7.0f}, {mx, ruler.bottom}, c.grid, 1.0f);
        }
    }
}

}  // namespace

double samples_label_step(double d) {
    double step = 1.0;
    if (d >= 90.0) return step;
    // The factors 2, 2.5, 2 repeat and give 1, 2, 5, 10, 20, 50 and so on: 0.5 points per sample
    // ends at 200, which spans 100 points. At most forty rounds keep the step finite when d is
    // zero.
    for (int i = 1; i <= 40 && step * d < 90.0; ++i) step *= (i % 3 == 2) ? 2.5 : 2.0;
    return std::max(step, 1.0);
}

std::string seconds_label(double v) {
    if (v >= 60.0) {
        const std::int64_t minutes = to_i64(v / 60.0);
        const std::int64_t secs = to_i64(std::fmod(v, 60.0));
        return fmt::format("{}:{:02}", minutes, secs);
    }
    if (std::fabs(v - std::trunc(v)) < 1e-9) return fmt::format("{}s", to_i64(v));
    // Milliseconds match the finest ruler step, and rounding hides binary noise:
    // 0.30000000000000004 reads 0.3s.
    const double rounded = std::round(v * 1000.0) / 1000.0;
    return fmt::format("{}s", rounded);
}

std::string tempo_text(float bpm) {
    // Zeros go first, then the point, which shields the zeros before it: 120.000 ends as 120,
    // while 92.500 ends as 92.5.
    std::string text = fmt::format("{:.3f}", bpm);
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

void draw_grid_and_ruler(const AppState& app, Painter& painter, const ViewRect& ruler, const ViewRect& grid,
                         const ViewColors& colors, GridStyle style) {
    const bool empty = !app.doc || !app.doc->has_audio();
    // An empty document still gets its grid while recording. The view length is a divisor here and
    // in XMap, and the time ruler reads the document, so both are checked before the grid is
    // drawn.
    if (!(empty && !app.recording) && app.doc && app.view_len > 0.0) {
        const double d = static_cast<double>(grid.width()) / app.view_len;
        const TempoMap map = app.tempo_map();
        draw_grid(app, painter, map, grid, d, grid_colors(app, colors, style));
        if (app.time_fmt == TimeFormat::Bars) draw_bars_ruler(app, painter, map, ruler, grid, d, colors);
        else draw_time_ruler(app, painter, ruler, grid, d, colors);
    }
    painter.line({ruler.left, ruler.bottom}, {ruler.right, ruler.bottom}, colors.grid, 1.0f);
}

// The background starts 3 points left of x. The 17 points beyond the text are that margin, 11 for
// the note symbol and 3 on the right, so the returned width is the background's, not the distance
// from x to its right edge.
float draw_tempo_change_label(Painter& painter, std::uint8_t ramp, Color32 text, Color32 background, float x,
                              float centre_y, float bpm) {
    const std::string main = tempo_text(bpm);
    const char* suffix = ramp == 1 ? "accel" : ramp == 0 ? "rit" : nullptr;
    const Point main_size = painter.measure_text(main, 12.5f);
    Point size = main_size;
    Point suffix_size{};
    if (suffix) {
        suffix_size = painter.measure_text(suffix, 12.5f, true);
        size.x += 4.0f + suffix_size.x;
        size.y = std::max(size.y, suffix_size.y);
    }
    const float top = centre_y - size.y / 2.0f;
    painter.rect_filled({x - 3.0f, top - 1.0f, x - 3.0f + size.x + 17.0f, top - 1.0f + size.y + 2.0f}, scale(background, 0.7f),
                        3.0f);
    painter.circle_filled({x + 2.6f, centre_y + 3.4f}, 2.7f, text);
    painter.line({x + 5.1f, centre_y + 3.2f}, {x + 5.1f, centre_y - 5.6f}, text, 1.3f);
    painter.text({x + 11.0f, top}, main, 12.5f, text);
    if (suffix) painter.text({x + 11.0f + main_size.x + 4.0f, top}, suffix, 12.5f, text, true);
    return size.x + 17.0f;
}

void draw_time_signature_pill(Painter& painter, std::uint32_t beats_per_bar, Color32 text, Color32 background,
                              float x, float centre_y) {
    const std::string label = fmt::format("{}/4", beats_per_bar);
    const Point size = painter.measure_text(label, 12.5f);
    const float top = centre_y - size.y / 2.0f;
    // The 6 extra points are a margin of 3 on either side of the text.
    painter.rect_filled({x - 3.0f, top - 1.0f, x - 3.0f + size.x + 6.0f, top - 1.0f + size.y + 2.0f}, scale(background, 0.7f),
                        3.0f);
    painter.text({x, top}, label, 12.5f, text);
}

}  // namespace dz
