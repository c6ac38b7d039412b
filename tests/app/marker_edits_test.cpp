/*
 * Checks the marker and region edits of the app state at two levels, and the free functions that
 * work on marker lists. The edit_ methods take explicit indices and positions, change the document
 * and record a labelled undo step. The command_ methods pick the item from the selection, the
 * playhead or an argument, and in several refused cases leave a message in the status text instead
 * of a step. Tests write their starting markers straight into the document and then compare
 * positions, names, undo labels and revisions, so the steps inside one test build on each other
 * and their order matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/test_app.h"

namespace dz {
namespace {

class MarkerEditsTest : public TestApp {
protected:
    // The length of 100000 samples is part of the expected numbers below: it is the clamp for a
    // marker added while recording and the end of the last converted region. Tests that need
    // another length set their own document.
    void SetUp() override { set_doc(make_doc(1, 100000)); }
    // Names come in storage order, not in order of position. The split tests rely on this, because
    // the new part is appended at the end of the list.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Marker& m : app.doc->markers) out.push_back(m.name);
        return out;
    }
    // A point marker that also carries a tempo change. Converting markers to regions and slicing
    // to the grid both treat it differently from a plain point marker.
    Marker tempo_marker(std::uint64_t pos, float bpm) {
        Marker m = make_marker(pos);
        m.bpm = bpm;
        return m;
    }
};

// A table of edits with the undo label each records and whether it gives the document a new
// revision. Turning a region into a marker and cloning a region keep the revision, although they
// change an end or add an item, so a new revision does not stand for just any change to the list.
TEST_F(MarkerEditsTest, LabelsAndRevisionRules) {
    struct Case {
        const char* label;
        bool new_revision;
        std::function<bool(AppState&)> run;
    };
    // Two rows use unusual input on purpose: the loop is given with its ends reversed, and the
    // downbeat at 200000 lies past the 100000 samples of the document. Both edits still succeed.
    const std::vector<Case> cases{
        {"Add marker", true, [](AppState& a) { return a.edit_add_marker(10); }},
        {"Add region", true, [](AppState& a) { return a.edit_add_region(10, 20); }},
        {"Add loop", true, [](AppState& a) { return a.edit_add_loop(20, 10).has_value(); }},
        {"Set first downbeat", true, [](AppState& a) { return a.edit_set_first_downbeat(200000); }},
        {"Freeze regions", true, [](AppState& a) { return a.edit_set_frozen("Freeze regions", true); }},
        {"Delete region", true, [](AppState& a) { return a.edit_delete_marker("Delete region", 0); }},
        {"Turn into marker", false, [](AppState& a) { return a.edit_turn_into_marker(0); }},
        {"Set purpose", false, [](AppState& a) { return a.edit_set_purpose(0, Purpose::CdTrack); }},
        {"Rename", false, [](AppState& a) { return a.edit_rename_marker(0, "Verse"); }},
        {"Rename", false, [](AppState& a) { return a.edit_rename_from_dialog("Chorus", 0); }},
        {"Rename", false, [](AppState& a) { return a.edit_rename_stepwise("Bridge", 0); }},
        {"Clone as region", false, [](AppState& a) { return a.edit_clone_as_region(0, 900); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs a fresh document, since the previous one may have deleted, renamed or
        // frozen its region.
        set_doc(make_doc(1, 100000));
        app.doc->markers = {make_marker(100, 500, "Intro")};
        // Writing the markers directly bypasses the edits, so the revision is taken by hand before
        // it is read as the reference value.
        app.doc->revision = next_revision();
        const std::uint64_t rev = app.doc->revision;
        // An assertion rather than an expectation: if the edit fails there may be no undo step,
        // and back() on an empty stack is undefined. It also ends the whole test, so later rows do
        // not run.
        ASSERT_TRUE(c.run(app));
        EXPECT_EQ(app.undo_stack.back().label, c.label);
        EXPECT_EQ(app.doc->revision != rev, c.new_revision);
        EXPECT_TRUE(app.dirty);
    }
}

// The edits run one after another on the same document. The clone is stored at index 1 and moves
// to index 0 once the original is deleted, which is why the last checks find the end 900 and the
// name "Intro" there.
TEST_F(MarkerEditsTest, EffectsOfTheSimpleEdits) {
    app.doc->markers = {make_marker(100, 500, "Intro")};
    // The ends arrive in descending order and are stored in ascending order, 100 to 500.
    app.edit_add_loop(500, 100);
    EXPECT_EQ(app.doc->loops, (std::vector<Loop>{{100, 500}}));
    app.edit_clone_as_region(0, 900);
    EXPECT_EQ(app.doc->markers[1].name, "Intro");
    EXPECT_EQ(app.doc->markers[1].end, 900u);
    app.edit_turn_into_marker(0);
    EXPECT_FALSE(app.doc->markers[0].end.has_value());
    app.edit_set_first_downbeat(200000);  // not clamped
    EXPECT_EQ(app.doc->downbeat, 200000u);
    app.edit_delete_marker("Delete marker", 0);
    ASSERT_EQ(app.doc->markers.size(), 1u);
    EXPECT_EQ(app.doc->markers[0].end, 900u);
    // A refused rename drops its text and changes nothing.
    app.capturing = true;
    EXPECT_FALSE(app.edit_rename_from_dialog("Lost", 0));
    EXPECT_EQ(app.doc->markers[0].name, "Intro");
}

// The split is at the last space followed by a hash, so "A #1 #7" gives "A #1" and 7. One plus
// sign before the digits is accepted, and the digits must run to the end of the name.
TEST(ParseNumberedName, DigitsAfterTheLastHashWithoutWrapping) {
    using R = std::optional<std::pair<std::string, std::uint64_t>>;
    EXPECT_EQ(parse_numbered_name("Kick #2"), (R{{"Kick", 2}}));
    EXPECT_EQ(parse_numbered_name("Take #+5"), (R{{"Take", 5}}));
    EXPECT_EQ(parse_numbered_name("A #1 #7"), (R{{"A #1", 7}}));
    EXPECT_EQ(parse_numbered_name("X #18446744073709551615"), (R{{"X", 18446744073709551615ull}}));
    // These give no result at all, not a partial one. The number 18446744073709551616 is one more
    // than 64 bits can hold and would wrap to 0 if it were not refused.
    for (const char* bad : {"Take #5a", "Take #", "Take #-1", "Take #+", "Take # 5", "Take#5",
                            "X #18446744073709551616", "Take #++5"}) {
        EXPECT_EQ(parse_numbered_name(bad), std::nullopt) << bad;
    }
}

TEST_F(MarkerEditsTest, SplitNamesAndRenumbers) {
    app.doc->markers = {make_marker(0, 100, "Kick #1"), make_marker(100, 200, "Kick #2"),
                        make_marker(200, 300, "Kick #3")};
    // Without a position the cut falls in the middle: 100 to 200 is split at 150. The new part
    // takes the name "Kick #3", so the region that had it becomes "Kick #4".
    ASSERT_TRUE(app.edit_split_region(1, std::nullopt));
    EXPECT_EQ(names(), (std::vector<std::string>{"Kick #1", "Kick #2", "Kick #4", "Kick #3"}));
    EXPECT_EQ(app.doc->markers[1].end, 150u);
    EXPECT_EQ(app.doc->markers[3].pos, 150u);
    EXPECT_EQ(app.doc->markers[3].end, 200u);

    app.doc->markers = {make_marker(0, 100, "Snare #9"), make_marker(100, 200, "Snare #10"),
                        make_marker(200, 300, "Kick #11"), make_marker(300, 400, "Snare #12")};
    // The new part becomes "Snare #10", the old "Snare #10" moves up to "Snare #11", and "Snare
    // #12" keeps its number. "Kick #11" is untouched because numbers are compared within one base
    // name.
    app.edit_split_region(0, std::nullopt);
    EXPECT_EQ(names(), (std::vector<std::string>{"Snare #9", "Snare #11", "Kick #11",
                                                 "Snare #12", "Snare #10"}));

    struct Case {
        const char* name;
        const char* part;
    };
    // A name that does not parse as numbered gets " 2" appended, and an empty name stays empty. A
    // parsed number goes up by one and loses its plus sign. The largest 64-bit number must not
    // wrap to 0 here, so the last case expects a value beyond that range.
    for (const Case& c : {Case{"Loop", "Loop 2"}, Case{"", ""}, Case{"Take #+5", "Take #6"},
                          Case{"Take #5a", "Take #5a 2"}, Case{"Take #", "Take # 2"},
                          Case{"Take #-1", "Take #-1 2"},
                          Case{"X #18446744073709551615", "X #18446744073709551616"}}) {
        app.doc->markers = {make_marker(0, 100, c.name)};
        // This reference is for the setup only. The split adds a marker, which may move the list's
        // storage, so the checks afterwards index the document again.
        Marker& m = app.doc->markers[0];
        m.info = "kept";
        m.purpose = Purpose::Beat;
        m.trigger_note = 60;
        app.edit_split_region(0, 30);
        ASSERT_EQ(app.doc->markers.size(), 2u);
        // The new part inherits the purpose but neither the info text nor the trigger note, while
        // the original keeps its info.
        const Marker& part = app.doc->markers[1];
        EXPECT_EQ(part.name, c.part);
        EXPECT_EQ(part.pos, 30u);
        EXPECT_EQ(part.purpose, Purpose::Beat);
        EXPECT_EQ(part.info, "");
        EXPECT_FALSE(part.trigger_note.has_value());
        EXPECT_EQ(app.doc->markers[0].info, "kept");
    }
}

TEST_F(MarkerEditsTest, SplitDispatcherPicksTheItemAndReports) {
    app.doc->markers = {make_marker(10, 17, "A"), make_marker(50, 51, "B"),
                        make_marker(60, 90, "C")};
    // A selected region is cut in its middle: 10 to 17 gives 13.5, rounded down to 13.
    app.selected_marker = 0;
    app.command_split_region();
    EXPECT_EQ(app.doc->markers[0].end, 13u);
    EXPECT_EQ(app.selected_marker, 0u);  // left as it was

    // The middle of 50 to 51 rounds down to 50, the region's own start, which would leave an empty
    // first part. The command reports this and records no step.
    app.selected_marker = 1;
    const std::size_t steps = app.undo_stack.size();
    app.command_split_region();
    EXPECT_EQ(app.status.text, "That region is too short to split");
    EXPECT_EQ(app.undo_stack.size(), steps);

    app.selected_marker.reset();
    set_playhead(60.0);  // exactly on a start: not inside
    app.command_split_region();
    EXPECT_EQ(app.status.text, "Place the cursor inside a region, or select one, to split it");
    // With nothing selected the cut is at the playhead, 70, and not at the middle of the region,
    // 75. Region C is still at index 2 because the earlier split appended its part at the end.
    set_playhead(70.0);
    app.command_split_region();
    EXPECT_EQ(app.doc->markers[2].end, 70u);
    EXPECT_EQ(app.doc->markers.back().pos, 70u);
}

TEST_F(MarkerEditsTest, MarkersToRegions) {
    app.doc->markers = {make_marker(0), make_marker(1000), make_marker(2000)};
    app.selected_marker = 2;
    // Each region runs to the next marker, so three markers give two regions. The one at 2000
    // survives only as an end, being 98000 samples from the end of the document, and the selected
    // index 2 no longer exists.
    app.command_markers_to_regions();
    ASSERT_EQ(app.doc->markers.size(), 2u);
    EXPECT_EQ(app.doc->markers[0].end, 1000u);
    EXPECT_EQ(app.doc->markers[1].end, 2000u);
    EXPECT_FALSE(app.selected_marker.has_value());

    // The last marker within 0.8 s of the end starts a region to the end.
    app.doc->markers = {make_marker(0), make_marker(1000), make_marker(80000)};
    // The marker at 80000 is 20000 samples from the end, about 0.45 s at 44100 Hz, so it becomes a
    // region up to 100000.
    app.edit_markers_to_regions();
    ASSERT_EQ(app.doc->markers.size(), 3u);
    EXPECT_EQ(app.doc->markers[2].end, 100000u);

    // Tempo-change markers take no part; only regions: nothing to convert.
    app.doc->markers = {make_marker(0, 10), tempo_marker(500, 90.0f)};
    const std::uint64_t rev = app.doc->revision;
    app.command_markers_to_regions();
    EXPECT_EQ(app.undo_stack.back().label, "Convert markers to regions");
    EXPECT_EQ(app.doc->revision, rev);  // nothing changed
    app.doc->markers = {make_marker(0, 10)};
    app.command_markers_to_regions();
    EXPECT_EQ(app.status.text, "No markers to convert");
    // A single point marker stays.
    app.doc->markers = {make_marker(5)};
    app.edit_markers_to_regions();
    EXPECT_EQ(app.doc->markers, (std::vector<Marker>{make_marker(5)}));
}

TEST_F(MarkerEditsTest, GridSliceKeepsTempoChanges) {
    set_doc(make_doc(1, 50000));
    // The tempo marker repeats the base tempo of 120 BPM, so one beat stays 22050 samples
    // throughout. Another tempo here would shift the slices expected after 30000.
    app.doc->markers = {make_marker(7), make_marker(100, 200, "Old"), tempo_marker(30000, 120.0f)};
    ASSERT_TRUE(app.edit_grid_slice(app.tempo_map(), 1.0));
    const auto& m = app.doc->markers;
    ASSERT_EQ(m.size(), 4u);
    // The plain marker and the old region are replaced by slices that start on the beats, the last
    // one cut off at the length of 50000. The tempo marker takes its place among them by position.
    EXPECT_EQ(m[0], make_marker(0, 22050, "Region #1"));
    EXPECT_EQ(m[1], make_marker(22050, 44100, "Region #2"));
    EXPECT_EQ(m[2].bpm, 120.0f);
    EXPECT_EQ(m[3], make_marker(44100, 50000, "Region #3"));
    // A step that is not positive changes nothing, but the frame still ran.
    const std::vector<Marker> before = m;
    app.command_grid_slice(0.0);
    EXPECT_EQ(app.doc->markers, before);
    EXPECT_EQ(app.undo_stack.back().label, "Grid slice");
}

TEST_F(MarkerEditsTest, SnapToGrid) {
    const TempoMap map = app.tempo_map();
    app.doc->markers = {make_marker(22000, 22100), make_marker(99990, 99995), make_marker(45000)};
    app.doc->markers[2].end = 10;  // a point marker keeps its end
    // Both ends of the first region round to 22050, so its end is pushed one step on to 44100. For
    // the second, 99990 is nearest to beat 5 at 110250, past the limit of 100000, so it is left
    // alone.
    app.edit_snap_to_grid(std::nullopt, map, 1.0, 100000);
    EXPECT_EQ(app.doc->markers[0], make_marker(22050, 44100));  // one step long
    EXPECT_EQ(app.doc->markers[1], make_marker(99990, 99995));  // cannot be placed: stays
    EXPECT_EQ(app.doc->markers[2].pos, 44100u);
    EXPECT_EQ(app.doc->markers[2].end, 10u);
    EXPECT_EQ(app.undo_stack.back().label, "Snap to grid");

    // Dispatcher: the selected marker only; on the grid already says so.
    app.lane_width_px = 100.0f;
    // At this zoom a beat of 22050 samples is 30 points wide. The dispatcher chooses its step from
    // the zoom, so changing either number can change the grid the markers land on.
    app.view_len = 73500.0;  // 735 samples per point: a one-beat step
    app.view_start = 0.0;
    app.doc->markers = {make_marker(1000), make_marker(2000)};
    app.selected_marker = 1;
    app.command_snap_to_grid();
    EXPECT_EQ(app.doc->markers[0].pos, 1000u);
    EXPECT_EQ(app.doc->markers[1].pos, 0u);
    app.selected_marker = 7;  // out of range: every marker
    app.command_snap_to_grid();
    EXPECT_EQ(app.doc->markers[0].pos, 0u);
    const std::size_t steps = app.undo_stack.size();
    app.command_snap_to_grid();
    EXPECT_EQ(app.status.text, "Already on the grid");
    EXPECT_EQ(app.undo_stack.size(), steps);
}

TEST_F(MarkerEditsTest, DispatcherPreconditions) {
    app.command_add_region();
    EXPECT_EQ(app.status.text,
              "Select a span of audio first (drag across the waveform), then add a region");
    app.command_add_loop();
    EXPECT_EQ(app.status.text, "Make a selection first");
    app.selection = Selection{100, 300};
    app.command_add_region();
    EXPECT_EQ(app.selected_marker, 0u);
    app.selection = Selection{50, 80};
    app.command_add_loop();
    app.selection = Selection{10, 20};
    app.command_add_loop();
    // Loops are kept in order of their start, so the one added last lands at index 0, and the
    // current loop follows it there.
    EXPECT_EQ(app.current_loop, 0u);
    EXPECT_EQ(app.doc->loops, (std::vector<Loop>{{10, 20}, {50, 80}}));

    app.command_freeze_all();
    EXPECT_TRUE(app.doc->frozen);
    EXPECT_EQ(app.undo_stack.back().label, "Freeze regions");
    app.command_freeze_all();
    EXPECT_EQ(app.undo_stack.back().label, "Unfreeze regions");

    // Delete: "Delete region" whenever an end is present, whatever its value.
    app.doc->markers = {make_marker(100, 50), make_marker(10)};
    app.selected_marker = 1;
    app.command_delete_marker(0);
    EXPECT_EQ(app.undo_stack.back().label, "Delete region");
    EXPECT_FALSE(app.selected_marker.has_value());
    app.command_delete_marker(0);
    EXPECT_EQ(app.undo_stack.back().label, "Delete marker");
    const std::size_t steps = app.undo_stack.size();
    app.command_delete_marker(5);  // out of range: nothing
    app.command_clone_as_region(5);
    EXPECT_EQ(app.undo_stack.size(), steps);
    // Clone as region takes the end of the item's span.
    app.doc->markers = {make_marker(10), make_marker(400)};
    // A point marker's span reaches to the next marker, so the clone of the one at 10 ends at 400.
    app.command_clone_as_region(0);
    EXPECT_EQ(app.doc->markers.back(), make_marker(10, 400));
}

TEST_F(MarkerEditsTest, AddMarkerAtThePositionOrWhileRecording) {
    // The fraction of the playhead is dropped, not rounded, giving 1234. Once there is a
    // selection, its start is used instead of the playhead.
    set_playhead(1234.9);
    app.command_add_marker();
    EXPECT_EQ(app.doc->markers.back().pos, 1234u);
    EXPECT_EQ(app.doc->markers.back().name, "Marker 1");
    EXPECT_EQ(app.selected_marker, 0u);
    app.selection = Selection{500, 600};
    app.command_add_marker();
    EXPECT_EQ(app.doc->markers.back().pos, 500u);
    EXPECT_EQ(app.undo_stack.size(), 2u);

    // Recording: at the write position clamped to the length, no undo step.
    app.recording = true;
    app.record_pos = 5'000'000;
    app.command_add_marker();  // not capturing at this moment: nothing
    EXPECT_EQ(app.doc->markers.size(), 2u);
    app.capturing = true;
    app.command_add_marker();
    // A marker exactly at the document's length is accepted here, whereas rescaling drops one that
    // lands on the length.
    EXPECT_EQ(app.doc->markers.back().pos, 100000u);
    EXPECT_EQ(app.status.text, "Marker added");
    EXPECT_EQ(app.undo_stack.size(), 2u);
}

TEST(TakeMarkerLists, RescaleAndMerge) {
    Marker region = make_marker(10, 20, "R");
    std::vector<Marker> shared{make_marker(48000), make_marker(1), make_marker(96000), region};
    shared[1].end = 0;  // an end not after the position: still a point marker
    // Positions scale by 44100 / 48000 and round to the nearest sample: 48000 becomes 44100, 1
    // becomes 0.92 and so 1, and 96000 becomes 88200, the length itself.
    const std::vector<Marker> out = rescale_markers(shared, 48000, 88200, 44100);
    ASSERT_EQ(out.size(), 2u);  // 96000 lands on the length: dropped; regions dropped
    EXPECT_EQ(out[0].pos, 44100u);
    EXPECT_EQ(out[1].pos, 1u);
    EXPECT_EQ(out[1].end, 0u);

    // No length is involved here, so the marker at 96000 stays and just the region is left out.
    EXPECT_EQ(point_markers(shared).size(), 3u);

    const std::vector<Marker> own{make_marker(1, 5, "Own"), make_marker(3)};
    // Of the take's own list the region is kept, but its point marker at 3 gives way to the shared
    // ones. The result is in order of position.
    const std::vector<Marker> merged = merge_shared_markers(shared, 48000, 88200, 44100, own);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].pos, 1u);
    EXPECT_FALSE(merged[0].name == "Own");  // the shared marker first at one position
    EXPECT_EQ(merged[1].name, "Own");
    EXPECT_EQ(merged[2].pos, 44100u);
    // A zero source rate counts as 1.
    EXPECT_EQ(rescale_markers({make_marker(2)}, 0, 1000, 100)[0].pos, 200u);
}

}  // namespace
}  // namespace dz
