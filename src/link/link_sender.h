// The one sender thread of a window's link: commands go out in the order they were given,
// each over a connection of its own, so a Stop can never overtake the Play before it.
//
// `send` is called on the main thread and returns at once (it only queues); the thread
// delivers through LinkNet::send_line, which may wait up to about a second for an unreachable
// or slow receiver. Failures are silent.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "link/link_net.h"

namespace dz {

class LinkSender {
public:
    // Commands waiting beyond this are dropped: a receiver that hangs cannot make the queue
    // grow without end (every command is a user's action, seconds apart).
    static constexpr std::size_t kMaxQueued = 64;

    explicit LinkSender(std::shared_ptr<LinkNet> net);
    // Delivers what is still queued (for at most about a second more: a receiver that hangs
    // cannot hold the window's close), then ends the thread.
    ~LinkSender();
    LinkSender(const LinkSender&) = delete;
    LinkSender& operator=(const LinkSender&) = delete;

    // Queues `message` for 127.0.0.1 at `port`. Returns false when it was dropped (queue full
    // or a kind with no line).
    bool send(std::uint16_t port, const LinkMessage& message);
    // Waits until nothing is queued or being delivered, at most `seconds`; true when idle.
    bool wait_idle(double seconds);

private:
    void run();

    std::shared_ptr<LinkNet> net_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::pair<std::uint16_t, std::string>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stop_by_;
    std::thread thread_;
};

}  // namespace dz
