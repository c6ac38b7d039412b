#include <gtest/gtest.h>

#include <cmath>

#include "support/test_app.h"

namespace dz {
namespace {

class SnappingTest : public TestApp {
protected:
    // A mono document of `frames` samples from `gen(i)`.
    template <typename Gen>
    void set_signal(std::size_t frames, Gen gen, std::uint32_t rate = 44100) {
        auto d = std::make_shared<Doc>();
        d->sample_rate = rate;
        std::vector<float> s(frames);
        for (std::size_t i = 0; i < frames; ++i) s[i] = gen(i);
        d->channels.assign(1, Channel(std::move(s)));
        set_doc(d);
    }
    // 10 samples per point.
    void set_scale() {
        app.view_start = 0.0;
        app.view_len = 1000.0;
    }
    static constexpr float kWidth = 100.0f;
};

TEST(VisibleGridStep, PowersOfTwoNeverBelowASixteenth) {
    EXPECT_EQ(visible_grid_step(22050.0, 10.0), 0.0625);
    EXPECT_EQ(visible_grid_step(22050.0, 5000.0), 4.0);
    EXPECT_EQ(visible_grid_step(22050.0, 22050.0 / 30.0), 1.0);
    EXPECT_EQ(visible_grid_step(22050.0, 22050.0 / 100.0), 0.5);
    // Degenerate inputs end the loops.
    (void)visible_grid_step(0.0, 1.0);
    (void)visible_grid_step(NAN, 1.0);
}

TEST_F(SnappingTest, EdgesWinNearTheStartAndEnd) {
    set_doc(make_doc(1, 100000));
    set_scale();
    app.snap.regions = true;
    app.doc->markers.push_back(make_marker(99980));
    EXPECT_EQ(app.snap_position(99975.0, kWidth), 100000u);
    EXPECT_EQ(app.snap_position(25.0, kWidth), 0u);
    EXPECT_EQ(app.snap_position(31.4, kWidth), 31u);
    // A sample narrower than six points: every position from len − 3 points gives len.
    set_doc(make_doc(1, 40));
    set_scale();
    EXPECT_EQ(app.snap_position(15.0, kWidth), 40u);
    EXPECT_EQ(app.snap_position(9.0, kWidth), 0u);
}

TEST_F(SnappingTest, RegionEdgesNearestStartOnTiesEarlierMarkerOnTies) {
    set_doc(make_doc(1, 100000));
    set_scale();
    app.snap.regions = true;
    app.snap.grid = true;
    app.doc->markers = {make_marker(5000, 5080), make_marker(5950), make_marker(6050)};
    EXPECT_EQ(app.snap_position(5030.0, kWidth), 5000u);
    EXPECT_EQ(app.snap_position(5060.0, kWidth), 5080u);
    EXPECT_EQ(app.snap_position(5040.0, kWidth), 5000u);  // tie: the start
    EXPECT_EQ(app.snap_position(6000.0, kWidth), 5950u);  // tie: the earlier marker
    // Nothing within 10 points: the grid applies (1/16 beat = 1378.125 samples here).
    EXPECT_EQ(app.snap_position(7000.0, kWidth), 6891u);
}

TEST_F(SnappingTest, GridOnlyWithinReach) {
    set_doc(make_doc(1, 1'000'000));
    app.view_len = 500000.0;  // 5000 samples per point: step 4 beats = 88200 samples
    app.snap.grid = true;
    EXPECT_EQ(app.snap_position(100000.0, kWidth), 88200u);
    EXPECT_EQ(app.snap_position(133000.0, kWidth), 176400u);
}

TEST_F(SnappingTest, PitchPeriodFromTheOriginOrTheSelection) {
    set_signal(44100, [](std::size_t i) {
        return static_cast<float>(std::sin(2.0 * M_PI * 441.0 * static_cast<double>(i) / 44100.0));
    });
    set_scale();
    app.snap.pitch = true;
    EXPECT_EQ(app.snap_position(10080.0, kWidth), 10100u);
    EXPECT_EQ(app.snap_position(20030.0, kWidth), 20000u);
    app.selection = Selection{37, 500};
    EXPECT_EQ(app.snap_position(10080.0, kWidth), 10037u);
    // Silence: gives up and keeps the position.
    set_signal(44100, [](std::size_t) { return 0.0f; });
    set_scale();
    app.selection.reset();
    EXPECT_EQ(app.snap_position(10080.0, kWidth), 10080u);
}

TEST_F(SnappingTest, ZeroCrossingNearestBehindWinsTies) {
    // Negative from 401 to 800: crossings at the pairs (400, 401) and (800, 801).
    set_signal(5000, [](std::size_t i) { return i >= 401 && i <= 800 ? -1.0f : 1.0f; });
    app.view_len = 16.0;  // tiny points: no edge rule
    app.snap.zero = true;
    EXPECT_EQ(app.snap_position(600.0, kWidth), 400u);  // equal distance: behind
    EXPECT_EQ(app.snap_position(700.0, kWidth), 800u);
    EXPECT_EQ(app.snap_position(300.0, kWidth), 400u);
    // Silence: no pair crosses; the position stays, also near sample 0.
    set_signal(5000, [](std::size_t) { return 0.0f; });
    app.view_len = 16.0;
    EXPECT_EQ(app.snap_position(2500.4, kWidth), 2500u);
    EXPECT_EQ(app.snap_position(4.0, kWidth), 4u);
}

TEST_F(SnappingTest, PrerollStartsOnWholeBeats) {
    set_doc(make_doc(1, 1'000'000));
    app.preroll_unit = TimeUnit::Bars;
    app.preroll_value = 1.0;
    EXPECT_EQ(app.preroll_start(100000), 0u);
    EXPECT_EQ(app.preroll_start(300000), 198450u);
    app.preroll_unit = TimeUnit::Beats;
    app.preroll_value = 2.0;
    EXPECT_EQ(app.preroll_start(66150), 22050u);
    app.preroll_value = 0.0;
    EXPECT_EQ(app.preroll_start(12345), 12345u);
    app.preroll_unit = TimeUnit::Seconds;
    app.preroll_value = 5.0;
    EXPECT_EQ(app.preroll_start(1000), 0u);
    app.preroll_value = 0.5;
    EXPECT_EQ(app.preroll_start(30000), 7950u);
    app.preroll_unit = TimeUnit::Samples;
    app.preroll_value = 1000.0;
    EXPECT_EQ(app.preroll_start(5000), 4000u);
    // Before the first whole beat of the sample: that beat, never before sample 0.
    app.doc->downbeat = 30000;
    app.preroll_unit = TimeUnit::Beats;
    app.preroll_value = 1.0;
    EXPECT_EQ(app.preroll_start(10000), 7950u);
}

TEST_F(SnappingTest, FormatPositionInAllThreeFormats) {
    app.doc->sample_rate = 48000;
    app.time_fmt = TimeFormat::Seconds;
    EXPECT_EQ(app.format_position(178'704'192.0), "01:02:03.004");
    EXPECT_EQ(app.format_position(100.0 * 3600.0 * 48000.0), "100:00:00.000");
    EXPECT_EQ(app.format_position(-5.0), "00:00:00.000");
    EXPECT_EQ(app.format_position(47980.8), "00:00:01.000");  // 0.9996 s: no ".1000"
    EXPECT_EQ(app.format_position(NAN), "00:00:00.000");
    app.time_fmt = TimeFormat::Samples;
    EXPECT_EQ(app.format_position(-5.0), "0");
    EXPECT_EQ(app.format_position(123.9), "123");
    app.doc->sample_rate = 44100;
    app.time_fmt = TimeFormat::Bars;
    EXPECT_EQ(app.format_position(0.0), "001.1.000");
    EXPECT_EQ(app.format_position(11025.0), "001.1.480");
    EXPECT_EQ(app.format_position(-22050.0), "000.4.000");
    EXPECT_EQ(app.format_position(-110250.0), "-01.4.000");
    EXPECT_EQ(app.format_position(4.0 * 22050.0 * 10.0 + 22050.0), "011.2.000");
}

TEST(FirstMarkerOffGrid, OnlyWhatSnapToGridWouldMove) {
    const TempoMap map = TempoMap::build(44100, 4, {}, 120.0f, 0.0);
    std::vector<Marker> markers{make_marker(22050), make_marker(44100, 66150)};
    EXPECT_FALSE(first_marker_off_grid(markers, std::nullopt, map, 1.0, 100000));
    markers.push_back(make_marker(1000));
    EXPECT_TRUE(first_marker_off_grid(markers, std::nullopt, map, 1.0, 100000));
    EXPECT_FALSE(first_marker_off_grid(markers, 1, map, 1.0, 100000));
    EXPECT_TRUE(first_marker_off_grid(markers, 2, map, 1.0, 100000));
    // A region at the very end that cannot be made a step long stays: on the grid as far as
    // the command goes.
    const std::vector<Marker> end_region{make_marker(99990, 99995)};
    EXPECT_FALSE(first_marker_off_grid(end_region, std::nullopt, map, 1.0, 100000));
}

}  // namespace
}  // namespace dz
