#include "ui/painter.h"

#include <algorithm>

namespace dz {

void dashed_vline(Painter& painter, float x, float top, float bottom, float dash, float gap, Color32 color,
                  float width) {
    if (!(dash > 0.0f) || !(bottom > top)) return;
    for (float y = top; y < bottom; y += dash + gap) painter.line({x, y}, {x, std::min(y + dash, bottom)}, color, width);
}

}  // namespace dz
