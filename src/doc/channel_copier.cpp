#include "doc/channel_copier.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace dz {

void ChannelCopier::start(const Channels& source) {
    drop();
    source_ = source;
    const std::size_t parts = std::clamp<std::size_t>(source.size(), 1, kMaxWorkers);
    for (std::size_t w = 0; w < parts; ++w) {
        Channels mine;
        for (std::size_t i = w; i < source.size(); i += parts) mine.push_back(source[i]);
        auto task = std::make_shared<std::packaged_task<Channels()>>([mine = std::move(mine), gate = gate_] {
            if (gate.valid()) gate.wait();
            Channels copies;
            copies.reserve(mine.size());
            for (const Channel& c : mine) copies.push_back(c.growable_copy());
            return copies;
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
    return std::all_of(parts_.begin(), parts_.end(), [wait](const std::future<Channels>& part) {
        if (wait) part.wait();
        return part.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
}

bool ChannelCopier::copies(const Channels& channels) const {
    if (channels.size() != source_.size()) return false;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (!channels[i].shares_buffer_with(source_[i]) && !(channels[i].empty() && source_[i].empty()))
            return false;
        if (channels[i].size() != source_[i].size()) return false;
    }
    return true;
}

Channels ChannelCopier::take() {
    const std::size_t parts = parts_.size();
    std::vector<Channels> done;
    done.reserve(parts);
    for (std::future<Channels>& part : parts_) done.push_back(part.get());
    Channels out(source_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::move(done[i % parts][i / parts]);
    drop();
    return out;
}

void ChannelCopier::drop() {
    parts_.clear();
    source_.clear();
}

}  // namespace dz
