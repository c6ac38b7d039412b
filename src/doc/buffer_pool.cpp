#include "doc/buffer_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace dz::buffer_pool {

namespace {

using Clock = std::chrono::steady_clock;

// Only buffers of at least 8 MiB are worth keeping (about 45 s of one channel at 48 kHz).
constexpr std::size_t kMinRecycledBytes = std::size_t{8} << 20;
// The bin holds at most this much: the two channels of a ten-minute stereo sample at 48 kHz
// (2 × 110 MiB) fit, which is what one splice of such a sample frees and the next one takes.
constexpr std::size_t kMaxHeldBytes = std::size_t{256} << 20;

struct Held {
    std::vector<float> buffer;
    Clock::time_point since;  // when it came into the bin
};

struct Bin {
    std::mutex mutex;
    std::condition_variable wake;        // the reaper waits on it
    std::deque<Held> buffers;            // oldest first
    std::size_t bytes = 0;
    Clock::duration idle = kIdleRelease;
    bool reaper_running = false;
};

Bin& bin() {
    static Bin* instance = new Bin();  // never destroyed: buffers may be released at exit
    return *instance;
}

std::size_t bytes_of(const std::vector<float>& v) { return v.capacity() * sizeof(float); }

// Buffers from this size on are asked to live in transparent huge pages: a fresh buffer is
// then mapped in 2 MiB steps, a few hundred faults for a long sample instead of tens of
// thousands, which on loads is most of the cost of a fresh buffer.
//
// The advice stays also when memory is in use. With the page cache full and another process
// allocating, the kernel may have to compact memory for a huge page, and mapping the channels
// of a 10-minute stereo load then took from 30 ms up to 2.7 s against 100-220 ms in small
// pages. But small pages cost again where the samples are first written: on the virtual
// machines we build on, the first write to each small page costs 3-4 us even after it was
// mapped, 0.6-0.9 s for those channels. Whole loads there were
// faster in huge pages in the median and in the worst case (WAV 0.35 s against 2.0 s, worst
// 1.7 s against 2.8 s; FLAC and MP3 alike), and on a machine at rest by far.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

// Gives `advice` for the whole `align`-sized pieces of [data, data + bytes). A kernel that does
// not know the advice refuses it, and the buffer simply goes without.
void advise_aligned(float* data, std::size_t bytes, std::uintptr_t align, int advice) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + align - 1) / align * align;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / align * align;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

// Whether the advice is given; set_huge_page_advice switches it for benchmarks.
std::atomic<bool> huge_page_advice{true};

// Asks for huge pages over the 2 MiB-aligned part of a fresh allocation. A kernel without them
// (or with them switched off) refuses or ignores the advice; the buffer then uses small pages.

