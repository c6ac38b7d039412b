// The marks of the main view, each iteration one toolkit frame drawn into its draw list:
// 10,000 named regions (an Auto slice) in the full view of ten minutes; 10,000 named regions or
// markers at zooms from the whole sample to a few dozen in view (the vertices drawn as a
// counter); a million markers scrolled, zoomed and hovered (the marks planned again each
// frame, the flag under the pointer found); ten markers for comparison; 50,000 regions about
// eighty deep among 150,000 markers, or laid end to end, zoomed 12 steps in (the vertices and
// the pixels the marks' triangles cover as counters); and a marker dragged
// across a one-hour stereo sample in the Dual display (pointer rules, spectrogram, grid,
// waveform, marks and meters; the spectrogram and the summary pyramids made before the timing).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>
#include <utility>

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

// A document of `count` named markers spread evenly over ten minutes without audio (the marks
// need none): regions each up to the next (an Auto slice) or point markers, in position order.
DocPtr markers_doc(std::size_t count, bool regions) {
    auto doc = std::make_shared<Doc>();
    doc->markers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Marker m;
        m.pos = i * kTenMinutes / count;
        if (regions) m.end = (i + 1) * kTenMinutes / count;
        m.name = regions ? fmt::format("Slice {:04}", i + 1) : fmt::format("Marker {}", i + 1);
        doc->markers.push_back(std::move(m));
    }
    doc->take_revision();
    return doc;
}

// Shows 1 / `zoom` of the ten minutes, starting a third of the way in.
void zoom_view(AppState& app, double zoom) {
    app.view_len = static_cast<double>(kTenMinutes) / zoom;
    app.view_start = std::min(static_cast<double>(kTenMinutes) / 3.0, static_cast<double>(kTenMinutes) - app.view_len);
}

void draw_marks(AppState& app, Painter& painter) {
    static const CentralLayout layout = ViewFrame::layout(DisplayMode::Waveform);
    static const ViewColors colors = ViewColors::dark();
    ClipScope clip(painter, layout.ruler_and_lanes);
    draw_markers_and_regions(app, painter, layout, colors);
}

// 10,000 named regions (arg 0 = 1) or point markers (0), 1 / arg 1 of the sample in view.
void BM_TenThousandMarksVertices(benchmark::State& state) {
    const bool regions = state.range(0) == 1;
    ViewApp a(markers_doc(10000, regions));
    zoom_view(*a.app, static_cast<double>(state.range(1)));
    ViewFrame frame;
    for (auto _ : state) frame.run([&](Painter& painter) { draw_marks(*a.app, painter); });
    state.counters["vertices"] = ViewFrame::vertices();
    state.counters["in_view"] = 10000.0 / static_cast<double>(state.range(1));
}
BENCHMARK(BM_TenThousandMarksVertices)
    ->ArgsProduct({{1, 0}, {1, 2, 4, 8, 16, 32, 64, 256}})
    ->Unit(benchmark::kMillisecond);

