#include "ui/painter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include "ui/pixel_canvas.h"

namespace dz {

void paint_panel_shadow(Painter& painter, const ViewRect& panel) {
    painter.rect_shadow(shifted(panel, 0.0f, 8.0f), kPanelRounding, kPanelShadowColor, 24.0f);
}

void add_quad(std::vector<PaintVertex>& vertices, std::vector<std::uint32_t>& indices, float x0, float x1, float top,
              float bottom, Color32 color) {
    const auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back({{x0, top}, color});
    vertices.push_back({{x1, top}, color});
    vertices.push_back({{x0, bottom}, color});
    vertices.push_back({{x1, bottom}, color});
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) indices.push_back(base + i);
}

void Painter::stacked_fills(std::span<const StackedFill> layers, float top, float cap_bottom, float bottom) {
    std::vector<StackedFill> runs;
    stack_fills(layers, pixels_per_point(), runs);
    for (const StackedFill& run : runs) {
        if (run.body.a != 0) rect_filled({run.x0, top, run.x1, bottom}, run.body);
        if (run.cap.a != 0) rect_filled({run.x0, top, run.x1, cap_bottom}, run.cap);
    }
}

void Painter::bars(std::span<const PaintBar> bars, Color32 color) {
    std::vector<PaintVertex> vertices;
    std::vector<std::uint32_t> indices;
    vertices.reserve(bars.size() * 4);
    indices.reserve(bars.size() * 6);
    for (const PaintBar& b : bars) add_quad(vertices, indices, b.x0, b.x1, b.top, b.bottom, color);
    mesh(vertices, indices);
}

namespace {

// Bars per stretch below which a stretch is not cut further.
constexpr std::size_t kShortestStretch = 4;
// A stretch is cut in two while the parts of its bars outside the common rectangle are more
// than this share of the rectangle (in points of height summed over the bars).
constexpr float kMostOutside = 0.25f;

// `bars` (touching or overlapping left to right) into the common rectangle and the parts of
// each bar above and below it, cut in halves while that leaves much outside the rectangle.
void cover_stretch(std::span<const PaintBar> bars, std::vector<PaintBar>& out) {
    float lowest_top = bars.front().top, highest_bottom = bars.front().bottom, outside = 0.0f;
    for (const PaintBar& b : bars) {
        lowest_top = std::max(lowest_top, b.top);
        highest_bottom = std::min(highest_bottom, b.bottom);
    }
    const bool common = lowest_top < highest_bottom;
    if (common)
        for (const PaintBar& b : bars) outside += (lowest_top - b.top) + (b.bottom - highest_bottom);
    if (bars.size() > kShortestStretch &&
        (!common || outside > kMostOutside * (highest_bottom - lowest_top) * static_cast<float>(bars.size()))) {
        const std::size_t half = bars.size() / 2;
        cover_stretch(bars.first(half), out);
        cover_stretch(bars.subspan(half), out);
        return;
    }
    if (!common) {
        out.insert(out.end(), bars.begin(), bars.end());
        return;
    }
    out.push_back({bars.front().x0, bars.back().x1, lowest_top, highest_bottom});
    for (const PaintBar& b : bars) {
        if (b.top < lowest_top) out.push_back({b.x0, b.x1, b.top, lowest_top});
        if (b.bottom > highest_bottom) out.push_back({b.x0, b.x1, highest_bottom, b.bottom});
    }
}

}  // namespace

void cover_bars(std::span<const PaintBar> bars, std::vector<PaintBar>& out) {
    // Runs of bars that leave no gap between them; a bar that is empty, reversed or not a
    // number stands alone, as it is.
    std::size_t start = 0;
    const auto proper = [](const PaintBar& b) { return b.x0 < b.x1 && b.top < b.bottom; };
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const bool last = i + 1 == bars.size();
        const bool joined = !last && proper(bars[i]) && proper(bars[i + 1]) && bars[i + 1].x0 >= bars[i].x0 &&
                            bars[i].x1 >= bars[i + 1].x0 && bars[i + 1].x1 >= bars[i].x1;
        if (joined) continue;
        const std::span<const PaintBar> run = bars.subspan(start, i + 1 - start);
        if (proper(run.front())) cover_stretch(run, out);
        else out.insert(out.end(), run.begin(), run.end());
        start = i + 1;
    }
}

