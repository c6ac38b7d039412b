#include "platform/area_render.h"

#include <SDL_opengl.h>
#include <imgui_impl_opengl3.h>

#include <vector>

namespace dz {

namespace {

// The commands' clip rectangles, in drawing order, swapped in and out of the draw data.
void swap_clip_rects(ImDrawData& draw_data, std::vector<ImVec4>& clips) {
    std::size_t i = 0;
    for (int n = 0; n < draw_data.CmdListsCount; ++n)
        for (ImDrawCmd& cmd : draw_data.CmdLists[n]->CmdBuffer) std::swap(cmd.ClipRect, clips[i++]);
}

}  // namespace

void render_whole(ImDrawData& draw_data, const ImVec4& clear) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
}

bool render_areas(ImDrawData& draw_data, std::span<const PixelRect> areas, const ImVec4& clear) {
    const int height = renderer_framebuffer_height(draw_data);
    // Every command's scissor, worked out once; then for each area the clip rectangles that
    // give those scissors cut to it, all before anything is drawn.
    std::vector<PixelRect> scissors;
    for (int n = 0; n < draw_data.CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : draw_data.CmdLists[n]->CmdBuffer)
            scissors.push_back(renderer_scissor(cmd.ClipRect, draw_data, height));
    std::vector<std::vector<ImVec4>> clips(areas.size());
    for (std::size_t a = 0; a < areas.size(); ++a) {
        clips[a].reserve(scissors.size());
        for (const PixelRect& scissor : scissors) {
            const PixelRect cut = intersect(scissor, areas[a]);
            if (cut.empty()) {
                clips[a].emplace_back(0.0f, 0.0f, 0.0f, 0.0f);  // the renderer skips an empty clip
                continue;
            }
            const std::optional<ImVec4> clip = clip_for_scissor(cut, draw_data, height);
            if (!clip) return false;
            clips[a].push_back(*clip);
        }
    }
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    for (std::size_t a = 0; a < areas.size(); ++a) {
        const PixelRect& area = areas[a];
        glEnable(GL_SCISSOR_TEST);
        glScissor(area.x0, height - area.y1, area.x1 - area.x0, area.y1 - area.y0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        swap_clip_rects(draw_data, clips[a]);
        ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
        swap_clip_rects(draw_data, clips[a]);
    }
    return true;
}

}  // namespace dz
