// Pointer rules of the main view on a TestApp: geometry, zoom and pan, every drag kind with its
// undo label and release, selection edges, clicks and double clicks, the ruler, the scroller.
// Responses are written with designated initializers naming only the flags that are set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <cmath>

#include "app/dispatch_dialog.h"
#include "app/view_input.h"
#include "support/test_app.h"

namespace dz {
namespace {

// Lanes 1000 points wide: with the whole 10000-frame sample in view a point is 10 frames and
// frame p lies at x = 100 + p / 10.
constexpr ViewRect kLanes{100.0f, 50.0f, 1100.0f, 350.0f};
// Shares its left and right edges with the lanes, so the same x to frame rule holds in both; it
// ends at y = 50, where the lanes begin, and is 22 points high.
constexpr ViewRect kRuler{100.0f, 28.0f, 1100.0f, 50.0f};

// Setting ctrl sets command as well, so a rule sees the same key whichever of the two flags it
// reads.
Modifiers mods(bool ctrl, bool shift, bool alt) {
    Modifiers m;
    m.ctrl = ctrl;
    m.command = ctrl;
    m.shift = shift;
    m.alt = alt;
    return m;
}

// Each gesture is a series of frames sent through run(). What must last from one frame to the
// next, such as drag_kind or the selection, lives in app, so a test can stop between frames and
// look at a half-finished drag.
class ViewInputTest : public TestApp {
protected:
    // Regions have to be shown, because region_at finds none while show_regions is off.
    void SetUp() override {
        set_doc(make_doc(2, 10000));
        app.show_regions = true;
    }

