// The sender thread: commands leave in the order given, one delivery each, without the caller
// waiting; a hanging receiver cannot grow the queue without end; what is queued at the end is
// still delivered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/link_sender.h"

namespace dz {
namespace {

using namespace std::chrono_literals;

// Records deliveries; the first one can be held until released.
class SlowNet : public LinkNet {
public:
    Result<std::unique_ptr<LinkListener>> listen(std::shared_ptr<LinkInbox>) override { return fail("no"); }
    LinkProbe probe(std::uint16_t) override { return LinkProbe::Refused; }
    void send_line(std::uint16_t port, std::string_view line) override {
        if (hold.load()) {
            std::unique_lock lock(mutex);
            held = true;
            released_cv.wait(lock, [this] { return !hold.load(); });
        }
        std::lock_guard lock(mutex);
        lines.push_back(std::to_string(port) + " " + std::string(line));
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        released_cv.notify_all();
    }
    bool is_held() {
        std::lock_guard lock(mutex);
        return held;
    }
    std::vector<std::string> delivered() {
        std::lock_guard lock(mutex);
        return lines;
    }

    std::atomic<bool> hold{false};
    std::mutex mutex;
    std::condition_variable released_cv;
    bool held = false;
    std::vector<std::string> lines;
};

TEST(LinkSender, DeliversInOrderWithoutMakingTheCallerWait) {
    auto net = std::make_shared<SlowNet>();
    net->hold = true;
    LinkSender sender(net);
    ASSERT_TRUE(sender.send(5000, {LinkMessage::Play, 1, 0.0}));
    while (!net->is_held()) std::this_thread::sleep_for(1ms);
    // The receiver of the Play hangs; the Stop waits behind it instead of overtaking it.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(sender.send(5000, {LinkMessage::Stop, 0, 0.0}));
    ASSERT_TRUE(sender.send(6000, {LinkMessage::Rewind, 0, 0.0}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms);
    EXPECT_TRUE(net->delivered().empty());
    net->release();
    ASSERT_TRUE(sender.wait_idle(5.0));
    EXPECT_EQ(net->delivered(), (std::vector<std::string>{"5000 PLAY 1\n", "5000 STOP\n", "6000 REWIND\n"}));
}

TEST(LinkSender, DropsBeyondItsQueueAndDeliversTheRestAtTheEnd) {
    auto net = std::make_shared<SlowNet>();
    net->hold = true;
    std::thread releaser;
    {
        LinkSender sender(net);
        ASSERT_TRUE(sender.send(1, {LinkMessage::Play, 1, 0.0}));
        while (!net->is_held()) std::this_thread::sleep_for(1ms);
        std::size_t accepted = 0;
        for (int i = 0; i < 100; ++i) accepted += sender.send(2, {LinkMessage::Stop, 0, 0.0});
        EXPECT_EQ(accepted, LinkSender::kMaxQueued);
        EXPECT_FALSE(sender.send(3, {7, 0, 0.0}));  // no line for an unknown kind
        releaser = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            net->release();
        });
    }  // the destructor delivers what was queued
    releaser.join();
    EXPECT_EQ(net->delivered().size(), 1 + LinkSender::kMaxQueued);
}

}  // namespace
}  // namespace dz
