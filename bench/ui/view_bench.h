// What the main view's benchmarks share: an application over one document, and a bare toolkit
// frame with the real fonts.
#pragma once
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <utility>

#include "app/app_state.h"
#include "platform/ui_fonts.h"
#include "support/fake_audio_host.h"
#include "ui/central_panel.h"
#include "ui/imgui_context.h"
#include "ui/imgui_painter.h"

namespace dz::bench {

// An application showing all of `doc` with its regions, the document shared with the engine
// as in the program.
struct ViewApp {
    FakeAudioHost host;
    std::unique_ptr<AppState> app;
    explicit ViewApp(DocPtr doc) {
        AppServices services;
        services.audio_host = &host;
        app = std::make_unique<AppState>(services);
        app->doc = std::move(doc);
        app->view_start = 0.0;
        app->view_len = static_cast<double>(app->doc->length());
        app->show_regions = true;
        app->engine.publish_doc(app->doc);
    }
};

// A bare toolkit context with a window of lanes 1800 × 600 points. The real fonts are loaded
// into it: the fonts are kept per process, and those of a context an earlier benchmark made
// went with it.
struct ViewFrame {
    BareImGui ui;
    ViewFrame() {
        ImGui::GetIO().DisplaySize = ImVec2(1894.0f, 700.0f);
        (void)load_ui_fonts(kUiZoom);
    }
    // Lanes of 1800 × 600 below a ruler, scroller under them.
    static CentralLayout layout(DisplayMode display) {
        return central_layout({0.0f, 0.0f, 1894.0f, 22.0f + 600.0f + 18.0f}, false, false, display);
    }
    template <typename Draw>
    void run(Draw&& draw) {
        ui.begin_frame();
        {
            ImDrawListPainter painter(ImGui::GetWindowDrawList());
            draw(painter);
        }
        ui.end_frame();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    static double vertices() { return static_cast<double>(ImGui::GetDrawData()->TotalVtxCount); }
};

}  // namespace dz::bench
