// The longest frames of long recordings: a take grown to an hour from nothing (no room
// reserved ahead, as a real recording has none), and the first frames of an append (Shift+R)
// and of a punch-in on a long stereo sample at 48 kHz, and their stops. Each run times every
// frame of the recorder on its own and reports the longest; the window's other work is not
// counted.
//
// The append and punch-in runs pace their frames at 60 a second for two seconds, as the window
// does while recording, so work the recorder hands to another thread runs beside them; their
// `audio_in_ms` counter is the time until the first recorded audio is in the document. A stop
// is timed with the frames after it until the recorder has finished it (a stop that comes
// before the sample's copies are made finishes in a later frame): `stop_ms` is the stop's own
// frame, `stop_longest_ms` the longest of those frames and `stop_done_ms` the time until the
// take is complete.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "app/recording.h"
#include "support/recorder_rig.h"

namespace dz {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameBlock = 800;  // 1/60 s at 48 kHz
constexpr std::uint32_t kRate = 48000;
constexpr auto kFramePeriod = std::chrono::microseconds(16'667);

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 1/60 s of stereo input, as the input callback sends it.
std::vector<float> input_chunk() {
    std::vector<float> chunk(kFrameBlock * 2);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = std::sin(0.01f * static_cast<float>(i));
    return chunk;
}

// A stereo sample of `minutes` at 48 kHz, as a load leaves it: each channel one buffer of
// exactly its length, handed to the engine.
void load_long_sample(AppState& app, std::int64_t minutes) {
    const std::size_t frames = static_cast<std::size_t>(minutes) * 60 * kRate;
    auto doc = std::make_shared<Doc>();
    doc->sample_rate = kRate;
    doc->channels = {Channel(std::vector<float>(frames, 0.1f)), Channel(std::vector<float>(frames, 0.2f))};
    app.doc = doc;
    app.view_len = static_cast<double>(frames);
    app.engine.publish_doc(app.doc);
}

// Frames after a stop, paced at 60 a second, until neither a recording nor a punch-in runs.
struct TimedStop {
    double call_ms = 0.0;
    double longest_ms = 0.0;
    double done_ms = 0.0;

    template <typename Stop>
    void run(AppState& app, Stop&& stop) {
        const auto t0 = Clock::now();
        stop();
        call_ms = longest_ms = ms_since(t0);
        for (int i = 0; i < 6000 && (app.recording || punch_running(app)); ++i) {
            const auto t = Clock::now();
            drain_input(app);
            punch_step(app);
            longest_ms = std::max(longest_ms, ms_since(t));
            std::this_thread::sleep_until(t + kFramePeriod);
        }
        done_ms = ms_since(t0);
    }
    void report(benchmark::State& state) const {
        state.counters["stop_ms"] = call_ms;
        state.counters["stop_longest_ms"] = longest_ms;
        state.counters["stop_done_ms"] = done_ms;
    }
};

// A recording grown from nothing to `minutes`, one frame's drain after another.
void BM_GrowTake(benchmark::State& state) {
    const std::int64_t frames_total = state.range(0) * 60 * 60;  // drains of 1/60 s
    const std::vector<float> chunk = input_chunk();
    double longest = 0.0;
    double longest_at_min = 0.0;
    double total = 0.0;
    for (auto _ : state) {
        RecorderRig rig;
        AppState& app = *rig.app;
        start_recording(app);
        for (std::int64_t i = 0; i < frames_total; ++i) {
            app.engine.chunk_tx.send(chunk);
            const auto t0 = Clock::now();
            drain_input(app);
            const double ms = ms_since(t0);
            total += ms;
            if (ms > longest) {
                longest = ms;
                longest_at_min = static_cast<double>(i) / 3600.0;
            }
        }
        benchmark::DoNotOptimize(app.doc->length());
        stop_recording(app);
    }
    state.counters["longest_drain_ms"] = longest;
    state.counters["longest_at_min"] = longest_at_min;
    state.counters["mean_drain_us"] = 1000.0 * total / static_cast<double>(frames_total);
    state.SetLabel(std::to_string(state.range(0)) + " min take");
}
BENCHMARK(BM_GrowTake)->Arg(1)->Arg(12)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

// Frames of a recording paced at 60 a second: each frame sends 1/60 s of input and runs
// `frame`; records the first and the longest frame, when `written` first holds and how long
// the frame took in which it came to hold.
struct PacedFrames {
    double first_ms = 0.0;
    double longest_ms = 0.0;
    double audio_in_ms = -1.0;
    double written_frame_ms = -1.0;

    template <typename Frame, typename Written, typename Untimed>
    void run(Clock::time_point started, int count, Frame&& frame, Written&& written,
             Untimed&& untimed) {
        for (int i = 0; i < count; ++i) {
            const auto t0 = Clock::now();
            frame();
            const double ms = ms_since(t0);
            untimed();
            if (i == 0) first_ms = ms;
            longest_ms = std::max(longest_ms, ms);
            if (audio_in_ms < 0.0 && written()) {
                audio_in_ms = ms_since(started);
                written_frame_ms = ms;
            }
            std::this_thread::sleep_until(t0 + kFramePeriod);
        }
    }
    void report(benchmark::State& state) const {
        state.counters["first_frame_ms"] = first_ms;
        state.counters["longest_frame_ms"] = longest_ms;
        state.counters["audio_in_ms"] = audio_in_ms;
        state.counters["first_write_ms"] = written_frame_ms;
    }
};

// Shift+R on a long sample: the frame that starts the append and drains its first input, then
// two seconds of frames, then the stop.
void BM_AppendFirstFrames(benchmark::State& state) {
    const std::vector<float> chunk = input_chunk();
    PacedFrames paced;
    TimedStop stop;
    for (auto _ : state) {
        RecorderRig rig;
        AppState& app = *rig.app;
        load_long_sample(app, state.range(0));
        const std::uint64_t old_length = app.doc->length();
        bool started = false;
        const auto t_start = Clock::now();
        paced.run(
            t_start, 120,
            [&] {
                if (!started) {
                    record_append(app);
                    started = true;
                }
                app.engine.chunk_tx.send(chunk);
                drain_input(app);
            },
            [&] { return app.doc->length() > old_length; }, [] {});
        stop.run(app, [&] { stop_recording(app); });
        benchmark::DoNotOptimize(app.doc->length());
    }
    paced.report(state);
    stop.report(state);
    state.SetLabel(std::to_string(state.range(0)) + " min sample");
}
BENCHMARK(BM_AppendFirstFrames)->Arg(1)->Arg(12)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

// Shift+R on a long sample and R again at once: the stop comes before anything else.
void BM_AppendStoppedAtOnce(benchmark::State& state) {
    const std::vector<float> chunk = input_chunk();
    double first = 0.0;
    TimedStop stop;
    for (auto _ : state) {
        RecorderRig rig;
        AppState& app = *rig.app;
        load_long_sample(app, state.range(0));
        const auto t0 = Clock::now();
        record_append(app);
        app.engine.chunk_tx.send(chunk);
        drain_input(app);
        first = ms_since(t0);
        std::this_thread::sleep_until(t0 + kFramePeriod);
        app.engine.chunk_tx.send(chunk);
        stop.run(app, [&] { stop_recording(app); });
        benchmark::DoNotOptimize(app.doc->length());
    }
    state.counters["first_frame_ms"] = first;
    stop.report(state);
    state.SetLabel(std::to_string(state.range(0)) + " min sample");
}
BENCHMARK(BM_AppendStoppedAtOnce)->Arg(1)->Arg(12)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

// A punch-in over the middle of a long sample with half a second of pre-roll: the frame that
// starts it, then frames that each write the input of 1/60 s as playback passes the selection
// (the first write comes half a second after the start), then the stop with its final write.
// The second argument is the count of frames before the stop: 120 (two seconds), or 2 with no
// pre-roll (a stop right after the start, whose final write has the first input to write).
void BM_PunchFirstFrames(benchmark::State& state) {
    PacedFrames paced;
    TimedStop stop;
    for (auto _ : state) {
        RecorderRig rig;
        AppState& app = *rig.app;
        load_long_sample(app, state.range(0));
        const std::uint64_t mid = app.doc->length() / 2;
        app.preroll_value = state.range(1) > 2 ? 0.5 : 0.0;
        app.preroll_unit = TimeUnit::Seconds;
        app.selection = Selection{mid, mid + 60 * kRate};
        EngineShared& sh = *app.engine.shared;
        std::uint64_t position = 0;
        bool started = false;
        const auto t_start = Clock::now();
        paced.run(
            t_start, static_cast<int>(state.range(1)),
            [&] {
                if (!started) {
                    start_punch_in(app);
                    position = static_cast<std::uint64_t>(app.punch_play_start);
                    return;
                }
                position += kFrameBlock;
                write_punch(app, position);
            },
            [&] { return app.punch_written_to > mid; },
            [&] {
                if (started) return;
                // The input of the whole run, and input and playback both heard from here
                // on, lined up with no offset (outside the timing: a real punch-in's input
                // arrives 1/60 s per frame).
                app.punch_audio->assign(std::vector<float>(2 * 130 * kRate, 0.5f));
                sh.in_anchor_wall = 1000.0;
                sh.out_start_wall = 1000.0;
                sh.generation.fetch_add(1);
                started = true;
            });
        // The stop's final write takes what arrived up to one more frame of playback.
        app.punch_audio->resize(2 * (position + kFrameBlock - static_cast<std::uint64_t>(app.punch_play_start)));
        stop.run(app, [&] { finish_punch_in(app, true); });
        benchmark::DoNotOptimize(app.doc->length());
    }
    paced.report(state);
    stop.report(state);
    state.SetLabel(std::to_string(state.range(0)) + " min sample, stop after " + std::to_string(state.range(1)) +
                   " frames");
}
BENCHMARK(BM_PunchFirstFrames)
    ->ArgsProduct({{1, 12, 60}, {120, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dz
