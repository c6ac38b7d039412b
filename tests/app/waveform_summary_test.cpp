// Lane summary: the per-column rule in every lane mode, the pyramid's agreement with a direct
// scan, and when the cache rebuilds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "app/waveform_summary.h"
#include "support/test_app.h"

namespace dz {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

DocPtr doc_of(std::vector<std::vector<float>> channels) {
    auto d = std::make_shared<Doc>();
    d->channels.clear();
    for (auto& c : channels) d->channels.emplace_back(std::move(c));
    return d;
}

class WaveformSummaryTest : public TestApp {};

TEST(LaneChannelListsTest, EveryMode) {
    using L = std::vector<std::vector<std::size_t>>;
    EXPECT_EQ(lane_channel_lists(3, WaveformMode::Stacked), (L{{0}, {1}, {2}}));
    EXPECT_EQ(lane_channel_lists(3, WaveformMode::Superimposed), (L{{0}, {1}, {2}}));
    EXPECT_EQ(lane_channel_lists(2, WaveformMode::Overlay), (L{{0}, {1}}));
    EXPECT_EQ(lane_channel_lists(2, WaveformMode::Mono), (L{{0, 1}}));
    EXPECT_EQ(lane_channel_lists(2, WaveformMode::Left), (L{{0}}));
    EXPECT_EQ(lane_channel_lists(2, WaveformMode::Right), (L{{1}}));
    EXPECT_EQ(lane_channel_lists(1, WaveformMode::Right), (L{{0}}));
    EXPECT_EQ(lane_channel_lists(0, WaveformMode::Stacked), (L{}));
    EXPECT_EQ(lane_channel_lists(0, WaveformMode::Mono), (L{{}}));
}

TEST(LaneGroupsTest, MergedPastTheBound) {
    using G = std::vector<LaneGroup>;
    EXPECT_EQ(lane_groups(3, WaveformMode::Stacked, 3), (G{{{0}, false}, {{1}, false}, {{2}, false}}));
    EXPECT_EQ(lane_groups(2, WaveformMode::Mono, 3), (G{{{0, 1}, false}}));
    // Seven lanes into four: lanes 0 and 1 alone, the other five split 2 + 3 in order.
    EXPECT_EQ(lane_groups(7, WaveformMode::Superimposed, 4),
              (G{{{0}, false}, {{1}, false}, {{2, 3}, true}, {{4, 5, 6}, true}}));
    // At least three lanes are kept, whatever the bound.
    EXPECT_EQ(lane_groups(5, WaveformMode::Overlay, 0).size(), 3u);
    const G many = lane_groups(65535, WaveformMode::Stacked, 16);
    ASSERT_EQ(many.size(), 16u);
    std::size_t total = 0;
    for (const LaneGroup& g : many) total += g.channels.size();
    EXPECT_EQ(total, 65535u);
    EXPECT_EQ(many.back().channels.back(), 65534u);
}

TEST_F(WaveformSummaryTest, MergedLanesHoldTheEnvelopeOfTheirChannels) {
    // Five channels over four lanes: lanes 2 and 3 of one channel each would be (-0.5, 0.25)
    // and (0.75, 0.75); merged with the third they give the lowest and highest of all three,
    // NaN skipped, the seeds clamping values above 1.
    set_doc(doc_of({{0, 0}, {0, 0}, {-0.5f, 0.25f}, {0.75f, kNaN}, {2.0f, 0.1f}}));
    app.view_start = 0;
    app.view_len = 2;
    app.wf_mode = WaveformMode::Superimposed;
    const LaneSummaries lanes = lane_columns(app, 2, 3);
    ASSERT_EQ(lanes.size(), 3u);
    EXPECT_EQ(lanes[2], (LaneSummary{{-0.5f, 2.0f}, {0.1f, 0.25f}}));
    // Asking for every lane makes a new summary, not the merged one.
    EXPECT_EQ(lane_columns(app, 2).size(), 5u);
    app.view_len = 16;  // the view a loaded sample gets
}

TEST_F(WaveformSummaryTest, ColumnRuleTable) {
    // Eight samples over four columns of two: NaN skipped, values above 1 clamp the seeds,
    // silence gives the seeds' crossing (0, 0) only through its values.
    set_doc(doc_of({{0.5f, kNaN, 1.5f, 2.0f, 0.0f, 0.0f, kNaN, kNaN}, {-0.5f, 0.25f, -2.0f, 0.0f, 0, 0, 0, 0}}));
    app.view_start = 0;
    app.view_len = 8;
    app.wf_mode = WaveformMode::Stacked;
    LaneSummaries lanes = lane_columns(app, 4);
    ASSERT_EQ(lanes.size(), 2u);
    EXPECT_EQ(lanes[0], (LaneSummary{{0.5f, 0.5f}, {1.0f, 2.0f}, {0.0f, 0.0f}, {1.0f, -1.0f}}));
    EXPECT_EQ(lanes[1], (LaneSummary{{-0.5f, 0.25f}, {-2.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}}));

    app.wf_mode = WaveformMode::Mono;
    lanes = lane_columns(app, 4);
    ASSERT_EQ(lanes.size(), 1u);
    EXPECT_EQ(lanes[0][0], (ColumnPair{0.0f, 0.0f}));     // (0.5 - 0.5) / 2; NaN + 0.25 skipped
    EXPECT_EQ(lanes[0][1], (ColumnPair{-0.25f, 1.0f}));   // (1.5 - 2) / 2, (2 + 0) / 2

    // Past the end of the sample the columns hold (0, 0).
    app.wf_mode = WaveformMode::Left;
    app.view_start = 4;
    app.view_len = 16;
    lanes = lane_columns(app, 4);
    EXPECT_EQ(lanes[0][2], (ColumnPair{0.0f, 0.0f}));
    EXPECT_EQ(lanes[0][3], (ColumnPair{0.0f, 0.0f}));

    // Right on one channel reads channel 0; no columns, empty lanes.
    set_doc(doc_of({{0.75f, -0.75f}}));
    app.wf_mode = WaveformMode::Right;
    app.view_start = 0;
    app.view_len = 16;
    lanes = lane_columns(app, 2);
    EXPECT_EQ(lanes[0][0], (ColumnPair{-0.75f, 0.75f}));  // the column ends with the sample
    EXPECT_TRUE(lane_columns(app, 0)[0].empty());

    // Without channels: no lane stacked, one lane of (0, 0) in mono.
    set_doc(doc_of({}));
    app.wf_mode = WaveformMode::Stacked;
    EXPECT_TRUE(lane_columns(app, 3).empty());
    app.wf_mode = WaveformMode::Mono;
    EXPECT_EQ(lane_columns(app, 2), (LaneSummaries{{{0.0f, 0.0f}, {0.0f, 0.0f}}}));
}

TEST(SummaryPyramidTest, AgreesWithADirectScan) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.2f, 1.2f);
    std::vector<float> a(100003), b(100003);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = i % 997 == 0 ? kNaN : value(rng);
        b[i] = value(rng);
    }
    std::fill(a.begin() + 5000, a.begin() + 9000, kNaN);  // whole blocks of NaN
    const Channel ca(a), cb(b);
    const SummaryPyramid one({ca});
    const SummaryPyramid mono({ca, cb});
    const Channel* one_list[] = {&ca};
    const Channel* mono_list[] = {&ca, &cb};
    std::uniform_int_distribution<std::uint64_t> pos(0, a.size());
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t x = pos(rng), y = pos(rng);
        if (x > y) std::swap(x, y);
        EXPECT_EQ(one.range(x, y), scan_lane_range(one_list, x, y)) << x << ".." << y;
        EXPECT_EQ(mono.range(x, y), scan_lane_range(mono_list, x, y)) << x << ".." << y;
    }
    const ColumnPair nan_only = one.range(5000, 9000);
    EXPECT_EQ(nan_only.first, std::numeric_limits<float>::infinity());
}

