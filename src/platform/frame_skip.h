// Presenting only frames that differ from the one on screen, and redrawing only what differs.
//
// The frame's repaint policy keeps a steady pace while sound plays or an input stream is open,
// often when little or nothing on screen moves: a playhead, a meter, a clock. Laying out such a
// frame costs little; rendering it is the expensive part, especially on a software renderer,
// where the cost grows with the pixels covered. The shell therefore compares each frame's
// draw lists with those of the last rendered one, tile by tile of the framebuffer: a frame
// without a changed tile is neither rendered nor presented, and a frame with some is rendered
// only inside the changed areas (the shell keeps the last frame's picture to draw over). The
// whole frame counts as changed when the window asked to be redrawn (exposed, resized, shown),
// the framebuffer's size or clear colour changed, or a texture's pixels changed in place.
//
// Main thread only, except `note_texture_changed`, which any thread may call.
#pragma once
#include <imgui.h>

#include <cstdint>
#include <vector>

#include "platform/frame_scissor.h"

namespace dz {

// A texture's pixels changed under an unchanged texture id: the next frame is redrawn whole.
void note_texture_changed();

class RepeatedFrameFilter {
public:
    // The parts of the framebuffer where `draw_data` (after ImGui::Render) may draw other pixels
    // than the last frame this was given did, at the same framebuffer size over the same clear
    // colour: empty when the frame repeats it. Remembers the frame as the newest one. The areas
    // are whole tiles of `kTile` pixels, merged into few rectangles. A frame whose renderer
    // framebuffer (display size × scale) is not the window's framebuffer is changed everywhere.
    std::vector<PixelRect> changed_areas(const ImDrawData& draw_data, int framebuffer_width, int framebuffer_height,
                                         ImU32 clear_color = 0);
    // Whether the frame shows exactly what the last one showed (no changed area).
    bool same_as_presented(const ImDrawData& draw_data, int framebuffer_width, int framebuffer_height,
                           ImU32 clear_color = 0) {
        return changed_areas(draw_data, framebuffer_width, framebuffer_height, clear_color).empty();
    }
    // The window's contents may be lost or stale: the next frame is changed everywhere.
    void invalidate() { valid_ = false; }

    static constexpr int kTile = 64;
    // More separate areas than this are drawn as their bounding rectangle.
    static constexpr std::size_t kMaxAreas = 8;

private:
    std::vector<std::uint64_t> tiles_, next_tiles_;
    std::uint64_t frame_key_ = 0;
    bool valid_ = false;
};

}  // namespace dz
