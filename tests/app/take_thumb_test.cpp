// The current take's thumbnail: its reads follow the takes' overview rule at every length, and
// come forward from what was written exactly as they would be read afresh.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "app/take_thumb.h"
#include "app/takes_list.h"
#include "support/test_app.h"
#include "takes/overview.h"

namespace dz {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Channels signal(std::size_t channels, std::uint64_t frames, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Channels out;
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<float> v(frames);
        for (std::uint64_t i = 0; i < frames; ++i) v[i] = i % 1013 == 7 ? kNaN : value(rng);
        out.emplace_back(std::move(v));
    }
    return out;
}

std::vector<std::pair<float, float>> thumb_of(const Channels& channels) {
    ThumbReads reads;
    reads.rebuild(channels);
    return reads.peaks();
}

TEST(ThumbReadsTest, AgreesWithTheOverviewAtEveryLength) {
    for (std::uint64_t frames : {0ull, 1ull, 700ull, 1024ull, 5000ull, 100'003ull, 523'264ull, 524'288ull,
                                 1'200'001ull, 2'500'000ull}) {
        const Channels channels = signal(2, frames, 3);
        EXPECT_EQ(thumb_of(channels), overview_peaks(channels)) << frames;
    }
}

TEST(ThumbReadsTest, LongerTakesReadEveryStrideThFrameOfTheTake) {
    EXPECT_EQ(ThumbReads::stride_for(524'287), 1u);
    EXPECT_EQ(ThumbReads::stride_for(524'288), 2u);
    EXPECT_EQ(ThumbReads::stride_for(3ull * 3600 * 48000), 1024u);  // 3 hours: 256 to 512 reads a bucket
    // One bucket's pair comes from the frames at multiples of the stride inside it.
    const std::uint64_t frames = 1'200'000;  // stride 4
    Channels channels = signal(1, frames, 5);
    std::vector<float> v = channels[0].to_vector();
    v[4 * 1000] = 1.5f;   // read
    v[4 * 1000 + 1] = -1.7f;  // between reads: not seen
    channels[0] = Channel(std::move(v));
    const auto peaks = thumb_of(channels);
    const std::uint64_t bucket = 4000 * 1024 / frames;
    EXPECT_EQ(peaks[bucket].second, 1.5f);
    EXPECT_GT(peaks[bucket].first, -1.7f);
}

// A take that grows, is overwritten in rings and punch ranges, and is cut at its start, told
// to the reads step by step: they must equal reads made afresh, across stride changes.
TEST(ThumbReadsTest, BroughtForwardEqualsReadAfresh) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<std::vector<float>> data(2, std::vector<float>(500'000, 0.25f));
    auto channels = [&] {
        Channels out;
        for (const auto& c : data) out.emplace_back(c);
        return out;
    };
    ThumbReads reads;
    reads.rebuild(channels());
    std::uniform_int_distribution<int> op(0, 3);
    for (int step = 0; step < 120; ++step) {
        const std::uint64_t n = data[0].size();
        std::vector<FrameRange> written;
        switch (op(rng)) {
            case 0:
            case 1: {  // the recorder appends (big steps, so the stride grows)
                const std::uint64_t k = std::uniform_int_distribution<std::uint64_t>(1, 90'000)(rng);
                for (auto& c : data)
                    for (std::uint64_t i = 0; i < k; ++i) c.push_back(value(rng));
                written.push_back({n, n + k});
                break;
            }
            case 2: {  // a ring or a punch-in writes a range
                const std::uint64_t a = std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng);
                const std::uint64_t b = std::min<std::uint64_t>(a + 40'000, n);
                for (auto& c : data)
                    for (std::uint64_t i = a; i < b; ++i) c[i] = value(rng);
                written.push_back({a, b});
                break;
            }
            default: {  // a line-up cuts a little at the start
                for (auto& c : data) c.erase(c.begin(), c.begin() + 300);
                written.push_back({0, std::numeric_limits<std::uint64_t>::max()});
                break;
            }
        }
        const Channels now = channels();
        if (!reads.update(now, written)) reads.rebuild(now);
        ASSERT_EQ(reads.peaks(), thumb_of(now)) << "step " << step;
        ASSERT_EQ(reads.stride(), ThumbReads::stride_for(now[0].size())) << "step " << step;
    }
}

class TakeThumbTest : public TestApp {};

// A long take recorded on (its stride doubling on the way) and kept by New take: the kept
// take's overview is the thumbnail the column showed while it was current.
TEST_F(TakeThumbTest, KeepingATakeKeepsItsThumbnail) {
    auto doc = std::make_shared<Doc>();
    doc->sample_rate = 48000;
    doc->channels = signal(2, 1'000'000, 11);
    doc->take_revision();
    set_doc(doc);
    refresh_take_thumb(app);
    app.engine.publish_doc(std::make_shared<Doc>());
    for (int frame = 0; frame < 40; ++frame) {
        const std::uint64_t n = app.doc->length();
        note_samples_written(app, n, n + 2'000);
        for (Channel& c : make_doc_unique(app.doc).channels) c.insert(c.size(), std::vector<float>(2'000, 0.01f * frame - 0.3f));
        take_revision_after_writes(app);
        refresh_take_thumb(app);
    }
    ASSERT_EQ(ThumbReads::stride_for(app.doc->length()), 4u);  // 2 when the take was kept
    EXPECT_EQ(app.take_thumb->rebuilds, 1u);
    const auto shown = app.take_thumb->peaks;
    app.dirty = true;
    new_take(app);
    ASSERT_EQ(app.takes.size(), 1u);
    EXPECT_EQ(app.takes[0]->overview, shown);
}

TEST_F(TakeThumbTest, MarkerChangesReadNothingAndWritesOnlyWhatArrived) {
    set_doc(make_doc(2, 400'000));
    refresh_take_thumb(app);
    const auto first = app.take_thumb;
    EXPECT_EQ(first->rebuilds, 1u);
    // A marker change on the shared sample: a new thumbnail of the same reads.
    make_doc_unique(app.doc).add_marker(10);
    refresh_take_thumb(app);
    EXPECT_NE(app.take_thumb, first);
    EXPECT_EQ(app.take_thumb->peaks, first->peaks);
    EXPECT_EQ(app.take_thumb->rebuilds, 1u);

    // Recording on into the sample alone (the engine plays another document).
    app.engine.publish_doc(std::make_shared<Doc>());
    for (int frame = 0; frame < 30; ++frame) {
        const std::uint64_t n = app.doc->length();
        note_samples_written(app, n, n + 800);
        for (Channel& c : make_doc_unique(app.doc).channels) c.insert(c.size(), std::vector<float>(800, -0.75f));
        take_revision_after_writes(app);
        refresh_take_thumb(app);
    }
    EXPECT_EQ(app.take_thumb->rebuilds, 1u);
    EXPECT_EQ(app.take_thumb->peaks, overview_peaks(app.doc->channels));  // still every frame read
    EXPECT_EQ(app.take_thumb->peaks.back().first, -0.75f);

    // An edit no note explains reads the take afresh.
    make_doc_unique(app.doc).edit_channel(0)[0] = 1.0f;
    make_doc_unique(app.doc).take_revision();
    refresh_take_thumb(app);
    EXPECT_EQ(app.take_thumb->rebuilds, 2u);
    EXPECT_EQ(app.take_thumb->peaks, overview_peaks(app.doc->channels));

    // An empty document has no thumbnail.
    set_doc(std::make_shared<Doc>());
    refresh_take_thumb(app);
    EXPECT_TRUE(app.take_thumb->peaks.empty());
}

}  // namespace
}  // namespace dz
