#include "doc/buffer_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "doc/channel.h"

namespace dz {
namespace {

constexpr std::size_t kLarge = std::size_t{3} << 20;  // 12 MiB of samples

TEST(BufferPool, LargeBufferComesBackEmptyOnlyAfterItsLastHolder) {
    buffer_pool::release_all();
    const float* storage = nullptr;
    {
        Channel first(std::vector<float>(kLarge, 1.0f));
        storage = first.data();
        Channel second = first;
        first = Channel();
        EXPECT_EQ(buffer_pool::held_bytes(), 0u);  // `second` still reads it
        EXPECT_EQ(second[kLarge - 1], 1.0f);
    }
    EXPECT_GE(buffer_pool::held_bytes(), kLarge * sizeof(float));
    // A request far smaller than the buffer does not waste it; a close one reuses it.
    EXPECT_NE(buffer_pool::take(kLarge / 2).data(), storage);
    std::vector<float> reused = buffer_pool::take(kLarge - 1000);
    EXPECT_EQ(reused.data(), storage);
    EXPECT_TRUE(reused.empty());
    EXPECT_EQ(buffer_pool::held_bytes(), 0u);
}

TEST(BufferPool, SplicesIntoSharedBuffersLeaveThemIntact) {
    buffer_pool::release_all();
    Channel original(std::vector<float>(kLarge, 2.0f));
    Channel edited = original;
    edited.erase(0, 10);
    { Channel scratch(std::vector<float>(kLarge, 5.0f)); }  // recycled
    edited.insert(0, std::vector<float>(20, 3.0f));
    EXPECT_EQ(original.size(), kLarge);
    EXPECT_EQ(original[0], 2.0f);
    EXPECT_EQ(original[kLarge - 1], 2.0f);
    EXPECT_EQ(edited.size(), kLarge + 10);
    EXPECT_EQ(edited[19], 3.0f);
    EXPECT_EQ(edited[20], 2.0f);
    EXPECT_EQ(edited[kLarge + 9], 2.0f);
}


// A buffer nobody takes again is freed after the idle time, not kept for the whole session.
TEST(BufferPool, IdleBuffersAreFreed) {
    using namespace std::chrono_literals;
    buffer_pool::release_all();
    const auto before = std::chrono::steady_clock::now();
    { Channel old(std::vector<float>(kLarge, 1.0f)); }
    EXPECT_GE(buffer_pool::held_bytes(), kLarge * sizeof(float));
    buffer_pool::release_idle(before);  // nothing has waited the idle time yet
    EXPECT_GE(buffer_pool::held_bytes(), kLarge * sizeof(float));
    buffer_pool::release_idle(std::chrono::steady_clock::now() + buffer_pool::kIdleRelease + 1s);
    EXPECT_EQ(buffer_pool::held_bytes(), 0u);

    // The reaper thread does the same on its own, with nobody using the bin.
    buffer_pool::set_idle_release(20ms);
    { Channel old(std::vector<float>(kLarge, 1.0f)); }
    EXPECT_GT(buffer_pool::held_bytes(), 0u);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (buffer_pool::held_bytes() > 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(buffer_pool::held_bytes(), 0u);
    buffer_pool::set_idle_release(buffer_pool::kIdleRelease);
}

}  // namespace
}  // namespace dz
