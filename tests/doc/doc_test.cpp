/*
 * Exercises the document model without any file or device: small documents are built in memory,
 * edited, and compared with results worked out by hand. Most position tests start from ramp_doc,
 * whose sample values equal their original frame numbers, so a value read after an edit tells
 * which frame landed there. Edits must keep samples, markers, loops and downbeat in step and draw
 * a new revision when something changed. The last group checks that documents and channel buffers
 * are shared until one holder writes, which undo steps rely on to keep their old state.
 */
#include "doc/doc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace dz {
namespace {

// Largest storable position, used to show that shifts and scalings clamp at the top of the range
// rather than wrap to a small number.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Leaves end unset, which is what makes a point marker: its extent is derived from what follows
// it, not stored.
Marker point(std::uint64_t pos, std::string name = "") {
    Marker m;
    m.pos = pos;
    m.name = std::move(name);
    return m;
}

// The end is not compared with the position, so tests can also build collapsed regions such as
// 7..7.
Marker region(std::uint64_t pos, std::uint64_t end, std::string name = "") {
    Marker m = point(pos, std::move(name));
    m.end = end;
    return m;
}

// A stereo document of `length` samples, left counting up from 0, right counting down.
Doc ramp_doc(std::uint64_t length) {
    // Channels are assigned directly, so the revision stays 0 and a test can tell from a nonzero
    // value that an edit drew one. Floats hold these small integers exactly, so equality
    // comparisons are sound.
    Doc doc;
    std::vector<float> left(length), right(length);
    for (std::uint64_t i = 0; i < length; ++i) {
        left[i] = static_cast<float>(i);
        right[i] = -static_cast<float>(i);
    }
    doc.channels = {Channel(left), Channel(right)};
    return doc;
}

std::vector<std::uint64_t> marker_positions(const Doc& doc) {
    std::vector<std::uint64_t> out;
    for (const Marker& m : doc.markers) out.push_back(m.pos);
    return out;
}

// A new document has two channels that hold no samples, so channel_count and has_audio answer
// different questions. Revision 0 means that no edit has drawn a number yet.
TEST(Doc, NewDocumentDefaults) {
    const Doc doc;
    EXPECT_EQ(doc.title, "Recording 01");
    EXPECT_EQ(doc.sample_rate, 44100u);
    ASSERT_EQ(doc.channel_count(), 2u);
    EXPECT_EQ(doc.length(), 0u);
    EXPECT_FALSE(doc.has_audio());
    EXPECT_EQ(doc.revision, 0u);
    EXPECT_EQ(doc.tempo, 120.0f);
    EXPECT_EQ(doc.beats, 0.0f);
    EXPECT_EQ(doc.depth, Depth::Float32);
    EXPECT_FALSE(doc.tempo_synced);
    EXPECT_FALSE(doc.frozen);
    EXPECT_FALSE(doc.downbeat.has_value());
    EXPECT_TRUE(doc.markers.empty());
    EXPECT_TRUE(doc.loops.empty());
    EXPECT_TRUE(doc.comments.empty());
    EXPECT_TRUE(doc.filename.empty());
}

// The counter is shared by the whole process and other tests may have drawn from it already, so
// only the order of the numbers is checked, not their values.
TEST(Doc, RevisionsAreNeverRepeated) {
    const std::uint64_t a = next_revision();
    const std::uint64_t b = next_revision();
    EXPECT_GE(a, 1u);
    EXPECT_GT(b, a);
    Doc doc;
    doc.add_marker(0);
    EXPECT_GT(doc.revision, b);
}

TEST(Doc, AddMarkerTakesNextFreeNumber) {
    Doc doc;
    doc.markers = {point(10, "Marker 1"), point(20, "Marker 3"), region(30, 40, "Marker 4")};
    doc.add_marker(50);
    // Two point markers: start at 3, "Marker 3" and "Marker 4" (a region's name counts) are
    // taken, so 5.
    ASSERT_EQ(doc.markers.size(), 4u);
    EXPECT_EQ(doc.markers[3].name, "Marker 5");
    EXPECT_EQ(doc.markers[3].pos, 50u);
    EXPECT_FALSE(doc.markers[3].end.has_value());
    EXPECT_EQ(doc.markers[3].purpose, Purpose::Basic);

    Doc plain;
    // Two point markers make the search start at 3; that name is taken, so 4 is used. The gap at 2
    // is not filled.
    plain.markers = {point(1, "Marker 1"), point(3, "Marker 3")};
    plain.add_marker(5);
    EXPECT_EQ(plain.markers.back().name, "Marker 4");

    Doc collapsed;  // an end at or before the position makes a point marker
    collapsed.markers = {region(7, 7, "x")};
    // The collapsed region counts as one point marker, so the search starts at 2 and finds it
    // free.
    collapsed.add_marker(0);
    EXPECT_EQ(collapsed.markers.back().name, "Marker 2");
}

TEST(DocPositions, InsertionMovesEverythingAtOrAfterThePoint) {
    Doc doc = ramp_doc(1000);
    // Three frames go in at 100. Position 99 stays and 100 becomes 103; the region 50..150
    // straddles the point, so only its end moves and it grows to 50..153.
    doc.markers = {point(99), point(100), region(50, 150), region(200, 300)};
    // A loop end exactly at the insertion point moves too, so 10..100 becomes 10..103 and takes in
    // the new audio, while the loop starting at 100 begins after it.
    doc.loops = {{10, 100}, {100, 500}};
    doc.downbeat = 100;
    const std::uint64_t before = doc.revision;
    doc.insert_audio(100, {Channel{9.0f, 9.0f, 9.0f}}, false);
    EXPECT_EQ(marker_positions(doc), (std::vector<std::uint64_t>{99, 103, 50, 203}));
    EXPECT_EQ(doc.markers[2].end, 153u);
    EXPECT_EQ(doc.markers[3].end, 303u);
    EXPECT_EQ(doc.loops, (std::vector<Loop>{{10, 103}, {103, 503}}));
    EXPECT_EQ(doc.downbeat, 103u);
    EXPECT_NE(doc.revision, before);
    // A mono clip goes into every channel.
    ASSERT_EQ(doc.length(), 1003u);
    EXPECT_EQ(doc.samples(0)[100], 9.0f);
    EXPECT_EQ(doc.samples(1)[102], 9.0f);
    EXPECT_EQ(doc.samples(0)[103], 100.0f);
    EXPECT_EQ(doc.samples(1)[103], -100.0f);
}

TEST(DocPositions, InsertionBeyondTheEndAppends) {
    Doc doc = ramp_doc(4);
    doc.markers = {point(4), point(kU64Max)};
    // Position 1000 is clamped to the length, 4, before markers are compared with it; otherwise
    // the marker at 4 would stay put. The third clip channel has no counterpart in a stereo
    // document and is dropped.
    doc.insert_audio(1000, {Channel{7.0f}, Channel{8.0f}, Channel{6.0f}}, false);
    EXPECT_EQ(doc.samples(0).size(), 5u);
    EXPECT_EQ(doc.samples(0)[4], 7.0f);
    EXPECT_EQ(doc.samples(1)[4], 8.0f);  // channel i gets clip channel i
    EXPECT_EQ(doc.markers[0].pos, 5u);   // at the insertion point: moves
    EXPECT_EQ(doc.markers[1].pos, kU64Max);  // saturates instead of wrapping
}

// With no channel to receive the clip no audio goes in, so shifting the marker would put it out of
// step with the samples. The call still counts as an edit for the revision.
TEST(DocPositions, InsertIntoNoChannelMovesNothingButTakesRevision) {
    Doc doc;
    doc.channels.clear();
    doc.markers = {point(0)};
    doc.insert_audio(0, {Channel{1.0f}}, true);
    EXPECT_EQ(doc.markers[0].pos, 0u);
    EXPECT_NE(doc.revision, 0u);
    EXPECT_TRUE(doc.channels.empty());
}

TEST(DocPositions, DeletionCollapsesAndLeavesTheDownbeat) {
    Doc doc = ramp_doc(1000);
    // Cutting 100..200 removes 100 frames: positions inside fall to 100, and those from 200 on
    // move back by 100. So 150 becomes 100, 250 becomes 150, and the region 120..300 becomes
    // 100..200.
    doc.markers = {point(150), point(200), point(250), point(100), region(120, 300),
                   region(120, 180)};
    doc.loops = {{50, 150}, {150, 250}, {300, 400}};
    // Deletion leaves the downbeat at 500 although it lies after the cut, unlike insertion, which
    // moves it along with the markers.
    doc.downbeat = 500;
    doc.delete_range(100, 200, false);
    EXPECT_EQ(marker_positions(doc), (std::vector<std::uint64_t>{100, 100, 150, 100, 100, 100}));
    EXPECT_EQ(doc.markers[4].end, 200u);
    EXPECT_EQ(doc.markers[5].end, 100u);  // collapsed region keeps its equal ends
    EXPECT_EQ(doc.loops, (std::vector<Loop>{{50, 100}, {100, 150}, {200, 300}}));
    EXPECT_EQ(doc.downbeat, 500u);
    ASSERT_EQ(doc.length(), 900u);
    EXPECT_EQ(doc.samples(0)[99], 99.0f);
    EXPECT_EQ(doc.samples(0)[100], 200.0f);
    EXPECT_EQ(doc.samples(1)[100], -200.0f);
}

// The end is clamped to 100, so the cut covers the whole sample. Markers and loops are then
// removed instead of collapsing to 0, and the two channels remain, empty.
TEST(DocPositions, DeletingTheWholeSampleRemovesMarkersKeepsDownbeat) {
    Doc doc = ramp_doc(100);
    doc.markers = {point(10), region(20, 30)};
    doc.loops = {{0, 50}};
    doc.downbeat = 42;
    doc.delete_range(0, 5000, true);
    EXPECT_EQ(doc.length(), 0u);
    EXPECT_EQ(doc.channel_count(), 2u);
    EXPECT_TRUE(doc.markers.empty());
    EXPECT_TRUE(doc.loops.empty());
    EXPECT_EQ(doc.downbeat, 42u);
}

TEST(DocPositions, DeletionOfNothingTakesNoRevision) {
    Doc doc = ramp_doc(100);
    // The marker lies past the end of the audio on purpose: the last cut must shift it by the 10
    // frames really removed (150 to 140), not by the 110 asked for.
    doc.markers = {point(150)};
    doc.delete_range(100, 200, false);  // starts at the end
    doc.delete_range(50, 50, false);
    EXPECT_EQ(doc.revision, 0u);
    EXPECT_EQ(doc.length(), 100u);
    doc.delete_range(90, 200, false);  // end clamped: 90..100 goes, later positions move by 10
    EXPECT_EQ(doc.length(), 90u);
    EXPECT_EQ(doc.markers[0].pos, 140u);
    EXPECT_NE(doc.revision, 0u);
}

TEST(DocPositions, RateChangeTruncatesAndSaturates) {
    Doc doc = ramp_doc(3);
    // The factor is 48000 / 44100, about 1.0884. The end at 44100 is exactly one second, so it
    // must land on 48000 with no rounding error pulling the truncated result down to 47999.
    doc.markers = {point(1), region(2, 44100), point(kU64Max)};
    doc.loops = {{0, 44101}};
    doc.downbeat = 3;
    doc.set_sample_rate(48000);
    EXPECT_EQ(doc.sample_rate, 48000u);
    EXPECT_EQ(doc.length(), 3u);      // round(3.265)
    EXPECT_EQ(doc.markers[0].pos, 1u);  // 1.088 truncated
    EXPECT_EQ(doc.markers[1].pos, 2u);  // 2.177
    EXPECT_EQ(doc.markers[1].end, 48000u);
    EXPECT_EQ(doc.markers[2].pos, kU64Max);
    EXPECT_EQ(doc.loops, (std::vector<Loop>{{0, 48001}}));  // 48001.088
    EXPECT_EQ(doc.downbeat, 3u);      // 3.265
    EXPECT_NE(doc.revision, 0u);

    // Setting the current rate or a rate of zero is ignored and draws no revision.
    const std::uint64_t rev = doc.revision;
    doc.set_sample_rate(48000);
    doc.set_sample_rate(0);
    EXPECT_EQ(doc.revision, rev);
    EXPECT_EQ(doc.sample_rate, 48000u);

    doc.set_sample_rate(96000);  // doubling a huge position saturates
    EXPECT_EQ(doc.markers[2].pos, kU64Max);
    EXPECT_EQ(doc.length(), 6u);
}

// Unlike a rate change, which truncates positions, this scaling rounds to the nearest frame.
TEST(DocPositions, ScalingByAFactorRounds) {
    Doc doc = ramp_doc(10);
    doc.markers = {point(3), point(kU64Max)};
    doc.downbeat = 5;
    doc.scale_positions_rounding(0.5);
    EXPECT_EQ(doc.markers[0].pos, 2u);  // 1.5 rounds away from zero
    EXPECT_EQ(doc.downbeat, 3u);        // 2.5
    // Halving brought the largest position to about 2^63, so multiplying by 4 passes the 64-bit
    // range and must clamp.
    doc.scale_positions_rounding(4.0);
    EXPECT_EQ(doc.markers[1].pos, kU64Max);
}

// With the joint at 4 of 8 samples the taper is 4 samples a side. In the first channel the edges 0
// and 1 meet at 0.5, so the left edge is raised by 0.5, and that offset fades by quarters going
// outward: 0.5, 0.375, 0.25, 0.125. The right side mirrors it downward.
TEST(SmoothJoint, ExactTaper) {
    Channels channels = {Channel{0, 0, 0, 0, 1, 1, 1, 1}, Channel{2, 2, 2, 2, 0, 0, 0, 0}};
    Doc::smooth_joint(channels, 4);
    EXPECT_EQ(channels[0].to_vector(),
              (std::vector<float>{0.125f, 0.25f, 0.375f, 0.5f, 0.5f, 0.625f, 0.75f, 0.875f}));
    EXPECT_EQ(channels[1].to_vector(),
              (std::vector<float>{1.75f, 1.5f, 1.25f, 1.0f, 1.0f, 0.75f, 0.5f, 0.25f}));
}

TEST(SmoothJoint, TaperIsAtMost64Samples) {
    std::vector<float> samples(300, 0.0f);
    for (std::size_t i = 150; i < 300; ++i) samples[i] = 1.0f;
    Channels channels = {Channel(samples)};
    Doc::smooth_joint(channels, 150);
    const auto s = channels[0].samples();
    EXPECT_EQ(s[149], 0.5f);
    EXPECT_EQ(s[150], 0.5f);
    // The weight falls by 1/64 per sample, so the 64th sample from the joint still gets 1/64 of
    // the offset and the next one is untouched.
    EXPECT_EQ(s[150 + 63], 1.0f - 0.5f * (1.0f - 63.0f / 64.0f));
    EXPECT_EQ(s[150 + 64], 1.0f);
    EXPECT_EQ(s[149 - 64], 0.0f);
    // h = min(j, L - j, L / 2): a joint at 3 of 300 tapers 3 samples each side.
    Channels near = {Channel(samples)};
    near[0].edit()[3] = 4.0f;
    Doc::smooth_joint(near, 3);
    EXPECT_EQ(near[0][3], 2.0f);
    EXPECT_EQ(near[0][6], 0.0f);
    // The offset of the edge sample, 2 - 4 = -2, is added to its neighbours with a fading weight;
    // they are not blended toward the midpoint. A zero sample two steps from the edge therefore
    // turns negative, to about -0.667.
    EXPECT_EQ(near[0][5], 0.0f - 2.0f * (1.0f - 2.0f / 3.0f));
}

// These joints leave room for a taper of at most one sample, or lie at or past an end. A
// one-sample taper would just pull both edge samples to their midpoint, so tapers that short are
// skipped.
TEST(SmoothJoint, ChangesNothingNearTheEdgesOrInShortSamples) {
    const Channel original{5, 1, 9, 2, 7, 3};
    for (std::uint64_t joint : {0u, 1u, 5u, 6u, 7u}) {
        Channels channels = {original};
        Doc::smooth_joint(channels, joint);
        EXPECT_EQ(channels[0], original) << joint;
    }
    Channels short_one = {Channel{5, 1, 9}};
    Doc::smooth_joint(short_one, 1);
    EXPECT_EQ(short_one[0], (Channel{5, 1, 9}));
    // An empty channel list is accepted as well; the call only has to return.
    Channels none;
    Doc::smooth_joint(none, 2);
}

TEST(DocEdits, InsertAndDeleteWithSmoothing) {
    Doc doc;
    doc.channels = {Channel(std::vector<float>(8, 1.0f))};
    // The joints fall at 4 and 12 of the 16 samples. Each tapers 4 samples a side, covering 0..7
    // and 8..15, so the two do not overlap.
    doc.insert_audio(4, {Channel(std::vector<float>(8, -1.0f))}, true);
    ASSERT_EQ(doc.length(), 16u);
    // Both joints are tapered toward their midpoint 0.
    EXPECT_EQ(doc.samples(0)[3], 0.0f);
    EXPECT_EQ(doc.samples(0)[4], 0.0f);
    EXPECT_EQ(doc.samples(0)[11], 0.0f);
    EXPECT_EQ(doc.samples(0)[12], 0.0f);

    Doc del;
    del.channels = {Channel{1, 1, 1, 1, 0, 0, 0, 0, 3, 3, 3, 3}};
    // After the cut the edges are 1 and 3 with midpoint 2, so the left side rises and the right
    // side falls by offsets of 1 fading in quarters.
    del.delete_range(4, 8, true);
    EXPECT_EQ(del.channels[0].to_vector(),
              (std::vector<float>{1.25f, 1.5f, 1.75f, 2.0f, 2.0f, 2.25f, 2.5f, 2.75f}));
}

// Extra clip channels are dropped, a mono clip is repeated for each channel, and an empty clip
// still yields the requested number of channels, so a caller can index by document channel.
TEST(DocEdits, FitClipChannels) {
    const Channels clip = {Channel{1}, Channel{2}, Channel{3}};
    const Channels two = Doc::fit_clip_channels(2, clip);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1], Channel{2});
    const Channels four = Doc::fit_clip_channels(4, {Channel{1, 1}});
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[3], (Channel{1, 1}));
    const Channels empty = Doc::fit_clip_channels(3, {});
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_TRUE(empty[2].empty());
}

