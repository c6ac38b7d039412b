// What a frame costs the pictures of the audio while the recorder or the punch-in writes the
// document in place: the lanes' summary of a 60-minute take or sample shown whole, and the
// takes column's thumbnail of the current take at 1 minute and at 3 hours. Each iteration is
// one frame: 1/60 s of input written, then the picture brought up to date. None may grow with
// the length of the take. And the frames of an append on a 60-minute sample shown whole, with
// the takes column open, up to and past the frame that installs the sample's copies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "app/recording.h"
#include "app/take_thumb.h"
#include "app/waveform_summary.h"
#include "support/recorder_rig.h"

namespace dz {
namespace {

constexpr std::uint64_t kColumns = 1800;  // the lanes of a wide window, in points
constexpr std::int64_t kFrames = 60;      // one second of frames

// Runs `frame` and keeps the longest it took, in milliseconds.
template <typename Frame>
void timed(double& worst, Frame&& frame) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

struct Rig : RecorderRig {
    std::vector<float> chunk;  // 1/60 s of stereo input
    explicit Rig(std::uint32_t rate) : RecorderRig(rate) {
        chunk.resize(rate / 60 * 2);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = std::sin(0.01f * static_cast<float>(i));
    }
    // A recording already `frames` long, with room for the benchmark's own appends.
    void record(std::uint64_t frames) {
        start_recording(*app);
        Doc& d = make_doc_unique(app->doc);
        for (std::size_t c = 0; c < d.channels.size(); ++c) {
            std::vector<float> v;
            v.reserve(frames + 1024 * chunk.size());
            v.resize(frames);
            for (std::uint64_t i = 0; i < frames; ++i) v[i] = static_cast<float>(i % 4801) / 4800.0f - 0.5f * c;
            d.channels[c] = Channel(std::move(v));
        }
        app->record_len_seen = frames;
        drain();
    }
    void drain() {
        app->engine.chunk_tx.send(chunk);
        drain_input(*app);
    }
    void show_whole() {
        app->view_start = 0.0;
        app->view_len = static_cast<double>(app->doc->length());
    }
};

// A 60-minute stereo sample at 48 kHz, handed to the engine as a load leaves it; returns its
// length.
std::uint64_t load_hour_sample(AppState& app) {
    const std::uint64_t hour = 3600ull * 48000;
    auto doc = std::make_shared<Doc>();
    doc->sample_rate = 48000;
    doc->channels = {Channel(std::vector<float>(hour, 0.1f)), Channel(std::vector<float>(hour, -0.2f))};
    doc->take_revision();
    app.doc = doc;
    app.engine.publish_doc(doc);
    return hour;
}

// The lanes of a 60-minute stereo take at 48 kHz shown whole (auto-scroll off) while it grows.
void BM_LaneColumnsGrowingHourTake(benchmark::State& state) {
    Rig rig(48000);
    rig.record(3600ull * 48000);
    rig.show_whole();
    lane_columns(*rig.app, kColumns);  // the pyramids are made once, before the timing
    const std::uint64_t builds = rig.app->lane_cache->builds;
    double worst = 0.0;
    for (auto _ : state) {
        timed(worst, [&] {
            rig.drain();
            rig.show_whole();
            benchmark::DoNotOptimize(lane_columns(*rig.app, kColumns).size());
        });
    }
    state.counters["pyramid_builds"] = static_cast<double>(rig.app->lane_cache->builds - builds);
    state.counters["worst_frame_ms"] = worst;
}
BENCHMARK(BM_LaneColumnsGrowingHourTake)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

// A punch-in on a 60-minute stereo sample at 48 kHz shown whole: 1/60 s written into the
// middle of the punched range, then the lanes.
void BM_PunchFrameHourShownWhole(benchmark::State& state) {
    Rig rig(48000);
    AppState& app = *rig.app;
    const std::uint64_t hour = load_hour_sample(app);
    rig.show_whole();
    app.preroll_value = 0.0;
    const std::uint64_t block = 800, start = hour / 2;
    app.selection = Selection{start, start + 3600 * 48000 / 4};
    start_punch_in(app);
    app.punch_audio->assign(std::vector<float>(2 * block * (kFrames + 8), 0.5f));
    EngineShared& sh = *app.engine.shared;
    sh.in_anchor_wall = 1000.0;
    sh.out_start_wall = 1000.0;
    sh.generation.fetch_add(1);
    lane_columns(app, kColumns);  // the pyramids of the sample as it was
    write_punch(app, start + block);  // the first write copies the sample once (undo)
    lane_columns(app, kColumns);
    double worst = 0.0;
    for (auto _ : state) {
        timed(worst, [&] {
            write_punch(app, app.punch_written_to + block);
            benchmark::DoNotOptimize(lane_columns(app, kColumns).size());
        });
    }
    state.counters["worst_frame_ms"] = worst;
}
BENCHMARK(BM_PunchFrameHourShownWhole)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

// The current take's thumbnail while a stereo take at 44.1 kHz of `minutes` grows; the input
// written each frame is left out of the timing.
void BM_TakeThumbnailWhileRecording(benchmark::State& state) {
    Rig rig(44100);
    rig.record(static_cast<std::uint64_t>(state.range(0)) * 60 * 44100);
    refresh_take_thumb(*rig.app);
    double worst = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.drain();
        state.ResumeTiming();
        timed(worst, [&] { refresh_take_thumb(*rig.app); });
    }
    state.counters["worst_ms"] = worst;
    state.SetLabel(std::to_string(state.range(0)) + " min take");
    benchmark::DoNotOptimize(rig.app->take_thumb);
}
BENCHMARK(BM_TakeThumbnailWhileRecording)->Arg(1)->Arg(180)->Iterations(kFrames * 4)->Unit(benchmark::kMillisecond);

// Shift+R on a 60-minute stereo sample at 48 kHz shown whole with the takes column open: frames
// paced at 60 a second (1/60 s of input, the lanes and the thumbnail) until the workers' copies
// of the sample are installed and half a second after; the longest frame, the one that
// installed the copies, and how many pyramids and thumbnails were made from the whole audio.
void BM_AppendInstallsCopiesUnderPictures(benchmark::State& state) {
    double worst = 0.0, install = -1.0;
    std::uint64_t builds = 0, thumbs = 0;
    for (auto _ : state) {
        Rig rig(48000);
        AppState& app = *rig.app;
        const std::uint64_t hour = load_hour_sample(app);
        app.auto_scroll = false;
        rig.show_whole();
        lane_columns(app, kColumns);
        refresh_take_thumb(app);
        const std::uint64_t builds_before = app.lane_cache->builds, thumbs_before = app.take_thumb->rebuilds;
        record_append(app);
        int after = 0;
        for (int i = 0; i < 6000 && after < 30; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const bool installed = app.doc->length() > hour;
            double ms = 0.0;
            timed(ms, [&] {
                rig.drain();
                rig.show_whole();
                benchmark::DoNotOptimize(lane_columns(app, kColumns).size());
                refresh_take_thumb(app);
            });
            worst = std::max(worst, ms);
            if (!installed && app.doc->length() > hour) install = ms;
            if (app.doc->length() > hour) ++after;
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(16'667));
        }
        builds = app.lane_cache->builds - builds_before;
        thumbs = app.take_thumb->rebuilds - thumbs_before;
        stop_recording(app);
        for (int i = 0; i < 6000 && app.recording; ++i) drain_input(app);
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["install_frame_ms"] = install;
    state.counters["pyramid_builds"] = static_cast<double>(builds);
    state.counters["thumb_rebuilds"] = static_cast<double>(thumbs);
}
BENCHMARK(BM_AppendInstallsCopiesUnderPictures)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dz
