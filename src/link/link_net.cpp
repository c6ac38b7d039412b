/*
 * Carries messages from the threads that post them to the one that drains them, and keeps the
 * process-wide socket object behind a mutex of its own.
 */
#include "link/link_net.h"

namespace dz {

void LinkInbox::post(const LinkMessage& message) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(message);
    }
    // Asked for after the lock is released, so the repaint code never runs under the queue's
    // mutex.
    if (repaint_) repaint_->request_repaint();
}

void LinkInbox::take_all(std::vector<LinkMessage>& out) {
    std::lock_guard lock(mutex_);
    out.insert(out.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
}

namespace {

std::mutex& process_net_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<LinkNet>& process_net_slot() {
    static std::shared_ptr<LinkNet> net;
    return net;
}

}  // namespace

void set_process_link_net(std::shared_ptr<LinkNet> net) {
    std::lock_guard lock(process_net_mutex());
    process_net_slot() = std::move(net);
}

std::shared_ptr<LinkNet> process_link_net() {
    std::lock_guard lock(process_net_mutex());
    return process_net_slot();
}

}  // namespace dz
