// Internal to the doc module: the recycling of large sample buffers.
//
// An audio edit on a long shared sample writes a whole new buffer per channel; most of that
// cost is the first touch of fresh memory (the system zeroes every page), not the copy. Large
// buffers whose last holder lets go are therefore kept in a small bounded bin and reused by the
// next splice of a similar size. Buffers are handed out empty (size 0, capacity kept), or
// with their old samples to a writer that overwrites all of them.
//
// The bin only bridges edits made in quick succession: a buffer nobody took again within
// `kIdleRelease` is freed by the bin's own reaper thread, so a desktop session does not keep
// hundreds of MiB of dead audio after its last big edit.
//
// Threads: any thread may release a buffer (a worker or an undo step dropping the last handle);
// the bin is guarded by a mutex, and the reaper frees outside it. The audio threads never
// release documents, so they never reach it.
#pragma once
#include <chrono>
#include <cstddef>
#include <vector>

namespace dz::buffer_pool {

// How long a buffer may wait in the bin before the reaper frees it.
inline constexpr std::chrono::milliseconds kIdleRelease{10'000};

// Keeps a buffer whose last holder let it go in the bin when it is worth recycling; frees it
// otherwise. Allocates nothing (it runs in destructors): the bin is a fixed array, and a
// full one frees its oldest buffers to make room.
void recycle(std::vector<float>&& buffer) noexcept;

// An empty vector with capacity for at least `count` samples: a recycled one of a close
// capacity when the bin has one, else a fresh allocation, never zero-filled. A large fresh one
// is advised for huge pages and mapped at once, for a writer that fills all of it.
std::vector<float> take(std::size_t count);

// Maps the whole pages of [data, data + bytes) for a writer about to fill all of them: a kernel
// request per few megabytes instead of a fault per page. In pieces, because the kernel holds the
// process's map lock through one request, and one request for an hour of audio on a worker kept
// the main thread's own mapping calls (any large allocation or free) waiting for all of it.
// Older kernels refuse the request; the pages then fault in as they are written.
void populate_pages(void* data, std::size_t bytes);

// The same for a capacity that is only an estimate (a decoder's idea of the stream's length):
// a fresh allocation is advised for huge pages but not mapped, so what stays unwritten costs
// no memory.
std::vector<float> reserve(std::size_t count);

// Like take, but a recycled buffer keeps its old samples (cut to at most `count`): for a
// writer that overwrites every sample, so nothing is zeroed first. The result has capacity
// for `count` samples and a size of at most `count`; samples below its size are unspecified.
std::vector<float> take_for_overwrite(std::size_t count);

// Whether fresh large buffers are advised for transparent huge pages (on unless switched off).
// For benchmarks that compare the two; any thread, taking effect at the next fresh buffer.
void set_huge_page_advice(bool on);

// Frees every buffer in the bin.
void release_all();

// Frees the buffers that have waited in the bin since before `now` - the idle time. The
// reaper calls it; tests call it with a time of their choosing.
void release_idle(std::chrono::steady_clock::time_point now);

// Changes the idle time (kIdleRelease until then). For tests of the reaper.
void set_idle_release(std::chrono::milliseconds idle);

// Bytes currently held by the bin.
std::size_t held_bytes();

}  // namespace dz::buffer_pool
