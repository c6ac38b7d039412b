// Each draw command's scissor in whole framebuffer pixels, worked out one way for every use.
//
// The OpenGL renderer turns a command's clip rectangle (in the toolkit's coordinates) into a
// scissor by scaling it to framebuffer pixels and truncating its left edge, its distance from
// the framebuffer's bottom, its width and its height separately, each in single precision.
// A frame drawn only where it changed must cover exactly the pixels a whole frame covers, so
// the change detection, the rendering of an area and the whole frame all go through
// `renderer_scissor`, which repeats that arithmetic; an area's scissor is cut from it in
// integers, and `clip_for_scissor` gives the clip rectangle the renderer turns into exactly
// that cut.
//
// Pure functions: any thread.
#pragma once
#include <imgui.h>

#include <optional>

namespace dz {

// A rectangle of framebuffer pixels, origin at the top left, `x1` and `y1` past its end.
struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const PixelRect&) const = default;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

PixelRect intersect(const PixelRect& a, const PixelRect& b);

// The framebuffer the renderer draws into for `draw_data`: display size × framebuffer scale,
// truncated, as the renderer computes it.
int renderer_framebuffer_width(const ImDrawData& draw_data);
int renderer_framebuffer_height(const ImDrawData& draw_data);

// The framebuffer scale closest to `pixels` / `display` whose product with `display` gives
// `pixels` exactly in single precision (so the renderer's framebuffer is the window's, not a
// row short of it).
float exact_framebuffer_scale(float display, int pixels);

// The pixels the renderer lets `clip` (a command's clip rectangle) draw into, in a framebuffer
// of `framebuffer_height` rows; empty for a command the renderer skips. May reach outside the
// framebuffer.
PixelRect renderer_scissor(const ImVec4& clip, const ImDrawData& draw_data, int framebuffer_height);

// A clip rectangle that the renderer turns into the scissor `pixels` (not empty, inside the
// framebuffer), checked by repeating its arithmetic; nothing when single precision cannot give
// one.
std::optional<ImVec4> clip_for_scissor(const PixelRect& pixels, const ImDrawData& draw_data, int framebuffer_height);

}  // namespace dz
