// One frame of the per-frame update without drawing (every phase but the layout, whose
// user-interface side is empty here), on a one-hour stereo sample with 200 markers and regions.
// The target is well under 1 ms per frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/app_state.h"
#include "app/frame_input.h"
#include "app/frame_update.h"
#include "support/fake_audio_host.h"
#include "support/fake_clock.h"
#include "support/fake_paths.h"
#include "support/fake_repaint.h"
#include "support/fake_window_port.h"

namespace dz {
namespace {

constexpr std::size_t kHour = 44100u * 3600u;

// One hour of two channels (1.27 GB, built once; the frame never copies it).
DocPtr hour_doc() {
    static DocPtr doc = [] {
        auto d = std::make_shared<Doc>();
        std::vector<float> s(kHour);
        for (std::size_t i = 0; i < kHour; ++i) s[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
        d->channels = {Channel(s), Channel(std::move(s))};
        d->title = "One hour";
        for (std::size_t m = 0; m < 200; ++m) {
            Marker marker;
            marker.pos = m * (kHour / 200);
            if (m % 2 == 1) marker.end = marker.pos + 44100;  // every other one a region
            if (m % 50 == 0) marker.bpm = 100.0f + static_cast<float>(m);  // a few tempo changes
            marker.name = "Marker";
            d->markers.push_back(marker);
        }
        d->loops = {{0, 441000}, {882000, 1323000}};
        return d;
    }();
    return doc;
}

struct BenchWindow {
    FakeClock clock;
    FakePaths paths;
    FakeRepaint repaint;
    FakeWindowPort window;
    FakeAudioHost host;
    std::unique_ptr<AppState> app;
    FrameUi ui;  // draws nothing

    BenchWindow() {
        AppServices services;
        services.clock = &clock;
        services.paths = &paths;
        services.repaint = &repaint;
        services.window = &window;
        services.audio_host = &host;
        app = std::make_unique<AppState>(services);
        app->doc = hour_doc();
        app->view_start = 0.0;
        app->view_len = 441000.0;
        app->engine.publish_doc(app->doc);
    }
    void frame() {
        clock.advance(1.0 / 60.0);
        FrameInput input;
        input.time = clock.monotonic;
        update_frame(*app, input, ui);
    }
};

void BM_FrameIdle(benchmark::State& state) {
    BenchWindow w;
    w.frame();
    for (auto _ : state) w.frame();
}
BENCHMARK(BM_FrameIdle)->Unit(benchmark::kMicrosecond);

// Playing with the view following the playhead, the loop on and the meters falling.
void BM_FramePlaying(benchmark::State& state) {
    BenchWindow w;
    w.app->loop_on = true;
    w.app->auto_scroll = true;
    EngineShared& e = *w.app->engine.shared;
    e.playing.store(true);
    double pos = 0.0;
    w.frame();
    for (auto _ : state) {
        pos += 735.0;
        if (pos >= static_cast<double>(kHour)) pos = 0.0;
        e.play_pos.store(pos);
        e.out_peak[0].store(0.5f);
        w.frame();
    }
}
BENCHMARK(BM_FramePlaying)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dz
