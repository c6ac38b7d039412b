#include "doc/buffer_pool.h"

#include <deque>
#include <mutex>
#include <utility>

namespace dz::buffer_pool {

namespace {

// Only buffers of at least 8 MiB are worth keeping (about 45 s of one channel at 48 kHz).
constexpr std::size_t kMinRecycledBytes = std::size_t{8} << 20;
// The bin holds at most this much: the two channels of a ten-minute stereo sample fit.
constexpr std::size_t kMaxHeldBytes = std::size_t{384} << 20;

struct Bin {
    std::mutex mutex;
    std::deque<std::vector<float>> buffers;  // oldest first
    std::size_t bytes = 0;
};

Bin& bin() {
    static Bin* instance = new Bin();  // never destroyed: buffers may be released at exit
    return *instance;
}

std::size_t bytes_of(const std::vector<float>& v) { return v.capacity() * sizeof(float); }

void give_back(std::vector<float>&& buffer) {
    const std::size_t bytes = bytes_of(buffer);
    if (bytes < kMinRecycledBytes || bytes > kMaxHeldBytes) return;  // freed by the caller
    std::deque<std::vector<float>> evicted;
    {
        Bin& b = bin();
        std::lock_guard lock(b.mutex);
        b.buffers.push_back(std::move(buffer));
        b.bytes += bytes;
        while (b.bytes > kMaxHeldBytes) {
            b.bytes -= bytes_of(b.buffers.front());
            evicted.push_back(std::move(b.buffers.front()));
            b.buffers.pop_front();
        }
    }
    // `evicted` is freed here, outside the lock.
}

struct RecyclingDelete {
    void operator()(std::vector<float>* buffer) const {
        give_back(std::move(*buffer));
        delete buffer;
    }
};

}  // namespace

std::shared_ptr<std::vector<float>> make_shared_buffer(std::vector<float>&& samples) {
    if (bytes_of(samples) < kMinRecycledBytes) {
        return std::make_shared<std::vector<float>>(std::move(samples));
    }
    return std::shared_ptr<std::vector<float>>(new std::vector<float>(std::move(samples)),
                                               RecyclingDelete{});
}

std::vector<float> take(std::size_t count) {
    std::vector<float> out;
    if (count * sizeof(float) >= kMinRecycledBytes) {
        Bin& b = bin();
        std::lock_guard lock(b.mutex);
        // Best fit, wasting at most a quarter of the request.
        auto best = b.buffers.end();
        for (auto it = b.buffers.begin(); it != b.buffers.end(); ++it) {
            const std::size_t cap = it->capacity();
            if (cap < count || cap - count > count / 4) continue;
            if (best == b.buffers.end() || cap < best->capacity()) best = it;
        }
        if (best != b.buffers.end()) {
            out = std::move(*best);
            b.bytes -= bytes_of(out);
            b.buffers.erase(best);
            out.clear();
            return out;
        }
    }
    out.reserve(count);
    return out;
}

void release_all() {
    std::deque<std::vector<float>> freed;
    Bin& b = bin();
    std::lock_guard lock(b.mutex);
    freed.swap(b.buffers);
    b.bytes = 0;
}

std::size_t held_bytes() {
    Bin& b = bin();
    std::lock_guard lock(b.mutex);
    return b.bytes;
}

}  // namespace dz::buffer_pool
