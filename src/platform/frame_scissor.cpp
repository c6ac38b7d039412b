#include "platform/frame_scissor.h"

#include <algorithm>
#include <cmath>

namespace dz {

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

int renderer_framebuffer_width(const ImDrawData& draw_data) {
    return static_cast<int>(draw_data.DisplaySize.x * draw_data.FramebufferScale.x);
}

int renderer_framebuffer_height(const ImDrawData& draw_data) {
    return static_cast<int>(draw_data.DisplaySize.y * draw_data.FramebufferScale.y);
}

float exact_framebuffer_scale(float display, int pixels) {
    if (!(display > 0) || pixels <= 0) return 1.0f;
    float scale = static_cast<float>(pixels) / display;
    // A few steps of one unit in the last place at most.
    for (int i = 0; i < 64 && static_cast<int>(display * scale) < pixels; ++i)
        scale = std::nextafter(scale, 2.0f * scale);
    for (int i = 0; i < 64 && static_cast<int>(display * scale) > pixels; ++i) scale = std::nextafter(scale, 0.0f);
    return scale;
}

PixelRect renderer_scissor(const ImVec4& clip, const ImDrawData& draw_data, int framebuffer_height) {
    // The renderer's own expressions, in single precision and the same order.
    const ImVec2 off = draw_data.DisplayPos, scale = draw_data.FramebufferScale;
    const ImVec2 clip_min((clip.x - off.x) * scale.x, (clip.y - off.y) * scale.y);
    const ImVec2 clip_max((clip.z - off.x) * scale.x, (clip.w - off.y) * scale.y);
    if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) return {};
    const int x = static_cast<int>(clip_min.x);
    const int y_from_bottom = static_cast<int>(static_cast<float>(framebuffer_height) - clip_max.y);
    const int width = static_cast<int>(clip_max.x - clip_min.x);
    const int height = static_cast<int>(clip_max.y - clip_min.y);
    const int bottom = framebuffer_height - y_from_bottom;
    return {x, bottom - height, x + width, bottom};
}

std::optional<ImVec4> clip_for_scissor(const PixelRect& pixels, const ImDrawData& draw_data, int framebuffer_height) {
    // Each edge a fraction inside the pixel the truncation must land on: the left edge half a
    // pixel right of it, the right edge three quarters past the last column (so the width is
    // a quarter over a whole number), the bottom a quarter above the last row's end and the
    // top half a row above the first.
    const ImVec2 off = draw_data.DisplayPos, scale = draw_data.FramebufferScale;
    const ImVec4 clip((static_cast<float>(pixels.x0) + 0.5f) / scale.x + off.x,
                      (static_cast<float>(pixels.y0) - 0.5f) / scale.y + off.y,
                      (static_cast<float>(pixels.x1) + 0.75f) / scale.x + off.x,
                      (static_cast<float>(pixels.y1) - 0.25f) / scale.y + off.y);
    if (renderer_scissor(clip, draw_data, framebuffer_height) != pixels) return std::nullopt;
    return clip;
}

}  // namespace dz
