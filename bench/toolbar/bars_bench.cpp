// All the bars of the window drawn in one frame: the top panel (top bar and transport bar with
// the tempo field, time signature, speed knob and view switch) and the status bar with its
// command line open, a selection, a status message and another window to link to, laid out
// and painted with the real fonts into the toolkit's draw lists and rendered to draw data.
// Target: at most 0.5 ms a frame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include "app/app_state.h"
#include "platform/ui_fonts.h"
#include "support/fake_audio_host.h"
#include "support/fake_clock.h"
#include "toolbar/status_bar.h"
#include "toolbar/top_bar.h"
#include "ui/imgui_painter.h"

namespace dz {
namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

template <typename Body>
void panel(const char* name, float top, float height, Body&& body) {
    ImGui::SetNextWindowPos(ImVec2(0.0f, top));
    ImGui::SetNextWindowSize(ImVec2(1475.0f, height));
    if (ImGui::Begin(name, nullptr, kPanelFlags)) {
        ImDrawListPainter painter(ImGui::GetWindowDrawList());
        Layout ui = Layout::in_current_window(painter, name);
        body(ui);
    }
    ImGui::End();
}

void BM_AllBarsOneFrame(benchmark::State& state) {
    FakeAudioHost host;
    FakeClock clock;
    AppServices services;
    services.audio_host = &host;
    services.clock = &clock;
    AppState app(services);
    auto doc = std::make_shared<Doc>();
    doc->channels = {Channel(std::vector<float>(441000)), Channel(std::vector<float>(441000))};
    doc->take_revision();
    app.doc = doc;
    app.view_len = 441000.0;
    app.selection = Selection{44100, 88200};
    app.link_peers = {LinkPeer{.pid = 4242}};
    app.command_open = true;
    app.command_text = "halfspeed";
    app.set_status("Loaded Stereo.wav");
    app.engine.shared->playing.store(true);

    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1475.0f, 602.0f);  // 1167 × 476 window points at the UI zoom
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    (void)load_ui_fonts(kUiZoom);
    ImGui::GetStyle().WindowPadding = ImVec2(0.0f, 0.0f);  // the frame's panels have no margin
    std::vector<Action> actions;
    double position = 0.0;
    for (auto _ : state) {
        // The playhead moves every frame, as while playing: the clock's text changes.
        position += 735.0;
        app.engine.shared->play_pos.store(position);
        ImGui::NewFrame();
        panel("##top", 0.0f, 86.0f, [&](Layout& ui) { top_panel_closure(app, actions, ui); });
        panel("##bottom", 570.0f, 32.0f, [&](Layout& ui) { bottom_panel_closure(app, ui); });
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
        actions.clear();
    }
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_AllBarsOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dz