    // Puts the fixed rectangles into both responses, so a test names only its flags and positions.
    // With the default ruler response, nothing is happening on the ruler.
    ViewInputResult run(const ViewPointerFrame& in, const AreaResponse& lanes, const AreaResponse& ruler = {}) {
        AreaResponse r = ruler;
        r.rect = kRuler;
        AreaResponse l = lanes;
        l.rect = kLanes;
        return handle_view_input(app, in, l, r, kLanes);
    }
    // Text is measured at 7 points a character and 14 high, so flag hits don't depend on a font:
    // "Kick" is 28 points wide.
    ViewPointerFrame at(float x, float y = 200.0f, Modifiers m = {}) {
        ViewPointerFrame f;
        f.pointer = Point{x, y};
        f.modifiers = m;
        f.measure = [](std::string_view text, float) { return Point{7.0f * static_cast<float>(text.size()), 14.0f}; };
        return f;
    }
    // Press at x, then drag to `to`, then release there.
    void drag(float x, float to, Modifiers m = {}, float y = 200.0f) {
        // The drag kind has to be chosen in this first frame, the only one with drag_started and a
        // press_origin. The pointer is still at x here, so the movement arrives in the second
        // frame and the release in the third.
        ViewPointerFrame f = at(x, y, m);
        f.press_origin = Point{x, y};
        f.primary_down = true;
        AreaResponse r{.hovered = true, .drag_started = true, .dragged = true, .interact_pos = Point{x, y}};
        run(f, r);
        move_to(to, m, y);
        release(to, m, y);
    }
    // Continues a drag that an earlier frame began: without drag_started the handler has to rely
    // on the kind kept in app.
    void move_to(float to, Modifiers m = {}, float y = 200.0f) {
        ViewPointerFrame f = at(to, y, m);
        f.primary_down = true;
        run(f, AreaResponse{.hovered = true, .dragged = true, .interact_pos = Point{to, y}});
    }
    // Ends the drag with a button-up event and drag_stopped. primary_down keeps its default here,
    // unlike in the press and move frames.
    void release(float x, Modifiers m = {}, float y = 200.0f) {
        ViewPointerFrame f = at(x, y, m);
        f.buttons.push_back({PointerButton::Primary, false, 1});
        run(f, AreaResponse{.hovered = true, .drag_stopped = true, .interact_pos = Point{x, y}});
    }
    // A click is a single frame with a button-up event; count 2 in that event makes it a double
    // click.
    void click(float x, float y = 200.0f, Modifiers m = {}, std::uint8_t count = 1) {
        ViewPointerFrame f = at(x, y, m);
        f.buttons.push_back({PointerButton::Primary, false, count});
        run(f, AreaResponse{.hovered = true, .clicked = true, .interact_pos = Point{x, y}});
    }
    // Gives an empty string when there is no undo step, so a comparison with a label fails instead
    // of reading an empty stack.
    std::string last_undo() const { return app.undo_stack.empty() ? "" : app.undo_stack.back().label; }
    // Reads the position the engine shares, in frames, so a test sees what playback would see and
    // not a copy kept by the view.
    double playhead() const { return app.engine.shared->play_pos.load(); }
};

TEST(CentralLayoutTest, AreasOfThePanel) {
    // The ruler takes 22 points at the top, the margins 58 on the left and 36 on the right (1000 -
    // 36 = 964). The scroller takes the lowest 16, with a gap of 2 above it, so the lanes end at
    // 382.
    const CentralLayout a = central_layout({0, 0, 1000, 400}, false, false, DisplayMode::Waveform);
    EXPECT_FALSE(a.takes);
    EXPECT_EQ(a.margin, (ViewRect{0, 22, 58, 382}));
    EXPECT_EQ(a.lanes, (ViewRect{58, 22, 964, 382}));
    EXPECT_EQ(a.right_margin, (ViewRect{964, 22, 1000, 382}));
    EXPECT_EQ(a.scroller, (ViewRect{58, 384, 964, 400}));
    EXPECT_EQ(a.ruler, (ViewRect{58, 0, 964, 22}));
    EXPECT_TRUE(a.usable);

    // With the scroller on top, its 16 points and the gap of 2 push the ruler down to 18..40, and
    // the lanes gain the space below, down to 400.
    const CentralLayout above = central_layout({0, 0, 1000, 400}, false, true, DisplayMode::Waveform);
    EXPECT_EQ(above.scroller, (ViewRect{58, 0, 964, 16}));
    EXPECT_EQ(above.ruler, (ViewRect{58, 18, 964, 40}));
    EXPECT_EQ(above.lanes.bottom, 400.0f);
}

TEST(CentralLayoutTest, TakesColumnOnlyAbove592Points) {
    // The bound itself is excluded: 592 points give no column and 593 do. The column is 232 wide,
    // so it starts at 593 - 232 = 361, and the right margin of 36 comes off before it, leaving the
    // lanes to end at 325.
    EXPECT_FALSE(central_layout({0, 0, 592, 400}, true, false, DisplayMode::Waveform).takes);
    const CentralLayout wide = central_layout({0, 0, 593, 400}, true, false, DisplayMode::Waveform);
    ASSERT_TRUE(wide.takes);
    EXPECT_EQ(*wide.takes, (ViewRect{361, 0, 593, 400}));
    EXPECT_EQ(wide.lanes.right, 593.0f - 232.0f - 36.0f);
}

TEST(CentralLayoutTest, StripNeedsMoreThan132Points) {
    // Area bottom y1 - 18; ruler bottom 22: 132 points between them at y1 = 172.
    EXPECT_FALSE(central_layout({0, 0, 800, 172}, false, false, DisplayMode::Spectrum).strip);
    // One point more leaves 155 - 22 = 133 points, enough for a strip 52 high at the bottom, with
    // 2 points between it and the lanes.
    const CentralLayout tall = central_layout({0, 0, 800, 173}, false, false, DisplayMode::Spectrum);
    ASSERT_TRUE(tall.strip);
    EXPECT_EQ(tall.strip->top, 155.0f - 52.0f);
    EXPECT_EQ(tall.lanes.bottom, 155.0f - 54.0f);
    EXPECT_FALSE(central_layout({0, 0, 800, 400}, false, false, DisplayMode::Waveform).strip);
    // After both margins, 130 points of width leave only 130 - 58 - 36 = 36 for the lanes, which
    // is too few to use.
    EXPECT_FALSE(central_layout({0, 0, 130, 400}, false, false, DisplayMode::Waveform).usable);
}

TEST_F(ViewInputTest, PinchZoomKeepsThePointerSampleAndStopsAt16) {
    app.view_start = 0;
    app.view_len = 10000;
    // x = 600 is the middle of the lanes, frame 5000. Halving the length to 5000 must leave that
    // frame in the middle, so the view starts at 5000 - 2500 = 2500.
    ViewPointerFrame f = at(600.0f);
    f.zoom = 2.0f;
    run(f, {.hovered = true});
    EXPECT_DOUBLE_EQ(app.view_len, 5000.0);
    EXPECT_DOUBLE_EQ(app.view_start, 2500.0);
    // Divided by a million, 5000 frames would leave a view of 0.005 frames; the lower limit of 16
    // takes over.
    f.zoom = 1e6f;
    run(f, {.hovered = true});
    EXPECT_DOUBLE_EQ(app.view_len, 16.0);
}

TEST_F(ViewInputTest, WheelPansAndZooms) {
    app.view_start = 5000;
    app.view_len = 1000;
    // The view shows 1000 frames over 1000 points, so wheel points and frames can be compared
    // directly. Half of the wheel delta is used for panning: 10 gives 5 frames here, and 20 gives
    // 10 below.
    ViewPointerFrame f = at(600.0f);
    f.wheel = Point{0.0f, 10.0f};
    run(f, {.hovered = true});
    EXPECT_DOUBLE_EQ(app.view_start, 4995.0);  // 5 points of 1 frame, backwards

    f.modifiers = mods(false, true, false);
    f.wheel = Point{20.0f, 10.0f};
    run(f, {.hovered = true});
    EXPECT_DOUBLE_EQ(app.view_start, 4985.0);  // the larger (horizontal) delta pans

    // Without Shift a horizontal wheel zooms instead of panning. The length is multiplied by
    // exp(-0.004 * dx), so -100 gives exp(0.4) and the view grows to about 1492 frames.
    f.modifiers = {};
    f.wheel = Point{-100.0f, 0.0f};
    run(f, {.hovered = true});
    EXPECT_NEAR(app.view_len, 1000.0 * std::exp(0.4), 1e-6);

    // Over an open pop-up nothing moves.
    const double start = app.view_start;
    // The pop-up covers the pointer at (600, 200). popup_rects is only a span over this local, so
    // the rectangle has to outlive the call to run.
    const ViewRect popup{500, 100, 700, 300};
    f.wheel = Point{0.0f, 50.0f};
    f.popup_rects = std::span<const ViewRect>(&popup, 1);
    run(f, {.hovered = true});
    EXPECT_EQ(app.view_start, start);
}

TEST_F(ViewInputTest, CtrlWheelZoomsByOneStepPerNotchAboutThePointer) {
    struct Case {
        const char* what;
        Modifiers modifiers;
        Point wheel;
        double view_len, view_start;  // after, from 0 + 10000 with the pointer at 600
    };
    Modifiers ctrl;
    ctrl.ctrl = ctrl.command = true;
    Modifiers ctrl_shift = ctrl;
    ctrl_shift.shift = true;
    const double step = kCtrlWheelZoomStep;
    // The pointer is on frame 5000 in the middle of the view, so the new start is 5000 minus half
    // the new length. Zooming out makes that negative, which is why the second case expects a
    // start of 0.
    const Case cases[] = {
        {"one notch up zooms in", ctrl, {0.0f, kPointsPerWheelNotch}, 10000 / step, 5000 - 5000 / step},
        {"one notch down zooms out", ctrl, {0.0f, -kPointsPerWheelNotch}, 10000 * step, 0.0},
        {"two notches, two steps", ctrl, {0.0f, 2 * kPointsPerWheelNotch}, 10000 / (step * step),
         5000 - 5000 / (step * step)},
        {"a horizontal wheel under Ctrl does nothing", ctrl, {kPointsPerWheelNotch, 0.0f}, 10000, 0.0},
        {"Ctrl+Shift keeps the Shift pan", ctrl_shift, {0.0f, kPointsPerWheelNotch}, 10000, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sample is ten times longer than the view, so zooming out has room to grow and the
        // length isn't held back by the end of the sample. A new document for each case also keeps
        // the cases independent.
        set_doc(make_doc(2, 100000));
        app.view_start = 0;
        app.view_len = 10000;
        ViewPointerFrame f = at(600.0f);
        f.modifiers = c.modifiers;
        f.wheel = c.wheel;
        // Must come before run: the Ctrl wheel is worked into the frame first, and the view
        // handler then reads that same frame.
        apply_ctrl_wheel_zoom(f);
        run(f, {.hovered = true});
        EXPECT_NEAR(app.view_len, c.view_len, 1e-3);  // the factor is a float
        EXPECT_NEAR(app.view_start, c.view_start, 1e-3);
    }
    // Zooming in and out by a notch each comes back to the same view.
    app.view_start = 20000;
    // The view starts at 20000, well away from frame 0, because a clamped start would not come
    // back. The pointer stays on frame 25000 through both steps.
    app.view_len = 10000;
    for (float notch : {kPointsPerWheelNotch, -kPointsPerWheelNotch}) {
        ViewPointerFrame f = at(600.0f);
        f.modifiers = ctrl;
        f.wheel = Point{0.0f, notch};
        apply_ctrl_wheel_zoom(f);
        run(f, {.hovered = true});
    }
    EXPECT_NEAR(app.view_len, 10000.0, 1e-3);
    EXPECT_NEAR(app.view_start, 20000.0, 1e-3);
}

TEST_F(ViewInputTest, EmptyDocumentViewStaysFiniteAndAtLeast16) {
    // With no frames at all there is no sample length to limit the view, so extreme factors test
    // the limits directly: 1e30 shrinks it towards zero, 1e-30 stretches it enormously.
    set_doc(std::make_shared<Doc>());
    app.view_len = 20;
    ViewPointerFrame f = at(600.0f);
    f.zoom = 1e30f;
    run(f, {.hovered = true});
    EXPECT_GE(app.view_len, 16.0);
    f.zoom = 1e-30f;
    run(f, {.hovered = true});
    EXPECT_TRUE(std::isfinite(app.view_len));
    f.zoom = 1.0f;
    // 3e38 is near the largest float, about 3.4e38, so multiplying it by as little as 1.2 in float
    // arithmetic would already give infinity.
    f.wheel = Point{0.0f, 3e38f};
    run(f, {.hovered = true});
    EXPECT_TRUE(std::isfinite(app.view_start));
}

TEST_F(ViewInputTest, MiddleDragPansAndZooms) {
    app.view_start = 5000;
    app.view_len = 1000;
    ViewPointerFrame f = at(600.0f);
    f.middle_down = true;
    // At one frame a point, moving 10 points to the right takes the start back 10 frames, so the
    // audio follows the pointer.
    f.pointer_delta = Point{10.0f, 0.0f};
    run(f, {.hovered = true, .dragged = true});
    EXPECT_DOUBLE_EQ(app.view_start, 4990.0);
}

TEST_F(ViewInputTest, NewSelectionDragAndAutoscroll) {
    // The two x positions are frames 1000 and 3000. Selecting leaves no undo step, and the release
    // must return drag_kind to kNoDrag or the next gesture would continue this one.
    drag(200.0f, 400.0f);
    EXPECT_EQ(app.selection, (Selection{1000, 3000}));
    EXPECT_TRUE(app.undo_stack.empty());
    EXPECT_EQ(app.drag_kind, kNoDrag);

    // The view covers 2000..3000, and x = 1095 is 5 points from the right edge at 1100. The move
    // frame scrolls by 20 frames; the press at 500 is too far from the edge, and the release adds
    // no second step.
    app.view_start = 2000;
    app.view_len = 1000;
    app.selection.reset();
    drag(500.0f, 1095.0f);
    EXPECT_DOUBLE_EQ(app.view_start, 2020.0);  // one frame near the right edge
}

TEST_F(ViewInputTest, SelectionEdgeRules) {
    app.selection = Selection{2000, 6000};
    // The press is at frame 2030, 3 points from the edge at x = 300. The edge takes the pointer's
    // own frame, 2500, and doesn't keep the 30 frames of offset from the press.
    drag(303.0f, 350.0f);  // within 6 points of the start
    EXPECT_EQ(app.selection, (Selection{2500, 6000}));

    app.selection = Selection{2000, 6000};
    // x = 500 is frame 4000, 2000 frames from each edge, so this pins down how a tie is decided.
    drag(500.0f, 450.0f);  // equally far from both edges: the start moves
    EXPECT_EQ(app.selection, (Selection{3500, 6000}));

    app.selection = Selection{2000, 6000};
    drag(600.0f, 650.0f);  // nearer the end
    EXPECT_EQ(app.selection, (Selection{2000, 5500}));

    // Dragging the start past the end swaps the roles; the drag goes on with the end.
    app.selection = Selection{2000, 6000};
    // Written as separate frames because the change of roles has to be seen in the middle of the
    // drag. x = 800 is frame 7000, past the fixed edge at 6000, so the old end becomes the start
    // and drag_kind changes to match.
    ViewPointerFrame f = at(300.0f);
    f.press_origin = Point{300.0f, 200.0f};
    f.primary_down = true;
    run(f, {.hovered = true, .drag_started = true, .dragged = true, .interact_pos = Point{300.0f, 200.0f}});
    move_to(800.0f);
    EXPECT_EQ(app.selection, (Selection{6000, 7000}));
    EXPECT_EQ(app.drag_kind, drag::SelectionEnd);
    move_to(900.0f);
    release(900.0f);
    EXPECT_EQ(app.selection, (Selection{6000, 8000}));

    // Ctrl outside the edges starts a new selection.
    drag(200.0f, 250.0f, mods(true, false, false));
    EXPECT_EQ(app.selection, (Selection{1000, 1500}));
}

TEST_F(ViewInputTest, MoveMarkerAndRegionEnd) {
    // The reference is for preparing the document only. Later checks read app.doc again, since an
    // edit may put another copy in its place.
    Doc& d = make_doc_unique(app.doc);
    d.markers = {make_marker(2000), make_marker(4000, 6000)};
    // The engine holds the document before the drag begins, so the check below that both still
    // have the same one shows that the move was published too.
    app.publish_doc();
    drag(302.0f, 350.0f, mods(false, false, true));
    EXPECT_EQ(last_undo(), "Move marker");
    EXPECT_EQ(app.doc->markers[0].pos, 2500u);
    EXPECT_TRUE(app.dirty);
    EXPECT_EQ(app.engine.shared->published_doc(), app.doc);

    // A region's end dragged before its start leaves a point marker; the drag goes on.
    drag(700.0f, 400.0f, mods(false, false, true));
    // x = 400 is frame 3000, before the region's start at 4000. The end still follows the pointer,
    // and the marker counts as a point instead of a region with its ends reversed.
    EXPECT_EQ(app.doc->markers[1].end, 3000u);
    EXPECT_TRUE(app.doc->markers[1].is_point());
}

TEST_F(ViewInputTest, FrozenOrCapturingDocumentRefusesMovesAndSelects) {
    Doc& d = make_doc_unique(app.doc);
    d.markers = {make_marker(2000)};
    // The same Alt drag moves the marker in an ordinary document. Here it falls back to a plain
    // selection from 2000 to 2500, so the gesture still does something without touching the
    // document.
    d.frozen = true;
    drag(300.0f, 350.0f, mods(false, false, true));
    EXPECT_EQ(app.doc->markers[0].pos, 2000u);
    EXPECT_EQ(app.selection, (Selection{2000, 2500}));
    EXPECT_TRUE(app.undo_stack.empty());

    // Unfreezing first leaves capturing as the only possible reason for the refusals that follow.
    make_doc_unique(app.doc).frozen = false;
    app.capturing = true;
    drag(300.0f, 350.0f, mods(false, false, true));
    drag(500.0f, 550.0f, mods(true, true, false));  // set downbeat refuses too
    app.capturing = false;
    EXPECT_EQ(app.doc->markers[0].pos, 2000u);
    EXPECT_FALSE(app.doc->downbeat);
    EXPECT_TRUE(app.undo_stack.empty());
}

TEST_F(ViewInputTest, RegionBoundaryMovesBothSlicesAndNeverEmptiesOne) {
    Doc& d = make_doc_unique(app.doc);
    // The regions meet at frame 3000, x = 400, and Alt+Shift there moves the end of one and the
    // start of the other together, so no gap or overlap appears.
    d.markers = {make_marker(1000, 3000), make_marker(3000, 5000)};
    drag(400.0f, 450.0f, mods(false, true, true));
    EXPECT_EQ(last_undo(), "Move region boundary");
    EXPECT_EQ(app.doc->markers[0].end, 3500u);
    EXPECT_EQ(app.doc->markers[1].pos, 3500u);
    EXPECT_EQ(app.selected_marker, 1u);
    // x = 1000 is frame 9000, beyond the second region's end at 5000. The boundary stops at 4999,
    // leaving that region one frame.
    drag(450.0f, 1000.0f, mods(false, true, true));
    EXPECT_EQ(app.doc->markers[0].end, 4999u);
    // The boundary at 4999 is now drawn at x = 599.9, so it is grabbed there. The target, frame
    // 200, lies before the first region's start at 1000, and the boundary stops at 1001.
    drag(599.9f, 120.0f, mods(false, true, true));
    EXPECT_EQ(app.doc->markers[0].end, 1001u);
    EXPECT_EQ(app.doc->markers[1].pos, 1001u);
}

TEST_F(ViewInputTest, MoveRegionKeepsItsLengthInsideTheSample) {
    Doc& d = make_doc_unique(app.doc);
    d.markers = {make_marker(1000, 3000)};
    // The region is held at its first frame and carried 1000 frames to the right; the selection
    // goes with it.
    drag(200.0f, 300.0f, mods(false, true, false));
    EXPECT_EQ(last_undo(), "Move region");
    EXPECT_EQ(app.doc->markers[0].pos, 2000u);
    EXPECT_EQ(app.doc->markers[0].end, 4000u);
    EXPECT_EQ(app.selection, (Selection{2000, 4000}));
    // The grab is at frame 3000, 1000 into the region. At frame 10000 it would cover 9000..11000,
    // so the move stops at 8000..10000 and the length of 2000 is kept instead of being cut.
    drag(400.0f, 1100.0f, mods(false, true, false));
    EXPECT_EQ(app.doc->markers[0].pos, 8000u);
    EXPECT_EQ(app.doc->markers[0].end, 10000u);
}

TEST_F(ViewInputTest, LoopPointStopsBeforeItsEndAndLoopsAreSortedOnRelease) {
    Doc& d = make_doc_unique(app.doc);
    d.loops = {{1000, 2000}, {3000, 4000}};
    app.current_loop = 0;
    app.queued_loop = 1;
    // Frame by frame, to show that the undo step already exists after the press, before the loop
    // point has moved.
    ViewPointerFrame f = at(200.0f, 200.0f, mods(false, false, true));
    f.press_origin = Point{200.0f, 200.0f};
    f.primary_down = true;
    run(f, {.hovered = true, .drag_started = true, .dragged = true, .interact_pos = Point{200.0f, 200.0f}});
    EXPECT_EQ(last_undo(), "Move loop point");
    // x = 600 is frame 5000, past the loop's end at 2000. Unlike a selection edge, the start
    // doesn't change roles but stops at 1999, so the loop keeps one frame.
    move_to(600.0f, mods(false, false, true));
    EXPECT_EQ(app.doc->loops[0], (Loop{1999, 2000}));
    release(600.0f, mods(false, false, true));

    drag(300.0f, 800.0f, mods(false, false, true));  // loop 0's end past loop 1
    // Loops may overlap: the order goes by their starts, 1999 before 3000, so the list stays as it
    // was.
    EXPECT_EQ(app.doc->loops, (std::vector<Loop>{{1999, 7000}, {3000, 4000}}));
    drag(400.0f, 150.0f, mods(false, false, true));  // loop 1's start before loop 0's
    // x = 150 is frame 500. That start now comes before 1999, so the release swaps the two entries
    // and index 0 means the loop just dragged.
    EXPECT_EQ(app.doc->loops, (std::vector<Loop>{{500, 4000}, {1999, 7000}}));
    EXPECT_EQ(app.current_loop, 0u);
    EXPECT_FALSE(app.queued_loop);
    EXPECT_FALSE(app.engine.shared->range_changed.load());
}

TEST_F(ViewInputTest, DownbeatAndTempoDrags) {
    drag(200.0f, 250.0f, mods(true, true, false));
    EXPECT_EQ(last_undo(), "Set downbeat");
    // The downbeat follows the pointer to x = 250 and isn't left at the press position, frame
    // 1000.
    EXPECT_EQ(app.doc->downbeat, 1500u);

    // 22050 frames from the downbeat at 44.1 kHz is one beat at 120 BPM.
    set_doc(make_doc(1, 100000));
    make_doc_unique(app.doc).downbeat = 10000;
    app.view_len = 100000;  // 100 frames a point
    app.bpm = 90.0f;
    const std::size_t undo = app.undo_stack.size();
    // At 100 frames a point, 320.5 points are frame 32050, which is 22050 after the downbeat at
    // 10000. The tempo change marks the document dirty but adds no undo step, hence the count
    // taken beforehand.
    drag(300.0f, 100.0f + 320.5f, mods(true, true, true));
    EXPECT_EQ(app.bpm, 120.0f);
    EXPECT_EQ(app.undo_stack.size(), undo);
    EXPECT_TRUE(app.dirty);
}

TEST_F(ViewInputTest, ClickRules) {
    click(300.0f);
    EXPECT_EQ(playhead(), 2000.0);
    EXPECT_FALSE(app.selection);

    app.selection = Selection{4000, 6000};
    click(300.0f);  // before the start: the start moves
    EXPECT_EQ(app.selection, (Selection{2000, 6000}));
    // x = 600 is frame 5000, 1000 from the end and 3000 from the start, so the end comes to the
    // click and the selection shrinks.
    click(600.0f);  // inside, nearer the end
    EXPECT_EQ(app.selection, (Selection{2000, 5000}));
    click(800.0f, 200.0f, mods(true, false, false));  // Ctrl: the playhead, selection stays
    EXPECT_EQ(playhead(), 7000.0);
    EXPECT_EQ(app.selection, (Selection{2000, 5000}));
}

TEST_F(ViewInputTest, ClicksOnMarkersAndDoubleClicksOnHeads) {
    Doc& d = make_doc_unique(app.doc);
    d.markers = {make_marker(2000, std::nullopt, "Kick"), make_marker(5000, 7000, "Loop A")};
    // In the top strip a click selects the nearest marker's span.
    click(302.0f, 60.0f);
    EXPECT_EQ(app.selected_marker, 0u);
    // A point marker has no end of its own, so its span runs up to the next marker, at 5000.
    EXPECT_EQ(app.selection, (Selection{2000, 5000}));

    // Ctrl + click on a region's flag opens its editor.
    click(610.0f, 70.0f, mods(true, false, false));
    EXPECT_EQ(app.selected_marker, 1u);
    ASSERT_TRUE(app.pending_dialog);
    EXPECT_TRUE(app.pending_dialog->is<PendingDialog::EditMarker>());
    EXPECT_EQ(app.marker_name_edit, "Loop A");
    // Cleared after each check, otherwise a dialog left from this click would satisfy the next
    // one.
    app.pending_dialog.reset();

    // A double click on a point marker's head opens its editor; on a region's head selects it.
    click(304.0f, 55.0f, {}, 2);
    ASSERT_TRUE(app.pending_dialog);
    // The index shows which marker the editor was opened for, not just that some editor is
    // waiting.
    EXPECT_EQ(app.pending_dialog->get<PendingDialog::EditMarker>()->index, 0u);
    app.pending_dialog.reset();
    click(603.0f, 52.0f, {}, 2);
    EXPECT_FALSE(app.pending_dialog);
    EXPECT_EQ(app.selection, (Selection{5000, 7000}));

    // A double click on nothing clears the selection and puts the playhead there.
    click(900.0f, 300.0f, {}, 2);
    EXPECT_FALSE(app.selection);
    EXPECT_FALSE(app.selected_marker);
    EXPECT_EQ(playhead(), 8000.0);
}

TEST_F(ViewInputTest, HitTests) {
    Doc& d = make_doc_unique(app.doc);
    // Frame 2600 lies in all three regions, so the answer depends on the order of preference
    // alone: lengths 8000, 1000 and 1000.
    d.markers = {make_marker(1000, 9000), make_marker(2000, 3000, "B"), make_marker(2500, 3500)};
    EXPECT_EQ(region_at(app, 2600.0)->index, 1u);  // the shortest of equal... 1000 each: first
    EXPECT_EQ(region_at(app, 2600.0)->offset, 600u);
    app.selected_marker = 0;
    // Being selected outweighs being short: region 0 is eight times longer than the others and
    // still wins.
    EXPECT_EQ(region_at(app, 2600.0)->index, 0u);  // the selected one wins
    EXPECT_FALSE(region_at(app, -1.0));
    // A region's end is exclusive: frame 9000 is the end of region 0 and is already outside it.
    EXPECT_FALSE(region_at(app, 9000.0));
    app.show_regions = false;
    EXPECT_FALSE(region_at(app, 2600.0));
    app.show_regions = true;

    const MeasureText measure = [](std::string_view t, float) { return Point{7.0f * static_cast<float>(t.size()), 14.0f}; };
    // x = 250 is frame 1500, inside region 0 and far from its start at x = 200, so here the top
    // strip is hit along the region and not just at its flag.
    EXPECT_EQ(marker_flag_at(app, measure, kLanes, Point{250.0f, 52.0f}), 0u);  // region top strip
    EXPECT_EQ(marker_flag_at(app, measure, kLanes, Point{310.0f, 70.0f}), 1u);  // flag of "B"
    // Same x as the hit on "B" but 25 points lower, below the flag, so the flag's height counts
    // too.
    EXPECT_FALSE(marker_flag_at(app, measure, kLanes, Point{310.0f, 95.0f}));
}

TEST_F(ViewInputTest, ContextMenuRequestEvenOnAnEmptyDocument) {
    Doc& d = make_doc_unique(app.doc);
    d.markers = {make_marker(2000, 3000)};
    app.record_options_open = true;
    ViewPointerFrame f = at(301.0f);
    // The event is a press, not a release: the menu is requested as soon as the button goes down.
    // The same press picks the region under frame 2010, selects its span and closes the record
    // options.
    f.buttons.push_back({PointerButton::Secondary, true, 1});
    const ViewInputResult r = run(f, {.hovered = true});
    EXPECT_EQ(app.menu_marker, 0u);
    EXPECT_EQ(app.selection, (Selection{2000, 3000}));
    EXPECT_FALSE(app.record_options_open);
    EXPECT_EQ(r.context_menu_at, (Point{301.0f, 200.0f}));

    set_doc(std::make_shared<Doc>());
    app.selection.reset();
    EXPECT_TRUE(run(f, {.hovered = true}).context_menu_at);
    // The marker index 0 from the first request must be cleared, since the empty document has no
    // marker it could refer to.
    EXPECT_FALSE(app.menu_marker);
}

TEST_F(ViewInputTest, RulerClickAndLoopDoubleClick) {
    make_doc_unique(app.doc).loops = {{1000, 2000}, {3000, 4000}};
    // x = 450 is frame 3500, inside the second loop. The double click selects that loop and makes
    // it current, while the playhead goes to the clicked frame and not to the loop's start.
    ViewPointerFrame f = at(450.0f, 45.0f);
    f.buttons.push_back({PointerButton::Primary, false, 2});
    run(f, {}, {.hovered = true, .clicked = true, .interact_pos = Point{450.0f, 45.0f}});
    EXPECT_EQ(app.selection, (Selection{3000, 4000}));
    EXPECT_EQ(app.current_loop, 1u);
    EXPECT_NEAR(playhead(), 3500.0, 0.01);

    make_doc_unique(app.doc).markers = {make_marker(6000)};
    f = at(702.0f, 35.0f);
    // The marker at 6000 is drawn at x = 700, 2 points from the click, so the playhead stays at
    // 3500 from the double click before.
    run(f, {}, {.hovered = true, .clicked = true, .interact_pos = Point{702.0f, 35.0f}});
    EXPECT_NEAR(playhead(), 3500.0, 0.01);  // a marker lies within 7 points
}

TEST_F(ViewInputTest, ScrollerClickDragAndEdges) {
    const ViewRect scroller{100, 360, 1100, 376};
    app.view_start = 4000;
    app.view_len = 2000;
    // The scroller spreads all 10000 frames over 1000 points, 10 frames a point. Centring 2000
    // frames on frame 0 would start the view at -1000.
    ViewPointerFrame f = at(100.0f, 368.0f);
    handle_scroller_input(app, {.hovered = true, .clicked = true, .interact_pos = Point{100.0f, 368.0f}, .rect = scroller}, f, kLanes);
    EXPECT_EQ(app.view_start, 0.0);  // centred at the far left, then clamped

    // The thumb runs from 100 to 300; grab its left edge and drag far right.
    f = at(101.0f, 368.0f);
    f.press_origin = Point{101.0f, 368.0f};
    // 600 points are 6000 frames, far past the view's end at 2000. The left edge leaves that end
    // fixed, so the start stops 16 frames before it and the length reaches its minimum.
    f.pointer_delta = Point{600.0f, 0.0f};
    handle_scroller_input(app, {.hovered = true, .drag_started = true, .dragged = true, .rect = scroller}, f, kLanes);
    EXPECT_EQ(app.scroller_grab, 1.0f);
    EXPECT_EQ(app.view_start, 2000.0 - 16.0);
    EXPECT_EQ(app.view_len, 16.0);

    // The right edge changes only the length.
    app.view_start = 0;
    app.view_len = 2000;
    // The pointer itself stays at 101 from here on; press_origin decides which part is held and
    // pointer_delta how far it moves. 299 is one point from the thumb's right edge.
    f.press_origin = Point{299.0f, 368.0f};
    f.pointer_delta = Point{-500.0f, 0.0f};
    handle_scroller_input(app, {.hovered = true, .drag_started = true, .dragged = true, .rect = scroller}, f, kLanes);
    EXPECT_EQ(app.scroller_grab, 2.0f);
    EXPECT_EQ(app.view_start, 0.0);
    EXPECT_EQ(app.view_len, 16.0);

    // The body pans.
    app.view_len = 2000;
    f.press_origin = Point{200.0f, 368.0f};
    // 30 points at 10 frames each move the start by 300 frames.
    f.pointer_delta = Point{30.0f, 0.0f};
    handle_scroller_input(app, {.hovered = true, .drag_started = true, .dragged = true, .rect = scroller}, f, kLanes);
    EXPECT_EQ(app.scroller_grab, 0.0f);
    EXPECT_EQ(app.view_start, 300.0);
}

}  // namespace
}  // namespace dz

namespace dz {
namespace {

TEST_F(ViewInputTest, PointerShapes) {
    Doc& d = make_doc_unique(app.doc);
    d.markers = {make_marker(2000, std::nullopt, "Kick"), make_marker(5000, 7000)};
    d.loops = {{8000, 9000}};
    EXPECT_EQ(run(at(310.0f, 60.0f), {.hovered = true}).cursor, CursorShape::PointingHand);  // flag
    // The loop starts at frame 8000, x = 900, one point away. The resize shape appears under Alt,
    // the key that would drag that edge.
    EXPECT_EQ(run(at(901.0f, 200.0f, mods(false, false, true)), {.hovered = true}).cursor, CursorShape::ResizeHorizontal);
    EXPECT_EQ(run(at(650.0f, 200.0f, mods(false, true, false)), {.hovered = true}).cursor, CursorShape::OpenHand);
    EXPECT_EQ(run(at(650.0f, 200.0f), {.hovered = true}).cursor, CursorShape::Default);
    // Set by hand to stand for a drag in progress. The response isn't even hovered and Shift isn't
    // held, so the grabbing shape comes from the drag kind alone.
    app.drag_kind = drag::MoveRegion;
    EXPECT_EQ(run(at(650.0f, 200.0f), {}).cursor, CursorShape::Grabbing);
    app.drag_kind = kNoDrag;
}

TEST_F(ViewInputTest, LargeSampleWithUndoOffDragsWithoutAStep) {
    set_doc(make_doc(1, 5'000'000));  // 20 MB of audio
    // With this off, a sample this large gets no undo step, but the move itself must still be
    // carried out.
    app.undo_large = false;
    make_doc_unique(app.doc).markers = {make_marker(1'000'000)};
    // The view is twice as long as the sample so that the numbers stay round: 100 points are
    // 1,000,000 frames, and the drag ends at 2,000,000.
    app.view_len = 10'000'000;  // 10000 frames a point: marker at x = 200
    drag(200.0f, 300.0f, mods(false, false, true));
    EXPECT_EQ(app.doc->markers[0].pos, 2'000'000u);
    EXPECT_TRUE(app.undo_stack.empty());
    app.view_len = 5'000'000;
}

TEST_F(ViewInputTest, StripMovesOnlyThePlayhead) {
    // A selection away from the click at frame 5000. In the lanes, a plain click would pull one of
    // its edges there.
    app.selection = Selection{100, 200};
    AreaResponse strip{.hovered = true, .clicked = true, .interact_pos = Point{600.0f, 380.0f}};
    handle_strip_input(app, strip, at(600.0f, 380.0f), kLanes);
    EXPECT_EQ(playhead(), 5000.0);
    EXPECT_EQ(app.selection, (Selection{100, 200}));
    // x = 2000 would be frame 19000. The upper limit is the length itself, 10000, not the last
    // frame, 9999.
    strip = AreaResponse{.hovered = true, .dragged = true, .interact_pos = Point{2000.0f, 380.0f}};
    ViewPointerFrame f = at(2000.0f, 380.0f);
    f.primary_down = true;
    handle_strip_input(app, strip, f, kLanes);
    EXPECT_EQ(playhead(), 10000.0);  // clamped to the sample
}

}  // namespace
}  // namespace dz
