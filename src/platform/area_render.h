// Rendering a frame's draw data with the OpenGL renderer, whole or inside some areas only.
//
// Both ways leave the same pixels: an area is cleared and every command drawn with its whole
// frame's scissor (see frame_scissor.h) cut to the area in integers, so each pixel inside it
// goes through the same triangles, in the same order, over the same clear colour.
//
// Main thread, with the GL context current and the target framebuffer bound; the target is
// the renderer's framebuffer (display size × framebuffer scale, see exact_framebuffer_scale).
#pragma once
#include <imgui.h>

#include <cstdint>
#include <span>

#include "platform/frame_scissor.h"

namespace dz {

// Clears the whole framebuffer to `clear` and draws the frame.
void render_whole(ImDrawData& draw_data, const ImVec4& clear);

// Clears each of `areas` to `clear` and draws the frame inside it only. Returns false, having
// drawn nothing, when some command's cut scissor has no clip rectangle that gives it exactly;
// the caller then renders the frame whole.
bool render_areas(ImDrawData& draw_data, std::span<const PixelRect> areas, const ImVec4& clear);

// A picture made in memory and copied into the framebuffer where its command lies in the draw
// order: a draw list callback `blit_picture` whose data is a PictureBlit. The picture covers
// `rect` (framebuffer pixels), row by row from the top, in a texture made by
// GlTextureUpload::create_copyable; `content` names its pixels, for the frame comparison. The
// copy reaches only the pixels of the command's scissor (worked out as for any command), so an
// area and a whole frame get the same pixels. It is a copy, not a drawing: no blending, and a
// software renderer copies memory where drawing would shade every pixel.
struct PictureBlit {
    PixelRect rect;
    std::uint64_t texture = 0;
    std::uint64_t content = 0;
};
void blit_picture(const ImDrawList* list, const ImDrawCmd* cmd);

}  // namespace dz
