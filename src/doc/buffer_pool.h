// Internal to the doc module: the recycling of large sample buffers.
//
// An audio edit on a long shared sample writes a whole new buffer per channel; most of that
// cost is the first touch of fresh memory (the system zeroes every page), not the copy. Large
// buffers whose last holder lets go are therefore kept in a small bounded bin and reused by the
// next splice of a similar size. Buffers are handed out empty (size 0, capacity kept).
//
// Threads: any thread may release a buffer (a worker or an undo step dropping the last handle);
// the bin is guarded by a mutex. The audio threads never release documents, so they never
// reach it.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace dz::buffer_pool {

// A shared buffer holding `samples`, whose storage goes back to the bin when the last handle
// is released.
std::shared_ptr<std::vector<float>> make_shared_buffer(std::vector<float>&& samples);

// An empty vector with capacity for at least `count` samples: a recycled one of a close
// capacity when the bin has one, else a fresh allocation.
std::vector<float> take(std::size_t count);

// Frees every buffer in the bin.
void release_all();

// Bytes currently held by the bin.
std::size_t held_bytes();

}  // namespace dz::buffer_pool
