#include "ui/painter.h"

#include <algorithm>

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

void dashed_vline(Painter& painter, float x, float top, float bottom, float dash, float gap, Color32 color,
                  float width) {
    if (!(dash > 0.0f) || !(bottom > top)) return;
    for (float y = top; y < bottom; y += dash + gap) painter.line({x, y}, {x, std::min(y + dash, bottom)}, color, width);
}

}  // namespace dz
