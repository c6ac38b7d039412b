/*
 * Holds one channel's samples either in an adopted vector or in a growable block that starts on
 * the heap and moves to its own memory mapping once large. `data_` and `size_` describe the
 * samples in both forms, so edits must keep them current. Growable edits first make room, which
 * may move the block, and then shift the tail and write.
 */
#include "doc/sample_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "doc/buffer_pool.h"

namespace dz {

namespace {

// From this size on a growable block is a mapping of its own: growing it remaps pages (or
// extends the mapping in place) instead of copying them. Below it, the heap's copy on growth
// costs less than a fault.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;
// The smallest growable block, in samples.
constexpr std::size_t kMinCapacity = 1024;

std::size_t page_rounded(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
    return (bytes + page - 1) / page * page;
}

}  // namespace

SampleStore::SampleStore(std::vector<float>&& samples)
    : vector_(std::move(samples)), growable_(false) {
    // The vector's buffer is taken over without copying samples. Any later change to the vector
    // may reallocate it, so each one must be followed by this call or `data_` would dangle.
    sync_vector();
}

SampleStore::~SampleStore() {
    if (!growable_) {
        buffer_pool::recycle(std::move(vector_));
    } else if (mapped_) {
        munmap(data_, block_bytes_);
    } else {
        std::free(data_);
    }
}

void SampleStore::sync_vector() {
    data_ = vector_.data();
    size_ = vector_.size();
}

void SampleStore::make_room(std::size_t count) {
    if (count <= capacity_) return;
    // The spare factor of two covers the doubling below: `capacity_` is less than `count` here, so
    // neither the doubled capacity nor its size in bytes can overflow.
    if (count > std::numeric_limits<std::size_t>::max() / (2 * sizeof(float))) throw std::bad_alloc();
    // Doubling keeps repeated small appends from growing the block each time: a capacity of 1024
    // asked for 1025 becomes 2048.
    const std::size_t want = std::max({count, 2 * capacity_, kMinCapacity});
    if (!grow_block(want * sizeof(float))) throw std::bad_alloc();
}

bool SampleStore::try_reserve(std::size_t count) noexcept {
    if (!growable_) return false;
    if (count <= capacity_) return true;
    if (count > std::numeric_limits<std::size_t>::max() / (2 * sizeof(float))) return false;
    // Unlike `make_room`, this asks for no doubling and reports failure by its result.
    return grow_block(std::max(count, kMinCapacity) * sizeof(float));
}

// On failure the old block, its size and its capacity are untouched, so the store stays usable. On
// success the block may have moved, and earlier pointers into it are invalid.
bool SampleStore::grow_block(std::size_t bytes) noexcept {
    if (bytes >= kMappedBytes) {
        bytes = page_rounded(bytes);
        void* block = nullptr;
        if (mapped_) {
            // The kernel extends the mapping where the addresses after it are free, else moves
            // its page tables: no sample is copied either way.
            block = mremap(data_, block_bytes_, bytes, MREMAP_MAYMOVE);
            if (block == MAP_FAILED) return false;
        } else {
            block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED) return false;
            if (size_ > 0) std::memcpy(block, data_, size_ * sizeof(float));  // under 1 MiB
            std::free(data_);
            mapped_ = true;
        }
        data_ = static_cast<float*>(block);
    } else {
        // Never reached with a mapped block: callers ask for more than the current capacity, which
        // for a mapping is already at least `kMappedBytes`.
        void* block = std::realloc(data_, bytes);
        if (!block) return false;
        data_ = static_cast<float*>(block);
    }
    block_bytes_ = bytes;
    // Page rounding becomes usable capacity: 262145 samples take 1048580 bytes, rounded to 1052672
    // with 4096-byte pages, which hold 263168.
    capacity_ = bytes / sizeof(float);
    return true;
}

void SampleStore::reserve(std::size_t count) {
    if (growable_) make_room(count);
}

void SampleStore::prefault(std::size_t count) {
    // The rounded length can't pass the end of the mapping, whose own size is a whole number of
    // pages.
    if (growable_ && mapped_ && count > 0)
        buffer_pool::populate_pages(data_, page_rounded(std::min(count, capacity_) * sizeof(float)));
}

void SampleStore::insert(std::size_t at, std::span<const float> samples) {
    if (samples.empty()) return;
    if (!growable_) {
        vector_.insert(vector_.begin() + static_cast<std::ptrdiff_t>(at), samples.begin(), samples.end());
        sync_vector();
        return;
    }
    // `samples` must lie outside this store, as growing may move the block and the shift
    // overwrites its tail. `at` must not exceed `size_`.
    make_room(size_ + samples.size());
    std::memmove(data_ + at + samples.size(), data_ + at, (size_ - at) * sizeof(float));
    std::memcpy(data_ + at, samples.data(), samples.size() * sizeof(float));
    size_ += samples.size();
}

void SampleStore::insert_fill(std::size_t at, std::size_t count, float value) {
    if (count == 0) return;
    if (!growable_) {
        vector_.insert(vector_.begin() + static_cast<std::ptrdiff_t>(at), count, value);
        sync_vector();
        return;
    }
    make_room(size_ + count);
    std::memmove(data_ + at + count, data_ + at, (size_ - at) * sizeof(float));
    std::fill(data_ + at, data_ + at + count, value);
    size_ += count;
}

void SampleStore::erase(std::size_t from, std::size_t to) {
    if (from >= to) return;
    if (!growable_) {
        vector_.erase(vector_.begin() + static_cast<std::ptrdiff_t>(from),
                      vector_.begin() + static_cast<std::ptrdiff_t>(to));
        sync_vector();
        return;
    }
    // The tail moves down over the gap, and `size_` changes afterwards because the tail's length
    // is computed from it. The capacity is kept for later inserts.
    std::memmove(data_ + from, data_ + to, (size_ - to) * sizeof(float));
    size_ -= to - from;
}

}  // namespace dz
