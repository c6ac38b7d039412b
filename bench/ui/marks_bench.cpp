// The marks of the main view, each iteration one toolkit frame drawn into its draw list:
// 10,000 named regions (an Auto slice) in the full view of ten minutes, and a marker dragged
// across a one-hour stereo sample in the Dual display (pointer rules, spectrogram, grid,
// waveform, marks and meters; the spectrogram and the summary pyramids made before the timing).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "app/app_state.h"
#include "app/view_input.h"
#include "spectrum/spectrogram_cache.h"
#include "support/fake_texture_upload.h"
#include "ui/central_panel.h"
#include "ui/marks.h"
#include "ui/meters.h"
#include "ui/spectrogram_view.h"
#include "view_bench.h"

namespace dz {
namespace {

constexpr std::size_t kTenMinutes = 44100u * 600u;
constexpr std::size_t kHour = 44100u * 3600u;

DocPtr stereo(std::size_t frames) {
    auto d = std::make_shared<Doc>();
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i % 44100) / 44100.0;
        left[i] = static_cast<float>(0.6 * std::sin(2.0 * M_PI * 220.0 * t));
        right[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 1330.0 * t));
    }
    d->channels = {Channel(std::move(left)), Channel(std::move(right))};
    d->take_revision();
    return d;
}

using bench::ViewApp;
using bench::ViewFrame;

void BM_TenThousandRegionsFullView(benchmark::State& state) {
    static const DocPtr audio = stereo(kTenMinutes);
    auto doc = std::make_shared<Doc>(*audio);
    const std::uint64_t length = kTenMinutes / 10000;
    for (std::uint64_t i = 0; i < 10000; ++i) {
        Marker m;
        m.pos = i * length;
        m.end = (i + 1) * length;
        m.name = fmt::format("Slice {:04}", i + 1);
        doc->markers.push_back(std::move(m));
    }
    ViewApp a(doc);
    ViewFrame frame;
    const CentralLayout layout = ViewFrame::layout(DisplayMode::Waveform);
    const ViewColors colors = ViewColors::dark();
    for (auto _ : state)
        frame.run([&](Painter& painter) {
            ClipScope clip(painter, layout.ruler_and_lanes);
            draw_markers_and_regions(*a.app, painter, layout, colors);
        });
    state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData() ? ImGui::GetDrawData()->TotalVtxCount : 0);
}
BENCHMARK(BM_TenThousandRegionsFullView)->Unit(benchmark::kMillisecond);

void BM_MarkerDragOneHourDual(benchmark::State& state) {
    static const DocPtr audio = stereo(kHour);
    auto doc = std::make_shared<Doc>(*audio);
    Marker verse;
    verse.pos = kHour / 4;
    verse.end = kHour / 2;
    verse.name = "Verse";
    Marker hit;
    hit.pos = kHour / 8;
    hit.name = "Hit";
    doc->markers = {verse, hit};
    ViewApp a(doc);
    AppState& app = *a.app;
    app.display = DisplayMode::Dual;
    NullTextureUpload textures;
    CentralPanelHooks hooks;
    hooks.spectrogram = [&](AppState& s, Painter& p, const CentralLayout& l, const ViewColors&) {
        render_spectrogram(s, p, l.lanes, textures);
    };
    hooks.marks = draw_markers_and_regions;
    hooks.meters = paint_meters;
    ViewFrame frame;
    const CentralLayout layout = ViewFrame::layout(DisplayMode::Dual);
    const ViewColors colors = ViewColors::dark();
    auto paint = [&](Painter& painter) { paint_main_view(app, painter, layout, colors, hooks); };
    frame.run(paint);  // the spectrogram and the pyramids, before the timing
    const std::uint64_t images = app.spec_cache->images;

    // Alt + press on the region's start, then one move a frame, back and forth over 200 points.
    const ViewRect& lanes = layout.lanes;
    const float start_x = sample_to_x(app, lanes, static_cast<double>(verse.pos));
    ViewPointerFrame input;
    input.modifiers.alt = true;
    input.primary_down = true;
    input.pointer = Point{start_x, lanes.top + 200.0f};
    input.press_origin = input.pointer;
    handle_view_input(app, input, {.hovered = true, .drag_started = true, .dragged = true, .interact_pos = input.pointer, .rect = lanes},
                      {}, lanes);
    int i = 0;
    double worst = 0.0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const float step = static_cast<float>(i++ % 400);
        input.pointer = Point{start_x + (step < 200.0f ? step : 400.0f - step), lanes.top + 200.0f};
        input.press_origin.reset();
        handle_view_input(app, input, {.hovered = true, .dragged = true, .interact_pos = input.pointer, .rect = lanes}, {}, lanes);
        frame.run(paint);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["pictures_during_drag"] = static_cast<double>(app.spec_cache->images - images);
}
BENCHMARK(BM_MarkerDragOneHourDual)->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dz
