// The input callback: conversion, routing, gain, meters, monitor feed, recorded chunks and the
// capture anchor; the chunk channel under a real producer thread.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "engine_test_util.h"

namespace dz {
namespace {

// Calls the input callbacks directly on the test's thread with hand-made blocks, so no device is
// needed. A test sets flags on the shared record, builds a state for a channel count and route,
// feeds it a block, then looks at the three places the samples end up: chunks read through rx,
// peaks on the shared record and frames in the monitor queue. The later tests leave the fixture
// aside and exercise the chunk ring and the hand-over of documents on their own.
struct InputFixture : ::testing::Test {
    std::shared_ptr<EngineShared> shared = std::make_shared<EngineShared>();
    std::shared_ptr<ChunkChannel> channel = std::make_shared<ChunkChannel>(1 << 16);
    ChunkReceiver rx{channel};

    // Each state gets its own sender on the one channel, so chunks from several states in a test
    // arrive at the same rx.
    InputCallbackState state(std::size_t channels, ChannelRoute route) {
        return InputCallbackState(shared, ChunkSender(channel), channels, route);
    }
    // Copies the queue under its lock without removing anything, so frames from earlier callbacks
    // in the same test show up again.
    std::vector<StereoFrame> monitored() {
        std::lock_guard lock(shared->monitor_fifo.mutex);
        std::vector<StereoFrame> out;
        for (std::size_t i = 0; i < shared->monitor_fifo.value.size(); ++i) {
            out.push_back(shared->monitor_fifo.value.at(i));
        }
        return out;
    }
};

// Unsigned input is centred on 32768 and then scaled like signed 16-bit. Full scale is therefore
// lopsided: 0 gives exactly -1, while 65535 gives 32767/32768, just short of 1.
TEST(InputConversion, Table) {
    EXPECT_EQ(sample_to_float(std::uint16_t{32768}), 0.0f);
    EXPECT_EQ(sample_to_float(std::uint16_t{0}), -1.0f);
    EXPECT_EQ(sample_to_float(std::uint16_t{65535}), 32767.0f / 32768.0f);
    EXPECT_EQ(sample_to_float(std::int16_t{-32768}), -1.0f);
    EXPECT_EQ(sample_to_float(std::int16_t{16384}), 0.5f);
    EXPECT_EQ(sample_to_float(std::int32_t{-2147483647 - 1}), -1.0f);
    EXPECT_EQ(sample_to_float(std::int32_t{1073741824}), 0.5f);
    EXPECT_EQ(sample_to_float(0.1), 0.1f);  // narrowed
    EXPECT_EQ(sample_to_float(0.25f), 0.25f);
}

// Route {0, 2} starts at channel 0 and takes two, so the 0.9 samples on channels 2 and 3 must not
// appear. The chunk is taken after the gain: 0.1 becomes 0.2 and -0.5 becomes -1.
TEST_F(InputFixture, RoutedPairWithGainOnAFourChannelDevice) {
    shared->recording = true;
    shared->input_gain = 2.0f;
    auto st = state(4, {0, 2});
    std::vector<float> block{0.1f, -0.5f, 0.9f, 0.9f};
    input_callback_f32(st, block, {});
    auto chunk = rx.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, (std::vector<float>{0.2f, -1.0f}));
    EXPECT_FLOAT_EQ(shared->in_peak[0].load(), 0.2f);
    EXPECT_FLOAT_EQ(shared->in_peak[1].load(), 1.0f);
    // Mono input: both meters show the mean's peak; the chunk keeps both channels.
    shared->take_peaks();
    shared->mono_input = true;
    shared->monitoring = true;
    input_callback_f32(st, block, {});
    EXPECT_FLOAT_EQ(shared->in_peak[0].load(), 0.4f);
    EXPECT_FLOAT_EQ(shared->in_peak[1].load(), 0.4f);
    // Gain first, then the mean: (0.2 - 1.0) / 2 = -0.4. The monitor frame keeps the sign, while
    // the meters show the magnitude 0.4.
    const float mean = (0.1f * 2.0f + -0.5f * 2.0f) / 2.0f;
    EXPECT_EQ(monitored(), (std::vector<StereoFrame>{{mean, mean}}));
    chunk = rx.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->size(), 2u);
}

