// Counts heap allocations and frees made by the audio callbacks after warm-up: there must be
// none, in either callback, on any path the engine runs every block.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine_test_util.h"
#include "support/fake_audio_host.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};

}  // namespace

// The replacements pair malloc with free themselves; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The library's own nothrow forms (std::stable_sort's temporary buffer) are freed through the
// plain delete below, so they must come from the same malloc.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    if (p && g_counting.load(std::memory_order_relaxed)) g_frees.fetch_add(1);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace dz {
namespace {

using test::constant_doc;
using test::make_doc;

struct Counted {
    long allocations = 0;
    long frees = 0;
};

template <typename Body>
Counted count(Body body) {
    g_allocations = 0;
    g_frees = 0;
    g_counting = true;
    body();
    g_counting = false;
    return {g_allocations.load(), g_frees.load()};
}

std::shared_ptr<TempoMap> hundred_segment_map() {
    std::vector<TempoChange> changes;
    for (int i = 1; i < 100; ++i) {
        changes.push_back(TempoChange{i % 2 ? 140.0f : 100.0f, std::nullopt, i * 96000.0, false});
    }
    return std::make_shared<TempoMap>(TempoMap::build(48000, 4, changes, 120.0f, 0.0));
}

std::vector<int>* g_sink = nullptr;

TEST(CallbackAllocations, CounterSeesAllocations) {
    auto probe = count([] { g_sink = new std::vector<int>(10); });
    delete g_sink;
    EXPECT_EQ(probe.allocations, 2);
}

TEST(CallbackAllocations, NoneAfterWarmUp) {
    auto host = FakeAudioHost::with_default_device();
    host->devices_script[0].input = DeviceConfig{8, 48000, SampleFormat::I32, BufferSizeRange{32, 4096}};
    {
        AudioEngine engine(*host);
        engine.buffer_frames = 128;
        auto& shared = *engine.shared;
        std::vector<std::shared_ptr<const Doc>> takes;
        for (int i = 0; i < 8; ++i) takes.push_back(constant_doc(480000, 0.01f * i, 2));
        shared.publish_voices(std::make_shared<VoiceList>(takes));
        shared.publish_tempo_map(hundred_segment_map());
        engine.publish_doc(constant_doc(48000 * 20, 0.1f, 2));
        shared.metronome = true;
        shared.monitoring = true;
        shared.looping = true;
        shared.play_start = 1000;
        shared.play_end = 3000;
        shared.playing = true;
        engine.open_output();
        ASSERT_TRUE(engine.open_input(std::nullopt, true).ok());

        std::vector<std::int32_t> in_block(512 * 8, 1 << 20);
        std::vector<float> out_block(128 * 2);
        auto* out_stream = host->output_stream();
        auto* in_stream = host->input_stream();
        auto run_blocks = [&](int n) {
            for (int i = 0; i < n; ++i) {
                in_stream->call_input(in_block.data(), in_block.size(), {1.0, 0.99, 100.0});
                for (int k = 0; k < 4; ++k) {
                    out_stream->call_output(out_block.data(), out_block.size(), {1.0, 1.003, 100.0});
                }
            }
        };
        run_blocks(4);  // warm-up
        std::vector<float> chunk;
        while (engine.chunk_rx.try_recv(chunk)) {
        }

        // Steady playback with loop wraps, takes, monitoring and metronome; recording.
        auto steady = count([&] { run_blocks(50); });
        EXPECT_EQ(steady.allocations, 0);
        EXPECT_EQ(steady.frees, 0);

        // A pending range taken over at the wrap, a stop ramp with seek, then free clicks and
        // the recording clock.
        shared.pending_start = 5000;
        shared.pending_end = 9000;
        shared.range_changed = true;
        auto takeover = count([&] { run_blocks(30); });
        EXPECT_EQ(takeover.allocations, 0);
        EXPECT_EQ(takeover.frees, 0);

        shared.stopping = true;
        shared.seek_pending = true;
        auto stop = count([&] { run_blocks(40); });
        EXPECT_FALSE(shared.playing.load());
        EXPECT_EQ(stop.allocations + stop.frees, 0);

        shared.free_click = true;
        auto free_click = count([&] { run_blocks(10); });
        EXPECT_EQ(free_click.allocations + free_click.frees, 0);
        shared.free_click = false;
        shared.record_clock = true;
        shared.play_along_recording = true;
        shared.click_resync = true;
        auto record_clock = count([&] { run_blocks(10); });
        EXPECT_EQ(record_clock.allocations + record_clock.frees, 0);

        // Replacing the document, the map and the takes on the main thread between blocks: the
        // callbacks drop their old references without freeing anything.
        shared.record_clock = false;
        shared.playing = true;
        for (int round = 0; round < 3; ++round) {
            engine.publish_doc(constant_doc(48000, 0.2f, 2));
            shared.publish_tempo_map(hundred_segment_map());
            shared.publish_voices(std::make_shared<VoiceList>(takes));
            auto swap = count([&] { run_blocks(3); });
            EXPECT_EQ(swap.allocations, 0);
            EXPECT_EQ(swap.frees, 0);
            engine.poll();
        }
        while (engine.chunk_rx.try_recv(chunk)) {
        }
    }
}

}  // namespace
}  // namespace dz
