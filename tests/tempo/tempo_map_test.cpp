/*
 * Checks how a tempo map turns a list of tempo and time-signature changes into segments, and how
 * positions in samples and beats convert through them. Most tests build a map at 44100 Hz, 4 beats
 * per bar and 120 BPM, where a beat is 22050 samples, and compare segments or lookups with values
 * worked out by hand. The build tests cover bar alignment, merging, ramps and bad input; the later
 * ones cover snapping, grid lines, lookups and the rounding of a typed tempo. No state is shared
 * between tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tempo/tempo_map.h"

namespace dz {
namespace {

constexpr double kRate = 44100.0;

// Takes the position first, unlike TempoChange's own field order. An empty tempo or time signature
// means the change leaves that value as it was.
TempoChange change(double pos, std::optional<float> bpm, std::optional<std::uint32_t> bpb = {},
                   bool ramp = false) {
    return TempoChange{bpm, bpb, pos, ramp};
}

TEST(TempoMapBuild, WithoutChangesOneSegmentFromTheDownbeat) {
    const TempoMap map = TempoMap::build(44100, 4, {}, 120.0f, 22050.0);
    ASSERT_EQ(map.segments.size(), 1u);
    const TempoSegment& s = map.segments[0];
    EXPECT_TRUE(std::isinf(s.start) && s.start < 0);
    EXPECT_EQ(s.origin, 22050.0);
    EXPECT_DOUBLE_EQ(s.samples_per_beat, 22050.0);
    EXPECT_FALSE(s.is_ramp());
    // The downbeat at 22050 is beat 0, so sample 0 lies one beat earlier, and beat 2 is 22050 + 2
    // × 22050 = 66150.
    EXPECT_DOUBLE_EQ(map.beat_at(0.0), -1.0);  // before the downbeat: negative beats
    EXPECT_DOUBLE_EQ(map.beat_at_zero(), -1.0);
    EXPECT_DOUBLE_EQ(map.beat_to_sample(2.0), 66150.0);
}

TEST(TempoMapBuild, ZeroRateAndBeatsPerBarAndWildTempoAreTamed) {
    const TempoMap map = TempoMap::build(0, 0, {}, 5000.0f, 0.0);
    EXPECT_EQ(map.sample_rate, 1.0);
    EXPECT_EQ(map.segments[0].beats_per_bar, 1u);
    EXPECT_EQ(map.segments[0].start_bpm, kMaxBpm);
    // NaN has no nearest bound, so it must be caught apart from the clamp; it ends at the minimum.
    EXPECT_EQ(TempoMap::build(44100, 4, {}, NAN, 0.0).segments[0].start_bpm, kMinBpm);
}

TEST(TempoMapBuild, ChangeStartsTheNextBarAndSkipsTheRestOfTheBar) {
    // 1.5 s at 120 BPM are 3 beats, 0.75 bars: the change starts bar 1 (beat 4).
    const TempoMap map = TempoMap::build(44100, 4, {change(66150.0, 140.0f)}, 120.0f, 0.0);
    ASSERT_EQ(map.segments.size(), 2u);
    const TempoSegment& s = map.segments[1];
    EXPECT_EQ(s.start, 66150.0);
    EXPECT_EQ(s.origin, 66150.0);
    // Only 3 beats have passed, yet the count jumps to 4, because a change opens a new bar. Beat
    // numbers therefore have a gap just before it.
    EXPECT_EQ(s.origin_beat, 4.0);
    EXPECT_EQ(s.origin_bar, 1.0);
    EXPECT_DOUBLE_EQ(s.samples_per_beat, 60.0 / 140.0 * kRate);
    EXPECT_EQ(s.start_bpm, 140.0f);
    EXPECT_EQ(s.end_bpm, 140.0f);
    EXPECT_TRUE(std::isinf(s.ramp_len));
    EXPECT_EQ(map.beat_to_sample(4.0), 66150.0);
    // Beat 3.5 lies in the skipped part of bar 0: clamped to the change.
    EXPECT_EQ(map.beat_to_sample(3.9), 66150.0);
    // tempo_at answers in samples per beat, not BPM: 60 / 140 × 44100 = 18900.
    EXPECT_DOUBLE_EQ(map.tempo_at(70000.0), 60.0 / 140.0 * kRate);
}

TEST(TempoMapBuild, ChangeThatChangesNothingMakesNoSegment) {
    // The change repeats the tempo and time signature already in force.
    EXPECT_EQ(TempoMap::build(44100, 4, {change(1000.0, 120.0f, 4u)}, 120.0f, 0.0).segments.size(),
              1u);
    // A time-signature change alone does make one.
    EXPECT_EQ(TempoMap::build(44100, 4, {change(88200.0, {}, 3u)}, 120.0f, 0.0).segments.size(),
              2u);
}

TEST(TempoMapBuild, ChangesAtOnePositionMergeLaterWinsRampFromEither) {
    const TempoMap map = TempoMap::build(
        44100, 4,
        {change(88200.0, 130.0f, 3u, true), change(88200.0, 150.0f), change(300000.0, 100.0f)},
        120.0f, 0.0);
    ASSERT_GE(map.segments.size(), 2u);
    EXPECT_EQ(map.segments[1].start_bpm, 150.0f);
    // The merge goes field by field: the second change sets no time signature, so the first one's
    // 3 stays while its 130 BPM is replaced.
    EXPECT_EQ(map.segments[1].beats_per_bar, 3u);
    EXPECT_TRUE(map.segments[1].is_ramp());  // the first one's ramp flag counts
    EXPECT_EQ(map.segments[1].end_bpm, 100.0f);
}

TEST(TempoMapBuild, RampTargetMovesToWholeBars) {
    // A bar at the average 150 BPM is 4 × 120 × 44100 / 300 = 70560 samples; the target at
    // 3.4 bars moves to exactly 3 bars.
    const double bar = 70560.0;
    const TempoMap map = TempoMap::build(
        44100, 4, {change(0.0, 120.0f, {}, true), change(3.4 * bar, 180.0f)}, 120.0f, 0.0);
    // The first segment covers everything before sample 0, the second is the ramp and the third
    // holds the target tempo.
    ASSERT_EQ(map.segments.size(), 3u);
    const TempoSegment& ramp = map.segments[1];
    EXPECT_TRUE(ramp.is_ramp());
    EXPECT_DOUBLE_EQ(ramp.ramp_len, 3.0 * bar);
    EXPECT_EQ(ramp.start_bpm, 120.0f);
    EXPECT_EQ(ramp.end_bpm, 180.0f);
    // A ramp stores the samples per beat of its average tempo, (120 + 180) / 2 = 150 BPM, which
    // gives 17640.
    EXPECT_DOUBLE_EQ(ramp.samples_per_beat, 60.0 / 150.0 * kRate);
    const TempoSegment& after = map.segments[2];
    EXPECT_DOUBLE_EQ(after.start, 3.0 * bar);
    EXPECT_FALSE(after.is_ramp());
    EXPECT_EQ(after.start_bpm, 180.0f);
    // 3 bars of 4 beats, counted from beat 0 at the ramp's start.
    EXPECT_NEAR(after.origin_beat, 12.0, 1e-9);  // the ramp lasts exactly 3 bars
    EXPECT_NEAR(map.beat_to_sample(12.0), 3.0 * bar, 1e-6);
    // The tempo grows linearly: halfway it is 150 BPM.
    EXPECT_NEAR(60.0 / (map.tempo_at(1.5 * bar) / kRate), 150.0, 1e-3);
    // beats() and samples() are inverses on the ramp.
    EXPECT_NEAR(ramp.samples(ramp.beats(12345.0, kRate), kRate), 12345.0, 1e-6);
}

TEST(TempoMapBuild, MarkerInsideRampIsPassedOverButItsTimeSignatureFollows) {
    const double bar = 70560.0;
    const TempoMap map = TempoMap::build(
        44100, 4,
        {change(0.0, 120.0f, {}, true), change(bar, {}, 3u), change(3.0 * bar, 180.0f)},
        120.0f, 0.0);
    // The middle change has no tempo, so it neither ends the ramp nor gets a segment; its 3 beats
    // per bar take effect in the segment after the ramp.
    ASSERT_EQ(map.segments.size(), 3u);
    EXPECT_EQ(map.segments[1].end_bpm, 180.0f);
    EXPECT_EQ(map.segments[2].start_bpm, 180.0f);
    EXPECT_EQ(map.segments[2].beats_per_bar, 3u);
}

TEST(TempoMapBuild, UnusableChangesAreIgnored) {
    // Three changes have an unusable position (NaN, negative, infinite) and two an unusable tempo,
    // which leaves only the opening segment.
    const TempoMap map = TempoMap::build(
        44100, 4,
        {change(NAN, 90.0f), change(-5.0, 90.0f), change(INFINITY, 90.0f), change(100.0, NAN),
         change(200.0, INFINITY)},
        120.0f, 0.0);
    EXPECT_EQ(map.segments.size(), 1u);
}

TEST(TempoMapSnap, NearestGridPointOrSegmentEdge) {
    const TempoMap plain = TempoMap::build(44100, 4, {}, 120.0f, 0.0);
    EXPECT_EQ(plain.snap(23000.0, 1.0), 22050.0);
    EXPECT_EQ(plain.snap(-23000.0, 1.0), -22050.0);
    // A step of 0.25 beats is 5512.5 samples, so snapped positions need not be whole samples.
    EXPECT_EQ(plain.snap(6000.0, 0.25), 5512.5);
    // Near a tempo change its position wins when nearer than the segment's grid point.
    const TempoMap map = TempoMap::build(44100, 4, {change(66150.0, 140.0f)}, 120.0f, 0.0);
    EXPECT_EQ(map.snap(65000.0, 1.0), 66150.0);
    // Steps that are not positive and finite leave the position alone.
    EXPECT_EQ(plain.snap(1234.0, 0.0), 1234.0);
    EXPECT_EQ(plain.snap(1234.0, NAN), 1234.0);
}

TEST(TempoMapGrid, LinesWithBeatNumbers) {
    const TempoMap map = TempoMap::build(44100, 4, {}, 120.0f, 0.0);
    const std::vector<GridLine> lines = map.grid_lines(0.0, 50000.0, 1.0);
    // 50000 samples are about 2.27 beats, so the lines are beats 0, 1 and 2.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (GridLine{0.0, 0.0}));
    EXPECT_EQ(lines[1], (GridLine{22050.0, 1.0}));
    EXPECT_EQ(lines[2], (GridLine{44100.0, 2.0}));
    // Across a change the lines restart on the change's bar line.
    const TempoMap two = TempoMap::build(44100, 4, {change(66150.0, 140.0f)}, 120.0f, 0.0);
    const std::vector<GridLine> across = two.grid_lines(0.0, 66150.0 + 18900.0, 1.0);
    // Sample 66150 would be beat 3 of the old segment but gives a single line, numbered 4 by the
    // new one. The last line lies exactly on the range's end, which is included.
    ASSERT_EQ(across.size(), 5u);
    EXPECT_EQ(across[3], (GridLine{66150.0, 4.0}));
    EXPECT_EQ(across[4], (GridLine{66150.0 + 18900.0, 5.0}));
    // Such steps could never walk the range to its end, so they give no lines.
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) EXPECT_TRUE(map.grid_lines(0.0, 1e6, bad).empty());
}

TEST(TempoMapLookups, SegmentHoldingAndBeatsPerBar) {
    const TempoMap map = TempoMap::build(44100, 4, {change(88200.0, {}, 3u)}, 120.0f, 0.0);
    EXPECT_EQ(map.beats_per_bar_at(88199.0), 4u);
    // A segment includes its own start: sample 88200 already has the new time signature.
    EXPECT_EQ(map.beats_per_bar_at(88200.0), 3u);
    EXPECT_EQ(map.segment_index_at(-1e12), 0u);
}

TEST(TempoRounding, TypedTempoIsClampedAndRounded) {
    // The upper limit is 999.999, the largest value below 1000 with the three decimals that
    // rounding keeps.
    EXPECT_EQ(round_bpm(1000.0f), 999.999f);
    EXPECT_EQ(round_bpm(10.0f), 20.0f);
    EXPECT_EQ(round_bpm(120.12345f), 120.123f);
    EXPECT_EQ(round_bpm(NAN), 20.0f);
}

}  // namespace
}  // namespace dz
