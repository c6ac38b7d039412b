/*
 * Keeps sample buffers copy-on-write behind shared handles. A writer that builds on the old
 * samples first asks whether its handle is the sole holder: if so it may change the store in
 * place, otherwise it fills a new buffer and then swaps its handle over, so other holders keep
 * what they had. Append and resize rebuild into growable storage, ready for more growth, while
 * edit and the splices fill a vector from the buffer pool.
 */
#include "doc/channel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "doc/buffer_pool.h"

namespace dz {

namespace {

// A use count of 1 read with a relaxed load does not order us after the other holder's last
// read of the buffer; the acquire fence pairs with the release of its decrement.
bool is_sole_holder(const std::shared_ptr<SampleStore>& buffer) {
    // False for a null buffer too, so a caller may dereference the buffer once this has returned
    // true.
    if (!buffer || buffer.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

std::shared_ptr<SampleStore> taken_over(std::vector<float>&& samples) {
    return std::make_shared<SampleStore>(std::move(samples));
}

// Growable storage holding `samples` with room for `room` samples in all.
std::shared_ptr<SampleStore> growable_with(std::span<const float> samples, std::size_t room) {
    auto store = std::make_shared<SampleStore>();
    // The larger of the two counts, so the insert below fits even when the caller asks for less
    // room than the samples need.
    store->reserve(std::max(room, samples.size()));
    store->prefault(samples.size());
    store->insert(0, samples);
    return store;
}

}  // namespace

Channel::Channel(std::vector<float> samples) : buffer_(taken_over(std::move(samples))) {}

Channel::Channel(std::initializer_list<float> samples)
    : buffer_(taken_over(std::vector<float>(samples))) {}

Channel Channel::zeros(std::size_t count) { return Channel(std::vector<float>(count, 0.0f)); }

std::vector<float> Channel::new_buffer(std::size_t count) { return buffer_pool::take(count); }

std::vector<float> Channel::estimated_buffer(std::size_t count) { return buffer_pool::reserve(count); }

std::vector<float> Channel::buffer_for_overwrite(std::size_t count) {
    return buffer_pool::take_for_overwrite(count);
}

std::span<const float> Channel::samples() const {
    if (!buffer_) return {};
    return std::span<const float>(buffer_->data(), buffer_->size());
}

std::vector<float> Channel::to_vector() const {
    const std::span<const float> s = samples();
    return std::vector<float>(s.begin(), s.end());
}

bool Channel::unique() const { return is_sole_holder(buffer_); }

bool Channel::grows_in_place() const {
    // A missing buffer counts as growable because append, resize and try_reserve create an empty
    // store on demand.
    return !buffer_ || (buffer_->growable() && is_sole_holder(buffer_));
}

bool Channel::try_reserve(std::size_t count) noexcept {
    if (!grows_in_place()) return false;
    if (!buffer_) {
        try {
            buffer_ = std::make_shared<SampleStore>();
        } catch (const std::bad_alloc&) {
            // The assignment did not happen, so the channel still has no buffer. Letting the
            // exception out of this noexcept function would end the program.
            return false;
        }
    }
    return buffer_->try_reserve(count);
}

Channel Channel::growable_copy() const {
    Channel out;
    // A channel of 1000 samples gets room for 1250.
    out.buffer_ = growable_with(samples(), size() + size() / 4);
    return out;
}

std::span<float> Channel::edit() {
    if (!buffer_) {
        buffer_ = std::make_shared<SampleStore>();
    } else if (!is_sole_holder(buffer_)) {
        // The copy is complete before the handle changes, so an allocation that throws leaves the
        // channel as it was.
        std::vector<float> copy = new_buffer(buffer_->size());
        copy.assign(buffer_->data(), buffer_->data() + buffer_->size());
        buffer_ = taken_over(std::move(copy));
    }
    return std::span<float>(buffer_->data(), buffer_->size());
}

// Lets go of this handle's reference only; other holders keep the old buffer. The rebuilding
// splices call it last, since their pointer to the old samples may dangle afterwards.
void Channel::assign(std::vector<float> samples) { buffer_ = taken_over(std::move(samples)); }

void Channel::append(std::span<const float> samples) {
    if (samples.empty()) return;
    const std::size_t size = this->size();
    if (!buffer_) buffer_ = std::make_shared<SampleStore>();
    if (is_sole_holder(buffer_) && buffer_->grows_without_copy(samples.size())) {
        buffer_->insert(size, samples);
        return;
    }
    // Shared, or a vector that would reallocate: the one copy, into storage that from then on
    // grows without copying.
    auto grown = growable_with(this->samples(), size + samples.size());
    grown->insert(size, samples);
    buffer_ = std::move(grown);
}

void Channel::resize(std::size_t count) {
    const std::size_t size = this->size();
    if (count <= size) {
        // When count equals size the range is empty and erase returns at once. A shared buffer is
        // not cut but rebuilt there.
        erase(count, size);
        return;
    }
    const std::size_t more = count - size;
    if (!buffer_) buffer_ = std::make_shared<SampleStore>();
    if (is_sole_holder(buffer_) && buffer_->grows_without_copy(more)) {
        buffer_->insert_fill(size, more, 0.0f);
        return;
    }
    auto grown = growable_with(samples(), count);
    grown->insert_fill(size, more, 0.0f);
    buffer_ = std::move(grown);
}

void Channel::insert(std::size_t at, std::span<const float> samples) {
    if (samples.empty()) return;
    const std::size_t size = this->size();
    at = std::min(at, size);
    // Appending (paste at the end) grows geometrically; a splice inside a long taken-over
    // vector must not double its memory, so it is rebuilt at the exact size. Growable
    // storage splices in place: its growth reserves address space, not memory.
    if (is_sole_holder(buffer_) && (at == size || buffer_->grows_without_copy(samples.size()))) {
        buffer_->insert(at, samples);
        return;
    }
    std::vector<float> out = new_buffer(size + samples.size());
    // Null for a channel without a buffer; size and at are then 0, so both copies of old samples
    // are empty ranges. Otherwise, 3 samples put at 4 into 10 are laid out as 4 old, 3 new and 6
    // old, 13 in all.
    const float* old = data();
    out.insert(out.end(), old, old + at);
    out.insert(out.end(), samples.begin(), samples.end());
    out.insert(out.end(), old + at, old + size);
    assign(std::move(out));
}

void Channel::insert_zeros(std::size_t at, std::size_t count) {
    if (count == 0) return;
    const std::size_t size = this->size();
    at = std::min(at, size);
    // A shared channel, or one without a buffer, takes the rebuild below even when the zeros go at
    // the end.
    if (is_sole_holder(buffer_) && (at == size || buffer_->grows_without_copy(count))) {
        buffer_->insert_fill(at, count, 0.0f);
        return;
    }
    std::vector<float> out = new_buffer(size + count);
    const float* old = data();
    out.insert(out.end(), old, old + at);
    out.insert(out.end(), count, 0.0f);
    out.insert(out.end(), old + at, old + size);
    assign(std::move(out));
}

void Channel::erase(std::size_t from, std::size_t to) {
    const std::size_t size = this->size();
    to = std::min(to, size);
    // Only the end is clamped, and this test covers a start past the end: with 10 samples,
    // erase(8, 50) removes 2 and erase(12, 50) nothing.
    if (from >= to) return;
    if (is_sole_holder(buffer_)) {
        buffer_->erase(from, to);
        return;
    }
    std::vector<float> out = new_buffer(size - (to - from));
    const float* old = data();
    out.insert(out.end(), old, old + from);
    out.insert(out.end(), old + to, old + size);
    assign(std::move(out));
}

bool Channel::operator==(const Channel& other) const {
    // Skips the comparison for a shared buffer. It also makes a channel holding NaN equal to its
    // own copies by handle, while separate buffers with the same NaN compare unequal.
    if (buffer_ == other.buffer_) return true;
    const auto a = samples();
    const auto b = other.samples();
    // The form with both ends compares lengths too, so a channel without a buffer equals one whose
    // buffer is empty.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace dz
