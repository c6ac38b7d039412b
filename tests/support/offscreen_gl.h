// An OpenGL 3 context on a hidden window, with framebuffer objects to draw frames into and read
// them back, for tests that compare pictures pixel for pixel under xvfb-run (software OpenGL).
//
// Usage (one per test suite, on the test thread): `if (!gl.open("name")) skip;` (and
// `gl.start_toolkit()` to draw frames of the toolkit), then `GlTarget t = gl.make_target(size);`,
// `gl.bind(t);` draw, `gl.unbind();`, `gl.read(t, width, height)`; at the end `gl.drop(t)` for
// each target and `gl.close()`.
#pragma once
#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_opengl_glext.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <cstddef>
#include <vector>

namespace dz::test {

// A framebuffer object with a square colour texture; frames use its bottom left.
struct GlTarget {
    GLuint framebuffer = 0, texture = 0;
};

class OffscreenGl {
public:
    // SDL's video, the context made current, and the framebuffer functions: false when any is
    // missing (no display, or no OpenGL 3).
    bool open(const char* title) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
        window_ = SDL_CreateWindow(title, 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) return false;
        gl_ = SDL_GL_CreateContext(window_);
        if (!gl_) return false;
        SDL_GL_MakeCurrent(window_, gl_);
        gen_ = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glGenFramebuffers"));
        bind_ = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(SDL_GL_GetProcAddress("glBindFramebuffer"));
        attach_ = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
        delete_ = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
        return gen_ && bind_ && attach_ && delete_;
    }

    // A toolkit context of its own, without a settings file, and the toolkit's OpenGL renderer
    // on this context: false when the renderer cannot start.
    bool start_toolkit() {
        toolkit_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        renderer_ = ImGui_ImplOpenGL3_Init("#version 150");
        return renderer_;
    }

    // The toolkit's renderer and context, the OpenGL context and window gone, and SDL shut down.
    void close() {
        if (renderer_) ImGui_ImplOpenGL3_Shutdown();
        if (toolkit_) ImGui::DestroyContext(toolkit_);
        renderer_ = false;
        toolkit_ = nullptr;
        if (gl_) SDL_GL_DeleteContext(gl_);
        if (window_) SDL_DestroyWindow(window_);
        gl_ = nullptr;
        window_ = nullptr;
        SDL_Quit();
    }

    GlTarget make_target(int size) const {
        GlTarget target;
        glGenTextures(1, &target.texture);
        glBindTexture(GL_TEXTURE_2D, target.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        gen_(1, &target.framebuffer);
        bind(target);
        attach_(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
        unbind();
        return target;
    }

    void drop(GlTarget& target) const {
        delete_(1, &target.framebuffer);
        glDeleteTextures(1, &target.texture);
        target = {};
    }

    // Drawing goes into `target`, or back to the window.
    void bind(const GlTarget& target) const { bind_(GL_FRAMEBUFFER, target.framebuffer); }
    void unbind() const { bind_(GL_FRAMEBUFFER, 0); }

    // The bottom-left `width` × `height` pixels of `target`, RGBA, bottom row first.
    std::vector<unsigned char> read(const GlTarget& target, int width, int height) const {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        bind(target);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        unbind();
        return pixels;
    }

private:
    ImGuiContext* toolkit_ = nullptr;
    bool renderer_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    PFNGLGENFRAMEBUFFERSPROC gen_ = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_ = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC attach_ = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_ = nullptr;
};

}  // namespace dz::test
