// Channels that grow: growth keeps every sample, a buffer another handle sees never changes
// or moves, a take grows in its own storage without being copied, and the copies made on
// workers are exact.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <vector>

#include "doc/buffer_pool.h"
#include "doc/channel.h"
#include "doc/channel_copier.h"

namespace dz {
namespace {

// Samples numbered from `first`, so any lost, doubled or moved sample shows.
std::vector<float> numbered(std::size_t count, std::size_t first = 0) {
    std::vector<float> v(count);
    std::iota(v.begin(), v.end(), static_cast<float>(first));
    return v;
}

bool holds_numbers(const Channel& c, std::size_t count) {
    if (c.size() != count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (c[i] != static_cast<float>(i)) return false;
    return true;
}

// Over 16 MiB in blocks of 1/60 s of 48 kHz: past the heap sizes, into a mapping that is remapped
// as it grows. The storage stays the same object all along: no growth made a copy of it.
TEST(ChannelGrowth, ATakeGrowsInItsOwnStorageAndKeepsEverySample) {
    constexpr std::size_t kBlock = 800;
    constexpr std::size_t kSamples = kBlock * 5300;
    Channel take;
    EXPECT_TRUE(take.grows_in_place());  // nothing yet
    take.append(numbered(kBlock));
    const void* storage = take.buffer_id();
    ASSERT_TRUE(take.grows_in_place());
    for (std::size_t n = kBlock; n < kSamples; n += kBlock) {
        take.append(numbered(kBlock, n));
        ASSERT_EQ(take.buffer_id(), storage) << n;
    }
    EXPECT_TRUE(holds_numbers(take, kSamples));
    EXPECT_TRUE(take.grows_in_place());
}

// The undo step of an append shares the take: growing copies it once, into storage of the
// grower's own, and the shared buffer keeps its samples at their address.
TEST(ChannelGrowth, GrowingASharedBufferLeavesItWhereItIs) {
    for (const bool from_vector : {false, true}) {
        SCOPED_TRACE(from_vector ? "taken-over vector" : "growable");
        Channel take;
        if (from_vector)
            take = Channel(numbered(3000));
        else
            take.append(numbered(3000));
        const Channel undo_step = take;
        EXPECT_FALSE(take.grows_in_place());
        const float* kept = undo_step.data();

        take.append(numbered(500, 3000));
        EXPECT_TRUE(holds_numbers(take, 3500));
        EXPECT_TRUE(holds_numbers(undo_step, 3000));
        EXPECT_EQ(undo_step.data(), kept);
        EXPECT_FALSE(take.shares_buffer_with(undo_step));
        EXPECT_TRUE(take.grows_in_place());

        take.resize(4000);  // a punch-in past the end extends with silence
        EXPECT_EQ(take.size(), 4000u);
        EXPECT_EQ(take[3499], 3499.0f);
        EXPECT_EQ(take[3999], 0.0f);
        EXPECT_TRUE(holds_numbers(undo_step, 3000));
    }
}

TEST(ChannelGrowth, AVectorGrowsInPlaceWithinItsCapacityThenMovesOnceIntoGrowableStorage) {
    std::vector<float> v = numbered(100);
    v.reserve(200);
    Channel c(std::move(v));
    const void* vector_storage = c.buffer_id();
    const float* at = c.data();
    EXPECT_FALSE(c.grows_in_place());  // a vector may have to reallocate

    c.append(numbered(100, 100));  // fits its capacity
    EXPECT_EQ(c.buffer_id(), vector_storage);
    EXPECT_EQ(c.data(), at);

    c.append(numbered(1, 200));  // does not: one move into growable storage
    EXPECT_NE(c.buffer_id(), vector_storage);
    EXPECT_TRUE(c.grows_in_place());
    EXPECT_TRUE(holds_numbers(c, 201));
}

// Splices, edits and cuts work on growable storage as on a vector, in place while unique.
TEST(ChannelGrowth, GrowableStorageSplicesInPlace) {
    Channel c;
    c.append(std::vector<float>{1, 2, 3, 4});
    const void* storage = c.buffer_id();
    c.insert(1, std::vector<float>{9, 9});
    c.insert_zeros(6, 2);
    c.erase(0, 1);
    c.edit()[0] = 7.0f;
    EXPECT_EQ(c.to_vector(), (std::vector<float>{7, 9, 2, 3, 4, 0, 0}));
    c.resize(3);
    EXPECT_EQ(c.to_vector(), (std::vector<float>{7, 9, 2}));
    EXPECT_EQ(c.buffer_id(), storage);

    const Channel other = c;  // shared: an edit copies, the other handle keeps its samples
    c.edit()[0] = 1.0f;
    EXPECT_EQ(other.to_vector(), (std::vector<float>{7, 9, 2}));
    EXPECT_EQ(c.to_vector(), (std::vector<float>{1, 9, 2}));
}

TEST(ChannelGrowth, AGrowableCopyIsExactAndItsOwn) {
    const Channel loaded(numbered(5000));
    const Channel copy = loaded.growable_copy();
    EXPECT_TRUE(holds_numbers(copy, 5000));
    EXPECT_FALSE(copy.shares_buffer_with(loaded));
    EXPECT_TRUE(copy.grows_in_place());
    EXPECT_TRUE(Channel().growable_copy().empty());
}

// Taken-over buffers still go back to the pool for the next edit when their last handle goes.
TEST(ChannelGrowth, TakenOverBuffersStillRecycle) {
    buffer_pool::release_all();
    constexpr std::size_t kLarge = std::size_t{4} << 20;  // 16 MiB
    {
        Channel c(std::vector<float>(kLarge, 0.5f));
        Channel grown = c;
        grown.append(std::vector<float>{1.0f});  // copied into growable storage
        EXPECT_TRUE(grown.grows_in_place());
    }
    EXPECT_GE(buffer_pool::held_bytes(), kLarge * sizeof(float));  // the vector, not the take
    EXPECT_LT(buffer_pool::held_bytes(), 2 * kLarge * sizeof(float));
    buffer_pool::release_all();
}

TEST(ChannelCopier, CopiesEveryChannelExactlyOnWorkers) {
    Channels source;
    for (std::size_t i = 0; i < 6; ++i) source.push_back(Channel(numbered(10000 + i)));
    source.push_back(Channel());  // an empty channel is copied as one
    ChannelCopier copier;
    EXPECT_FALSE(copier.running());
    copier.start(source);
    EXPECT_TRUE(copier.running());
    EXPECT_TRUE(copier.copies(source));
    ASSERT_TRUE(copier.done(true));
    const std::optional<Channels> taken = copier.take();
    EXPECT_FALSE(copier.running());
    ASSERT_TRUE(taken);
    const Channels& copies = *taken;
    ASSERT_EQ(copies.size(), source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        EXPECT_EQ(copies[i], source[i]) << i;
        EXPECT_FALSE(copies[i].shares_buffer_with(source[i])) << i;
        EXPECT_TRUE(copies[i].grows_in_place()) << i;
    }
}

// A worker whose copy the system refuses memory for: take says so and leaves the copier idle,
// so the next frame neither trips on a future that was taken nor waits on one, and the next
// start copies again.
TEST(ChannelCopier, ACopyWithoutMemoryIsReportedAndLeavesTheCopierIdle) {
    const Channels source{Channel(numbered(100)), Channel(numbered(200)), Channel(numbered(300))};
    ChannelCopier copier;
    std::promise<void> refused;
    refused.set_exception(std::make_exception_ptr(std::bad_alloc()));
    copier.hold_workers(refused.get_future().share());
    copier.start(source);
    ASSERT_TRUE(copier.done(true));
    EXPECT_FALSE(copier.take());
    EXPECT_FALSE(copier.running());
    EXPECT_TRUE(copier.done(false));
    const std::optional<Channels> nothing = copier.take();  // idle: nothing to take, nothing thrown
    EXPECT_TRUE(nothing && nothing->empty());

    copier.hold_workers({});
    copier.start(source);
    ASSERT_TRUE(copier.done(true));
    const std::optional<Channels> copies = copier.take();
    ASSERT_TRUE(copies);
    ASSERT_EQ(copies->size(), 3u);
    EXPECT_TRUE(holds_numbers((*copies)[2], 300));
}

// Room the system refuses leaves the channel as it was: its samples, its room, its growth.
TEST(ChannelGrowth, RoomTheSystemRefusesChangesNothing) {
    for (const std::size_t samples : {std::size_t{100}, std::size_t{1} << 19}) {  // heap, mapped
        SCOPED_TRACE(samples);
        Channel take;
        take.append(numbered(samples));
        ASSERT_TRUE(take.try_reserve(samples + 10));
        const std::size_t room = take.capacity();
        EXPECT_GE(room, samples + 10);
        EXPECT_FALSE(take.try_reserve(std::size_t{1} << 44));  // 64 TiB
        EXPECT_FALSE(take.try_reserve(std::numeric_limits<std::size_t>::max()));
        EXPECT_EQ(take.capacity(), room);
        EXPECT_TRUE(holds_numbers(take, samples));
        take.append(numbered(10, samples));
        EXPECT_TRUE(holds_numbers(take, samples + 10));
        EXPECT_EQ(take.capacity(), room);  // within the room: no growth

        Channel shared = take;  // another holder: room cannot be made in place
        EXPECT_FALSE(shared.try_reserve(room + 1));
        EXPECT_EQ(take.capacity(), room);
    }
}

TEST(ChannelCopier, KnowsWhenTheChannelsChangedAndCanBeDropped) {
    Channels source{Channel(numbered(100)), Channel(numbered(100))};
    ChannelCopier copier;
    copier.start(source);
    Channels edited = source;
    EXPECT_TRUE(copier.copies(edited));
    edited[1].edit()[0] = 5.0f;  // a new buffer for channel 1
    EXPECT_FALSE(copier.copies(edited));
    edited.pop_back();
    EXPECT_FALSE(copier.copies(edited));
    copier.drop();
    EXPECT_FALSE(copier.running());
    EXPECT_TRUE(copier.done(false));  // nothing to wait for
}

}  // namespace
}  // namespace dz
