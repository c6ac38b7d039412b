// Recorder costs per frame of the window: draining 1/60 s of stereo 48 kHz input into a long
// recording (the cost must not grow with the recording's length: no hidden copy), writing
// 1/60 s of punch-in audio, and the take overview.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include "app/recording.h"
#include "app/takes_list.h"
#include "support/recorder_rig.h"
#include "takes/overview.h"
#include "takes/stream_resampler.h"

namespace dz {
namespace {

constexpr std::size_t kFrameBlock = 800;  // 1/60 s at 48 kHz
constexpr std::int64_t kIterations = 20000;


// A recording already `minutes` long (with room for the benchmark's own appends, so the
// vector's amortized growth stays out of the figure), then one frame's drain per iteration.
void BM_DrainInput(benchmark::State& state) {
    const std::uint64_t frames = static_cast<std::uint64_t>(state.range(0)) * 60 * 48000;
    RecorderRig rig;
    AppState& app = *rig.app;
    start_recording(app);
    Doc& d = make_doc_unique(app.doc);
    for (Channel& c : d.channels) {
        std::vector<float> v;
        v.reserve(frames + (kIterations + 16) * kFrameBlock);
        v.resize(frames, 0.25f);
        c = Channel(std::move(v));
    }
    app.record_len_seen = frames;
    std::vector<float> chunk(kFrameBlock * 2);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = std::sin(0.01f * static_cast<float>(i));
    for (int i = 0; i < 8; ++i) {  // warm the scratch buffers
        app.engine.chunk_tx.send(chunk);
        drain_input(app);
    }
    for (auto _ : state) {
        app.engine.chunk_tx.send(chunk);  // what the input callback sends in 1/60 s
        drain_input(app);
    }
    state.SetLabel(std::to_string(state.range(0)) + " min recorded");
    benchmark::DoNotOptimize(app.doc->length());
}
BENCHMARK(BM_DrainInput)->Arg(1)->Arg(60)->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

// 1/60 s of punch-in audio written into a 10-minute stereo sample at 48 kHz, inside the
// crossfade-free middle of the punched range; the input runs at the device's rate unless
// `input_rate` says otherwise.
void time_punch_writes(benchmark::State& state, std::optional<std::uint32_t> input_rate) {
    RecorderRig rig;
    AppState& app = *rig.app;
    auto doc = std::make_shared<Doc>();
    doc->sample_rate = 48000;
    doc->channels = {Channel(std::vector<float>(28'800'000, 0.1f)),
                     Channel(std::vector<float>(28'800'000, 0.2f))};
    app.doc = doc;
    app.view_len = 28'800'000;
    app.preroll_value = 0.0;
    app.selection = Selection{48000, 28'000'000};
    start_punch_in(app);
    if (input_rate) app.punch_input_rate = *input_rate;
    app.punch_audio->assign(std::vector<float>(2 * 28'100'000, 0.5f));
    EngineShared& sh = *app.engine.shared;
    sh.in_anchor_wall = 1000.0;
    sh.out_start_wall = 1000.0;
    sh.generation.fetch_add(1);
    // The first write waits for the copies of the sample that the undo step does not share.
    while (!write_punch(app, 48000 + kFrameBlock)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state) write_punch(app, app.punch_written_to + kFrameBlock);
    benchmark::DoNotOptimize(app.punch_written_to);
}

// Rates equal (no interpolation).
void BM_WritePunch(benchmark::State& state) { time_punch_writes(state, std::nullopt); }
BENCHMARK(BM_WritePunch)->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

// The input at 44.1 kHz (interpolated mapping).
void BM_WritePunchResampled(benchmark::State& state) { time_punch_writes(state, 44100); }
BENCHMARK(BM_WritePunchResampled)->Iterations(kIterations)->Unit(benchmark::kMicrosecond);

// The takes column's overview of a one-hour stereo take.
void BM_OverviewPeaks(benchmark::State& state) {
    const std::size_t frames = 3600u * 48000u;
    Channels channels{Channel(std::vector<float>(frames, 0.1f)), Channel(std::vector<float>(frames, -0.1f))};
    for (auto _ : state) benchmark::DoNotOptimize(overview_peaks(channels));
}
BENCHMARK(BM_OverviewPeaks)->Unit(benchmark::kMicrosecond);

// Streaming resampling of 1/60 s (one channel, 48 kHz into 44.1 kHz).
void BM_StreamingResampler(benchmark::State& state) {
    StreamingResampler r(44100.0 / 48000.0);
    std::vector<float> in(kFrameBlock, 0.3f);
    std::vector<float> out;
    out.reserve(2 * kFrameBlock);
    for (auto _ : state) {
        out.clear();
        r.feed(in, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StreamingResampler)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dz
