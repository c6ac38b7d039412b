#include "platform/area_render.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_opengl_glext.h>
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

// The framebuffer object that reads pictures for blit_picture, one per OpenGL context.
class PictureReader {
public:
    // Binds a picture's texture as the framebuffer to read from; false when none can be.
    bool bind(GLuint texture) {
        const void* context = SDL_GL_GetCurrentContext();
        if (!context) return false;
        if (context != context_) {
            context_ = context;
            framebuffer_ = 0;
            gen_ = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
            bind_ = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
            attach_ = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
            blit_ = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBlitFramebuffer"));
            if (gen_ && bind_ && attach_ && blit_) gen_(1, &framebuffer_);
        }
        if (framebuffer_ == 0) return false;
        bind_(GL_READ_FRAMEBUFFER, framebuffer_);
        attach_(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        return true;
    }
    PFNGLBINDFRAMEBUFFERPROC bind_ = nullptr;
    PFNGLBLITFRAMEBUFFERPROC blit_ = nullptr;

private:
    const void* context_ = nullptr;
    GLuint framebuffer_ = 0;
    PFNGLGENFRAMEBUFFERSPROC gen_ = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC attach_ = nullptr;
};

PictureReader& picture_reader() {
    static PictureReader reader;
    return reader;
}

// Set while the renderer walks a frame whose pictures were copied before it (see
// copy_pictures): their commands then do nothing.
bool g_pictures_copied = false;

void copy_picture(const ImDrawCmd& cmd, const ImDrawData& draw_data);

// Copies the frame's pictures, each within its command's scissor, before anything else is
// drawn over the clear colour. A picture covers only pixels nothing under it draws into, so
// copying it first leaves what copying it in its place would; and a copy into a framebuffer
// the renderer has drawn into makes the software renderer finish those drawings first, which
// costs several times the copy.
void copy_pictures(const ImDrawData& draw_data) {
    for (int n = 0; n < draw_data.CmdListsCount; ++n)
        for (const ImDrawCmd& cmd : draw_data.CmdLists[n]->CmdBuffer)
            if (cmd.UserCallback == &blit_picture) copy_picture(cmd, draw_data);
}

// Renders the draw data, its pictures copied first.
void render_with_pictures(ImDrawData& draw_data) {
    copy_pictures(draw_data);
    g_pictures_copied = true;
    ImGui_ImplOpenGL3_RenderDrawData(&draw_data);
    g_pictures_copied = false;
}

void copy_picture(const ImDrawCmd& cmd, const ImDrawData& draw_data) {
    const auto* picture = static_cast<const PictureBlit*>(cmd.UserCallbackData);
    if (!picture || picture->texture == 0) return;
    const int height = renderer_framebuffer_height(draw_data);
    const PixelRect cut = intersect(renderer_scissor(cmd.ClipRect, draw_data, height), picture->rect);
    if (cut.empty()) return;
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    PictureReader& reader = picture_reader();
    if (!reader.bind(static_cast<GLuint>(picture->texture))) return;
    // Texture row 0 is the picture's top row; the blit turns it over to the framebuffer's upward
    // rows, which is also how a window's buffer lies in memory: a plain copy. The scissor test
    // would turn it into a drawing.
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    const PixelRect& r = picture->rect;
    reader.blit_(cut.x0 - r.x0, cut.y0 - r.y0, cut.x1 - r.x0, cut.y1 - r.y0, cut.x0, height - cut.y0, cut.x1,
                 height - cut.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    reader.bind_(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
}

}  // namespace

void blit_picture(const ImDrawList*, const ImDrawCmd* cmd) {
    if (g_pictures_copied || !cmd) return;
    if (const ImDrawData* draw_data = ImGui::GetDrawData()) copy_picture(*cmd, *draw_data);
}

void render_whole(ImDrawData& draw_data, const ImVec4& clear) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    render_with_pictures(draw_data);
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
        render_with_pictures(draw_data);
        swap_clip_rects(draw_data, clips[a]);
    }
    return true;
}

}  // namespace dz