// A one-channel route records one sample per frame but feeds the monitor the same value on both
// sides. The second block peaks at 8192/32768 = 0.25, so both meters still show 0.5 from the
// first.
TEST_F(InputFixture, SecondPairAndSingleChannelRoutes) {
    shared->recording = true;
    shared->monitoring = true;
    auto pair = state(4, {2, 2});
    input_callback_i16(pair, std::vector<std::int16_t>{0, 0, 16384, -16384}, {});
    EXPECT_EQ(*rx.try_recv(), (std::vector<float>{0.5f, -0.5f}));
    auto single = state(4, {3, 1});
    input_callback_i16(single, std::vector<std::int16_t>{0, 0, 0, 8192}, {});
    EXPECT_EQ(*rx.try_recv(), (std::vector<float>{0.25f}));
    EXPECT_EQ(shared->in_peak[0].load(), 0.5f);
    EXPECT_EQ(shared->in_peak[1].load(), 0.5f);
    EXPECT_EQ(monitored(), (std::vector<StereoFrame>{{0.5f, -0.5f}, {0.25f, 0.25f}}));
}

// The unsigned sample 0 is -1.0 after conversion, so the meters read its magnitude, 1.0; 32768 is
// silence.
TEST_F(InputFixture, OneChannelRouteShowsTheSameValueOnBothMeters) {
    auto st = state(1, {0, 1});
    input_callback_u16(st, std::vector<std::uint16_t>{0, 32768}, {});
    EXPECT_EQ(shared->in_peak[0].load(), 1.0f);
    EXPECT_EQ(shared->in_peak[1].load(), 1.0f);
}

// Seven samples on two channels are three whole frames, so six samples are kept. One sample is no
// whole frame, yet a chunk still arrives: a receiver must tell an empty chunk from no chunk.
TEST_F(InputFixture, PartialFramesAreIgnoredAndEmptyBlocksStillSendAChunk) {
    shared->recording = true;
    auto st = state(2, {0, 2});
    input_callback_f64(st, std::vector<double>{1, 2, 3, 4, 5, 6, 7}, {});
    EXPECT_EQ(rx.try_recv()->size(), 6u);
    input_callback_f64(st, std::vector<double>{0.5}, {});
    auto chunk = rx.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_TRUE(chunk->empty());
}

TEST_F(InputFixture, GainZeroAndNanSamples) {
    shared->recording = true;
    shared->input_gain = 0.0f;
    auto st = state(2, {0, 2});
    input_callback_f32(st, std::vector<float>{0.9f, -0.9f}, {});
    // Negative zero compares equal to zero, so the sign of the silenced sample is not checked
    // here.
    EXPECT_EQ(*rx.try_recv(), (std::vector<float>{0.0f, -0.0f}));
    EXPECT_EQ(shared->in_peak[0].load(), 0.0f);
    shared->input_gain = 1.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    input_callback_f32(st, std::vector<float>{nan, nan}, {});
    auto chunk = rx.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_TRUE(std::isnan((*chunk)[0]));  // passes into the chunk
    EXPECT_EQ(shared->in_peak[0].load(), 0.0f);  // but never raises a meter
    EXPECT_EQ(shared->in_peak[1].load(), 0.0f);
}

TEST_F(InputFixture, MetersOnlyRise) {
    auto st = state(2, {0, 2});
    input_callback_f32(st, std::vector<float>{0.5f, 0.5f}, {});
    input_callback_f32(st, std::vector<float>{0.25f, 0.75f}, {});
    EXPECT_EQ(shared->take_peaks(), (std::array<float, 4>{0.5f, 0.75f, 0.0f, 0.0f}));
    EXPECT_EQ(shared->in_peak[0].load(), 0.0f);
}

