/*
 * Runs one thread that takes formatted lines off a queue and sends them one at a time, so they go
 * out in queue order. One mutex guards the queue and the flags, and is released during the
 * blocking send.
 */
#include "link/link_sender.h"

namespace dz {

LinkSender::LinkSender(std::shared_ptr<LinkNet> net) : net_(std::move(net)) {
    thread_ = std::thread([this] { run(); });
}

LinkSender::~LinkSender() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stop_by_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    wake_.notify_one();
    thread_.join();
}

bool LinkSender::send(std::uint16_t port, const LinkMessage& message) {
    std::string line = format_link_line(message);
    if (line.empty()) return false;
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kMaxQueued) return false;
        queue_.emplace_back(port, std::move(line));
    }
    wake_.notify_one();
    return true;
}

bool LinkSender::wait_idle(double seconds) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::duration<double>(seconds),
                          [this] { return queue_.empty() && !busy_; });
}

void LinkSender::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything delivered
        // Checked only between sends: one under way at the deadline still runs to its end, and the
        // destructor's join waits for it.
        if (stopping_ && std::chrono::steady_clock::now() > stop_by_) return;  // the rest is dropped
        auto [port, line] = std::move(queue_.front());
        queue_.pop_front();
        // Set before unlocking, because the queue can be empty while its last line is still going
        // out, and wait_idle must not report idle then.
        busy_ = true;
        lock.unlock();
        net_->send_line(port, line);
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

}  // namespace dz
