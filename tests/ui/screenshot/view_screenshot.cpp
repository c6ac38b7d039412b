// Screenshot check of the main view on a real window (run under xvfb-run): a loaded stereo
// sample in the dark theme is drawn by the central panel through the OpenGL 3 renderer, the
// frame is read back, and pixels at known places must hold the lanes' background and the
// waveform colour. Writes the picture as PNG when given a path.
// Usage: view_screenshot [out.png]; status 0 when the pixels are right.
#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "app/app_state.h"
#include "io/display_picture.h"
#include "platform/ui_fonts.h"
#include "support/fake_audio_host.h"
#include "ui/central_panel.h"

namespace {

constexpr int kWidth = 1167, kHeight = 476;

struct Rgb8 {
    int r, g, b;
};

int run(const char* out_path) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 2;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("view screenshot", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window) {
        std::fprintf(stderr, "window: %s\n", SDL_GetError());
        return 2;
    }
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        std::fprintf(stderr, "GL: %s\n", SDL_GetError());
        return 2;
    }
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    if (!dz::load_ui_fonts(1.0f).ok()) return 2;
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 150");

    dz::FakeAudioHost host;
    dz::AppServices services;
    services.audio_host = &host;
    auto app = std::make_unique<dz::AppState>(services);
    app->dark_theme = true;
    // Two seconds of stereo: a loud 1 kHz tone left, a quiet 2 kHz tone right (several
    // periods a column, so each column is one solid bar).
    auto doc = std::make_shared<dz::Doc>();
    std::vector<float> left(88200), right(88200);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(0.9 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 44100.0));
        right[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 2000.0 * static_cast<double>(i) / 44100.0));
    }
    doc->channels = {dz::Channel(std::move(left)), dz::Channel(std::move(right))};
    doc->take_revision();
    app->doc = doc;
    app->view_start = 0;
    app->view_len = 88200;
    app->engine.publish_doc(app->doc);

    std::vector<dz::Action> actions;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int frame = 0; frame < 3; ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) ImGui_ImplSDL2_ProcessEvent(&event);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->Pos);
        ImGui::SetNextWindowSize(viewport->Size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##central", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        dz::draw_central_panel(*app, actions);
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::Render();
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        glViewport(0, 0, w, h);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);  // magenta: anything not drawn shows
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        SDL_GL_SwapWindow(window);
    }

    // Rows from the top.
    auto at = [&](int x, int y) {
        const std::size_t i = (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + static_cast<std::size_t>(x)) * 3;
        return Rgb8{pixels[i], pixels[i + 1], pixels[i + 2]};
    };
    if (out_path) {
        std::vector<std::uint8_t> top_down(pixels.size());
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Rgb8 p = at(x, y);
                const std::size_t o = (static_cast<std::size_t>(y) * kWidth + x) * 3;
                top_down[o] = static_cast<std::uint8_t>(p.r);
                top_down[o + 1] = static_cast<std::uint8_t>(p.g);
                top_down[o + 2] = static_cast<std::uint8_t>(p.b);
            }
        if (auto png = dz::encode_png_rgb(top_down, kWidth, kHeight); png.ok()) {
            std::ofstream(out_path, std::ios::binary).write(reinterpret_cast<const char*>(png.value().data()),
                                                            static_cast<std::streamsize>(png.value().size()));
        }
    }

    // Geometry of this window: lanes from x 58 to 1131, y 22 to 458, two bands of 218.
    const dz::ViewColors colors = dz::ViewColors::dark();
    auto count_row = [&](int y, dz::Color32 c) {
        int hits = 0, total = 0;
        for (int x = 100; x < 1100; x += 5, ++total) {
            const Rgb8 p = at(x, y);
            if (p.r == c.r && p.g == c.g && p.b == c.b) ++hits;
        }
        return static_cast<double>(hits) / total;
    };
    // Band 1 (right channel, quiet): near its top only background; its centre is waveform.
    const double background = count_row(22 + 218 + 20, colors.background);
    const double waveform_left = count_row(22 + 109, colors.waveform);
    const double waveform_right = count_row(22 + 218 + 109, colors.waveform);
    const Rgb8 ruler = at(600, 2);
    const Rgb8 margin = at(20, 300);
    std::printf("background %.2f, waveform %.2f / %.2f, ruler (%d %d %d), margin (%d %d %d)\n", background,
                waveform_left, waveform_right, ruler.r, ruler.g, ruler.b, margin.r, margin.g, margin.b);
    bool ok = background > 0.8 && waveform_left > 0.8 && waveform_right > 0.8;
    ok = ok && margin.r == colors.background.r && margin.g == colors.background.g && margin.b == colors.background.b;

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return run(argc > 1 ? argv[1] : nullptr); }
