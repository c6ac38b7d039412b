// Analyses on hostile signals: NaN, infinities, denormals and a rate of 0 never crash and
// never report a tempo or onsets from garbage.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "bpm/onsets.h"
#include "bpm/region_analysis.h"
#include "bpm/tempo_detect.h"
#include "click_track.h"

namespace dz {
namespace {

// Each signal meets each rate, and what comes back must still be usable as a tempo or as an index
// into the samples.
TEST(HostileInput, NonFiniteSamplesAndZeroRates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> signals{
        std::vector<float>(200000, nan),
        std::vector<float>(200000, inf),
        std::vector<float>(200000, std::numeric_limits<float>::denorm_min()),
    };
    auto mixed = testing::click_track(200000, 11025, 44100);
    // Spoils every 977th sample in turn, -inf at 0, NaN at 977, -inf at 1954, so real clicks and
    // bad values meet in one signal.
    for (std::size_t i = 0; i < mixed.size(); i += 977) mixed[i] = (i / 977) % 2 ? nan : -inf;
    signals.push_back(mixed);
    for (const auto& x : signals) {
        for (std::uint32_t rate : {0u, 1u, 8000u, 44100u}) {
            BpmEstimate e = detect_bpm(x, rate);
            // The tempo is checked only when one was found, and must then lie between 80 and 360.
            if (e.snapped != BpmEstimate::NotFound) {
                EXPECT_TRUE(std::isfinite(e.bpm));
                EXPECT_GE(e.bpm, 80.0f);
                EXPECT_LE(e.bpm, 180.0f * 2.0f);
            }
            for (int s : {0, 1, 2, 7, -3}) {
                auto onsets = detect_onsets(x, rate, s);
                for (std::uint64_t p : onsets) EXPECT_LT(p, x.size());
            }
            auto pitches = frame_pitches(x, rate);
            auto marks = pitch_change_positions(pitches, pitch_frame_length(rate));
            for (std::uint64_t p : marks) EXPECT_LT(p, x.size());
            // The answer has to be an index inside the signal even where no sample changes sign.
            EXPECT_LT(zero_crossing_near(x, 12345, 4096), x.size());
            (void)classify_hit(x, rate);
        }
        // A constant signal has no crossing at all, yet at least one position must come back.
        EXPECT_FALSE(rising_zero_crossings(x).empty());
    }
}

}  // namespace
}  // namespace dz
