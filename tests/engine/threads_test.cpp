// The callbacks on real threads against the main thread's publishers: documents, maps and takes
// replaced while both callbacks run, peaks taken, chunks drained. Meant to run clean under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine_test_util.h"

namespace dz {
namespace {

TEST(EngineThreads, CallbacksRunWhileTheMainThreadPublishes) {
    auto shared = std::make_shared<EngineShared>(test::constant_doc(48000, 0.1f, 2), nullptr);
    shared->playing = true;
    shared->looping = true;
    shared->metronome = true;
    shared->monitoring = true;
    shared->recording = true;
    auto channel = std::make_shared<ChunkChannel>(1 << 16);
    ChunkReceiver rx(channel);
    std::atomic<bool> stop{false};

    std::thread output([&] {
        OutputCallbackState st(shared, std::make_shared<std::atomic<std::size_t>>(1), 2, 48000.0);
        std::vector<float> block(256);
        while (!stop.load()) output_callback_f32(st, block, {});
    });
    std::thread input([&] {
        InputCallbackState st(shared, ChunkSender(channel), 2, ChannelRoute{0, 2});
        std::vector<float> block(256, 0.2f);
        while (!stop.load()) input_callback_f32(st, block, {});
    });

    std::vector<float> chunk;
    std::size_t received = 0;
    // At least 300 rounds, and on until both callbacks have visibly run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 300 || ((received == 0 || shared->generation.load() == 0) &&
                                        std::chrono::steady_clock::now() < deadline);
         ++round) {
        shared->publish_doc(test::constant_doc(4800 + round, 0.1f, 2));
        shared->publish_tempo_map(std::make_shared<TempoMap>(TempoMap::build(
            48000, 4, {TempoChange{100.0f + round, std::nullopt, 24000.0, false}}, 120.0f, 0.0)));
        shared->publish_voices(std::make_shared<VoiceList>(VoiceList{test::constant_doc(4800, 0.05f)}));
        shared->take_peaks();
        shared->range_changed = true;
        while (rx.try_recv(chunk)) ++received;
        shared->release_retired();
        std::this_thread::yield();
    }
    stop = true;
    output.join();
    input.join();
    shared->release_retired();
    EXPECT_EQ(shared->retired_count(), 0u);
    EXPECT_GT(received, 0u);
    EXPECT_GT(shared->generation.load(), 0u);
}

}  // namespace
}  // namespace dz