TEST_F(WaveformSummaryTest, PyramidBuiltOncePerBufferNotPerRevision) {
    set_doc(make_doc(2, 1'000'000));  // the engine shares the buffers
    app.view_len = 1'000'000;
    const LaneSummaries first = lane_columns(app, 1000);
    ASSERT_TRUE(app.lane_cache);
    EXPECT_EQ(app.lane_cache->builds, 2u);

    // The per-column rule through the pyramid equals the direct scan.
    const Channel* list[] = {&app.doc->channels[1]};
    const ColumnPair direct = scan_lane_range(list, 437000, 438000);
    EXPECT_EQ(first[1][437], (ColumnPair{std::min(direct.first, 1.0f), std::max(direct.second, -1.0f)}));

    // A marker change takes a revision but no buffer: zooming and redrawing build nothing.
    make_doc_unique(app.doc).add_marker(5);
    for (int i = 0; i < 10; ++i) {
        app.view_len = 1'000'000.0 / (i + 1);
        lane_columns(app, 1000);
    }
    EXPECT_EQ(app.lane_cache->builds, 2u);

    // An audio edit gives new buffers: one new pyramid per changed channel.
    app.edit_reverse_polarity(0, 1000);
    app.view_len = 1'000'000;
    const LaneSummaries after = lane_columns(app, 1000);
    EXPECT_EQ(app.lane_cache->builds, 4u);
    EXPECT_NE(after[0][0], first[0][0]);
}

TEST_F(WaveformSummaryTest, BufferWrittenInPlaceIsScannedNotCached) {
    app.doc = make_doc(1, 100'000);  // nobody else holds the document
    ASSERT_EQ(app.doc.use_count(), 1);
    app.view_start = 0;
    app.view_len = 100'000;
    EXPECT_EQ(lane_columns(app, 10)[0][0].second, 0.001f * 999.0f);
    make_doc_unique(app.doc).channels[0].edit()[5] = 0.5f + 0.75f;  // in place, like a recorder
    make_doc_unique(app.doc).take_revision();
    EXPECT_EQ(lane_columns(app, 10)[0][0].second, 1.25f);
    EXPECT_EQ(app.lane_cache->builds, 0u);
}

}  // namespace
}  // namespace dz