// The anchor is the wall time less the age of the block: 5000 - (10.0 - 9.99) = 4999.99. The
// second block would give 5999.99, so an unchanged value proves that the request was used up.
TEST_F(InputFixture, AnchorIsTakenOnceForTheNextBlock) {
    auto st = state(2, {0, 2});
    shared->reanchor = true;
    shared->reanchor = true;  // raised twice: one block anchors
    input_callback_f32(st, std::vector<float>{0, 0}, {10.0, 9.99, 5000.0});
    EXPECT_NEAR(shared->in_anchor_wall.load(), 4999.99, 1e-9);
    input_callback_f32(st, std::vector<float>{0, 0}, {20.0, 19.99, 6000.0});
    EXPECT_NEAR(shared->in_anchor_wall.load(), 4999.99, 1e-9);
    // A capture instant after the callback counts as no age.
    shared->reanchor = true;
    // The age would be 30 - 31 = -1 and push the anchor to 7001; it is held at zero instead.
    input_callback_f32(st, std::vector<float>{0, 0}, {30.0, 31.0, 7000.0});
    EXPECT_EQ(shared->in_anchor_wall.load(), 7000.0);
}

TEST_F(InputFixture, BusyMonitorQueueLosesMonitorFramesButNotChunks) {
    shared->recording = true;
    shared->monitoring = true;
    auto st = state(2, {0, 2});
    std::mutex go;
    go.lock();
    // The queue lock has to be held by another thread, because a thread may not try to lock a
    // std::mutex it already owns. The holder keeps it until go is released.
    std::thread holder([&] {
        std::lock_guard lock(shared->monitor_fifo.mutex);
        std::lock_guard wait(go);
    });
    // Waits until the lock is seen taken, so the callbacks below meet a busy queue. A successful
    // try must be undone at once, or the holder could not get in.
    while (shared->monitor_fifo.mutex.try_lock()) {
        shared->monitor_fifo.mutex.unlock();
        std::this_thread::yield();
    }
    input_callback_f32(st, std::vector<float>{0.1f, 0.1f}, {});
    input_callback_f32(st, std::vector<float>{0.2f, 0.2f}, {});
    // Must come before the join, which would otherwise wait forever for a holder stuck on go. The
    // queue is read after the join because monitored() needs the same lock.
    go.unlock();
    holder.join();
    EXPECT_TRUE(monitored().empty());
    EXPECT_TRUE(rx.try_recv());
    EXPECT_TRUE(rx.try_recv());
}

// Nothing reads the queue here. Two blocks of 256 frames already make 512, above the bound of 400,
// so the limit has to hold after each callback and not just at the end.
TEST_F(InputFixture, MonitorQueueStaysBoundedWithoutAnOutput) {
    shared->monitoring = true;
    shared->monitor_target = 100;
    shared->input_rate = 48000;
    auto st = state(2, {0, 2});
    std::vector<float> block(2 * 256, 0.1f);
    for (int i = 0; i < 100; ++i) {
        input_callback_f32(st, block, {});
        ASSERT_LE(monitored().size(), 400u);  // max(4 × 100, 0.008 × 48000)
    }
}

// --- Chunk channel -------------------------------------------------------------------------

TEST(ChunkChannel, KeepsChunksInOrderAcrossTheWrap) {
    // Chunk sizes run 0, 50, up to 300 and add up to 1050 samples every seven rounds, more than
    // the ring's 1024, so the data passes its end repeatedly. Empty chunks must come through as
    // well.
    ChunkChannel channel(1024);
    std::vector<float> out;
    for (int round = 0; round < 100; ++round) {
        std::vector<float> chunk(static_cast<std::size_t>(round % 7 * 50), static_cast<float>(round));
        ASSERT_TRUE(channel.send(chunk));
        ASSERT_TRUE(channel.try_recv(out));
        EXPECT_EQ(out, chunk);
    }
    EXPECT_FALSE(channel.try_recv(out));
}

