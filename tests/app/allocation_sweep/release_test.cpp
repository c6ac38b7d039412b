// Releases while every allocation fails: a long channel handed back to the buffer pool (also
// when the pool's bin is full and must free its oldest), and a document the engine retired.
// Each is let go, and the process lives.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "doc/buffer_pool.h"
#include "doc/channel.h"
#include "doc/doc.h"
#include "engine/engine_shared.h"
#include "failing_new.h"

namespace dz {
namespace {

TEST(ReleaseWithoutMemory, LongChannelsGoBackToThePoolOrAreFreed) {
    buffer_pool::release_all();
    constexpr std::size_t kSamples = std::size_t{4} << 20;  // 16 MiB
    // More than the bin holds: the later releases free its oldest buffers to make room.
    for (int i = 0; i < 20; ++i) {
        Channel channel(std::vector<float>(kSamples, 1.0f));
        test::fail_every_allocation();
        channel = Channel();
        test::disarm_allocation_failure();
    }
    EXPECT_GT(buffer_pool::held_bytes(), 0u);
    EXPECT_LE(buffer_pool::held_bytes(), std::size_t{256} << 20);
    buffer_pool::release_all();
    EXPECT_EQ(buffer_pool::held_bytes(), 0u);
}

TEST(ReleaseWithoutMemory, RetiredDocumentsAreLetGo) {
    EngineShared shared;
    auto first = std::make_shared<Doc>();
    first->channels.push_back(Channel(std::vector<float>(std::size_t{4} << 20, 0.5f)));
    shared.publish_doc(first);
    std::shared_ptr<const Doc> callback_copy = shared.published_doc();  // as a callback holds it
    first.reset();
    shared.publish_doc(std::make_shared<Doc>());
    EXPECT_EQ(shared.retired_count(), 1u);
    callback_copy.reset();
    test::fail_every_allocation();
    shared.release_retired();
    test::disarm_allocation_failure();
    EXPECT_EQ(shared.retired_count(), 0u);
}

}  // namespace
}  // namespace dz
