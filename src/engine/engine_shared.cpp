// EngineShared: publication of documents, tempo maps and play-along lists, and the retire list
// that keeps their release on the main thread.
#include "engine/engine_shared.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace dz {

MonitorRing::MonitorRing() : frames_(new StereoFrame[kCapacity]) {}

void MonitorRing::push_back(const StereoFrame* frames, std::size_t count) noexcept {
    if (count > kCapacity) {
        frames += count - kCapacity;
        count = kCapacity;
    }
    if (size_ + count > kCapacity) pop_front(size_ + count - kCapacity);
    std::size_t tail = (head_ + size_) & (kCapacity - 1);
    std::size_t first_part = std::min(count, kCapacity - tail);
    std::memcpy(&frames_[tail], frames, first_part * sizeof(StereoFrame));
    if (count > first_part) {
        std::memcpy(&frames_[0], frames + first_part, (count - first_part) * sizeof(StereoFrame));
    }
    size_ += count;
}

void MonitorRing::pop_front(std::size_t count) noexcept {
    count = std::min(count, size_);
    head_ = (head_ + count) & (kCapacity - 1);
    size_ -= count;
    if (size_ == 0) head_ = 0;
}

EngineShared::EngineShared() = default;

EngineShared::EngineShared(std::shared_ptr<const Doc> first_doc,
                           std::shared_ptr<const TempoMap> first_map) {
    doc.value = std::move(first_doc);
    tempo_map.value = std::move(first_map);
}

EngineShared::~EngineShared() = default;

namespace {

// Swaps `value` into the guarded slot under its blocking lock; returns the reference it
// replaced (possibly null), or nothing when the slot already held `value`.
template <typename T>
std::optional<std::shared_ptr<const T>> swap_into(Guarded<std::shared_ptr<const T>>& slot,
                                                  std::shared_ptr<const T> value) {
    std::lock_guard lock(slot.mutex);
    if (slot.value == value) return std::nullopt;
    return std::exchange(slot.value, std::move(value));
}

}  // namespace

template <typename T>
void EngineShared::publish(Guarded<std::shared_ptr<const T>>& slot, std::shared_ptr<const T> value) {
    make_retire_room();
    if (auto old = swap_into(slot, std::move(value))) retire(std::move(*old));
}

void EngineShared::publish_doc(std::shared_ptr<const Doc> new_doc) { publish(doc, std::move(new_doc)); }

void EngineShared::publish_tempo_map(std::shared_ptr<const TempoMap> new_map) { publish(tempo_map, std::move(new_map)); }

void EngineShared::publish_voices(std::shared_ptr<const VoiceList> new_voices) { publish(voices, std::move(new_voices)); }

std::shared_ptr<const Doc> EngineShared::published_doc() const {
    std::lock_guard lock(doc.mutex);
    return doc.value;
}

void EngineShared::make_retire_room() {
    std::lock_guard lock(retired_mutex_);
    if (retired_.size() < retired_.capacity()) return;
    retired_.reserve(std::max<std::size_t>(2 * retired_.capacity(), 16));
}

void EngineShared::retire(std::shared_ptr<const void> old) noexcept {
    {
        std::lock_guard lock(retired_mutex_);
        // A reference that only we hold can go at once: no callback can reach it any more,
        // since it left the slot before this point.
        // A document can come back (undo) and be replaced again: keep one entry per object,
        // or two entries would keep each other's count above one for ever.
        const bool listed = std::any_of(retired_.begin(), retired_.end(),
                                        [&](const auto& ref) { return ref.get() == old.get(); });
        // The publisher made room first (make_retire_room), so this never allocates.
        if (old && old.use_count() > 1 && !listed) retired_.push_back(std::move(old));
    }
    old.reset();
    release_retired();
}

void EngineShared::release_retired() noexcept {
    // One at a time, each freed outside the lock, so that nothing is allocated to gather them.
    for (;;) {
        std::shared_ptr<const void> done;
        {
            std::lock_guard lock(retired_mutex_);
            const auto released = std::find_if(retired_.begin(), retired_.end(),
                                               [](const auto& ref) { return ref.use_count() == 1; });
            if (released == retired_.end()) return;
            done = std::move(*released);
            *released = std::move(retired_.back());
            retired_.pop_back();
        }
        // use_count() reads with relaxed order; the callback's last read of the object
        // happened before its release of the reference, so order our destruction after it.
        std::atomic_thread_fence(std::memory_order_acquire);
        done.reset();
    }
}

std::size_t EngineShared::retired_count() const {
    std::lock_guard lock(retired_mutex_);
    return retired_.size();
}

std::array<float, 4> EngineShared::take_peaks() {
    return {in_peak[0].exchange(0.0f), in_peak[1].exchange(0.0f), out_peak[0].exchange(0.0f),
            out_peak[1].exchange(0.0f)};
}

}  // namespace dz