TEST(DocEdits, KeepChannelAndInsertSilence) {
    Doc doc = ramp_doc(5);
    // Index 2 is out of range for two channels, so nothing changes and no revision is drawn.
    doc.keep_channel(2);
    EXPECT_EQ(doc.channel_count(), 2u);
    EXPECT_EQ(doc.revision, 0u);
    doc.keep_channel(1);
    ASSERT_EQ(doc.channel_count(), 1u);
    EXPECT_EQ(doc.samples(0)[4], -4.0f);
    EXPECT_NE(doc.revision, 0u);

    Doc silent = ramp_doc(5);
    silent.markers = {point(2), point(1)};
    silent.downbeat = 2;
    // Silence moves positions as inserted audio does: a marker or downbeat at the insertion point
    // shifts by its length. The markers keep their list order, here 5 before 1.
    silent.insert_silence(2, 3);
    EXPECT_EQ(silent.channels[0].to_vector(), (std::vector<float>{0, 1, 0, 0, 0, 2, 3, 4}));
    EXPECT_EQ(marker_positions(silent), (std::vector<std::uint64_t>{5, 1}));
    EXPECT_EQ(silent.downbeat, 5u);
    silent.insert_silence(100, 1);  // at the end
    EXPECT_EQ(silent.length(), 9u);
    EXPECT_EQ(silent.samples(1)[8], 0.0f);
}

