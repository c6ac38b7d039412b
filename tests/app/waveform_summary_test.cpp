// Lane summary: the per-column rule in every lane mode, the pyramid's agreement with a direct
// scan, and when the cache rebuilds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "app/close_new.h"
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
    const Channel* one_list[] = {&ca};
    const Channel* mono_list[] = {&ca, &cb};
    const SummaryPyramid one(one_list);
    const SummaryPyramid mono(mono_list);
    std::uniform_int_distribution<std::uint64_t> pos(0, a.size());
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t x = pos(rng), y = pos(rng);
        if (x > y) std::swap(x, y);
        EXPECT_EQ(one.range(one_list, x, y), scan_lane_range(one_list, x, y)) << x << ".." << y;
        EXPECT_EQ(mono.range(mono_list, x, y), scan_lane_range(mono_list, x, y)) << x << ".." << y;
    }
    const ColumnPair nan_only = one.range(one_list, 5000, 9000);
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

TEST_F(WaveformSummaryTest, BufferWrittenInPlaceWithoutANoteIsReadAgain) {
    app.doc = make_doc(1, 100'000);  // nobody else holds the document
    ASSERT_EQ(app.doc.use_count(), 1);
    app.view_start = 0;
    app.view_len = 100'000;
    EXPECT_EQ(lane_columns(app, 10)[0][0].second, 0.001f * 999.0f);
    EXPECT_EQ(app.lane_cache->builds, 1u);
    // The cache holds no handle on a buffer only the document holds: the write is in place.
    const void* buffer = app.doc->channels[0].buffer_id();
    make_doc_unique(app.doc).channels[0].edit()[5] = 0.5f + 0.75f;
    EXPECT_EQ(app.doc->channels[0].buffer_id(), buffer);
    make_doc_unique(app.doc).take_revision();  // a change no note explains: made again
    EXPECT_EQ(lane_columns(app, 10)[0][0].second, 1.25f);
    EXPECT_EQ(app.lane_cache->builds, 2u);
    // A noted write is read where it was made.
    note_samples_written(app, 20'000, 20'001);
    make_doc_unique(app.doc).channels[0].edit()[20'000] = -1.5f;
    take_revision_after_writes(app);
    EXPECT_EQ(lane_columns(app, 10)[0][2].first, -1.5f);
    EXPECT_EQ(app.lane_cache->builds, 2u);
}

// Channels changed as the writers change them, each step told to the pyramid; it must equal a
// pyramid built afresh over the result.
TEST(SummaryPyramidTest, BroughtForwardEqualsBuiltAfresh) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1.3f, 1.3f);
    std::vector<std::vector<float>> data(2, std::vector<float>(3000));
    for (auto& c : data)
        for (float& v : c) v = value(rng);
    auto channels = [&] {
        Channels out;
        for (const auto& c : data) out.emplace_back(c);
        return out;
    };
    Channels current = channels();
    std::vector<const Channel*> both{&current[0], &current[1]};
    SummaryPyramid one(std::span<const Channel* const>(both.data(), 1));
    SummaryPyramid mono(both);
    std::uniform_int_distribution<int> op(0, 4);
    for (int step = 0; step < 400; ++step) {
        const std::uint64_t n = data[0].size();
        std::uniform_int_distribution<std::uint64_t> at(0, n);
        std::vector<FrameRange> written;
        switch (op(rng)) {
            case 0: {  // the recorder appends
                const std::size_t k = std::uniform_int_distribution<std::size_t>(1, 900)(rng);
                for (auto& c : data)
                    for (std::size_t i = 0; i < k; ++i) c.push_back(i % 97 == 0 ? kNaN : value(rng));
                written.push_back({n, n + k});
                break;
            }
            case 1: {  // a ring or a punch-in overwrites a range, perhaps past the end
                const std::uint64_t a = at(rng);
                const std::uint64_t b = std::min<std::uint64_t>(a + std::uniform_int_distribution<std::uint64_t>(1, 700)(rng), n + 300);
                for (auto& c : data) {
                    if (c.size() < b) c.resize(b, 0.0f);
                    for (std::uint64_t i = a; i < b; ++i) c[i] = value(rng);
                }
                written.push_back({a, b});
                break;
            }
            case 2: {  // a line-up cuts frames at a position
                const std::uint64_t a = at(rng);
                const std::uint64_t b = std::min<std::uint64_t>(a + std::uniform_int_distribution<std::uint64_t>(1, 500)(rng), n);
                for (auto& c : data) c.erase(c.begin() + static_cast<std::ptrdiff_t>(a), c.begin() + static_cast<std::ptrdiff_t>(b));
                written.push_back({a, std::numeric_limits<std::uint64_t>::max()});
                break;
            }
            case 3: {  // or pads with silence
                const std::uint64_t a = at(rng);
                const std::size_t k = std::uniform_int_distribution<std::size_t>(1, 300)(rng);
                for (auto& c : data) c.insert(c.begin() + static_cast<std::ptrdiff_t>(a), k, 0.0f);
                written.push_back({a, std::numeric_limits<std::uint64_t>::max()});
                break;
            }
            default:  // a frame without audio
                break;
        }
        current = channels();
        both = {&current[0], &current[1]};
        one.update(std::span<const Channel* const>(both.data(), 1), written);
        mono.update(both, written);
        ASSERT_EQ(one, SummaryPyramid(std::span<const Channel* const>(both.data(), 1))) << "step " << step;
        ASSERT_EQ(mono, SummaryPyramid(both)) << "step " << step;
    }
}

