// The recorded-chunk channel: a single-producer, single-consumer ring of floats. A chunk is its
// length (stored as the bits of a float slot) followed by its samples.
#include "engine/chunk_channel.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace dz {

namespace {

std::size_t round_up_pow2(std::size_t n) {
    return std::bit_ceil(std::max<std::size_t>(n, 1024));
}

}  // namespace

ChunkChannel::ChunkChannel(std::size_t capacity_floats) { reserve(capacity_floats); }

std::size_t ChunkChannel::free_space() const noexcept {
    std::size_t used = write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire);
    return capacity() - used;
}

float* ChunkChannel::begin_send(std::size_t max_floats) noexcept {
    // One header slot, and the chunk must be contiguous in the ring: when it would wrap, the
    // header carries a skip marker (UINT32_MAX) and the chunk starts at the ring's beginning.
    std::size_t w = write_.load(std::memory_order_relaxed);
    std::size_t cap = capacity();
    std::size_t pos = w & mask_;
    std::size_t need = 1 + max_floats;
    std::size_t skip = 0;
    if (pos + need > cap) skip = cap - pos;  // pad to the end of the ring, start over at 0
    if (need + skip > free_space() || need > cap) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        dropped_samples_.fetch_add(max_floats, std::memory_order_relaxed);
        return nullptr;
    }
    if (skip > 0) {
        std::uint32_t marker = UINT32_MAX;
        std::memcpy(&ring_[pos], &marker, sizeof marker);
        w += skip;
        pos = 0;
    }
    pending_write_ = w;
    return &ring_[pos + 1];
}

void ChunkChannel::commit_send(std::size_t count) noexcept {
    std::size_t w = pending_write_;
    auto length = static_cast<std::uint32_t>(count);
    std::memcpy(&ring_[w & mask_], &length, sizeof length);
    write_.store(w + 1 + count, std::memory_order_release);
}

bool ChunkChannel::send(std::span<const float> chunk) noexcept {
    float* dst = begin_send(chunk.size());
    if (!dst) return false;
    if (!chunk.empty()) std::memcpy(dst, chunk.data(), chunk.size() * sizeof(float));
    commit_send(chunk.size());
    return true;
}

bool ChunkChannel::try_recv(std::vector<float>& out) {
    std::size_t r = read_.load(std::memory_order_relaxed);
    std::size_t w = write_.load(std::memory_order_acquire);
    while (r != w) {
        std::uint32_t length = 0;
        std::memcpy(&length, &ring_[r & mask_], sizeof length);
        if (length == UINT32_MAX) {  // padding up to the end of the ring
            r += capacity() - (r & mask_);
            continue;
        }
        const float* src = &ring_[(r & mask_) + 1];
        out.assign(src, src + length);
        read_.store(r + 1 + length, std::memory_order_release);
        return true;
    }
    read_.store(r, std::memory_order_release);
    return false;
}

void ChunkChannel::drain() {
    read_.store(write_.load(std::memory_order_acquire), std::memory_order_release);
}

void ChunkChannel::reserve(std::size_t floats) {
    std::size_t cap = round_up_pow2(floats);
    if (ring_ && cap <= capacity()) {
        drain();
        return;
    }
    // Left uninitialised on purpose: pages are only touched as chunks arrive.
    ring_.reset(new float[cap]);
    mask_ = cap - 1;
    write_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
}

std::optional<std::vector<float>> ChunkReceiver::try_recv() {
    std::vector<float> out;
    if (channel_ && channel_->try_recv(out)) return out;
    return std::nullopt;
}

}  // namespace dz
