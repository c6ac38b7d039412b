#include "bpm/tempo_detect.h"

#include <gtest/gtest.h>

#include <vector>

#include "click_track.h"

namespace dz {
namespace {

using testing::click_track;
constexpr std::uint32_t kRate = 44100;

TEST(DetectBpm, ClicksCutToWholeBeatsGiveTheExactLoopTempo) {
    struct Case {
        double bpm;
        int beats;
    };
    for (Case c : {Case{100, 16}, Case{120, 16}, Case{90, 8}, Case{128, 32}, Case{140, 16}}) {
        const double period = kRate * 60.0 / c.bpm;
        auto x = click_track(std::uint64_t(std::llround(period * c.beats)), period, kRate);
        BpmEstimate e = detect_bpm(x, kRate);
        EXPECT_EQ(e.snapped, BpmEstimate::Snapped) << c.bpm;
        EXPECT_FLOAT_EQ(e.bpm, float(c.bpm)) << c.bpm;
        EXPECT_GT(e.confidence, 0.0f);
        EXPECT_LE(e.confidence, 1.0f);
    }
}

TEST(DetectBpm, EightSecondsAtOneHundredIsCloseButNotSnapped) {
    // 13 beats in 8 s give 97.5 and 14 give 105: neither lies within 2 % of 100.
    auto x = click_track(8 * kRate, kRate * 0.6, kRate);
    BpmEstimate e = detect_bpm(x, kRate);
    EXPECT_EQ(e.snapped, BpmEstimate::Found);
    EXPECT_NEAR(e.bpm, 100.0f, 1.0f);
}

TEST(DetectBpm, LongerTracksAreClose) {
    for (double bpm : {87.0, 110.0, 124.0, 172.0}) {
        const double period = kRate * 60.0 / bpm;
        // 61.3 s: not a whole number of beats, and a start offset.
        auto x = click_track(std::uint64_t(61.3 * kRate), period, kRate, 5000.0);
        BpmEstimate e = detect_bpm(x, kRate);
        ASSERT_NE(e.snapped, BpmEstimate::NotFound) << bpm;
        EXPECT_NEAR(e.bpm, bpm, bpm * 0.01) << bpm;
    }
}

TEST(DetectBpm, TooShortOrSilentInputFindsNothing) {
    EXPECT_EQ(detect_bpm(click_track(std::uint64_t(1.9 * kRate), kRate * 0.5, kRate), kRate).snapped,
              BpmEstimate::NotFound);
    EXPECT_EQ(detect_bpm(std::vector<float>(10 * kRate, 0.0f), kRate).snapped,
              BpmEstimate::NotFound);
    EXPECT_EQ(detect_bpm(std::vector<float>(), kRate).snapped, BpmEstimate::NotFound);
    EXPECT_EQ(detect_bpm(click_track(kRate * 4, kRate * 0.5, 0), 0).snapped, BpmEstimate::NotFound);
    // Exactly two seconds are analysed: 4 beats at 120 BPM.
    auto two = click_track(2 * kRate, kRate * 0.5, kRate);
    BpmEstimate e = detect_bpm(two, kRate);
    EXPECT_NE(e.snapped, BpmEstimate::NotFound);
}

TEST(DetectBpm, InputBeyondTwoMinutesIsAnalysedOverItsFirstTwoMinutes) {
    // A whole number of beats needs at most 96 s to give 80 BPM or more, so a long input
    // never snaps; its tempo still comes from the first 120 s.
    const double period = kRate * 60.0 / 100.0;
    auto x = click_track(std::uint64_t(period * 210), period, kRate);  // 126 s, 210 beats
    BpmEstimate e = detect_bpm(x, kRate);
    EXPECT_EQ(e.snapped, BpmEstimate::Found);
    EXPECT_NEAR(e.bpm, 100.0f, 1.0f);
}

TEST(BpmHarmonicScore, WeightsTheMultiplesAndStopsAtTheFirstUnusableOne) {
    std::vector<float> a(40);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = float(i) * 0.01f;  // a(y) = y / 100
    struct Case {
        std::size_t len, frames;
        float lag, want;
    };
    const float w2 = 1.0f + 1.0f / std::sqrt(2.0f);
    for (Case c : {
             Case{40, 1000, 5.0f, (0.05f + 0.10f / std::sqrt(2.0f) + 0.15f / std::sqrt(3.0f) +
                                   0.20f / 2.0f) / 2.7844572f},
             Case{40, 1000, 2.5f, (0.025f + 0.05f / std::sqrt(2.0f) + 0.075f / std::sqrt(3.0f) +
                                   0.10f / 2.0f) / 2.7844572f},  // interpolated
             Case{40, 20, 5.0f, (0.05f + 0.10f / std::sqrt(2.0f)) / w2},  // 3x beyond F/2
             Case{16, 1000, 5.0f, (0.05f + 0.10f / std::sqrt(2.0f)) / 1.7071068f},  // 15 !< 15
             Case{40, 1000, 39.5f, 0.0f},  // x itself unusable
             Case{40, 8, 5.0f, 0.0f},
         }) {
        EXPECT_NEAR(bpm_harmonic_score(a, c.len, c.frames, c.lag), c.want, 1e-6f)
            << c.len << " " << c.frames << " " << c.lag;
    }
}

}  // namespace
}  // namespace dz