TEST(DocSpans, PositionOrderAndEmptySpans) {
    Doc doc = ramp_doc(1000);
    // Spans come out sorted by position but carry the index in the marker list. The collapsed
    // region 50..50 and the first of the two points at 300 have empty spans and are left out.
    doc.markers = {point(500), region(100, 200), point(300), region(50, 50), point(300)};
    EXPECT_EQ(doc.spans(), (std::vector<MarkerSpan>{
                               {1, 100, 200},
                               {4, 300, 500},  // index 2 at 300 is followed by 4 at 300
                               {0, 500, 1000},
                           }));
}

// Markers at equal positions keep their list order. A point listed before the region ends where
// the region starts, at 0, and drops out; listed after it, the point runs to the end of the
// sample.
TEST(DocSpans, PointAtZeroBeforeOrAfterARegionAtZero) {
    Doc before = ramp_doc(1000);
    before.markers = {point(0), region(0, 400)};
    EXPECT_EQ(before.spans(), (std::vector<MarkerSpan>{{1, 0, 400}}));
    Doc after = ramp_doc(1000);
    after.markers = {region(0, 400), point(0)};
    EXPECT_EQ(after.spans(), (std::vector<MarkerSpan>{{0, 0, 400}, {1, 0, 1000}}));
    Doc no_channels;
    no_channels.channels.clear();
    // The length is 0 here. The region keeps its stored end without clamping, while the point
    // would have to end at the length, before its own position, so it has no span.
    no_channels.markers = {region(0, 10), point(5)};
    EXPECT_EQ(no_channels.spans(), (std::vector<MarkerSpan>{{0, 0, 10}}));
    EXPECT_TRUE(Doc().spans().empty());
}

