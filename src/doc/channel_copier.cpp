/*
 * Copies channels into growable storage on detached threads and gathers the results through
 * futures. A start deals the channels out to the parts, and take undoes that dealing to restore
 * their order and leaves the copier idle. Each task holds channel handles of its own, so dropping
 * the copier's state does not pull the samples from under a running copy.
 */
#include "doc/channel_copier.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace dz {

void ChannelCopier::start(const Channels& source) {
    drop();
    try {
        start_workers(source);
    } catch (...) {
        drop();  // no part of a start is left for take()
        throw;
    }
}

void ChannelCopier::start_workers(const Channels& source) {
    source_ = source;
    // At least one part even without channels; its result is then an empty list.
    const std::size_t parts = std::clamp<std::size_t>(source.size(), 1, kMaxWorkers);
    for (std::size_t w = 0; w < parts; ++w) {
        Channels mine;
        // With two parts, channels 0, 2 and 4 go to the first and 1 and 3 to the second.
        for (std::size_t i = w; i < source.size(); i += parts) mine.push_back(source[i]);
        auto task = std::make_shared<std::packaged_task<std::optional<Channels>()>>(
            [mine = std::move(mine), gate = gate_]() -> std::optional<Channels> {
                try {
                    if (gate.valid()) gate.get();
                    Channels copies;
                    copies.reserve(mine.size());
                    for (const Channel& c : mine) copies.push_back(c.growable_copy());
                    return copies;
                } catch (const std::bad_alloc&) {
                    return std::nullopt;
                } catch (const std::length_error&) {
                    return std::nullopt;
                }
            });
        parts_.push_back(task->get_future());
        try {
            std::thread([task] { (*task)(); }).detach();
        } catch (const std::system_error&) {
            (*task)();  // the system refused a thread: copied here
        }
    }
}

bool ChannelCopier::done(bool wait) const {
    return std::all_of(parts_.begin(), parts_.end(), [wait](const std::future<std::optional<Channels>>& part) {
        if (wait) part.wait();
        return part.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
}

bool ChannelCopier::copies(const Channels& channels) const {
    if (channels.size() != source_.size()) return false;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // Two empty channels match without a common buffer, since shares_buffer_with is false when
        // there is none.
        if (!channels[i].shares_buffer_with(source_[i]) && !(channels[i].empty() && source_[i].empty()))
            return false;
        if (channels[i].size() != source_[i].size()) return false;
    }
    return true;
}

std::optional<Channels> ChannelCopier::take() {
    // The copier is idle from here on, whatever the parts hold.
    std::vector<std::future<std::optional<Channels>>> parts = std::move(parts_);
    // Read before drop() clears source_.
    const std::size_t count = source_.size();
    drop();
    std::vector<Channels> done;
    done.reserve(parts.size());
    for (std::future<std::optional<Channels>>& part : parts) {
        std::optional<Channels> copies = part.get();
        if (!copies) return std::nullopt;
        done.push_back(std::move(*copies));
    }
    Channels out(count);
    // Reverses the dealing: with two parts, channel 4 is entry 2 of part 0.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::move(done[i % parts.size()][i / parts.size()]);
    return out;
}

// Does not wait: destroying a packaged_task's future never blocks, so detached workers run on and
// their results are discarded.
void ChannelCopier::drop() {
    parts_.clear();
    source_.clear();
}

}  // namespace dz