// A million named point markers, 1 / arg 0 of the sample in view: every frame scrolls by a
// hundredth of the view (arg 1 = 0) or zooms in or out by a quarter (arg 1 = 1) and draws the
// marks, which plan again.
void BM_MillionMarkersScrollFrame(benchmark::State& state) {
    static const DocPtr doc = markers_doc(1000000, false);
    ViewApp a(doc);
    AppState& app = *a.app;
    zoom_view(app, static_cast<double>(state.range(0)));
    const bool zoom = state.range(1) == 1;
    ViewFrame frame;
    frame.run([&](Painter& painter) { draw_marks(app, painter); });
    int i = 0;
    for (auto _ : state) {
        if (zoom) {
            const double factor = (i++ % 2 == 0) ? 1.25 : 0.8;
            app.view_start += app.view_len * (1.0 - factor) / 2.0;
            app.view_len *= factor;
        } else {
            app.view_start += app.view_len * ((i++ % 200 < 100) ? 0.01 : -0.01);
        }
        frame.run([&](Painter& painter) { draw_marks(app, painter); });
    }
    state.counters["vertices"] = ViewFrame::vertices();
}
BENCHMARK(BM_MillionMarkersScrollFrame)
    ->ArgsProduct({{1, 64, 4096}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The flag under a pointer moving along the flag strip, names measured with the real fonts:
// `count` named point markers in position order, or shuffled (arg 2 = 1), 1 / arg 1 in view.
void hover(benchmark::State& state, const DocPtr& doc) {
    ViewApp a(doc);
    AppState& app = *a.app;
    zoom_view(app, static_cast<double>(state.range(1)));
    ViewFrame frame;
    const ViewRect lanes = ViewFrame::layout(DisplayMode::Waveform).lanes;
    std::size_t hits = 0, calls = 0;
    frame.run([&](Painter& painter) {
        const MeasureText measure = [&painter](std::string_view text, float size) { return painter.measure_text(text, size); };
        marker_flag_at(app, measure, lanes, {lanes.left, lanes.top + 10.0f});  // any index built first
        float x = lanes.left;
        for (auto _ : state) {
            x = x + 7.0f > lanes.right ? lanes.left : x + 7.0f;
            hits += marker_flag_at(app, measure, lanes, {x, lanes.top + 10.0f}).has_value();
            ++calls;
        }
    });
    state.counters["hit_share"] = calls ? static_cast<double>(hits) / static_cast<double>(calls) : 0.0;
}

DocPtr shuffled(DocPtr doc) {
    auto out = std::make_shared<Doc>(*doc);
    std::uint64_t seed = 12345;
    for (std::size_t i = out->markers.size(); i > 1; --i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(out->markers[i - 1], out->markers[(seed >> 33) % i]);
    }
    out->take_revision();
    return out;
}

void BM_MillionMarkersHover(benchmark::State& state) {
    static const DocPtr ordered = markers_doc(1000000, false);
    static const DocPtr mixed = shuffled(ordered);
    hover(state, state.range(0) == 1 ? mixed : ordered);
}
BENCHMARK(BM_MillionMarkersHover)->ArgsProduct({{0, 1}, {1, 64, 4096}})->Unit(benchmark::kMillisecond);

// Ten named markers: a frame of the marks after a scroll, and a hover, for comparison.
void BM_TenMarkersScrollFrame(benchmark::State& state) {
    ViewApp a(markers_doc(10, false));
    AppState& app = *a.app;
    ViewFrame frame;
    int i = 0;
    for (auto _ : state) {
        app.view_start = (i++ % 2) ? 1000.0 : 0.0;
        frame.run([&](Painter& painter) { draw_marks(app, painter); });
    }
    state.counters["vertices"] = ViewFrame::vertices();
}
BENCHMARK(BM_TenMarkersScrollFrame)->Unit(benchmark::kMicrosecond);

void BM_TenMarkersHover(benchmark::State& state) {
    static const DocPtr doc = markers_doc(10, false);
    hover(state, doc);
}
BENCHMARK(BM_TenMarkersHover)->Args({0, 1})->Unit(benchmark::kMicrosecond);

// 200,000 unnamed markers at even steps over ten minutes, every fourth a region 100 to 96,000
// frames long (about eighty over any point) or up to the next region.
DocPtr overlapping_regions_doc(bool overlapping) {
    constexpr std::uint64_t kMarkers = 200000;
    auto doc = std::make_shared<Doc>();
    doc->markers.reserve(kMarkers);
    std::uint32_t seed = 12345;
    for (std::uint64_t i = 0; i < kMarkers; ++i) {
        Marker m;
        m.pos = i * kTenMinutes / kMarkers;
        if (i % 4 == 0) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint64_t length = overlapping ? 100 + (seed >> 8) % 95901 : (i + 4) * kTenMinutes / kMarkers - m.pos;
            m.end = std::min<std::uint64_t>(m.pos + length, kTenMinutes);
        }
        doc->markers.push_back(std::move(m));
    }
    doc->take_revision();
    return doc;
}

// The area of a triangle inside a clip rectangle (the polygon cut at each side in turn).
double clipped_area(ImVec2 a, ImVec2 b, ImVec2 c, const ImVec4& clip) {
    std::vector<ImVec2> polygon{a, b, c}, cut;
    const auto side = [&](auto inside, auto cross) {
        cut.clear();
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const ImVec2 p = polygon[i], q = polygon[(i + 1) % polygon.size()];
            if (inside(p)) cut.push_back(p);
            if (inside(p) != inside(q)) cut.push_back(cross(p, q));
        }
        polygon.swap(cut);
    };
    const auto at_x = [](float x) {
        return [x](ImVec2 p, ImVec2 q) { return ImVec2(x, p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x)); };
    };
    const auto at_y = [](float y) {
        return [y](ImVec2 p, ImVec2 q) { return ImVec2(p.x + (q.x - p.x) * (y - p.y) / (q.y - p.y), y); };
    };
    side([&](ImVec2 p) { return p.x >= clip.x; }, at_x(clip.x));
    side([&](ImVec2 p) { return p.x <= clip.z; }, at_x(clip.z));
    side([&](ImVec2 p) { return p.y >= clip.y; }, at_y(clip.y));
    side([&](ImVec2 p) { return p.y <= clip.w; }, at_y(clip.w));
    double twice = 0.0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const ImVec2 p = polygon[i], q = polygon[(i + 1) % polygon.size()];
        twice += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    return std::fabs(twice) / 2.0;
}

// The pixels the triangles of the frame's draw data cover within their clips, a pixel covered
// twice counted twice: what a software renderer shades.
double covered_pixels() {
    const ImDrawData* data = ImGui::GetDrawData();
    double area = 0.0;
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            const auto at = [&](unsigned k) {
                return list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + k)])].pos;
            };
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) area += clipped_area(at(i), at(i + 1), at(i + 2), cmd.ClipRect);
        }
    }
    return area;
}

// Overlapping regions (arg 0 = 1) or regions end to end (0), all of the sample in view (arg 1
// = 0) or zoomed 12 steps in (1 / 4096 of it, about 0.15 s).
void BM_OverlappingRegionsFrame(benchmark::State& state) {
    static const DocPtr overlapping = overlapping_regions_doc(true);
    static const DocPtr end_to_end = overlapping_regions_doc(false);
    ViewApp a(state.range(0) == 1 ? overlapping : end_to_end);
    a.app->view_len = static_cast<double>(kTenMinutes) / (state.range(1) == 1 ? 4096.0 : 1.0);
    a.app->view_start = (static_cast<double>(kTenMinutes) - a.app->view_len) / 2.0;
    ViewFrame frame;
    for (auto _ : state) frame.run([&](Painter& painter) { draw_marks(*a.app, painter); });
    state.counters["vertices"] = ViewFrame::vertices();
    state.counters["covered_pixels"] = covered_pixels();
}
BENCHMARK(BM_OverlappingRegionsFrame)->ArgsProduct({{1, 0}, {1, 0}})->Unit(benchmark::kMillisecond);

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
