#include "ui/painter.h"

#include <algorithm>

namespace dz {

void paint_panel_shadow(Painter& painter, const ViewRect& panel) {
    painter.rect_shadow(shifted(panel, 0.0f, 8.0f), kPanelRounding, kPanelShadowColor, 24.0f);
}

void dashed_vline(Painter& painter, float x, float top, float bottom, float dash, float gap, Color32 color,
                  float width) {
    if (!(dash > 0.0f) || !(bottom > top)) return;
    for (float y = top; y < bottom; y += dash + gap) painter.line({x, y}, {x, std::min(y + dash, bottom)}, color, width);
}

}  // namespace dz
