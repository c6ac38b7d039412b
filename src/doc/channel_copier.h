// Copies of channels made on worker threads, in growable storage (Channel::growable_copy).
//
// A writer that must grow or overwrite channels another holder still sees (an append or a
// punch-in: the undo step keeps the sample as it was) needs one copy of each. A long sample's
// copy takes far longer than a frame, so the frame starts it here, carries on, and takes the
// copies once they are done.
//
// A copy the system refuses memory for (an address-space limit, a system that does not
// overcommit) fails on its worker; `take` then says so and leaves the copier idle, like every
// other way out of it, so the caller reports it and the next frame finds nothing half-taken.
//
// Threads: every member runs on the main thread. The workers read the source channels through
// handles of their own, whose buffers are shared and so never written, and write only the
// copies, which nobody else sees until `take` hands them over; the futures' ready state orders
// the workers' writes before the main thread's reads. A copier dropped or restarted while its
// workers run leaves them to finish and free their copies on their own threads.
#pragma once
#include <future>
#include <optional>
#include <vector>

#include "doc/channel.h"

namespace dz {

class ChannelCopier {
public:
    // Starts copying `source` (a copy still running is dropped). At most kMaxWorkers threads
    // share the channels; without a thread the copies are made here, at once. A start that
    // runs out of memory itself throws std::bad_alloc and leaves the copier idle.
    void start(const Channels& source);
    // Whether copies were started and not taken or dropped since.
    bool running() const { return !parts_.empty(); }
    // Whether the copies are done; with `wait`, after waiting for them.
    bool done(bool wait) const;
    // Whether `channels` are still what is being copied: the same buffers, of the same lengths.
    bool copies(const Channels& channels) const;
    // The copies, in the order of the source (call when done), or none when a worker could not
    // make its copy for want of memory (the copies made are let go). The copier is idle again
    // either way.
    std::optional<Channels> take();
    // Drops the copies (their workers finish on their own).
    void drop();

    // Workers started from now on wait for `gate` before they copy (tests hold copies back
    // with it, or make them fail with the exception the gate holds); an invalid future lets
    // them copy at once.
    void hold_workers(std::shared_future<void> gate) { gate_ = std::move(gate); }

    static constexpr std::size_t kMaxWorkers = 4;

private:
    void start_workers(const Channels& source);

    std::shared_future<void> gate_;
    Channels source_;
    // Worker w copies the source channels w, w + parts, w + 2 × parts, ...
    // (none: its copies could not be made).
    std::vector<std::future<std::optional<Channels>>> parts_;
};

}  // namespace dz
