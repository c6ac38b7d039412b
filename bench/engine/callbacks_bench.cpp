// Cost of the real-time callbacks per device block. Target: the median stays at or below 1% of
// the block's duration (128 frames at 48 kHz: 2.67 ms, so 26.7 µs; 512 frames at 48 kHz:
// 10.7 ms, so 107 µs).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/callbacks.h"
#include "engine/engine.h"

namespace dz {
namespace {

// Calls the output and input callbacks directly on one thread, with no audio device, on state
// built once before the timed loop. The output case has playback, looping, tape, metronome,
// monitoring and eight voices on at once; the input case records and monitors. Each loop also
// plays the callback's partner, feeding the monitor fifo before a render or draining the channel
// after an input block.
std::shared_ptr<const Doc> stereo_doc(std::size_t frames, float level) {
    auto doc = std::make_shared<Doc>();
    std::vector<float> samples(frames);
    // A sawtooth with a period of 200 frames, 240 Hz at 48 kHz: at level 0.5 it climbs from -0.5
    // to 0.495, then starts over.
    for (std::size_t i = 0; i < frames; ++i) samples[i] = level * static_cast<float>((i % 200) / 100.0 - 1.0);
    doc->channels = {Channel(samples), Channel(samples)};
    doc->sample_rate = 48000;
    return doc;
}

void BM_RenderBlock128(benchmark::State& state) {
    auto shared = std::make_shared<EngineShared>(stereo_doc(48000 * 60, 0.5f), nullptr);
    VoiceList takes;
    for (int i = 0; i < 8; ++i) takes.push_back(stereo_doc(48000 * 60, 0.05f));
    shared->publish_voices(std::make_shared<VoiceList>(takes));
    std::vector<TempoChange> changes;
    for (int i = 1; i < 100; ++i) {
        // Odd steps give 140 and even ones 100, so each entry really changes the tempo; the last
        // position, 99 * 24000 = 2376000, lies before play_end.
        changes.push_back(TempoChange{i % 2 ? 140.0f : 100.0f, std::nullopt, i * 24000.0, false});
    }
    auto map = std::make_shared<TempoMap>(TempoMap::build(48000, 4, changes, 120.0f, 0.0));
    shared->publish_tempo_map(map);
    shared->metronome = true;
    shared->monitoring = true;
    shared->monitor_target = 278;
    shared->input_rate = 48000;
    shared->tape = true;
    // The library chooses how many blocks to run, and frame 0 to play_end is only 2640000 / 128 =
    // 20625 of them, so playback has to wrap to go on.
    shared->looping = true;
    shared->play_end = 48000 * 55;
    shared->playing = true;
    OutputCallbackState out(shared, std::make_shared<std::atomic<std::size_t>>(1), 2, 48000.0);
    std::vector<float> block(128 * 2);
    std::vector<StereoFrame> monitor(128, StereoFrame{0.1f, -0.1f});
    {
        std::lock_guard lock(shared->monitor_fifo.mutex);
        shared->monitor_fifo.value.push_back(monitor.data(), 300);
    }
    const BlockTiming timing{1.0, 1.003, 1000.0};
    for (auto _ : state) {
        {
            // The input side's share: one block of monitor frames arrives per output block.
            std::lock_guard lock(shared->monitor_fifo.mutex);
            shared->monitor_fifo.value.push_back(monitor.data(), monitor.size());
        }
        output_callback_f32(out, block, timing);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["block_us"] = 128.0 / 48000.0 * 1e6;
}
BENCHMARK(BM_RenderBlock128)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_InputBlock512x8(benchmark::State& state) {
    auto shared = std::make_shared<EngineShared>();
    shared->recording = true;
    shared->monitoring = true;
    shared->input_gain = 0.8f;
    auto channel = std::make_shared<ChunkChannel>(1 << 20);
    InputCallbackState in(shared, ChunkSender(channel), 8, ChannelRoute{2, 2});
    std::vector<std::int32_t> block(512 * 8);
    // The largest product is 4095 * 100003 = 409512285, which fits a signed 32-bit sample, so the
    // cast never wraps.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int32_t>(i * 100003u);
    const BlockTiming timing{1.0, 0.99, 1000.0};
    for (auto _ : state) {
        input_callback_i32(in, block, timing);
        // Kept inside the timed loop, so its cost counts too; without it the recorded input would
        // pile up from block to block.
        channel->drain();  // the main thread's side, one store
    }
    state.counters["block_us"] = 512.0 / 48000.0 * 1e6;
}
BENCHMARK(BM_InputBlock512x8)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace dz