namespace {

// How near a pixel centre (in pixels) a bar's side may lie before the renderer's rounding
// could put that centre on either side of it: four times the error of a renderer that keeps
// 8 bits of a pixel (as software OpenGL does), and twice that of one keeping 6.
constexpr double kPixelMargin = 1.0 / 64.0;
constexpr long kMostColumns = 1L << 16;

// Whether a place measured from pixel centres (a centre at each whole number) lies so near a
// centre that the renderer's rounding decides which side of it the centre falls.
bool near_centre(double place) { return std::fabs(place - std::round(place)) < kPixelMargin; }

// The window's pixel columns from the first to the last one a row of bars covers, each with
// the rows the bars cover there (from the highest top to the lowest bottom).
struct PixelColumns {
    long first = 0;
    struct Column {
        float top = 0.0f, bottom = 0.0f;
        bool covered = false;
    };
    std::vector<Column> columns;
};

}  // namespace

void column_bars(std::span<const PaintBar> bars, const PixelGrid& pixels, std::vector<PaintBar>& columns,
                 std::vector<PaintBar>& loose) {
    if (!(pixels.x_scale > 0.0f) || !std::isfinite(pixels.x_scale) || !std::isfinite(pixels.left) ||
        !(pixels.y_scale > 0.0f) || !std::isfinite(pixels.y_scale) || !std::isfinite(pixels.top)) {
        loose.insert(loose.end(), bars.begin(), bars.end());
        return;
    }
    // The columns each bar surely covers: those whose centres lie inside it, none near a side.
    // A bar with a side near a centre, or not a proper rectangle, is passed on as it is.
    const auto sure_columns = [&](const PaintBar& b) -> std::optional<std::pair<long, long>> {
        const bool proper = std::isfinite(b.x0) && std::isfinite(b.x1) && std::isfinite(b.top) &&
                            std::isfinite(b.bottom) && b.x0 < b.x1 && b.top < b.bottom;
        if (!proper) return std::nullopt;
        const double left = pixels.pixel_x(b.x0) - 0.5, right = pixels.pixel_x(b.x1) - 0.5;
        if (near_centre(left) || near_centre(right) || std::fabs(left) > 1e9 || std::fabs(right) > 1e9)
            return std::nullopt;
        return std::pair{static_cast<long>(std::ceil(left)), static_cast<long>(std::floor(right))};
    };
    PixelColumns grid;
    long last = 0;
    bool any = false;
    for (const PaintBar& b : bars) {
        const auto range = sure_columns(b);
        if (!range || range->first > range->second) continue;
        grid.first = any ? std::min(grid.first, range->first) : range->first;
        last = any ? std::max(last, range->second) : range->second;
        any = true;
    }
    // Bars strewn over more columns than any window has are passed on as they are.
    if (any && last - grid.first >= kMostColumns) {
        loose.insert(loose.end(), bars.begin(), bars.end());
        return;
    }
    if (any) grid.columns.resize(static_cast<std::size_t>(last - grid.first + 1));
    for (const PaintBar& b : bars) {
        const auto range = sure_columns(b);
        if (!range) {
            loose.push_back(b);
            continue;
        }
        // A bar between two pixel centres covers no pixel at all.
        if (range->first > range->second) continue;
        const auto at = [&](long c) -> PixelColumns::Column& {
            return grid.columns[static_cast<std::size_t>(c - grid.first)];
        };
        bool joins = true;
        for (long c = range->first; c <= range->second && joins; ++c)
            joins = !at(c).covered || (b.top <= at(c).bottom && b.bottom >= at(c).top);
        if (!joins) {
            loose.push_back(b);
            continue;
        }
        for (long c = range->first; c <= range->second; ++c) {
            PixelColumns::Column& column = at(c);
            column.top = column.covered ? std::min(column.top, b.top) : b.top;
            column.bottom = column.covered ? std::max(column.bottom, b.bottom) : b.bottom;
            column.covered = true;
        }
    }
    // Neighbouring columns covering the same rows as one rectangle, its sides on pixel edges
    // and its top and bottom those of its first column: the same value, or one that no pixel
    // centre lies near or between.
    const auto same_rows = [&](float a, float b) {
        if (a == b) return true;
        const double pa = pixels.pixel_y(a) - 0.5, pb = pixels.pixel_y(b) - 0.5;
        return !near_centre(pa) && !near_centre(pb) && std::fabs(pa) < 1e9 && std::fabs(pb) < 1e9 &&
               std::ceil(pa) == std::ceil(pb);
    };
    const long count = static_cast<long>(grid.columns.size());
    for (long c = 0; c < count;) {
        const PixelColumns::Column& column = grid.columns[static_cast<std::size_t>(c)];
        long end = c + 1;
        while (end < count && grid.columns[static_cast<std::size_t>(end)].covered == column.covered &&
               same_rows(grid.columns[static_cast<std::size_t>(end)].top, column.top) &&
               same_rows(grid.columns[static_cast<std::size_t>(end)].bottom, column.bottom))
            ++end;
        if (column.covered)
            columns.push_back(
                {pixels.column_edge(grid.first + c), pixels.column_edge(grid.first + end), column.top, column.bottom});
        c = end;
    }
}