void advise_huge_pages(float* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (!huge_page_advice.load(std::memory_order_relaxed)) return;
    if (bytes >= kHugePageAdviceBytes) advise_aligned(data, bytes, kHugePageBytes, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Moves every buffer that came in before `cutoff` out of the bin (the caller holds the lock
// and frees them after letting go of it).
void take_expired(Bin& b, Clock::time_point cutoff, std::deque<Held>& out) {
    while (!b.buffers.empty() && b.buffers.front().since < cutoff) {
        b.bytes -= bytes_of(b.buffers.front().buffer);
        out.push_back(std::move(b.buffers.front()));
        b.buffers.pop_front();
    }
}

// The reaper: sleeps until the oldest buffer has waited the idle time, frees what has, and
// ends when the bin is empty (the next buffer given back starts a new one).
void reap() {
    Bin& b = bin();
    std::unique_lock lock(b.mutex);
    while (!b.buffers.empty()) {
        const Clock::time_point due = b.buffers.front().since + b.idle;
        if (Clock::now() < due) {
            b.wake.wait_until(lock, due);
            continue;  // the bin may have changed meanwhile
        }
        std::deque<Held> expired;
        take_expired(b, Clock::now() - b.idle, expired);
        lock.unlock();
        expired.clear();  // freed outside the lock
        lock.lock();
    }
    b.reaper_running = false;
}

// Starts the reaper unless one runs (lock held). Without a thread (the system refused one),
// buffers still expire whenever the bin is used.
void ensure_reaper(Bin& b) {
    if (b.reaper_running) return;
    try {
        std::thread(reap).detach();
        b.reaper_running = true;
    } catch (const std::system_error&) {
    }
}

}  // namespace

void recycle(std::vector<float>&& buffer) {
    const std::size_t bytes = bytes_of(buffer);
    if (bytes < kMinRecycledBytes || bytes > kMaxHeldBytes) return;  // freed by the caller
    std::deque<Held> evicted;
    {
        Bin& b = bin();
        std::lock_guard lock(b.mutex);
        const Clock::time_point now = Clock::now();
        take_expired(b, now - b.idle, evicted);
        b.buffers.push_back(Held{std::move(buffer), now});
        b.bytes += bytes;
        while (b.bytes > kMaxHeldBytes) {
            b.bytes -= bytes_of(b.buffers.front().buffer);
            evicted.push_back(std::move(b.buffers.front()));
            b.buffers.pop_front();
        }
        ensure_reaper(b);
    }
    // `evicted` is freed here, outside the lock.
}

namespace {

// A recycled buffer of a close capacity with its old contents, else an empty one with room
// for `count` samples, mapped at once when `populate` (the caller writes all of it).
std::vector<float> take_any(std::size_t count, bool populate) {
    std::vector<float> out;
    if (count * sizeof(float) >= kMinRecycledBytes) {
        Bin& b = bin();
        std::lock_guard lock(b.mutex);
        // Best fit, wasting at most a quarter of the request.
        auto best = b.buffers.end();
        for (auto it = b.buffers.begin(); it != b.buffers.end(); ++it) {
            const std::size_t cap = it->buffer.capacity();
            if (cap < count || cap - count > count / 4) continue;
            if (best == b.buffers.end() || cap < best->buffer.capacity()) best = it;
        }
        if (best != b.buffers.end()) {
            out = std::move(best->buffer);
            b.bytes -= bytes_of(out);
            b.buffers.erase(best);
            return out;
        }
    }
    out.reserve(count);
    advise_huge_pages(out.data(), count * sizeof(float));
    if (populate && count * sizeof(float) >= kMinRecycledBytes) populate_pages(out.data(), count * sizeof(float));
    return out;
}

}  // namespace

std::vector<float> take(std::size_t count) {
    std::vector<float> out = take_any(count, true);
    out.clear();
    return out;
}

std::vector<float> reserve(std::size_t count) {
    std::vector<float> out = take_any(count, false);
    out.clear();
    return out;
}

std::vector<float> take_for_overwrite(std::size_t count) {
    std::vector<float> out = take_any(count, true);
    if (out.size() > count) out.resize(count);
    return out;
}

void set_huge_page_advice(bool on) { huge_page_advice.store(on, std::memory_order_relaxed); }

void release_all() {
    std::deque<Held> freed;
    Bin& b = bin();
    {
        std::lock_guard lock(b.mutex);
        freed.swap(b.buffers);
        b.bytes = 0;
    }
    b.wake.notify_all();
}

void release_idle(Clock::time_point now) {
    std::deque<Held> expired;
    Bin& b = bin();
    std::lock_guard lock(b.mutex);
    take_expired(b, now - b.idle, expired);
}

void set_idle_release(std::chrono::milliseconds idle) {
    Bin& b = bin();
    {
        std::lock_guard lock(b.mutex);
        b.idle = idle;
    }
    b.wake.notify_all();
}

std::size_t held_bytes() {
    Bin& b = bin();
    std::lock_guard lock(b.mutex);
    return b.bytes;
}

void populate_pages(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kPieceBytes = std::size_t{8} << 20;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    for (auto at = begin; at < end; at += kPieceBytes)
        if (madvise(reinterpret_cast<void*>(at), std::min<std::uintptr_t>(kPieceBytes, end - at), MADV_POPULATE_WRITE) != 0)
            return;
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace dz::buffer_pool
