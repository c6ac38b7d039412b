/*
 * Checks reading and editing the tempo at the playhead, which lives in the point marker governing
 * that position or, when there is none, in the app's base tempo. The tests put markers straight
 * into the document, place the playhead, then compare the reported tempo with what an edit leaves
 * in markers, undo stack and dirty flag. Reported and typed tempos include the varispeed factor,
 * while stored ones do not. The closing tests cover states where the undo step is left out
 * although the edit goes through.
 */
#include <gtest/gtest.h>

#include "support/test_app.h"

namespace dz {
namespace {

class TempoPlayheadTest : public TestApp {
protected:
    void SetUp() override { set_doc(make_doc(1, 1'000'000)); }
    Marker tempo_marker(std::uint64_t pos, float bpm, bool ramp = false) {
        Marker m = make_marker(pos);
        m.bpm = bpm;
        m.ramp = ramp;
        return m;
    }
};

TEST_F(TempoPlayheadTest, MapGathersPointMarkersOnly) {
    Marker region = make_marker(100, 200);
    region.bpm = 60.0f;  // regions never carry tempo changes
    Marker plain = make_marker(300);
    Marker signature = make_marker(88200);
    signature.beats_per_bar = 3;
    // Four markers give two changes: the region is dropped despite its bpm, the plain marker has
    // nothing to contribute, and the signature marker counts although it sets no bpm.
    app.doc->markers = {region, plain, tempo_marker(44100, 90.0f, true), signature};
    const std::vector<TempoChange> changes = tempo_changes(app.doc->markers);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].pos, 44100.0);
    EXPECT_TRUE(changes[0].ramp);
    EXPECT_EQ(changes[1].beats_per_bar, 3u);
    app.doc->downbeat = 1000;
    app.bpm = 100.0f;
    app.beats_per_bar = 0;  // counts as 1
    const TempoMap map = app.tempo_map();
    EXPECT_EQ(map.segments[0].origin, 1000.0);
    EXPECT_EQ(map.segments[0].start_bpm, 100.0f);
    EXPECT_EQ(map.segments[0].beats_per_bar, 1u);
    // The base segment, starting at the downbeat, comes first and the two marker changes follow
    // it.
    EXPECT_EQ(map.segments.size(), 3u);
}

TEST_F(TempoPlayheadTest, WithoutMarkerTheBaseTempoChanges) {
    set_playhead(5000.0);
    struct Case {
        float typed;
        float stored;
    };
    // A typed tempo is limited to 20..999.999 and rounded to three decimals before it is stored,
    // so 120.12345 becomes 120.123.
    for (const Case c : {Case{1000.0f, 999.999f}, Case{10.0f, 20.0f}, Case{120.12345f, 120.123f}}) {
        app.edit_tempo_at_playhead(c.typed);
        EXPECT_EQ(app.bpm, c.stored) << c.typed;
    }
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_FALSE(app.dirty);
    app.varispeed = 2.0f;
    // The stored 120.123 is multiplied by the varispeed of 2.
    EXPECT_EQ(app.tempo_at_playhead(), 240.246f);
}

TEST_F(TempoPlayheadTest, MarkerInForceTakesTheTempo) {
    app.doc->markers = {tempo_marker(1000, 90.0f), tempo_marker(4000, 100.0f),
                        tempo_marker(4000, 110.0f), tempo_marker(9000, 130.0f)};
    set_playhead(5000.0);
    app.varispeed = 1.5f;
    EXPECT_NEAR(app.tempo_at_playhead(), 165.0f, 1e-4);  // the later of the two at 4000
    const std::uint64_t rev = app.doc->revision;
    app.edit_tempo_at_playhead(150.0f);  // 150 / 1.5
    // Only the last marker at 4000 is written. Its neighbour at the same position held 100 from
    // the start.
    EXPECT_EQ(app.doc->markers[2].bpm, 100.0f);
    EXPECT_EQ(app.doc->markers[1].bpm, 100.0f);
    EXPECT_EQ(app.bpm, 120.0f);
    EXPECT_NE(app.doc->revision, rev);
    EXPECT_TRUE(app.dirty);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack[0].label, "Edit tempo");
    // The same tempo again: nothing.
    app.edit_tempo_at_playhead(150.0f);
    EXPECT_EQ(app.undo_stack.size(), 1u);
}

TEST_F(TempoPlayheadTest, RampAtThePlayheadRefusesTheEdit) {
    app.doc->markers = {tempo_marker(0, 120.0f, true), tempo_marker(211680, 180.0f)};
    // Halfway along the ramp from 0 to 211680 the tempo belongs to neither marker alone, so there
    // is no single value an edit could replace.
    set_playhead(105840.0);
    EXPECT_GT(app.tempo_at_playhead(), 120.0f);
    EXPECT_LT(app.tempo_at_playhead(), 180.0f);
    const std::vector<Marker> before = app.doc->markers;
    app.edit_tempo_at_playhead(140.0f);
    EXPECT_EQ(app.doc->markers, before);
    EXPECT_TRUE(app.undo_stack.empty());
}

TEST_F(TempoPlayheadTest, WhileCapturingChangesWithoutAnUndoStep) {
    app.doc->markers = {tempo_marker(0, 90.0f)};
    // This step shares the current document pointer, so the edit has to copy the document before
    // writing. Otherwise the 90 checked at the end would turn into 95 inside the history as well.
    app.undo_stack.push_back(UndoStep{"Record", app.doc, std::nullopt});
    app.capturing = true;
    set_playhead(100.0);
    app.edit_tempo_at_playhead(95.0f);
    EXPECT_EQ(app.doc->markers[0].bpm, 95.0f);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    EXPECT_EQ(app.undo_stack.back().label, "Record");  // Cancel still finds its step
    EXPECT_EQ(app.undo_stack.back().doc->markers[0].bpm, 90.0f);
}

TEST_F(TempoPlayheadTest, LargeSampleWithUndoOffKeepsBothHistories) {
    // Two channels of 2,097,153 four-byte floats take 16,777,224 bytes, just 8 bytes over 16 MiB.
    set_doc(make_doc(2, 2'097'153));
    app.doc->markers = {tempo_marker(0, 90.0f)};
    app.undo_large = false;
    app.redo_stack.push_back(UndoStep{"Old", app.doc, std::nullopt});
    app.edit_tempo_at_playhead(100.0f);
    EXPECT_EQ(app.doc->markers[0].bpm, 100.0f);
    EXPECT_TRUE(app.undo_stack.empty());
    // The edit goes through, yet neither stack is touched and no status message appears, so the
    // older redo step survives.
    EXPECT_EQ(app.redo_stack.size(), 1u);
    EXPECT_EQ(app.status.text, "");
}

}  // namespace
}  // namespace dz
