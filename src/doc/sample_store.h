// Internal to the doc module: the storage behind one Channel, one contiguous run of 32-bit
// float samples in one of two forms.
//
//   - Taken over: a std::vector handed in by a writer that filled it (a load, an edit, a
//     test). It splices like a vector; when its last holder lets it go, a large one goes back
//     to the buffer pool for the next edit of a similar size.
//   - Growable: memory of our own. From 1 MiB on it is a mapping of its own that grows in
//     place or by remapping its pages (mremap), so growing never copies a sample, however long
//     the run; below that it lives on the heap, where a copy costs less than a page fault.
//     Its address may change as it grows, so only a sole holder grows it (see Channel).
// Recordings write into growable storage; any other writer may use either form.
//
// Threads: a store is changed only through the Channel that alone holds it, on the main
// thread; any thread may read it, and any thread may destroy it.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

namespace dz {

class SampleStore {
public:
    // An empty growable store (no allocation).
    SampleStore() = default;
    // Takes the samples over (no copy).
    explicit SampleStore(std::vector<float>&& samples);
    // Frees the samples, or hands a large taken-over vector back to the buffer pool; never
    // allocates, so a release cannot fail when memory has run out.
    ~SampleStore();
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;

    const float* data() const { return data_; }
    float* data() { return data_; }
    std::size_t size() const { return size_; }
    bool growable() const { return growable_; }

    // Whether `count` more samples fit without copying the ones held: always in growable
    // storage; in a taken-over vector while its capacity has room.
    bool grows_without_copy(std::size_t count) const {
        return growable_ || vector_.capacity() - size_ >= count;
    }
    // Splices in place (at <= size(), from <= to <= size()). Pointers into the store are
    // invalid afterwards.
    void insert(std::size_t at, std::span<const float> samples);
    void insert_fill(std::size_t at, std::size_t count, float value);
    void erase(std::size_t from, std::size_t to);
    // Growable only: room for at least `count` samples, so appends up to it do not remap.
    void reserve(std::size_t count);
    // Growable only: room for `count` samples, grown to that and no further (the caller chose
    // the step). False, with the store unchanged, when the system refuses the memory.
    bool try_reserve(std::size_t count) noexcept;
    // Samples the store holds room for (growable: its block; taken over: the vector's capacity).
    std::size_t capacity() const { return growable_ ? capacity_ : vector_.capacity(); }
    // Growable only: maps the pages of the first `count` samples of the room, a few megabytes
    // per call, for a writer about to fill them (a copy): a kernel entry per piece instead of a
    // fault per page.
    void prefault(std::size_t count);

private:
    // Room for `count` samples: growable storage grows at least geometrically; a vector grows
    // by its own rule. Then `size_` may reach `count`. Throws std::bad_alloc when the system
    // refuses the memory.
    void make_room(std::size_t count);
    // Growable storage: a block of room for exactly `bytes` (page-rounded when mapped); false,
    // with the store unchanged, when the system refuses it.
    bool grow_block(std::size_t bytes) noexcept;
    // Re-reads data and size after an operation on the taken-over vector.
    void sync_vector();

    std::vector<float> vector_;   // the taken-over samples (empty when growable)
    float* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;    // growable: samples the block has room for
    std::size_t block_bytes_ = 0; // growable: bytes of the block (a mapping's length)
    bool mapped_ = false;         // growable: the block is a mapping of its own, else heap
    bool growable_ = true;
};

}  // namespace dz
