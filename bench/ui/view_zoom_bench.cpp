// The main view on a one-hour stereo 44.1 kHz sample, zoomed continuously from the whole sample
// down to one second: each iteration is one frame of the toolkit (lanes, grid and ruler painted
// into its draw list, the frame rendered to draw data). The pyramids are built once before
// the timing; their build has its own figure.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "app/app_state.h"
#include "app/waveform_summary.h"
#include "platform/ui_fonts.h"
#include "support/fake_audio_host.h"
#include "ui/imgui_painter.h"
#include "ui/tempo_grid.h"
#include "ui/waveform_lanes.h"

namespace dz {
namespace {

constexpr std::size_t kHour = 44100u * 3600u;
constexpr int kZoomFrames = 240;  // whole sample to one second in 240 frames (4 s at 60 Hz)

// One hour in two different channels (built once: 1.27 GB). The static reference stands for
// the engine's: the document is shared, as it is in the program.
DocPtr hour_doc() {
    static DocPtr doc = [] {
        auto d = std::make_shared<Doc>();
        std::vector<float> left(kHour), right(kHour);
        for (std::size_t i = 0; i < kHour; ++i) {
            const double t = static_cast<double>(i % 44100) / 44100.0;
            left[i] = static_cast<float>(0.8 * std::sin(2.0 * M_PI * 220.0 * t) * (1.0 - static_cast<double>(i % 88200) / 88200.0));
            right[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 331.0 * t));
        }
        d->channels = {Channel(std::move(left)), Channel(std::move(right))};
        d->take_revision();
        return d;
    }();
    return doc;
}

struct BenchView {
    FakeAudioHost host;
    std::unique_ptr<AppState> app;
    ImGuiContext* context = nullptr;

    BenchView() {
        AppServices services;
        services.audio_host = &host;
        app = std::make_unique<AppState>(services);
        app->doc = hour_doc();
        app->view_start = 0.0;
        app->view_len = static_cast<double>(kHour);
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1167.0f, 476.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        // The ruler's labels in the real fonts, loaded into this context: the fonts are kept
        // per process, and those of a context an earlier benchmark made went with it.
        (void)load_ui_fonts(kUiZoom);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~BenchView() { ImGui::DestroyContext(context); }

    void frame(int i) {
        // Geometric zoom about the middle of the sample.
        const double full = static_cast<double>(kHour), second = 44100.0;
        const double f = static_cast<double>(i % kZoomFrames) / (kZoomFrames - 1);
        app->view_len = full * std::pow(second / full, f);
        app->view_start = (full - app->view_len) / 2.0;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("view", nullptr, ImGuiWindowFlags_NoDecoration);
        ImDrawListPainter painter(ImGui::GetWindowDrawList());
        const ViewRect ruler{58, 0, 1131, 22};
        const ViewRect lanes{58, 22, 1131, 440};
        const ViewColors colors = ViewColors::dark();
        draw_grid_and_ruler(*app, painter, ruler, lanes, colors, GridStyle::Standard);
        paint_waveform(*app, painter, lanes, 2, colors, std::nullopt, lanes.height() / 2.0f);
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
};

void BM_PyramidBuild(benchmark::State& state) {
    BenchView view;  // the sample is made outside the timing
    for (auto _ : state) {
        view.app->lane_cache.reset();
        benchmark::DoNotOptimize(lane_columns(*view.app, 1073).size());
    }
}
BENCHMARK(BM_PyramidBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ZoomFrame(benchmark::State& state) {
    BenchView view;
    lane_columns(*view.app, 1073);  // the one pyramid build
    int i = 0;
    double worst = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        view.frame(i++);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["pyramid_builds"] = static_cast<double>(view.app->lane_cache->builds);
    state.counters["worst_frame_ms"] = worst;
}
BENCHMARK(BM_ZoomFrame)->Iterations(kZoomFrames * 2)->Unit(benchmark::kMillisecond);

void BM_LaneColumnsZoom(benchmark::State& state) {
    BenchView view;
    lane_columns(*view.app, 1073);
    int i = 0;
    const double full = static_cast<double>(kHour);
    for (auto _ : state) {
        const double f = static_cast<double>(i++ % kZoomFrames) / (kZoomFrames - 1);
        view.app->view_len = full * std::pow(44100.0 / full, f);
        view.app->view_start = (full - view.app->view_len) / 2.0;
        benchmark::DoNotOptimize(lane_columns(*view.app, 1073).size());
    }
}
BENCHMARK(BM_LaneColumnsZoom)->Iterations(kZoomFrames * 2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dz