// A split must fall strictly inside the span, so both ends are refused. With no position given the
// middle is used, and for the one-frame region 700..701 that rounds down to 700. An index past the
// list finds nothing.
TEST(DocSpans, FindSplitPoint) {
    Doc doc = ramp_doc(1000);
    doc.markers = {region(100, 201), point(600), region(700, 701)};
    EXPECT_TRUE(doc.find_split_point(0, std::nullopt));   // middle 150
    EXPECT_TRUE(doc.find_split_point(0, 200));
    EXPECT_FALSE(doc.find_split_point(0, 100));
    EXPECT_FALSE(doc.find_split_point(0, 201));
    EXPECT_TRUE(doc.find_split_point(1, std::nullopt));   // 600..1000
    EXPECT_FALSE(doc.find_split_point(2, std::nullopt));  // middle is its start
    EXPECT_FALSE(doc.find_split_point(7, std::nullopt));
}

// The ends are put in order first, so 500, 100 is the same loop as 100, 500. Loops sort by start
// and then end, and the returned index is the place after sorting; a later insertion can shift it.
// No revision is drawn.
TEST(DocLoops, AddLoopSortsAndDeduplicates) {
    Doc doc;
    EXPECT_EQ(doc.add_loop(500, 100), 0u);
    EXPECT_EQ(doc.add_loop(50, 60), 0u);
    EXPECT_EQ(doc.add_loop(100, 200), 1u);
    EXPECT_EQ(doc.add_loop(100, 500), 2u);  // already present
    EXPECT_EQ(doc.add_loop(500, 100), 2u);
    EXPECT_EQ(doc.loops, (std::vector<Loop>{{50, 60}, {100, 200}, {100, 500}}));
    EXPECT_EQ(doc.revision, 0u);
}

