#include "doc/buffer_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>

#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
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

std::size_t bytes_of(const std::vector<float>& v) noexcept { return v.capacity() * sizeof(float); }

// The most buffers the bin can hold: its bytes bound it to this many of the smallest kept.
constexpr std::size_t kMaxHeld = kMaxHeldBytes / kMinRecycledBytes;

struct Held {
    std::vector<float> buffer;
    Clock::time_point since;  // when it came into the bin
};

// Buffers taken out of the bin, freed once the bin's lock is let go. A fixed array, like the
// bin itself: handing a buffer back runs in destructors, which must not fail for want of
// memory (a buffer the bin cannot take is simply freed).
struct Freed {
    std::array<std::vector<float>, kMaxHeld + 1> buffers;
    std::size_t count = 0;
    void add(std::vector<float>&& buffer) noexcept { buffers[count++] = std::move(buffer); }
};

struct Bin {
    std::mutex mutex;
    std::condition_variable wake;        // the reaper waits on it
    std::array<Held, kMaxHeld> held;     // held[0 .. count), oldest first
    std::size_t count = 0;
    std::size_t bytes = 0;
    Clock::duration idle = kIdleRelease;
    bool reaper_running = false;

    Held& oldest() noexcept { return held[0]; }
    // Takes buffer i out; the ones after it move up, keeping the order.
    std::vector<float> remove(std::size_t i) noexcept {
        std::vector<float> out = std::move(held[i].buffer);
        for (std::size_t j = i; j + 1 < count; ++j) held[j] = std::move(held[j + 1]);
        --count;
        bytes -= bytes_of(out);
        return out;
    }
    std::vector<float> pop_oldest() noexcept { return remove(0); }
};

Bin& bin() {
    // Never destroyed (buffers may be released at exit), and made in storage of its own: the
    // first buffer handed back may come when no allocation succeeds.
    alignas(Bin) static unsigned char storage[sizeof(Bin)];
    static Bin* instance = new (storage) Bin();
    return *instance;
}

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
void take_expired(Bin& b, Clock::time_point cutoff, Freed& out) noexcept {
    while (b.count > 0 && b.oldest().since < cutoff) out.add(b.pop_oldest());
}

// The reaper: sleeps until the oldest buffer has waited the idle time, frees what has, and
// ends when the bin is empty (the next buffer given back starts a new one).
void reap() {
    Bin& b = bin();
    std::unique_lock lock(b.mutex);
    while (b.count > 0) {
        const Clock::time_point due = b.oldest().since + b.idle;
        if (Clock::now() < due) {
            b.wake.wait_until(lock, due);
            continue;  // the bin may have changed meanwhile
        }
        {
            Freed expired;
            take_expired(b, Clock::now() - b.idle, expired);
            lock.unlock();
        }  // freed outside the lock
        lock.lock();
    }
    b.reaper_running = false;
}

// Starts the reaper unless one runs (lock held). Without a thread (the system refused one, or
// the memory for it), buffers still expire whenever the bin is used.
void ensure_reaper(Bin& b) noexcept {
    if (b.reaper_running) return;
    try {
        std::thread(reap).detach();
        b.reaper_running = true;
    } catch (...) {
    }
}

}  // namespace

void recycle(std::vector<float>&& buffer) noexcept {
    const std::size_t bytes = bytes_of(buffer);
    if (bytes < kMinRecycledBytes || bytes > kMaxHeldBytes) return;  // freed by the caller
    Freed evicted;
    {
        Bin& b = bin();
        std::lock_guard lock(b.mutex);
        const Clock::time_point now = Clock::now();
        take_expired(b, now - b.idle, evicted);
        // Room by bytes and by slots; the oldest buffers make it.
        while (b.count > 0 && (b.bytes + bytes > kMaxHeldBytes || b.count == kMaxHeld))
            evicted.add(b.pop_oldest());
        b.held[b.count] = Held{std::move(buffer), now};
        ++b.count;
        b.bytes += bytes;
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
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < b.count; ++i) {
            const std::size_t cap = b.held[i].buffer.capacity();
            if (cap < count || cap - count > count / 4) continue;
            if (!best || cap < b.held[*best].buffer.capacity()) best = i;
        }
        if (best) return b.remove(*best);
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
    Bin& b = bin();
    {
        Freed freed;
        std::lock_guard lock(b.mutex);
        while (b.count > 0) freed.add(b.pop_oldest());
    }
    b.wake.notify_all();
}

void release_idle(Clock::time_point now) {
    Freed expired;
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