// Two chunks of 600 do not fit into 1024. The second is refused whole, and draining makes room
// again.
TEST(ChunkChannel, FullRingDropsAndCounts) {
    ChunkChannel channel(1024);
    std::vector<float> chunk(600, 1.0f);
    EXPECT_TRUE(channel.send(chunk));
    EXPECT_FALSE(channel.send(chunk));
    EXPECT_EQ(channel.dropped(), 1u);
    EXPECT_EQ(channel.dropped_samples(), 600u);  // what the dropped chunk held
    channel.drain();
    EXPECT_TRUE(channel.send(chunk));
}

TEST(ChunkChannel, RealProducerThread) {
    ChunkChannel channel(4096);
    constexpr int kChunks = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kChunks; ++i) {
            // The number goes into both the length and the samples, so a lost, reordered or torn
            // chunk shows up. Lengths run from 1 to 97, which keeps front() and back() valid on
            // the reading side.
            std::vector<float> chunk(static_cast<std::size_t>(1 + i % 97), static_cast<float>(i));
            while (!channel.send(chunk)) std::this_thread::yield();
        }
    });
    std::vector<float> out;
    int next = 0;
    while (next < kChunks) {
        if (!channel.try_recv(out)) continue;
        ASSERT_EQ(out.size(), static_cast<std::size_t>(1 + next % 97));
        ASSERT_EQ(out.front(), static_cast<float>(next));
        ASSERT_EQ(out.back(), static_cast<float>(next));
        ++next;
    }
    producer.join();
}

// --- Publication ---------------------------------------------------------------------------

TEST(EnginePublish, ReplacedDocumentIsReleasedOnlyOnTheMainThread) {
    EngineShared shared;
    auto first = std::make_shared<Doc>();
    // A weak reference sees when the document is freed without keeping it alive.
    std::weak_ptr<Doc> watch = first;
    shared.publish_doc(first);
    // The render's own reference for the block it is playing.
    std::shared_ptr<const Doc> in_callback = shared.published_doc();
    // The old document still has other owners at this point, so the record keeps a reference of
    // its own in the retired list. That one is the last to go, which moves the freeing into
    // release_retired().
    shared.publish_doc(std::make_shared<Doc>());
    first.reset();
    in_callback.reset();  // the callback lets go: the document must survive it
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(shared.retired_count(), 1u);
    shared.release_retired();  // main thread
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(shared.retired_count(), 0u);
}

TEST(EnginePublish, DocumentHeldOnlyByTheEngineIsReleasedAtOnce) {
    EngineShared shared;
    auto first = std::make_shared<Doc>();
    std::weak_ptr<Doc> watch = first;
    // Moving hands over the test's only reference, so the next publish finds no other owner and
    // has nothing to retire.
    shared.publish_doc(std::move(first));
    shared.publish_doc(std::make_shared<Doc>());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(shared.retired_count(), 0u);
}

TEST(EnginePublish, DocumentThatComesBackIsReleasedOnceUnused) {
    EngineShared shared;
    auto a = std::make_shared<Doc>();
    std::weak_ptr<Doc> watch = a;
    shared.publish_doc(a);
    shared.publish_doc(std::make_shared<Doc>());  // a is retired (the undo history holds it)
    shared.publish_doc(a);                        // undo brings it back
    shared.publish_doc(std::make_shared<Doc>());  // and it is replaced again
    // Retired twice, but listed once.
    EXPECT_EQ(shared.retired_count(), 1u);
    // The test's own reference has to go first, or the document would outlive the release.
    a.reset();
    shared.release_retired();
    EXPECT_TRUE(watch.expired());
}

TEST(EnginePublish, RelaxedFieldsAreLockFree) {
    // Checked at compile time: an atomic that fell back to a lock could make an audio callback
    // wait for another thread.
    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    EngineShared shared;
    EXPECT_EQ(shared.input_rate.load(), 44100u);
    EXPECT_EQ(shared.monitor_target.load(), 160u);
    EXPECT_TRUE(shared.tape.load());
    EXPECT_EQ(shared.click_bpm.load(), 120.0f);
}

}  // namespace
}  // namespace dz
