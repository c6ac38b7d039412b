#include "doc/channel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "doc/buffer_pool.h"

namespace dz {

namespace {

// A use count of 1 read with a relaxed load does not order us after the other holder's last
// read of the buffer; the acquire fence pairs with the release of its decrement.
bool is_sole_holder(const std::shared_ptr<std::vector<float>>& buffer) {
    if (!buffer || buffer.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

}  // namespace

Channel::Channel(std::vector<float> samples)
    : buffer_(buffer_pool::make_shared_buffer(std::move(samples))) {}

Channel::Channel(std::initializer_list<float> samples)
    : buffer_(std::make_shared<std::vector<float>>(samples)) {}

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
    if (!buffer_) return {};
    return *buffer_;
}

bool Channel::unique() const { return is_sole_holder(buffer_); }

std::vector<float>& Channel::edit() {
    if (!buffer_) {
        buffer_ = std::make_shared<std::vector<float>>();
    } else if (!is_sole_holder(buffer_)) {
        std::vector<float> copy = new_buffer(buffer_->size());
        copy.assign(buffer_->begin(), buffer_->end());
        buffer_ = buffer_pool::make_shared_buffer(std::move(copy));
    }
    return *buffer_;
}

void Channel::assign(std::vector<float> samples) {
    buffer_ = buffer_pool::make_shared_buffer(std::move(samples));
}

void Channel::insert(std::size_t at, std::span<const float> samples) {
    if (samples.empty()) return;
    const std::size_t size = this->size();
    at = std::min(at, size);
    if (is_sole_holder(buffer_)) {
        std::vector<float>& v = *buffer_;
        // Appending (recording, paste at the end) grows geometrically; a splice inside a long
        // sample must not double its memory, so it reallocates to the exact size.
        if (at == size || v.capacity() >= size + samples.size()) {
            v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), samples.begin(), samples.end());
            return;
        }
    }
    std::vector<float> out = new_buffer(size + samples.size());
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
    if (is_sole_holder(buffer_)) {
        std::vector<float>& v = *buffer_;
        if (at == size || v.capacity() >= size + count) {
            v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), count, 0.0f);
            return;
        }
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
    if (from >= to) return;
    if (is_sole_holder(buffer_)) {
        buffer_->erase(buffer_->begin() + static_cast<std::ptrdiff_t>(from),
                       buffer_->begin() + static_cast<std::ptrdiff_t>(to));
        return;
    }
    std::vector<float> out = new_buffer(size - (to - from));
    const float* old = data();
    out.insert(out.end(), old, old + from);
    out.insert(out.end(), old + to, old + size);
    assign(std::move(out));
}

bool Channel::operator==(const Channel& other) const {
    if (buffer_ == other.buffer_) return true;
    const auto a = samples();
    const auto b = other.samples();
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace dz
