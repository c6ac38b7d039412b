#include "doc/buffer_pool.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace dz
