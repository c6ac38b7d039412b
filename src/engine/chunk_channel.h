// The recorded-chunk channel: carries recorded chunks (interleaved 32-bit floats of the input
// route, one chunk per device block) from the input callback to the main thread.
//
// One lock-free single-producer, single-consumer ring of floats; each chunk is stored as its
// length followed by its samples. The sender (input callback) never blocks and never
// allocates: a chunk that does not fit in the free space is dropped and counted. The receiver
// (main thread) copies chunks out. Only one input stream sends at a time (the engine closes the
// old stream before it builds a new one), so there is one producer.
//
// Threads: `ChunkSender::send` on the input thread; everything else on the main thread.
// `reserve` may only run while no sender is active (no input stream open).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dz {

class ChunkChannel {
public:
    // Capacity in floats, rounded up to a power of two.
    explicit ChunkChannel(std::size_t capacity_floats = 0);

    // Input thread. Appends one chunk (possibly empty); false when it did not fit (dropped).
    bool send(std::span<const float> chunk) noexcept;
    // Input thread: reserves room for a chunk of up to `max_floats` and returns where to write
    // it, or null when it does not fit; `commit_send` publishes the first `count` floats.
    // Lets the callback write samples straight into the ring without a scratch copy.
    float* begin_send(std::size_t max_floats) noexcept;
    void commit_send(std::size_t count) noexcept;

    // Main thread. Moves the oldest chunk into `out` (resized); false when none waits.
    bool try_recv(std::vector<float>& out);
    // Main thread. Discards every waiting chunk.
    void drain();
    // Main thread. Grows the ring to hold at least `floats`; waiting chunks are discarded.
    // Only while no sender is active.
    void reserve(std::size_t floats);

    std::size_t capacity() const { return mask_ + 1; }
    // Chunks dropped because the ring was full (the main thread did not drain in time).
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // The samples (floats, of every routed channel) those chunks held.
    std::uint64_t dropped_samples() const { return dropped_samples_.load(std::memory_order_relaxed); }

private:
    std::size_t free_space() const noexcept;

    std::unique_ptr<float[]> ring_;
    std::size_t mask_ = 0;
    // Monotonic counters in floats; index = counter & mask_.
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
    std::size_t pending_write_ = 0;  // producer-only: start of the chunk being written
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> dropped_samples_{0};
};

// Sending end; cheap to copy (every input stream's callback state holds a clone).
class ChunkSender {
public:
    ChunkSender() = default;
    explicit ChunkSender(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) {}
    // Input thread. False when the chunk was dropped (no channel, or the ring was full).
    bool send(std::span<const float> chunk) const noexcept {
        return channel_ && channel_->send(chunk);
    }
    ChunkChannel* channel() const { return channel_.get(); }

private:
    std::shared_ptr<ChunkChannel> channel_;
};

// Receiving end, held by the engine; the main thread drains it every frame.
class ChunkReceiver {
public:
    ChunkReceiver() = default;
    explicit ChunkReceiver(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) {}
    // Non-blocking: the oldest waiting chunk, or none.
    std::optional<std::vector<float>> try_recv();
    bool try_recv(std::vector<float>& out) { return channel_ && channel_->try_recv(out); }
    void drain() {
        if (channel_) channel_->drain();
    }
    std::uint64_t dropped() const { return channel_ ? channel_->dropped() : 0; }
    std::uint64_t dropped_samples() const { return channel_ ? channel_->dropped_samples() : 0; }
    ChunkChannel* channel() const { return channel_.get(); }

private:
    std::shared_ptr<ChunkChannel> channel_;
};

}  // namespace dz