// The length is count times ratio, rounded: 3 x 0.5 = 1.5 gives 2, and 1 x 0.5 gives 1. A zero,
// negative or NaN ratio gives no samples.
TEST(Resample, LengthsAndValues) {
    struct Case { std::size_t n; double ratio; std::size_t m; };
    const Case cases[] = {
        {3, 0.5, 2}, {3, 48000.0 / 44100.0, 3}, {44100, 48000.0 / 44100.0, 48000},
        {5, 2.0, 10}, {1, 0.5, 1}, {0, 3.0, 0}, {7, 0.0, 0},
        {7, std::numeric_limits<double>::quiet_NaN(), 0}, {7, -1.0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resample_linear(std::vector<float>(c.n, 1.0f), c.ratio).size(), c.m)
            << c.n << " x " << c.ratio;
    }
    const std::vector<float> x = {1.0f, 2.0f, 4.0f};
    EXPECT_EQ(resample_linear(x, 0.5), (std::vector<float>{1.0f, 4.0f}));
    // Output sample i reads the input at i / ratio. At ratio 2, sample 3 reads 1.5, midway between
    // 2 and 4, giving 3; sample 5 reads 2.5, beyond the last input.
    EXPECT_EQ(resample_linear(x, 2.0),
              (std::vector<float>{1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 4.0f}));  // holds the last
}

