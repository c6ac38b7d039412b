#include "bpm/region_analysis.h"

#include <gtest/gtest.h>

#include <vector>

#include "click_track.h"

namespace dz {
namespace {

using testing::sine;
constexpr std::uint32_t kRate = 44100;

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(PitchRegions, MarkersWhereThePitchMovesMoreThanAQuarterOctave) {
    const std::uint64_t f = pitch_frame_length(kRate);
    ASSERT_EQ(f, 882u);
    auto positions = [&](const std::vector<float>& x) {
        return pitch_change_positions(frame_pitches(x, kRate), f);
    };
    EXPECT_EQ(positions(sine(20 * f, 441, kRate)), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(positions(concat({sine(10 * f, 441, kRate), sine(10 * f, 660, kRate)})),
              (std::vector<std::uint64_t>{0, 8820}));
    EXPECT_EQ(positions(concat({sine(10 * f, 441, kRate), sine(10 * f, 460, kRate)})),
              (std::vector<std::uint64_t>{0}));
    // Silence first: the note after it is the reference, no marker for the silence.
    EXPECT_EQ(positions(concat({std::vector<float>(5 * f), sine(10 * f, 441, kRate)})),
              (std::vector<std::uint64_t>{0}));
    // Silence between two notes: the later note is compared with the earlier one.
    EXPECT_EQ(positions(concat({sine(4 * f, 441, kRate), std::vector<float>(3 * f),
                                sine(4 * f, 445, kRate), sine(4 * f, 900, kRate)})),
              (std::vector<std::uint64_t>{0, 11 * f}));
    // A rest shorter than a frame is ignored; nothing at all gives no marker.
    EXPECT_EQ(frame_pitches(sine(f + 100, 441, kRate), kRate).size(), 1u);
    EXPECT_TRUE(positions(sine(f - 1, 441, kRate)).empty());
}

TEST(ZeroCrossingNear, FindsTheNearestCrossingBehindFirst) {
    std::vector<float> x(5000, 1.0f);
    for (std::size_t i = 2041; i < x.size(); ++i) x[i] = -1.0f;  // crossing pair (2040, 2041)
    EXPECT_EQ(zero_crossing_near(x, 5, 2048), 2040u);
    EXPECT_EQ(zero_crossing_near(x, 5, 2035), 5u);  // out of reach: the value stays
    EXPECT_EQ(zero_crossing_near(x, 4000, 2048), 2040u);
    EXPECT_EQ(zero_crossing_near(x, 99999, 2048), 4999u);  // clamped to the last sample
    EXPECT_EQ(zero_crossing_near(x, 99999, 4096), 2040u);
    // Equal distance both ways: the crossing behind wins.
    std::vector<float> y{1, -1, 1, 1, -1};
    EXPECT_EQ(zero_crossing_near(y, 2, 8), 1u);  // pairs (1, 2) and (3, 4) are both 1 away
    EXPECT_EQ(zero_crossing_near(std::vector<float>{0.5f}, 7, 8), 7u);
    // 0.0 is low: (0.0, 0.0) is no crossing, (0.0, 0.1) is one.
    EXPECT_EQ(zero_crossing_near(std::vector<float>{0, 0, 0, 0.1f}, 0, 8), 2u);
}

TEST(ClassifyHit, WordsFromLengthAndCrossingRate) {
    EXPECT_STREQ(classify_hit(sine(20, 5000, kRate), kRate), "Hit");
    EXPECT_STREQ(classify_hit(std::vector<float>(kRate / 2), kRate), "Kick");
    EXPECT_STREQ(classify_hit(sine(kRate / 2, 100, kRate), kRate), "Kick");
    EXPECT_STREQ(classify_hit(sine(kRate / 2, 1000, kRate), kRate), "Snare");
    EXPECT_STREQ(classify_hit(sine(kRate / 5, 6000, kRate), kRate), "Hat");
    EXPECT_STREQ(classify_hit(sine(kRate / 2, 6000, kRate), kRate), "Cymbal");
}

TEST(RisingZeroCrossings, SplitsIntoCycles) {
    using Cycles = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(rising_zero_crossings(std::vector<float>{-1, 1, -1, 1}), (Cycles{{0, 1}, {1, 3}, {3, 4}}));
    EXPECT_EQ(rising_zero_crossings(std::vector<float>{}), Cycles{});
    EXPECT_EQ(rising_zero_crossings(std::vector<float>{1, -1, -2}), (Cycles{{0, 3}}));
    EXPECT_EQ(rising_zero_crossings(std::vector<float>{-1, 0, -1, 0}), (Cycles{{0, 1}, {1, 3}, {3, 4}}));
}

TEST(TriggerNotes, ModesAndTheCeiling) {
    auto notes = [](std::size_t count, int mode) {
        std::vector<int> out;
        for (auto n : trigger_note_sequence(count, mode)) out.push_back(n ? *n : -1);
        return out;
    };
    EXPECT_EQ(notes(5, 1), (std::vector<int>{60, 62, 64, 65, 67}));
    EXPECT_EQ(notes(6, 2), (std::vector<int>{61, 63, 66, 68, 70, 73}));
    EXPECT_EQ(notes(2, 3), (std::vector<int>{-1, -1}));
    auto chromatic = notes(70, 0);
    EXPECT_EQ(chromatic[0], 60);
    EXPECT_EQ(chromatic[66], 126);
    EXPECT_EQ(chromatic[67], 127);
    EXPECT_EQ(chromatic[69], 127);
    auto black = notes(40, 2);
    EXPECT_EQ(black.back(), 127);  // the ceiling holds even on a white key
}

}  // namespace
}  // namespace dz
