/*
 * Checks the commands that move what the user sees and selects: zooming, stepping through regions
 * and loops, turning pointer positions into frames, naming exports and reading the Shift+digit
 * loop keys. Most of them take the app state, change its view, selection or status text, and are
 * judged by those fields. The limits matter most: a view keeps at least 16 frames and stays
 * finite, and stepping past either end does not wrap. Loop commands also write to the engine's
 * shared range while playback runs, so that a switch can wait for the loop to wrap.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/frame_input.h"
#include "app/view_commands.h"
#include "support/test_app.h"

namespace dz {
namespace {

class ViewCommandsTest : public TestApp {};

TEST_F(ViewCommandsTest, ZoomInKeepsTheCentre) {
    set_doc(make_doc(1, 441000));
    app.view_start = 0.0;
    app.view_len = 220500.0;
    // The view 0..220500 has its centre at 110250. Half the width is 110250, so the new start is
    // 110250 - 55125 = 55125.
    zoom_by(app, 0.5);
    EXPECT_EQ(app.view_start, 55125.0);
    EXPECT_EQ(app.view_len, 110250.0);
    zoom_by(app, 2.0);
    EXPECT_EQ(app.view_start, 0.0);
    EXPECT_EQ(app.view_len, 220500.0);
    // This doubling reaches the full 441000 frames, so the one after it has nothing left to widen.
    zoom_by(app, 2.0);
    zoom_by(app, 2.0);  // never wider than the sample
    EXPECT_EQ(app.view_start, 0.0);
    EXPECT_EQ(app.view_len, 441000.0);
    zoom_full(app);
    EXPECT_EQ(app.view_len, 441000.0);
}

// A 10-frame sample: every zoom gives a 16-frame view from 0.
TEST_F(ViewCommandsTest, EveryZoomOfATinySampleGivesSixteenFramesFromZero) {
    set_doc(make_doc(1, 10));
    app.selection = Selection{2, 9};
    // Zooming, edge zooms and scrolling must all end in the same view, because a 10-frame sample
    // is shorter than the 16-frame minimum and leaves no room to scroll.
    const std::vector<std::pair<const char*, std::function<void()>>> zooms = {
        {"in", [&] { zoom_by(app, 0.5); }},
        {"out", [&] { zoom_by(app, 2.0); }},
        {"full", [&] { zoom_full(app); }},
        {"selection", [&] { zoom_to_selection(app, 2, 9); }},
        {"selection end", [&] { zoom_selection_edge(app, true); }},
        {"selection start", [&] { zoom_selection_edge(app, false); }},
        {"scroll", [&] { scroll_into_view(app, 1e9); }},
    };
    for (const auto& [name, zoom] : zooms) {
        // Starts from a view that is too short and off zero, so a command that left it alone would
        // fail.
        app.view_start = 3.0;
        app.view_len = 5.0;
        zoom();
        EXPECT_EQ(app.view_len, 16.0) << name;
        EXPECT_EQ(app.view_start, 0.0) << name;
    }
}

TEST_F(ViewCommandsTest, AViewWithoutAudioStaysFiniteAndAtLeastSixteen) {
    set_doc(std::make_shared<Doc>());
    for (int i = 0; i < 40; ++i) zoom_by(app, 0.5);
    EXPECT_EQ(app.view_len, 16.0);
    // Doubling 16 this often would pass the largest double, about 2 to the power 1024, and end in
    // infinity if the length had no upper limit.
    for (int i = 0; i < 2000; ++i) zoom_by(app, 2.0);
    EXPECT_TRUE(std::isfinite(app.view_len));
    EXPECT_TRUE(std::isfinite(app.view_start));
    // A NaN factor must not get into the view length, since every later zoom would inherit it.
    zoom_by(app, std::nan(""));
    EXPECT_TRUE(std::isfinite(app.view_len));
}

TEST_F(ViewCommandsTest, EdgeZoomsShowSixteenFramesAroundTheEdge) {
    set_doc(make_doc(1, 100000));
    app.selection = Selection{1000, 5000};
    zoom_selection_edge(app, true);
    // The edge sits in the middle of the 16 frames: 5000 - 8 = 4992, and for the start edge 1000 -
    // 8 = 992.
    EXPECT_EQ(app.view_start, 4992.0);
    EXPECT_EQ(app.view_len, 16.0);
    zoom_selection_edge(app, false);
    EXPECT_EQ(app.view_start, 992.0);
    app.selection = Selection{4, 5};
    // 4 - 8 would give -4, so the view is held at the first frame.
    zoom_selection_edge(app, false);
    EXPECT_EQ(app.view_start, 0.0);  // clamped at the start
    app.selection = Selection{5, 5};
    app.view_start = 100.0;
    zoom_selection_edge(app, true);  // an empty selection does nothing
    EXPECT_EQ(app.view_start, 100.0);
}

TEST_F(ViewCommandsTest, PointerWithoutSnappingRoundsAndStaysInTheSample) {
    set_doc(make_doc(1, 1000));
    struct Case {
        double position;
        std::uint64_t frame;
    } cases[] = {{2.5, 3}, {2.49, 2}, {-5.0, 0}, {std::nan(""), 0}, {999.6, 1000}, {5e20, 1000}};
    // Halves round up and NaN gives 0. The upper limit is the length itself, 1000, not the last
    // frame 999, so a selection can reach the end. As 5e20 does not fit into 64 bits, it has to be
    // limited before the conversion to an integer.
    for (const Case& c : cases) EXPECT_EQ(pointer_to_sample(app, true, c.position), c.frame) << c.position;
}

class RegionNavigationTest : public TestApp {
protected:
    // The markers are stored out of order on purpose: stepping follows their positions, while
    // selected_marker refers to the place in the stored list.
    void SetUp() override {
        set_doc(make_doc(1, 10000));
        Doc& d = make_doc_unique(app.doc);
        d.markers = {make_marker(5000, 6000, "B"), make_marker(1000, 2000, "A"),
                     make_marker(8000, std::nullopt, "C")};
        // Spans in position order: A 1000..2000, B 5000..6000, C 8000..10000.
    }
};

TEST_F(RegionNavigationTest, GotoStepsWithoutWrappingAndSaysWhere) {
    goto_region(app, true);  // from the playhead at 0
    EXPECT_EQ(app.status.text, "Region 1 of 3");
    EXPECT_EQ(app.selection, (Selection{1000, 2000}));
    // Region 1 by position is A, which is second in the list and so has index 1.
    EXPECT_EQ(app.selected_marker, 1u);
    EXPECT_EQ(app.engine.shared->play_pos.load(), 1000.0);
    goto_region(app, true);
    goto_region(app, true);
    EXPECT_EQ(app.status.text, "Region 3 of 3");
    // C is a point marker, so its span runs to the end of the sample.
    EXPECT_EQ(app.selection, (Selection{8000, 10000}));
    goto_region(app, true);
    EXPECT_EQ(app.status.text, "No next region");
    // A step that finds no region leaves the selection as it was.
    EXPECT_EQ(app.selection, (Selection{8000, 10000}));
    goto_region(app, false);
    EXPECT_EQ(app.status.text, "Region 2 of 3");
    // The step goes by where the selection starts, even when it is empty. Nothing lies before
    // 1000, so the search ends there.
    app.selection = Selection{1000, 1000};  // an empty selection still counts as the reference
    goto_region(app, false);
    EXPECT_EQ(app.status.text, "No previous region");

    make_doc_unique(app.doc).markers.clear();
    goto_region(app, true);
    EXPECT_EQ(app.status.text, "Add some regions first");
}

TEST_F(RegionNavigationTest, SelectAdjacentStopsOnTheEndsSilentlyAndScrolls) {
    app.status.text = "before";
    app.selection = Selection{8000, 10000};
    // Already on the last region: the selection stays, but the marker belonging to it becomes
    // selected.
    select_adjacent_region(app, true);
    EXPECT_EQ(app.selection, (Selection{8000, 10000}));
    EXPECT_EQ(app.selected_marker, 2u);
    select_adjacent_region(app, false);
    EXPECT_EQ(app.selection, (Selection{5000, 6000}));
    select_adjacent_region(app, false);
    select_adjacent_region(app, false);
    EXPECT_EQ(app.selection, (Selection{1000, 2000}));
    EXPECT_EQ(app.status.text, "before");
    // Unlike goto_region, this command leaves both the playhead and the status text alone.
    EXPECT_EQ(app.engine.shared->play_pos.load(), 0.0);

    app.view_start = 0.0;
    app.view_len = 100.0;
    select_adjacent_region(app, true);  // 5000 lies outside the view
    // The view is moved so that the region starts 10 frames in from the left edge, at 5000 - 10 =
    // 4990, and the 100-frame width is kept.
    EXPECT_EQ(app.view_start, 4990.0);
}

TEST_F(ViewCommandsTest, LoopSelectionQueueingAndSteps) {
    set_doc(make_doc(1, 10000));
    make_doc_unique(app.doc).loops = {{0, 100}, {200, 300}, {400, 500}};
    // Indexes count from 0 and messages from 1, so index 3 is reported as loop 4.
    select_loop(app, 3);
    EXPECT_EQ(app.status.text, "There is no loop 4");
    select_loop(app, 1);
    EXPECT_EQ(app.status.text, "Loop 2 selected");
    EXPECT_EQ(app.current_loop, 1u);

    // While a loop plays with loop on and no selection: queued for when it wraps.
    EngineShared& e = *app.engine.shared;
    e.playing = true;
    app.loop_on = true;
    // Set beforehand to show that queueing clears it. A leftover flag would look as if the new
    // range had already been taken over.
    e.range_taken = true;
    select_loop(app, 2);
    EXPECT_EQ(app.status.text, "Loop 3 next");
    EXPECT_EQ(app.queued_loop, 2u);
    // The current loop stays at 1 until the engine takes over the range 400..500, which is
    // published through the pending fields and range_changed.
    EXPECT_EQ(app.current_loop, 1u);
    EXPECT_EQ(e.pending_start.load(), 400u);
    EXPECT_EQ(e.pending_end.load(), 500u);
    EXPECT_FALSE(e.range_taken.load());
    EXPECT_TRUE(e.range_changed.load());
    // Counted from the current loop 1 there would still be a next one. It is refused because the
    // queued loop 2 is the last.
    step_loop(app, 1);  // steps from the queued loop
    EXPECT_EQ(app.status.text, "No next loop");
    step_loop(app, -1);
    EXPECT_EQ(app.status.text, "Loop 2 next");

    e.playing = false;
    app.queued_loop.reset();
    // Index 9 is first limited to 2, so stepping back gives index 1, shown as loop 2.
    app.current_loop = 9;  // limited to the last loop
    step_loop(app, -1);
    EXPECT_EQ(app.status.text, "Loop 2 selected");
    app.current_loop = 0;
    step_loop(app, -1);
    EXPECT_EQ(app.status.text, "No previous loop");

    make_doc_unique(app.doc).loops.clear();
    step_loop(app, 1);
    EXPECT_EQ(app.status.text, "Add a loop first (select a range, then Alt+L)");
}

TEST_F(ViewCommandsTest, ExportNames) {
    Doc d;
    d.channels = {Channel(std::vector<float>(1000))};
    d.markers = {make_marker(100, 200, "  Kick \t"), make_marker(300, 400, "   ")};
    d.title = "";
    // The name comes from a region whose bounds match the selection exactly, with surrounding
    // blanks and tabs removed. A difference of one frame, 201 for 200, already loses it.
    EXPECT_EQ(selection_export_name(d, 100, 200), "Kick");
    EXPECT_EQ(selection_export_name(d, 300, 400), "Sample selection");  // blank name
    EXPECT_EQ(selection_export_name(d, 100, 201), "Sample selection");
    d.title = "Drums";
    // No region covers exactly 0..50, so the document title is used with the word selection added.
    EXPECT_EQ(selection_export_name(d, 0, 50), "Drums selection");
}

// Logical and physical key are given separately because a layout may turn a shifted digit key into
// another character.
KeyEvent key(Key logical, Key physical, Modifiers m, bool pressed = true, bool repeat = false) {
    KeyEvent k;
    k.key = logical;
    k.physical_key = physical;
    k.modifiers = m;
    k.pressed = pressed;
    k.repeat = repeat;
    return k;
}

// Each counted press gives a loop index one below its digit, so 3 becomes 2. Repeats and releases
// are consumed without being counted, which keeps the rest of a key press from reaching other
// shortcuts.
TEST(ShiftDigitKeys, CountsFreshShiftPressesAndConsumesEveryShiftDigitEvent) {
    const Modifiers shift{.shift = true};
    const Modifiers shift_ctrl{.ctrl = true, .shift = true};  // Ctrl is not looked at...
    const Modifiers shift_cmd{.shift = true, .command = true};
    const Modifiers shift_alt{.alt = true, .shift = true};
    FrameInput in;
    in.push(key(Key::Num3, Key::Num3, shift));                     // 2
    in.push(key(Key::Unknown, Key::Num3, shift));                  // "#" on its layout: physical 3
    // The logical key is a punctuation mark here, so the digit has to come from the physical key:
    // 1 gives index 0.
    in.push(key(Key::Exclamation, Key::Num1, shift));              // 0
    in.push(key(Key::Num9, Key::Num9, shift_ctrl));                // 8 (...only Cmd is)
    in.push(key(Key::Num4, Key::Num4, shift, true, true));         // a repeat: not counted
    in.push(key(Key::Num4, Key::Num4, shift, false));              // a release: not counted
    in.push(key(Key::Num5, Key::Num5, shift_cmd));                 // Cmd: not a loop key
    in.push(key(Key::Num6, Key::Num6, shift_alt));                 // Alt: not a loop key
    in.push(key(Key::Num2, Key::Num2, Modifiers{}));               // no Shift
    in.push(key(Key::Num0, Key::Num0, shift));                     // 0 is no loop key
    // With the loop keys sharing a frame with other input, only they are consumed.
    const std::vector<std::uint64_t> loops = shift_digit_keys(in.events);
    // The order of the presses is kept and the double 2 stays, so no press is merged with another.
    EXPECT_EQ(loops, (std::vector<std::uint64_t>{2, 2, 0, 8}));
    // The first six events are Shift with a digit from 1 to 9. The last four fail through Cmd,
    // Alt, a missing Shift or the digit 0 and stay available to others.
    const bool consumed[] = {true, true, true, true, true, true, false, false, false, false};
    for (std::size_t i = 0; i < std::size(consumed); ++i)
        EXPECT_EQ(in.events[i].consumed, consumed[i]) << i;
}

}  // namespace
}  // namespace dz