TEST(MixAndPeaks, MixDividesEachSampleFirst) {
    const Channels channels = {Channel{1.0f, 3.0f, 5.0f}, Channel{2.0f, 4.0f},
                               Channel{3.0f, 3.0f, 3.0f, 3.0f}};
    const std::vector<float> mono = Doc::mix_to_mono(channels);
    // The mix is as long as the first channel, neither the shortest (2) nor the longest (4). A
    // channel that has run out adds nothing, but the divisor stays 3.
    ASSERT_EQ(mono.size(), 3u);
    EXPECT_EQ(mono[0], 1.0f / 3.0f + 2.0f / 3.0f + 3.0f / 3.0f);
    EXPECT_EQ(mono[2], 5.0f / 3.0f + 3.0f / 3.0f);
    EXPECT_TRUE(Doc::mix_to_mono({}).empty());
}

TEST(MixAndPeaks, SpanPeaks) {
    Doc doc;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    doc.channels = {Channel{0.1f, -0.9f, nan, 0.2f}, Channel{0.3f, 0.1f, -0.5f, 0.0f}};
    // A peak is the largest magnitude across the channels. NaN is passed over, so 2..4 gives 0.5;
    // 3..100 is clamped to the last sample, and ranges that are empty or past the end give 0.
    const std::vector<FrameRange> ranges = {{0, 1}, {1, 2}, {2, 4}, {3, 100}, {50, 60}, {2, 2}};
    EXPECT_EQ(Doc::span_peaks(ranges, doc),
              (std::vector<float>{0.3f, 0.9f, 0.5f, 0.2f, 0.0f, 0.0f}));
    Doc empty;
    empty.channels.clear();
    // The result keeps one entry per range even with no channels, so it can be indexed alongside
    // the ranges.
    EXPECT_EQ(Doc::span_peaks(ranges, empty), std::vector<float>(6, 0.0f));
}