// The summary of the current document computed by a cache that starts afresh.
LaneSummaries fresh_columns(AppState& app, std::uint64_t columns) {
    std::shared_ptr<LaneCache> kept = std::move(app.lane_cache);
    LaneSummaries fresh = lane_columns(app, columns);
    app.lane_cache = std::move(kept);
    return fresh;
}

TEST_F(WaveformSummaryTest, WritersNotesKeepTheSummaryOfAFreshScan) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-1.2f, 1.2f);
    app.doc = make_doc(2, 300'000);  // the document alone, as while recording
    bool may_build = true;  // the first summary, an unnoted edit or another mode's lanes
    std::uniform_int_distribution<int> op(0, 6);
    for (int step = 0; step < 300; ++step) {
        const std::uint64_t n = app.doc->length();
        std::uniform_int_distribution<std::uint64_t> at(0, n);
        auto write = [&](std::uint64_t a, std::uint64_t b) {  // a ring write or a punch-in range
            note_samples_written(app, a, b);
            for (Channel& c : make_doc_unique(app.doc).channels) {
                if (c.size() < b) c.resize(b);
                const std::span<float> v = c.edit();
                for (std::uint64_t i = a; i < b; ++i) v[i] = value(rng);
            }
        };
        switch (op(rng)) {
            case 0:
            case 1:
                write(n, n + std::uniform_int_distribution<std::uint64_t>(1, 3000)(rng));
                take_revision_after_writes(app);
                break;
            case 2: {
                const std::uint64_t a = at(rng);
                write(a, a + std::uniform_int_distribution<std::uint64_t>(1, 3000)(rng));
                write(0, std::uniform_int_distribution<std::uint64_t>(1, 500)(rng));  // the ring wraps
                take_revision_after_writes(app);
                break;
            }
            case 3:  // a line-up cuts or pads the start of the take
                trim_or_pad(app, at(rng), std::uniform_int_distribution<std::int64_t>(-800, 800)(rng));
                break;
            case 4:  // a frame without audio
                take_revision_after_writes(app);
                break;
            case 5:  // an edit no note explains
                if (step % 5 == 0) {
                    make_doc_unique(app.doc).edit_channel(1)[at(rng) % std::max<std::uint64_t>(n, 1)] = 0.9f;
                    make_doc_unique(app.doc).take_revision();
                    may_build = true;
                }
                break;
            default:
                app.wf_mode = app.wf_mode == WaveformMode::Mono ? WaveformMode::Stacked : WaveformMode::Mono;
                may_build = true;
                break;
        }
        if (step % 3 == 2) continue;  // frames whose lanes are not drawn
        app.view_start = step % 4 == 0 ? static_cast<double>(at(rng) / 2) : 0.0;
        app.view_len = std::max(static_cast<double>(app.doc->length()) - app.view_start, 16.0);
        const std::uint64_t before = app.lane_cache ? app.lane_cache->builds : 0;
        const LaneSummaries got = lane_columns(app, 997);
        ASSERT_EQ(got, fresh_columns(app, 997)) << "step " << step;
        // Noted writes never make a pyramid again from the whole audio.
        if (!may_build) {
            EXPECT_EQ(app.lane_cache->builds, before) << "step " << step;
        }
        may_build = false;
    }
}

}  // namespace
}  // namespace dz
