/*
 * Exercises a queue that carries file paths from whoever opens them to the window that drains
 * them. Paths go in through hand_over, which asks the registered repaint for a frame, and come out
 * together, oldest first, through take_all. The cases cover one thread, registration after the
 * first path, and several producers racing one consumer.
 */
#include "openfile/open_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace dz {
namespace {

// The counters are atomic because hand_over calls the repaint on the producer's own thread.
class CountingRepaint : public Repaint {
public:
    void request_repaint() override { ++now; }
    void request_repaint_after(double) override { ++later; }
    std::atomic<int> now{0};
    std::atomic<int> later{0};
};

TEST(OpenFilesQueueTest, KeepsOrderSkipsEmptyEntriesAndEmptiesOnTake) {
    OpenFilesQueue queue;
    const std::vector<std::string> three = {"/a/one.wav", "", "/b/two.flac", "/c/three.plx"};
    queue.hand_over(three);
    queue.hand_over(std::vector<std::string>{});  // an empty hand-over queues nothing
    EXPECT_EQ(queue.take_all(), (std::vector<std::string>{"/a/one.wav", "/b/two.flac", "/c/three.plx"}));
    EXPECT_TRUE(queue.take_all().empty());
}

TEST(OpenFilesQueueTest, PathsBeforeTheWindowWaitAndLaterOnesWakeIt) {
    OpenFilesQueue queue;
    queue.hand_over(std::string("/early.wav"));  // before the creator registered a repaint

    auto repaint = std::make_shared<CountingRepaint>();
    EXPECT_TRUE(queue.set_repaint(repaint));
    // The refused call must leave the first repaint in place; the count of 2 below is read from
    // that one.
    EXPECT_FALSE(queue.set_repaint(std::make_shared<CountingRepaint>()));  // set once
    // Registering requests no frame for the path already waiting.
    EXPECT_EQ(repaint->now, 0);

    queue.hand_over(std::vector<std::string>{"/x.wav", "/y.wav"});
    // One request for each path, not for each call.
    EXPECT_EQ(repaint->now, 2);
    EXPECT_EQ(queue.take_all(), (std::vector<std::string>{"/early.wav", "/x.wav", "/y.wav"}));
}

TEST(OpenFilesQueueTest, ProducersOnOtherThreadsLoseNothing) {
    OpenFilesQueue queue;
    auto repaint = std::make_shared<CountingRepaint>();
    // Registered before any producer starts, or the request count checked below would fall short.
    queue.set_repaint(repaint);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&queue, t] {
            for (int i = 0; i < kPerThread; ++i) queue.hand_over(std::to_string(t) + "/" + std::to_string(i));
        });
    std::vector<std::string> drained;
    // Takes race with the producers on purpose; these rounds may end before the producers do, so a
    // last take follows the joins.
    for (int round = 0; round < 1000; ++round) {
        auto taken = queue.take_all();
        drained.insert(drained.end(), taken.begin(), taken.end());
    }
    for (std::thread& producer : producers) producer.join();
    auto rest = queue.take_all();
    drained.insert(drained.end(), rest.begin(), rest.end());

    ASSERT_EQ(drained.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(repaint->now, kThreads * kPerThread);
    // Each producer's paths arrive in the order it handed them over.
    std::vector<int> next(kThreads, 0);
    for (const std::string& path : drained) {
        // Reads a single digit, so kThreads must stay at 10 or below: "3/17" gives thread 3, whose
        // next expected number must then be 17.
        const int thread = path[0] - '0';
        EXPECT_EQ(path, std::to_string(thread) + "/" + std::to_string(next[thread]));
        ++next[thread];
    }
}

TEST(OpenFilesQueueTest, TheProcessHasOneQueue) {
    EXPECT_EQ(&pending_open_files(), &pending_open_files());
}

}  // namespace
}  // namespace dz
