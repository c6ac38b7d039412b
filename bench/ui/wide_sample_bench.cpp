// What the main view costs for what a screen can show, whatever the document holds:
// - one toolkit frame of the main view (lanes, labels, grid, marks) of 65,535 and of 8,192
//   channels × 100 frames, and the marks of a million markers and regions over one sample
//   (each iteration one frame; the first frame, which works out what to draw, before timing);
// - a playing frame of a stereo sample (only the playhead moves);
// - the real program opening such a sample on a virtual display: seconds until its window
//   settles, peak resident memory, and the idle window's CPU (settled_window.sh, through the
//   display lock of the real-window tests). Targets for 65,535 channels: under 2 s and under
//   300 MB. Skipped when the program or xvfb-run is missing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ui/central_panel.h"
#include "ui/marks.h"
#include "view_bench.h"

namespace dz {
namespace {

DocPtr wide_doc(std::size_t channels, std::size_t frames) {
    auto d = std::make_shared<Doc>();
    d->channels.clear();
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float> s(frames);
        for (std::size_t i = 0; i < frames; ++i)
            s[i] = static_cast<float>(0.7 * std::sin(2.0 * M_PI * static_cast<double>(i + c) / 25.0));
        d->channels.emplace_back(std::move(s));
    }
    d->take_revision();
    return d;
}

using bench::ViewFrame;

struct View : bench::ViewApp, ViewFrame {
    explicit View(DocPtr doc) : ViewApp(std::move(doc)) {}
    static CentralLayout layout() { return ViewFrame::layout(DisplayMode::Waveform); }
    // One frame of the main view with its marks.
    void main_view_frame() {
        static const CentralLayout kLayout = layout();
        CentralPanelHooks hooks;
        hooks.marks = draw_markers_and_regions;
        run([&](Painter& painter) { paint_main_view(*app, painter, kLayout, ViewColors::dark(), hooks); });
    }
};

void BM_WideSampleFrame(benchmark::State& state) {
    View view(wide_doc(static_cast<std::size_t>(state.range(0)), 100));
    view.main_view_frame();
    for (auto _ : state) view.main_view_frame();
    state.counters["vertices"] = view.vertices();
}
BENCHMARK(BM_WideSampleFrame)->Arg(8192)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_MillionMarkersFrame(benchmark::State& state) {
    constexpr std::uint64_t kFrames = 2'000'000, kMarkers = 1'000'000;
    DocPtr doc = wide_doc(2, kFrames);
    for (std::uint64_t i = 0; i < kMarkers; ++i) {
        Marker m;
        m.pos = i * kFrames / kMarkers;
        if (i % 2) m.end = m.pos + 10;
        m.name = fmt::format("Mark {}", i);
        doc->markers.push_back(std::move(m));
    }
    doc->take_revision();
    View view(doc);
    const CentralLayout layout = View::layout();
    const ViewColors colors = ViewColors::dark();
    auto paint = [&](Painter& painter) {
        ClipScope clip(painter, layout.ruler_and_lanes);
        draw_markers_and_regions(*view.app, painter, layout, colors);
    };
    const auto begin = std::chrono::steady_clock::now();
    view.run(paint);
    const double first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    for (auto _ : state) view.run(paint);
    state.counters["first_frame_ms"] = first;
    state.counters["vertices"] = view.vertices();
}
BENCHMARK(BM_MillionMarkersFrame)->Unit(benchmark::kMillisecond);

// A playing frame of the main view over ten minutes of stereo in the full view: only the
// playhead moves between frames.
void BM_PlayingFrameStereo(benchmark::State& state) {
    View view(wide_doc(2, 44100u * 600u));
    view.main_view_frame();
    double position = 0.0;
    for (auto _ : state) {
        position += 735.0;  // a sixtieth of a second
        view.app->engine.shared->play_pos.store(position);
        view.main_view_frame();
    }
    state.counters["vertices"] = view.vertices();
}
BENCHMARK(BM_PlayingFrameStereo)->Unit(benchmark::kMicrosecond);

#ifdef DZ_PROGRAM_PATH
// Runs settled_window.sh on the display lock's virtual display; its one line of output.
std::string settled_window(std::int64_t channels, std::int64_t frames, std::int64_t markers) {
    const std::string source = DZ_SOURCE_DIR;
    const std::string command = fmt::format("sh '{}/tests/support/xvfb_run.sh' bash '{}/bench/ui/settled_window.sh' '{}' {} {} {}",
                                            source, source, DZ_PROGRAM_PATH, channels, frames, markers);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

void BM_SettledWindow(benchmark::State& state) {
    if (!std::filesystem::exists(DZ_PROGRAM_PATH) || std::system("command -v xvfb-run >/dev/null") != 0) {
        state.SkipWithError("needs the program and xvfb-run");
        return;
    }
    double seconds = 0.0, peak_kb = 0.0, idle = 0.0;
    for (auto _ : state) {
        const std::string line = settled_window(state.range(0), state.range(1), state.range(2));
        if (line.rfind("unsettled", 0) == 0) {
            state.SkipWithError(("not settled (stopped): " + line).c_str());
            return;
        }
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &seconds, &peak_kb, &idle) != 3) {
            state.SkipWithError(("no figures: " + line).c_str());
            return;
        }
    }
    state.counters["settled_s"] = seconds;
    state.counters["peak_MB"] = peak_kb / 1024.0;
    state.counters["idle_cpu_percent"] = idle / 100.0;
}
// Channels, frames, markers.
BENCHMARK(BM_SettledWindow)
    ->Args({65535, 100, 0})
    ->Args({8192, 100, 0})
    ->Args({2, 2'000'000, 1'000'000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
#endif

}  // namespace
}  // namespace dz
