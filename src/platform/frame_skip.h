// Presenting only frames that differ from the one on screen.
//
// The frame's repaint policy keeps a steady pace while an input stream is open (the input
// meters) even when nothing on screen moves. Laying out such a frame costs little; rendering
// and presenting it is the expensive part, especially on a software renderer. The shell
// therefore compares each frame's draw lists with the last presented ones and skips the
// render and the buffer swap when they are equal, unless the window asked to be redrawn
// (exposed, resized, shown) or a texture's pixels changed in place.
//
// Main thread only, except `note_texture_changed`, which any thread may call.
#pragma once
#include <imgui.h>

#include <cstdint>
#include <vector>

namespace dz {

// A texture's pixels changed under an unchanged texture id: the next frame is presented.
void note_texture_changed();

class RepeatedFrameFilter {
public:
    // Whether `draw_data` (after ImGui::Render) shows exactly what the last presented frame
    // showed, at the same framebuffer size over the same clear colour; remembers it as the
    // newest frame when it does not.
    bool same_as_presented(const ImDrawData& draw_data, int framebuffer_width, int framebuffer_height,
                           ImU32 clear_color = 0);
    // The window's contents may be lost or stale: present the next frame whatever it holds.
    void invalidate() { valid_ = false; }

private:
    std::vector<unsigned char> presented_;
    std::vector<unsigned char> next_;
    bool valid_ = false;
};

}  // namespace dz
