// Snapping with zero-crossing and pitch targets, and grid slicing, on a one-hour stereo sample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "app/app_state.h"
#include "support/fake_audio_host.h"

namespace dz {
namespace {

// Each benchmark sets up its own BenchApp before its timed loop, and both start from one document
// that a static keeps alive. Snapping is timed over positions that move through the sample,
// slicing as a repeated edit of the app's document.
constexpr std::size_t kHour = 44100u * 3600u;

// One hour of a 441 Hz tone in two channels (built once: 1.27 GB).
DocPtr hour_doc() {
    static DocPtr doc = [] {
        auto d = std::make_shared<Doc>();
        std::vector<float> s(kHour);
        // 44100 / 441 is exactly 100 samples a period, so i % 100 repeats the tone without a jump.
        for (std::size_t i = 0; i < kHour; ++i)
            s[i] = static_cast<float>(std::sin(2.0 * M_PI * 441.0 * static_cast<double>(i % 100) / 44100.0));
        d->channels = {Channel(s), Channel(std::move(s))};
        return d;
    }();
    return doc;
}

struct BenchApp {
    // Declared before app so that it is destroyed after it: the services carry a pointer to it.
    FakeAudioHost host;
    std::unique_ptr<AppState> app;
    BenchApp() {
        AppServices services;
        services.audio_host = &host;
        app = std::make_unique<AppState>(services);
        app->doc = hour_doc();
        app->view_start = 0.0;
        app->view_len = 441000.0;
    }
};

void BM_SnapPositionZeroAndPitchOneHourStereo(benchmark::State& state) {
    BenchApp b;
    b.app->snap.zero = true;
    b.app->snap.pitch = true;
    double pos = 1000.0 * 44100.0 + 37.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.app->snap_position(pos, 1000.0f));
        // 12345 % 100 is 45, so the place within the tone's period shifts on each pass: 37, 82,
        // 27.
        pos += 12345.0;
        if (pos > 3500.0 * 44100.0) pos = 1000.0 * 44100.0 + 37.0;
    }
}
BENCHMARK(BM_SnapPositionZeroAndPitchOneHourStereo)->Unit(benchmark::kMicrosecond);

void BM_GridSliceOneHourQuarterBeats(benchmark::State& state) {
    BenchApp b;
    for (auto _ : state) {
        b.app->edit_grid_slice(b.app->tempo_map(), 0.25);
        benchmark::DoNotOptimize(b.app->doc->markers.data());
    }
    // Read after the loop, so it is the count the last run left.
    state.counters["regions"] = static_cast<double>(b.app->doc->markers.size());
}
BENCHMARK(BM_GridSliceOneHourQuarterBeats)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dz
