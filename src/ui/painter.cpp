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

void dashed_vline(Painter& painter, float x, float top, float bottom, float dash, float gap, Color32 color,
                  float width) {
    if (!(dash > 0.0f) || !(bottom > top)) return;
    for (float y = top; y < bottom; y += dash + gap) painter.line({x, y}, {x, std::min(y + dash, bottom)}, color, width);
}

}  // namespace dz
