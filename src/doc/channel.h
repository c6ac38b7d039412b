// One channel of a document: a handle on a shared buffer of 32-bit float samples, one
// contiguous span for every reader.
//
// Copying a Channel copies a reference, never a sample: documents held by the undo history,
// takes and the audio engine share their buffers. A buffer is immutable once more than one
// handle sees it; every writer below makes the buffer unique (copying it when it is shared)
// before it changes a sample. So an audio edit copies only the channels it changes.
//
// Growth: `append` and `resize` grow the buffer in place while this handle is its only holder.
// A buffer made by growing (or by `growable_copy`) never copies its samples to grow: past
// 1 MiB it is a mapping of its own that the system extends or remaps. A buffer taken over from
// a vector (loads, edits) is copied once, into growable storage, the first time it outgrows
// its capacity. A recording keeps its channels growable and unique (`grows_in_place`), so a
// take of any length grows without copying what was recorded; another handle on the buffer
// (the undo step of an append) makes the next growth copy it, which a long take's recorder
// does on a worker (see doc/channel_copier.h).
//
// Threads: handles are changed only on the main thread. The audio callbacks and workers read
// buffers through handles of their own; such a buffer is never written because every writer
// first makes it unique, and a buffer moves (remapping) only while one handle sees it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "doc/sample_store.h"

namespace dz {

class Channel {
public:
    // An empty channel (no allocation).
    Channel() = default;
    // Takes the samples over (no copy when moved in).
    Channel(std::vector<float> samples);  // NOLINT: implicit on purpose, a buffer is a channel
    Channel(std::initializer_list<float> samples);
    // A channel of `count` zero samples.
    static Channel zeros(std::size_t count);
    // An empty vector with room for `count` samples, to be filled and then handed to a
    // Channel. Large ones come recycled from buffers that earlier edits let go, so the edit
    // writes memory that is already mapped instead of faulting in fresh pages.
    // Never zero-filled; large fresh ones live in huge pages where the system has them.
    static std::vector<float> new_buffer(std::size_t count);
    // The same for a capacity that is only an estimate: memory is used only as it is written.
    static std::vector<float> estimated_buffer(std::size_t count);
    // The same for a writer that overwrites every sample: a recycled buffer keeps its old
    // samples instead of being zeroed. Size at most `count`, samples below it unspecified.
    static std::vector<float> buffer_for_overwrite(std::size_t count);

    std::size_t size() const { return buffer_ ? buffer_->size() : 0; }
    bool empty() const { return size() == 0; }

    // Read access. The span stays valid until this handle is edited or destroyed.
    std::span<const float> samples() const;
    operator std::span<const float>() const { return samples(); }  // NOLINT: read-only view
    const float* data() const { return buffer_ ? buffer_->data() : nullptr; }
    float operator[](std::size_t i) const { return buffer_->data()[i]; }
    const float* begin() const { return data(); }
    const float* end() const { return data() + size(); }
    // A copy of the samples as a plain vector.
    std::vector<float> to_vector() const;

    // Mutable access: un-shares the buffer first (copies it when another handle sees it).
    // Main thread only. Invalidates spans handed out before.
    std::span<float> edit();
    std::span<float> edit_samples() { return edit(); }
    // Replaces the whole buffer.
    void assign(std::vector<float> samples);

    // Appends samples (not from this channel) at the end. Copies nothing while
    // grows_in_place(); otherwise the samples move once into growable storage of this
    // handle's own. Main thread only; invalidates spans handed out before.
    void append(std::span<const float> samples);
    // Cuts the channel to `count` samples, or extends it with zeros to `count`, growing as
    // `append` does.
    void resize(std::size_t count);
    // Whether appending copies no sample: the channel has no buffer yet, or this handle alone
    // holds a growable one.
    bool grows_in_place() const;
    // Samples the buffer has room for without growing.
    std::size_t capacity() const { return buffer_ ? buffer_->capacity() : 0; }
    // Room for `count` samples, grown to that and no further, so that appends up to it neither
    // copy nor allocate: a writer that must not run out of memory halfway (a recording writes
    // every channel or none) makes room first. Only while grows_in_place(); false, with
    // nothing changed, when it does not or when the system refuses the memory.
    bool try_reserve(std::size_t count) noexcept;
    // A channel with this one's samples in growable storage of its own, which no other handle
    // sees, with room for a quarter more (address space only). Any thread, on a handle no other
    // thread changes meanwhile; it only reads this handle's samples.
    Channel growable_copy() const;

    // Splices: each writes in place when this handle is the only one (a taken-over vector that
    // would have to reallocate for a splice inside it is rebuilt at its exact new size), else
    // builds a new buffer (the shared one stays untouched for its other holders). Positions
    // are clamped to size().
    void insert(std::size_t at, std::span<const float> samples);
    void insert_zeros(std::size_t at, std::size_t count);
    void erase(std::size_t from, std::size_t to);

    // Identity of the buffer, for caches that key on it (null for an empty default channel).
    const void* buffer_id() const { return buffer_.get(); }
    bool shares_buffer_with(const Channel& other) const {
        return buffer_ && buffer_ == other.buffer_;
    }
    // Whether this handle is the only one that sees its buffer.
    bool unique() const;

    // Compares samples, not identity.
    bool operator==(const Channel& other) const;

private:
    std::shared_ptr<SampleStore> buffer_;
};

using Channels = std::vector<Channel>;

}  // namespace dz