bool bars_picture(std::span<const PaintBar> columns, const PixelGrid& grid, Color32 color, BarsPicture& picture,
                  std::vector<PaintBar>& slivers) {
    if (!(grid.x_scale > 0.0f) || !(grid.y_scale > 0.0f) || !std::isfinite(grid.x_scale) ||
        !std::isfinite(grid.y_scale))
        return false;
    // Each column's pixel columns [c0, c1) and sure rows [r0, r1).
    struct Run {
        long c0, c1, r0, r1;
    };
    std::vector<Run> runs;
    runs.reserve(columns.size());
    const std::size_t slivers_before = slivers.size();
    long left = 0, right = 0, top = 0, bottom = 0;
    for (const PaintBar& b : columns) {
        const double x0 = grid.pixel_x(b.x0), x1 = grid.pixel_x(b.x1);
        // A pixel row r is inside when its centre r + 0.5 lies in [top, bottom).
        const double t = grid.pixel_y(b.top) - 0.5, u = grid.pixel_y(b.bottom) - 0.5;
        if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(t) || !std::isfinite(u) || std::fabs(x0) > 1e9 ||
            std::fabs(x1) > 1e9 || std::fabs(t) > 1e9 || std::fabs(u) > 1e9) {
            slivers.resize(slivers_before);
            return false;
        }
        const long c0 = std::lround(x0), c1 = std::lround(x1);
        const bool top_near = near_centre(t), bottom_near = near_centre(u);
        long r0 = static_cast<long>(std::ceil(t)), r1 = static_cast<long>(std::ceil(u));
        if (top_near && bottom_near && std::lround(t) == std::lround(u)) {
            slivers.push_back(b);
            continue;
        }
        if (top_near) {
            r0 = std::lround(t) + 1;
            slivers.push_back({b.x0, b.x1, b.top, grid.row_edge(r0)});
        }
        if (bottom_near) {
            r1 = std::lround(u);
            slivers.push_back({b.x0, b.x1, grid.row_edge(r1), b.bottom});
        }
        if (c0 >= c1 || r0 >= r1) continue;
        left = runs.empty() ? c0 : std::min(left, c0);
        right = runs.empty() ? c1 : std::max(right, c1);
        top = runs.empty() ? r0 : std::min(top, r0);
        bottom = runs.empty() ? r1 : std::max(bottom, r1);
        runs.push_back({c0, c1, r0, r1});
    }
    constexpr long kLargestSide = 16384;
    if (runs.empty() || right - left > kLargestSide || bottom - top > kLargestSide) {
        slivers.resize(slivers_before);
        return false;
    }
    picture.left = left;
    picture.top = top;
    RgbaImage& image = picture.image;
    image.width = static_cast<std::uint64_t>(right - left);
    image.height = static_cast<std::uint64_t>(bottom - top);
    image.pixels.assign(image.width * image.height, 0u);
    const std::uint32_t pixel = static_cast<std::uint32_t>(color.r) | static_cast<std::uint32_t>(color.g) << 8 |
                                static_cast<std::uint32_t>(color.b) << 16 | 0xFF000000u;
    const auto strips = static_cast<std::size_t>((right - left + BarsPicture::kStrip - 1) / BarsPicture::kStrip);
    picture.strip_rows.assign(strips, {0, 0});
    for (const Run& run : runs) {
        // Column by column: the rows of neighbouring columns share cache lines.
        for (long r = run.r0; r < run.r1; ++r) {
            std::uint32_t* row = image.pixels.data() + static_cast<std::size_t>(r - top) * image.width;
            std::fill(row + (run.c0 - left), row + (run.c1 - left), pixel);
        }
        for (long s = (run.c0 - left) / BarsPicture::kStrip; s <= (run.c1 - 1 - left) / BarsPicture::kStrip; ++s) {
            auto& [first, end] = picture.strip_rows[static_cast<std::size_t>(s)];
            const bool empty = first == end;
            first = empty ? run.r0 - top : std::min(first, run.r0 - top);
            end = empty ? run.r1 - top : std::max(end, run.r1 - top);
        }
    }
    return true;
}

namespace {

// A premultiplied colour and alpha, 0..1.
using UnitColor = std::array<double, 4>;
UnitColor unit_color(Color32 c) {
    constexpr double kByte = 1.0 / 255.0;
    return {c.r * kByte, c.g * kByte, c.b * kByte, c.a * kByte};
}

// A stack's colour as it is blended from the top down: the colour of the layers taken so far,
// and the share of what lies below that still shows through.
struct StackBlend {
    UnitColor color{};
    double through = 1.0;