// The range is cut to each channel's own length, so 1..3 of a two-sample channel yields one
// sample, and a start past the end yields an empty channel rather than none.
TEST(CopyRange, ClampsEachChannel) {
    const Channels channels = {Channel{1, 2, 3, 4}, Channel{5, 6}};
    const Channels copy = Doc::copy_range(channels, 1, 3);
    EXPECT_EQ(copy[0], (Channel{2, 3}));
    EXPECT_EQ(copy[1], (Channel{6}));
    EXPECT_TRUE(Doc::copy_range(channels, 10, 20)[0].empty());
}

// --- Copy-on-write ------------------------------------------------------------------------

TEST(CopyOnWrite, SecondHolderKeepsSamplesAndRevision) {
    DocPtr current = std::make_shared<Doc>(ramp_doc(100));
    current->take_revision();
    DocPtr undo_step = current;  // an undo step, take or the engine holds the same document
    const std::uint64_t rev = undo_step->revision;

    // The second holder forces a copy, and current is pointed at it. Edits must go through the
    // returned reference, because one taken earlier would still refer to the document the undo
    // step holds.
    Doc& doc = make_doc_unique(current);
    EXPECT_NE(current.get(), undo_step.get());
    doc.delete_range(0, 50, false);
    doc.markers.push_back(point(3));

    EXPECT_EQ(undo_step->revision, rev);
    EXPECT_EQ(undo_step->length(), 100u);
    EXPECT_EQ(undo_step->samples(0)[0], 0.0f);
    EXPECT_TRUE(undo_step->markers.empty());
    EXPECT_EQ(current->length(), 50u);
    EXPECT_EQ(current->samples(0)[0], 50.0f);
    EXPECT_NE(current->revision, rev);
}

TEST(CopyOnWrite, SoleHolderChangesInPlace) {
    DocPtr current = std::make_shared<Doc>();
    Doc* before = current.get();
    EXPECT_EQ(&make_doc_unique(current), before);
    // A null pointer is given a new document, so the returned reference can be used at once.
    DocPtr empty;
    make_doc_unique(empty).title = "x";
    EXPECT_EQ(empty->title, "x");
}

// Copying a document copies channel handles, not samples. The marker edit leaves both buffers
// shared, and edit_channel detaches just the channel it is asked for.
TEST(CopyOnWrite, MarkerChangeCopiesNoAudioAndEditsCopyOnlyTheirChannel) {
    DocPtr current = std::make_shared<Doc>(ramp_doc(1000));
    DocPtr snapshot = current;
    Doc& doc = make_doc_unique(current);
    doc.markers.push_back(point(5, "renamed"));
    EXPECT_TRUE(doc.channels[0].shares_buffer_with(snapshot->channels[0]));
    EXPECT_TRUE(doc.channels[1].shares_buffer_with(snapshot->channels[1]));

    doc.edit_channel(1)[0] = 42.0f;
    EXPECT_TRUE(doc.channels[0].shares_buffer_with(snapshot->channels[0]));
    EXPECT_FALSE(doc.channels[1].shares_buffer_with(snapshot->channels[1]));
    EXPECT_EQ(snapshot->samples(1)[0], 0.0f);
    EXPECT_EQ(doc.samples(1)[0], 42.0f);
}

// The clip's handles point at the buffers being inserted into, so the channel must move to its own
// storage before shifting samples; otherwise the clip would change while it is being read.
TEST(CopyOnWrite, InsertingAClipThatSharesTheDocumentsBuffer) {
    Doc doc = ramp_doc(4);
    const Channels clip = doc.channels;  // same buffers
    doc.insert_audio(2, clip, false);
    EXPECT_EQ(doc.channels[0].to_vector(), (std::vector<float>{0, 1, 0, 1, 2, 3, 2, 3}));
    EXPECT_EQ(clip[0].to_vector(), (std::vector<float>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace dz
