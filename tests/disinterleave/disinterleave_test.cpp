#include <gtest/gtest.h>

#include <cmath>

#include "disinterleave/disinterleave.h"

namespace dz {
namespace {

// `cycles` cycles of `period` frames starting just after a rising crossing, scaled.
std::vector<float> sine(int cycles, int period, float scale) {
    std::vector<float> x;
    for (int i = 0; i < cycles * period; ++i)
        x.push_back(scale * std::sin(2.0f * 3.14159265f * (static_cast<float>(i) + 0.5f) / period));
    return x;
}

Doc make(std::vector<std::vector<float>> channels, std::uint32_t rate) {
    Doc d;
    d.sample_rate = rate;
    d.channels.clear();
    for (auto& c : channels) d.channels.emplace_back(std::move(c));
    return d;
}

TEST(Disinterleave, AlternatesCyclesThenTheRest) {
    // S: 4 cycles of period 8 (values of magnitude ~1); R: 2 cycles of period 6 (scaled 0.1).
    Doc s = make({sine(4, 8, 1.0f)}, 44100);
    s.title = "Kept";
    s.tempo = 93.0f;
    s.downbeat = 5;
    s.markers.push_back(Marker{});
    s.loops.push_back({1, 2});
    const Doc r = make({sine(2, 6, 0.1f)}, 44100);
    const auto merged = disinterleave_merge(s, r);
    ASSERT_TRUE(merged);
    const auto& out = merged->channels[0];
    ASSERT_EQ(out.size(), 32u + 12u);
    // The expected result, rebuilt from the cuts at the rising crossings of each signal.
    const auto sv = s.channels[0].to_vector();
    const auto rv = r.channels[0].to_vector();
    std::vector<float> expect;
    auto cuts = [](const std::vector<float>& x) {
        std::vector<std::size_t> b{0};
        for (std::size_t j = 1; j < x.size(); ++j)
            if (x[j - 1] < 0 && x[j] >= 0) b.push_back(j);
        b.push_back(x.size());
        return b;
    };
    const auto bs = cuts(sv), br = cuts(rv);
    ASSERT_EQ(bs.size(), 5u);  // 4 segments
    ASSERT_EQ(br.size(), 3u);  // 2 segments
    for (std::size_t i = 0; i < 4; ++i) {
        expect.insert(expect.end(), sv.begin() + bs[i], sv.begin() + bs[i + 1]);
        if (i < 2) expect.insert(expect.end(), rv.begin() + br[i], rv.begin() + br[i + 1]);
    }
    EXPECT_EQ(out.to_vector(), expect);
    EXPECT_TRUE(merged->markers.empty());
    EXPECT_TRUE(merged->loops.empty());
    EXPECT_EQ(merged->title, "Kept");
    EXPECT_EQ(merged->tempo, 93.0f);
    EXPECT_EQ(merged->downbeat, std::optional<std::uint64_t>(5));
    EXPECT_NE(merged->revision, 0u);
}

TEST(Disinterleave, MonoIntoStereoAndRateConversion) {
    const Doc s = make({sine(2, 10, 1.0f), sine(2, 10, 0.5f)}, 44100);
    const Doc r = make({sine(3, 12, 0.2f)}, 48000);
    const auto merged = disinterleave_merge(s, r);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->sample_rate, 44100u);
    const std::size_t r_len = resample_linear(r.channels[0].samples(), 44100.0 / 48000.0).size();
    EXPECT_EQ(merged->channels[0].size(), 20u + r_len);
    EXPECT_EQ(merged->channels[1].size(), 20u + r_len);
    // Recorded pieces are the same in both channels: the difference of the channels is zero
    // exactly where the recording's pieces lie, and the sample's pieces differ.
    std::size_t same = 0;
    for (std::size_t i = 0; i < merged->channels[0].size(); ++i)
        if (merged->channels[0][i] == merged->channels[1][i]) ++same;
    EXPECT_EQ(same, r_len);
}

TEST(Disinterleave, EmptyRecordingMergesNothing) {
    const Doc s = make({sine(2, 10, 1.0f)}, 44100);
    const Doc r = make({{}, {}}, 44100);
    EXPECT_FALSE(disinterleave_merge(s, r));
}

TEST(Disinterleave, AppendClampsToTheSourceChannel) {
    std::vector<std::vector<float>> out(2);
    const Channels src{Channel({1.0f, 2.0f, 3.0f}), Channel({4.0f})};
    disinterleave_append(out, src, 1, 3);
    EXPECT_EQ(out[0], (std::vector<float>{2.0f, 3.0f}));
    EXPECT_TRUE(out[1].empty());  // never read past a short channel
}

}  // namespace
}  // namespace dz