    void under(const UnitColor& c) {
        for (std::size_t k = 0; k < 4; ++k) color[k] += through * c[k];
        through *= 1.0 - c[3];
    }
};

// To bytes, the colour bytes no larger than alpha.
Color32 stack_color(const UnitColor& c) {
    const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::floor(v * 255.0 + 0.5), 0.0, 255.0)); };
    const std::uint8_t a = byte(c[3]);
    return {std::min(byte(c[0]), a), std::min(byte(c[1]), a), std::min(byte(c[2]), a), a};
}

// Below this share showing through, the layers further down change no byte of a stack.
constexpr double kUnseen = 1.0 / 1024.0;

}  // namespace

void stack_fills(std::span<const StackedFill> layers, float pixels_per_point, std::vector<StackedFill>& out) {
    const double scale = pixels_per_point > 0.0f ? static_cast<double>(pixels_per_point) : 1.0;
    // The column a left edge at x starts, or a right edge at x ends, as the renderer places it.
    const auto column = [scale](float x) {
        return static_cast<std::int64_t>(first_column_at_or_after(static_cast<double>(x) * scale));
    };
    struct Edge {
        std::int64_t column;
        float x;
        std::uint32_t layer;
        bool starts;
    };
    std::vector<Edge> edges;
    edges.reserve(layers.size() * 2);
    std::vector<std::array<UnitColor, 2>> colors(layers.size());  // body, cap
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const StackedFill& l = layers[i];
        if (!std::isfinite(l.x0) || !std::isfinite(l.x1)) continue;
        const float x0 = std::min(l.x0, l.x1), x1 = std::max(l.x0, l.x1);
        const std::int64_t c0 = column(x0), c1 = column(x1);
        if (c0 >= c1) continue;
        edges.push_back({c0, x0, static_cast<std::uint32_t>(i), true});
        edges.push_back({c1, x1, static_cast<std::uint32_t>(i), false});
        colors[i] = {unit_color(l.body), unit_color(l.cap)};
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        return a.column != b.column ? a.column < b.column : a.x < b.x;
    });

    // The layers over the columns, a bit each in drawing order.
    std::vector<std::uint64_t> stack((layers.size() + 63) / 64, 0);
    std::size_t depth = 0;
    std::optional<StackedFill> run;  // the run being widened
    for (std::size_t e = 0; e < edges.size();) {
        // The edges starting one column, the leftmost the run's side.
        const float side = edges[e].x;
        for (const std::int64_t c = edges[e].column; e < edges.size() && edges[e].column == c; ++e) {
            stack[edges[e].layer / 64] ^= std::uint64_t{1} << (edges[e].layer % 64);
            if (edges[e].starts) ++depth;
            else --depth;
        }
        // The bodies alone, and bodies and caps in their order, from the top down; the cap
        // drawn over the bodies' colour lets through what the caps let through, and adds what
        // all of them add beyond the bodies' colour let through that much.
        StackBlend bodies, all;
        double caps_through = 1.0;
        const StackedFill* top = nullptr;
        for (std::size_t word = stack.size(); word-- > 0 && depth > 0 && bodies.through > kUnseen;) {
            for (std::uint64_t bits = stack[word]; bits != 0 && bodies.through > kUnseen;) {
                const int bit = 63 - std::countl_zero(bits);
                bits &= ~(std::uint64_t{1} << bit);
                const std::size_t layer = word * 64 + static_cast<std::size_t>(bit);
                if (!top) top = &layers[layer];
                const auto& [body, cap] = colors[layer];
                all.under(cap);
                all.under(body);
                bodies.under(body);
                caps_through *= 1.0 - cap[3];
            }
        }
        UnitColor cap{};
        for (std::size_t k = 0; k < 3; ++k) cap[k] = all.color[k] - caps_through * bodies.color[k];
        cap[3] = 1.0 - caps_through;
        std::optional<StackedFill> next;
        if (depth == 1) next = StackedFill{side, side, top->body, top->cap};
        else if (depth > 1) next = StackedFill{side, side, stack_color(bodies.color), stack_color(cap)};
        if (next && next->body.a == 0 && next->cap.a == 0) next.reset();
        if (run && next && run->body == next->body && run->cap == next->cap) continue;
        if (run) {
            run->x1 = side;
            out.push_back(*run);
        }
        run = next;
    }
}

void dashed_vline(Painter& painter, float x, float top, float bottom, float dash, float gap, Color32 color,
                  float width) {
    if (!(dash > 0.0f) || !(bottom > top)) return;
    for (float y = top; y < bottom; y += dash + gap) painter.line({x, y}, {x, std::min(y + dash, bottom)}, color, width);
}

}  // namespace dz
