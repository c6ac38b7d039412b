/*
 * Checks the path from channels to tempo: channels are mixed to mono, the mix is searched for
 * onsets, and the distances between onsets give a tempo. Most signals are built from known click
 * positions, so the expected sample numbers can be worked out by hand. Onsets lie on block starts,
 * 220 samples apart at 44100, and the lists checked here begin with a leading 0 ahead of the
 * detected rises.
 */
#include "bpm/onsets.h"

#include <gtest/gtest.h>

#include <vector>

#include "bpm/mono_mix.h"
#include "click_track.h"

namespace dz {
namespace {

using testing::click_track;
constexpr std::uint32_t kRate = 44100;

TEST(DetectOnsets, ClicksLandOnTheQuietBlockBeforeEachRise) {
    auto x = click_track(kRate * 3, 22050, kRate);
    auto onsets = detect_onsets(x, kRate, 1);
    // The click at 22050 falls in block 100, which starts at 22000, so its onset is the start of
    // block 99, 21780. The distances are 21780, three of 22000 and 22220; the middle one gives
    // about 120.27 beats per minute.
    std::vector<std::uint64_t> want{0, 21780, 43780, 65780, 87780, 110000};
    EXPECT_EQ(onsets, want);
    auto tempo = tempo_from_onsets(onsets, kRate);
    ASSERT_TRUE(tempo);
    EXPECT_FLOAT_EQ(*tempo, float(44100.0 * 60.0 / 22000.0));
}

TEST(DetectOnsets, SilenceAndEmptyInputGiveNoOnsets) {
    EXPECT_TRUE(detect_onsets(std::vector<float>(50000, 0.0f), kRate, 1).empty());
    EXPECT_TRUE(detect_onsets(std::vector<float>(50000, 1e-7f), kRate, 1).empty());
    EXPECT_TRUE(detect_onsets({}, kRate, 1).empty());
    // Two blocks of sound: only the leading 0.
    EXPECT_EQ(detect_onsets(std::vector<float>(300, 0.5f), kRate, 1), std::vector<std::uint64_t>{0});
}

TEST(DetectOnsets, SoundsCloserThanTheGapCountOnce) {
    // Gap for sensitivity 1: 24 blocks of 220 samples. Clicks 20 blocks apart merge.
    auto x = click_track(kRate * 2, 20 * 220, kRate, 30 * 220 + 50);
    auto medium = detect_onsets(x, kRate, 1);
    auto sharp = detect_onsets(x, kRate, 2);
    auto dull = detect_onsets(x, kRate, 0);
    EXPECT_LT(dull.size(), medium.size());
    EXPECT_LT(medium.size(), sharp.size());
    // A position may lie up to four blocks before its rise, so two of them can be closer than the
    // gap: 24 - 4 = 20 blocks, 4400 samples.
    for (std::size_t i = 1; i < medium.size(); ++i) EXPECT_GE(medium[i] - medium[i - 1], 24u * 220 - 4 * 220);
    // Clicks run from 6650 to 85850 in steps of 4400, which makes 19; with the leading 0 that is
    // 20.
    EXPECT_EQ(sharp.size(), 1u + 2u * kRate / (20 * 220) - 1);  // every click after block 10
}

TEST(DetectOnsets, ASwellIsPlacedAtMostFourBlocksBack) {
    std::vector<float> x(kRate, 0.0f);
    // A ramp rising over 10 blocks from block 100, then held.
    for (std::size_t i = 100 * 220; i < x.size(); ++i)
        x[i] = ((i / 7) % 2 ? 1.0f : -1.0f) * std::min(1.0f, float(i - 100 * 220) / (10 * 220.0f));
    auto onsets = detect_onsets(x, kRate, 1);
    ASSERT_EQ(onsets.size(), 2u);
    // The ramp starts at block 100 and is full at block 110, so the onset may lie from block 95,
    // sample 20900, to just before 24200.
    EXPECT_GE(onsets[1], 99u * 220 - 4 * 220);
    EXPECT_LT(onsets[1], 110u * 220);
}

TEST(DetectOnsets, LowRatesUseBlocksOfThirtyTwoAndBlockCountedGaps) {
    constexpr std::uint32_t rate = 4000;
    auto x = click_track(rate * 4, 32 * 30, rate, 32 * 40 + 3);  // every 30 blocks
    auto onsets = detect_onsets(x, rate, 1);
    ASSERT_GE(onsets.size(), 3u);
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        EXPECT_EQ(onsets[i] % 32, 0u);
        // The first distance runs from the leading 0 to the first click, so it is left out. The
        // others are exact because each click starts 3 samples into its block.
        if (i > 1) {
            EXPECT_EQ(onsets[i] - onsets[i - 1], 30u * 32);
        }
    }
}

TEST(DetectOnsets, ChannelsAreMixedOverTheRangeOnly) {
    auto l = click_track(kRate * 3, 22050, kRate);
    auto r = click_track(kRate * 3, 22050, kRate, 7000.0, 0.3f);
    std::vector<std::span<const float>> ch{l, r};
    auto mono = mix_to_mono_range(ch, 0, l.size());
    EXPECT_EQ(detect_onsets(ch, 0, l.size(), kRate, 1), detect_onsets(mono, kRate, 1));
    // A range: positions count from its start, as onsets of the same part of the mix.
    auto part = mix_to_mono_range(ch, 30000, 90000);
    EXPECT_EQ(detect_onsets(ch, 30000, 90000, kRate, 2), detect_onsets(part, kRate, 2));
    // A range that starts past the end and a list without channels both give an empty result.
    EXPECT_TRUE(detect_onsets(ch, 9999999, 99999999, kRate, 1).empty());
    EXPECT_TRUE(detect_onsets(std::span<const std::span<const float>>{}, 0, 10, kRate, 1).empty());
}

TEST(TempoFromOnsets, FoldsIntoEightyToOneSixtyAndNeedsFourOnsets) {
    auto at = [](double gap, int count) {
        std::vector<std::uint64_t> o;
        for (int i = 0; i < count; ++i) o.push_back(std::uint64_t(i * gap));
        return o;
    };
    EXPECT_FLOAT_EQ(*tempo_from_onsets(at(44100, 6), kRate), 120.0f);  // 60 doubled
    EXPECT_FLOAT_EQ(*tempo_from_onsets(at(11025, 6), kRate), 120.0f);  // 240 halved
    EXPECT_FALSE(tempo_from_onsets(at(22050, 3), kRate));
    EXPECT_FALSE(tempo_from_onsets(at(22050, 6), 0));
    // The upper middle of an even count of distances.
    std::vector<std::uint64_t> o{0, 10000, 30000, 60000, 100000};  // 10k 20k 30k 40k
    // Index 2 of the four sorted distances is 30000, which gives 88.2 and needs no folding; the
    // lower middle, 20000, would give 132.3.
    EXPECT_FLOAT_EQ(*tempo_from_onsets(o, kRate), float(44100.0 * 60.0 / 30000.0));
}

TEST(MonoMix, APartOfTheMixEqualsTheSamePartOfTheWholeMix) {
    std::vector<float> l{1, 2, 3, 4, 5}, r{0.5f, -2, 0.25f};  // r shorter than l
    std::vector<std::span<const float>> ch{l, r};
    // The end is cut to the longest channel, so 99 stands for 5 here.
    auto whole = mix_to_mono_range(ch, 0, 99);
    ASSERT_EQ(whole.size(), 5u);
    // The mix is the mean over both channels. Where r has ended it counts as 0 but the sum is
    // still halved, so the fifth sample is 5 / 2 = 2.5.
    EXPECT_FLOAT_EQ(whole[0], 0.5f + 0.25f);
    EXPECT_FLOAT_EQ(whole[1], 0.0f);
    EXPECT_FLOAT_EQ(whole[4], 2.5f);
    auto part = mix_to_mono_range(ch, 1, 4);
    EXPECT_EQ(part, std::vector<float>(whole.begin() + 1, whole.begin() + 4));
    EXPECT_TRUE(mix_to_mono_range(ch, 7, 9).empty());
    EXPECT_TRUE(mix_to_mono_range({}, 0, 9).empty());
}

}  // namespace
}  // namespace dz
