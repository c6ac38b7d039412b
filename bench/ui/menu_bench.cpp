// The open main menu: rebuilt, split, measured, laid out and drawn every frame, with a
// submenu open at each level of the deepest chain. Target: at most 1 ms a frame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include "app/app_state.h"
#include "menu/popup_menu.h"
#include "platform/ui_fonts.h"
#include "support/fake_audio_host.h"
#include "ui/frame.h"
#include "ui/popup_host.h"

namespace dz {
namespace {

void BM_MainMenuEveryLevelOpen(benchmark::State& state) {
    FakeAudioHost host;
    AppServices services;
    services.audio_host = &host;
    AppState app(services);
    auto doc = std::make_shared<Doc>();
    doc->channels = {Channel(std::vector<float>(44100)), Channel(std::vector<float>(44100))};
    doc->take_revision();
    app.doc = doc;
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1475.0f, 602.0f);  // 1167 × 476 window points at the UI zoom
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    (void)load_ui_fonts(kUiZoom);  // the real fonts measure the labels
    toggle_popup(app, PopupKind::MainMenu, {8, 1, 57, 29});
    // File > Export regions is the deepest chain of the main menu: three levels.
    app.popup->open_path = {0, 8};
    std::vector<Action> actions;
    std::size_t levels = 0;
    for (auto _ : state) {
        ImGui::NewFrame();
        draw_popup_menu(app, actions, PopupFrameInput{false, std::nullopt, popup_area({0, 0, 1475, 602})});
        ImGui::Render();
        levels = app.popup ? app.popup->level_rects.size() : 0;
    }
    state.counters["levels"] = static_cast<double>(levels);
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_MainMenuEveryLevelOpen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dz
