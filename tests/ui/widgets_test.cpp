// The own widgets and icons: each icon's primitives, the buttons' sizes and states in both
// themes, the switch, the segmented choice and the caption, over scripted pointer frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "scripted_frames.h"
#include "ui/recording_painter.h"
#include "ui/ui_colors.h"
#include "ui/frame.h"
#include "ui/widgets.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;

// A shape of an icon drawn at (0, 0): kind, points, stroke width or radius, corner radius.
struct Prim {
    // The kinds compared here are the ones the recording painter stores, so a want list names the
    // painter's primitives and not pixels.
    Kind kind;
    std::vector<Point> points;
    // Holds the radius for a Ring or Circle and the stroke width for lines, polylines and stroked
    // rectangles. Filled rectangles and Convex shapes have neither, so expect_shapes ignores it
    // for them and the table leaves it out.
    float width = 0.0f;
    float rounding = 0.0f;
};

// Compares shapes pairwise in painting order, so an icon that draws the same shapes in another
// order fails. The ASSERTs return from this helper only; the calling test carries on with its next
// case.
void expect_shapes(const std::vector<PaintedShape>& got, const std::vector<Prim>& want, const std::string& what) {
    // Must come before the loop, which indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const PaintedShape& g = got[i];
        const Prim& w = want[i];
        EXPECT_EQ(g.kind, w.kind) << what << " #" << i;
        // Guards the point loop below in the same way: a shape with fewer points than wanted would
        // be read past its end.
        ASSERT_EQ(g.points.size(), w.points.size()) << what << " #" << i;
        for (std::size_t k = 0; k < w.points.size(); ++k) {
            // A tolerance is needed because the wanted values are rounded decimals, while the
            // painted points come from float sums around the centre.
            EXPECT_NEAR(g.points[k].x, w.points[k].x, 1e-4) << what << " #" << i << " point " << k;
            EXPECT_NEAR(g.points[k].y, w.points[k].y, 1e-4) << what << " #" << i << " point " << k;
        }
        // The condition is the whole "Circle or Ring" test, as || binds tighter than ?:. A ring
        // therefore compares its radius here, and a line its stroke width.
        const float size = g.kind == Kind::Circle || g.kind == Kind::Ring ? g.radius : g.width;
        // A ring has two measures but Prim has one field, which the radius takes, so the stroke of
        // a ring is pinned here at 1.6 for every icon.
        if (g.kind == Kind::Ring) {
            EXPECT_FLOAT_EQ(g.width, 1.6f) << what;
        }
        if (g.kind != Kind::RectFilled && g.kind != Kind::Convex) {
            EXPECT_FLOAT_EQ(size, w.width) << what << " #" << i;
        }
        // Compared for every kind, so a Prim that leaves rounding out demands square corners.
        EXPECT_FLOAT_EQ(g.rounding, w.rounding) << what << " #" << i;
    }
}

// Paints one icon into a painter of its own and returns what was recorded. The four colour
// channels differ from each other, so a swapped or dropped channel shows up as a wrong colour on
// some shape.
std::vector<PaintedShape> icon_shapes(IconKind icon, Point centre = {0, 0}) {
    RecordingPainter p;
    paint_icon(p, icon, Color32{1, 2, 3, 4}, centre);
    for (const PaintedShape& s : p.shapes) EXPECT_EQ(s.color, (Color32{1, 2, 3, 4}));
    return p.shapes;
}

TEST(Icons, PlainIconsMatchTheirPrimitives) {
    // One-letter names keep the table readable; RectStroke is spelled out where it is needed,
    // once.
    const Kind L = Kind::Line, T = Kind::Convex, R = Kind::RectFilled, P = Kind::Polyline, O = Kind::Ring;
    // Coordinates are relative to the icon's centre with y growing downwards, so Play's {7, 0} is
    // its tip on the right and Share's {0, -7} is the top of its arrow.
    const struct {
        IconKind icon;
        std::vector<Prim> shapes;
    } cases[] = {
        {IconKind::None, {}},
        {IconKind::Menu, {{L, {{-6.5f, -5}, {6.5f, -5}}, 2}, {L, {{-6.5f, 0}, {6.5f, 0}}, 2}, {L, {{-6.5f, 5}, {6.5f, 5}}, 2}}},
        {IconKind::Play, {{T, {{-5, -7}, {-5, 7}, {7, 0}}}}},
        {IconKind::Pause, {{R, {{-6, -7}, {-2, 7}}}, {R, {{2, -7}, {6, 7}}}}},
        {IconKind::Stop, {{R, {{-5.5f, -5.5f}, {5.5f, 5.5f}}}}},
        {IconKind::ToEnd, {{T, {{-7, -7}, {-7, 7}, {3, 0}}}, {L, {{6.5f, -7}, {6.5f, 7}}, 1.8f}}},
        {IconKind::Share,
         {{P, {{-5, -1}, {0, -7}, {5, -1}}, 1.6f}, {L, {{0, -6}, {0, 3}}, 1.6f}, {L, {{-6, 7}, {6, 7}}, 1.6f}}},
        {IconKind::Magnifier, {{O, {{-1.5f, -1.5f}}, 4}, {L, {{1.5f, 1.5f}, {5.5f, 5.5f}}, 1.6f}}},
        {IconKind::ToStart, {{R, {{-6, -6}, {-4, 6}}, 0, 1}, {T, {{6.5f, -6}, {6.5f, 6}, {-3, 0}}}}},
        {IconKind::Options,
         {{L, {{-6.5f, -3.5f}, {-0.1f, -3.5f}}, 1.6f},
          {L, {{5.1f, -3.5f}, {6.5f, -3.5f}}, 1.6f},
          {O, {{2.5f, -3.5f}}, 2.2f},
          {L, {{-6.5f, 3.5f}, {-5.1f, 3.5f}}, 1.6f},
          {L, {{0.1f, 3.5f}, {6.5f, 3.5f}}, 1.6f},
          {O, {{-2.5f, 3.5f}}, 2.2f}}},
        // The outline's 1.6-point stroke is centred on [−7, 7] × [−5.5, 5.5]: the painter strokes
        // inside the rectangle it is given, so that one is 0.8 larger on every side.
        {IconKind::TakesPanel,
         {{Kind::RectStroke, {{-7.8f, -6.3f}, {7.8f, 6.3f}}, 1.6f, 3}, {L, {{2.5f, -5.5f}, {2.5f, 5.5f}}, 1.6f}}},
        {IconKind::Plus, {{L, {{-6, 0}, {6, 0}}, 2}, {L, {{0, -6}, {0, 6}}, 2}}},
    };
    // The message gives the icon as its number in IconKind, since every case shares the assertions
    // in expect_shapes.
    for (const auto& c : cases)
        expect_shapes(icon_shapes(c.icon), c.shapes, "icon " + std::to_string(static_cast<int>(c.icon)));

    // Drawn about another centre, every point moves with it.
    const auto moved = icon_shapes(IconKind::Play, {100, 50});
    // Play's third point is its tip at (7, 0); about the centre (100, 50) it becomes (107, 50).
    EXPECT_EQ(moved[0].points[2], (Point{107, 50}));
}

TEST(Icons, CurvedIconsFollowTheirArcs) {
    // Monitor: a half circle of 17 points over the top, then two rounded ear pieces.
    const auto monitor = icon_shapes(IconKind::Monitor);
    // The sizes are asserted first because the lines below index shapes and points directly.
    ASSERT_EQ(monitor.size(), 3u);
    // Seventeen points make sixteen steps of 11.25° over the half circle around (0, 0.5) with
    // radius 5: point 0 is the right end (5, 0.5), point 8 the top (0, −4.5) and point 16 the left
    // end.
    ASSERT_EQ(monitor[0].points.size(), 17u);
    EXPECT_FLOAT_EQ(monitor[0].width, 1.5f);
    EXPECT_NEAR(monitor[0].points[0].x, 5, 1e-5);
    EXPECT_NEAR(monitor[0].points[0].y, 0.5, 1e-5);
    EXPECT_NEAR(monitor[0].points[8].x, 0, 1e-5);
    EXPECT_NEAR(monitor[0].points[8].y, -4.5, 1e-5);
    EXPECT_NEAR(monitor[0].points[16].x, -5, 1e-5);
    // The ears mirror each other about x = 0. Passing them as a list of their own lets
    // expect_shapes check them exactly, apart from the arc.
    expect_shapes({monitor[1], monitor[2]},
                  {{Kind::RectFilled, {{-6.8f, -0.5f}, {-3.6f, 5}}, 0, 1}, {Kind::RectFilled, {{3.6f, -0.5f}, {6.8f, 5}}, 0, 1}},
                  "monitor ears");

    // Undo: shaft (6, 6), (6, 1), eight arc points ending at (1, −4), then (−5, −4); arrowhead.
    const auto undo = icon_shapes(IconKind::Undo);
    ASSERT_EQ(undo.size(), 2u);
    // Two shaft points, eight arc points and the end of the stem: 2 + 8 + 1 = 11.
    ASSERT_EQ(undo[0].points.size(), 11u);
    EXPECT_EQ(undo[0].points[0], (Point{6, 6}));
    EXPECT_EQ(undo[0].points[1], (Point{6, 1}));
    // The arc has centre (1, 1) and radius 5 and starts at point 1, at 0°. Each point adds 11.25°,
    // so point 5 lies at 4 × 11.25 = 45°, with x = 1 + 5 cos 45° ≈ 4.54.
    EXPECT_NEAR(undo[0].points[5].x, 1 + 5 * std::cos(45 * M_PI / 180), 1e-5);
    // Point 9 is eight steps along, at 90°, which is straight above the arc's centre: (1, 1 − 5).
    EXPECT_NEAR(undo[0].points[9].x, 1, 1e-5);
    EXPECT_NEAR(undo[0].points[9].y, -4, 1e-5);
    EXPECT_EQ(undo[0].points[10], (Point{-5, -4}));
    expect_shapes({undo[1]}, {{Kind::Polyline, {{-2, -7.5f}, {-5.5f, -4}, {-2, -0.5f}}, 1.6f}}, "undo head");
    // Redo is its exact mirror.
    const auto redo = icon_shapes(IconKind::Redo);
    // The sizes must agree before the loops index redo by undo's counts. Both the arc and the
    // arrowhead are compared with x negated and y kept.
    ASSERT_EQ(redo.size(), undo.size());
    for (std::size_t i = 0; i < undo.size(); ++i) {
        ASSERT_EQ(redo[i].points.size(), undo[i].points.size());
        for (std::size_t k = 0; k < undo[i].points.size(); ++k)
            EXPECT_EQ(redo[i].points[k], (Point{-undo[i].points[k].x, undo[i].points[k].y}));
    }

    // Loop: four polylines on the 24-unit grid at 0.62 points per unit.
    const auto loop = icon_shapes(IconKind::Loop);
    ASSERT_EQ(loop.size(), 4u);
    // The long polylines hold 11 points: the start, nine points of a quarter arc with both its
    // ends, and the far end. The short ones are three-point arrowheads.
    const std::size_t loop_counts[] = {11, 3, 11, 3};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(loop[i].points.size(), loop_counts[i]);
        EXPECT_FLOAT_EQ(loop[i].width, 1.7f);
    }
    // Each row pairs a painted point with its wanted place. A grid point (gx, gy) lands at ((gx −
    // 12) × 0.62, (gy − 12) × 0.62): for (3, 11) that is −9 × 0.62 = −5.58 and −1 × 0.62 = −0.62.
    const Point loop_points[][2] = {
        {loop[0].points[0], {-5.58f, -0.62f}},            // (3, 11)
        {loop[0].points[1], {-5.58f, -1.24f}},            // arc start (3, 10)
        {loop[0].points[5], {-4.853553f, -2.993553f}},    // 225° around (7, 10)
        {loop[0].points[9], {-3.1f, -3.72f}},             // arc end (7, 6)
        {loop[0].points[10], {5.58f, -3.72f}},            // (21, 6)
        {loop[1].points[0], {3.1f, -6.2f}},               // (17, 2)
        {loop[2].points[1], {5.58f, 1.24f}},              // (21, 14)
        {loop[2].points[9], {3.1f, 3.72f}},               // (17, 18)
        {loop[3].points[0], {-3.1f, 6.2f}},               // (7, 22)
    };
    for (const auto& [got, want] : loop_points) {
        EXPECT_NEAR(got.x, want.x, 1e-4);
        EXPECT_NEAR(got.y, want.y, 1e-4);
    }

    // Link: the grid turned 45°: screen = (√½ (dx + dy), √½ (dy − dx)).
    const auto link = icon_shapes(IconKind::Link);
    // Two chain halves of equal point count and a bar of two points between them.
    ASSERT_EQ(link.size(), 3u);
    EXPECT_EQ(link[0].points.size(), 14u);
    EXPECT_EQ(link[1].points.size(), 14u);
    EXPECT_EQ(link[2].points.size(), 2u);
    // This is √½, the sine and cosine of 45°, used as the factor in the turned coordinates below.
    const float h = 0.70710677f;
    // dx and dy are the scaled offsets from (12, 12). For (9, 17) they are −3 × 0.62 = −1.86 and 5
    // × 0.62 = 3.1, which gives h × 1.24 across and h × 4.96 down.
    const Point link_points[][2] = {
        {link[0].points[0], {h * (-1.86f + 3.1f), h * (3.1f + 1.86f)}},  // (9, 17)
        {link[0].points[7], {h * -6.82f, h * 6.82f}},                   // arc through (1, 12)
        {link[1].points[7], {h * 6.82f, h * -6.82f}},                   // arc through (23, 12)
        {link[2].points[0], {h * -2.17f, h * 2.17f}},                   // bar (8.5, 12)
    };
    for (const auto& [got, want] : link_points) {
        EXPECT_NEAR(got.x, want.x, 1e-4);
        EXPECT_NEAR(got.y, want.y, 1e-4);
    }
    // Every icon stays within about 14 points.
    for (std::uint8_t k = 0; k < kIconKindCount; ++k)
        for (const PaintedShape& s : icon_shapes(static_cast<IconKind>(k)))
            for (Point p : s.points) EXPECT_LE(std::max(std::fabs(p.x), std::fabs(p.y)), 8.0f) << int(k);
}

// --- Widgets over scripted frames ----------------------------------------------------------------

class WidgetTest : public ::testing::Test {
protected:
    // One empty frame runs before each test body, so the first frame a test scripts is not the
    // first one that frames has seen.
    WidgetTest() { frames.frame({}, [] {}); }

    // Runs one frame with `mouse`; `body` draws into a fresh recording painter (kept in
    // `painter`) through a layout over (100, 100)–(500, 400).
    void frame(Mouse mouse, const std::function<void(Layout&)>& body, bool enabled = true) {
        // Starting afresh is what lets tests write at(0) or count shapes: only the latest frame is
        // recorded, and what earlier frames drew is gone.
        painter = RecordingPainter();
        // The layout lives only inside the callback. It gets the same rectangle and id in each
        // frame, so a press in one call and the release in the next concern the same widget.
        frames.frame(mouse, [&] {
            Layout ui(painter, {100, 100, 500, 400}, ui_id("widgets"));
            // Has to precede the body, since the widgets are laid out and drawn there.
            ui.set_enabled(enabled);
            body(ui);
        });
    }
    // Lasts for the whole test, unlike the painter, so pointer state carries over from one frame()
    // call to the next.
    ScriptedFrames frames;
    RecordingPainter painter;
};

TEST_F(WidgetTest, IconButtonStatesInBothThemes) {
    // The inputs of one case: the two flags given to icon_button, and whether the pointer rests on
    // the button.
    struct Look {
        bool active, quiet;
        bool hover;
    };
    // Expected colours are taken from the theme itself, so one table serves both themes.
    for (const ViewColors& c : {ViewColors::dark(), ViewColors::light()}) {
        const Color32 hover = hover_surface(c);
        // An empty fill or border means that no such rectangle may be drawn at all, which is
        // stricter than accepting a transparent one.
        const struct {
            Look look;
            std::optional<Color32> fill, border;
            Color32 content;
        } cases[] = {
            {{false, false, false}, c.surface, c.grid, c.text},
            {{false, false, true}, hover, std::nullopt, c.text},
            {{false, true, false}, std::nullopt, std::nullopt, c.weak_text},
            {{false, true, true}, hover, std::nullopt, c.text},  // a hovered quiet button lights up
            {{true, false, false}, c.selection, scale(c.accent, 0.6f), c.accent},
            {{true, true, true}, c.selection, scale(c.accent, 0.6f), c.accent},  // active wins
        };
        for (const auto& k : cases) {
            // The layout starts at (100, 100), so (110, 110) is on the button, while (−100, −100)
            // is far from it. No button is pressed, so hovering is the only interaction.
            frame({k.look.hover ? Point{110, 110} : Point{-100, -100}}, [&](Layout& ui) {
                icon_button(ui, c, IconKind::Play, "Play", 0.0f, true, k.look.active, k.look.quiet);
            });
            const auto fills = painter.of(Kind::RectFilled);
            const auto borders = painter.of(Kind::RectStroke);
            // The count works because Play is drawn as a Convex shape: the only filled rectangle
            // can be the button's background. An icon such as Stop would add one of its own.
            ASSERT_EQ(fills.size(), k.fill ? 1u : 0u);
            ASSERT_EQ(borders.size(), k.border ? 1u : 0u);
            if (k.fill) {
                EXPECT_EQ(fills[0].color, *k.fill);
                // The background's corner radius is fixed here for every state that has a
                // background.
                EXPECT_EQ(fills[0].rounding, 8.0f);
            }
            if (k.border) {
                EXPECT_EQ(borders[0].color, *k.border);
            }
            // Icon and label share one colour, so both are held to the same expected value.
            EXPECT_EQ(painter.of(Kind::Convex).at(0).color, k.content);  // the icon
            EXPECT_EQ(painter.find_text("Play")->color, k.content);
            EXPECT_EQ(painter.of(Kind::Polyline).at(0).color, c.weak_text);  // the arrow, always
        }
    }
}

TEST_F(WidgetTest, IconButtonSizesAndContentPlacement) {
    Response r;
    // No text, no icon, with the arrow: 6 + 13 + 6 wide, 28 high, chevron 6 right of the block.
    frame({}, [&](Layout& ui) { r = icon_button(ui, ViewColors::dark(), IconKind::None, "", 0.0f, true, false, false); });
    // The width 6 + 13 + 6 = 25 and the height 28 are added to the layout's corner at (100, 100).
    EXPECT_EQ(r.rect, (ViewRect{100, 100, 125, 128}));
    const auto chevron = painter.of(Kind::Polyline).at(0).points;
    // The chevron is centred at x = 106 + 6 = 112 and reaches 3 to either side; its heights 112.5
    // and 115.5 straddle 114, the middle of the button.
    EXPECT_EQ(chevron, (std::vector<Point>{{109, 112.5f}, {112, 115.5f}, {115, 112.5f}}));  // block at 106

    // Text "Edit" measures 4 × 6.75 = 27 (the recording painter's metrics): 11 + 27 + 11.
    frame({}, [&](Layout& ui) { r = icon_button(ui, ViewColors::dark(), IconKind::None, "Edit", 10.0f, false, false, true); });
    EXPECT_EQ(r.rect.width(), 49.0f);
    // The text begins after the 11-point margin at 100 + 11, and its top lies 6.75 above the
    // middle line at 114.
    EXPECT_EQ(painter.find_text("Edit")->points[0], (Point{111, 114 - 6.75f}));
    // A larger minimum widens the button and keeps the content centred; NaN is ignored.
    frame({}, [&](Layout& ui) { r = icon_button(ui, ViewColors::dark(), IconKind::None, "Edit", 89.0f, false, false, true); });
    EXPECT_EQ(r.rect.width(), 89.0f);
    // The minimum of 89 leaves 89 − 49 = 40 points over. Half of that goes to the left, which
    // moves the text from 111 to 131.
    EXPECT_EQ(painter.find_text("Edit")->points[0].x, 131.0f);
    // NaN compares false with everything, so a minimum that reached the width would spoil the
    // whole rectangle; the button must keep its natural 49.
    frame({}, [&](Layout& ui) { r = icon_button(ui, ViewColors::dark(), IconKind::None, "Edit", NAN, false, false, true); });
    EXPECT_EQ(r.rect.width(), 49.0f);

    // Icon only: 6 + 16 + 6, icon at the block's left + 8; with text the icon sits at + 7.
    frame({}, [&](Layout& ui) { r = icon_button(ui, ViewColors::dark(), IconKind::Stop, "", 0.0f, false, false, false); });
    EXPECT_EQ(r.rect.width(), 28.0f);
    // Index 1, because the button's own background is filled first and the Stop square second. Its
    // corner lies 5.5 left of and above the icon's centre at (114, 114).
    EXPECT_EQ(painter.of(Kind::RectFilled).at(1).points[0], (Point{106 + 8 - 5.5f, 114 - 5.5f}));
    frame({}, [&](Layout& ui) { r = icon_button(ui, ViewColors::dark(), IconKind::Stop, "Stop", 0.0f, false, false, false); });
    // Margin, 22 for the icon's place, 27 for the four letters of "Stop", margin: 71 in all.
    EXPECT_EQ(r.rect.width(), 11 + 22 + 27 + 11.0f);
    EXPECT_EQ(painter.of(Kind::RectFilled).at(1).points[0], (Point{111 + 7 - 5.5f, 114 - 5.5f}));
    // The text starts where the icon's 22 points end, at 133.
    EXPECT_EQ(painter.find_text("Stop")->points[0].x, 111 + 22.0f);
}

TEST_F(WidgetTest, IconButtonClickAndButtonFrame) {
    Response r;
    const auto body = [&](Layout& ui) { r = icon_button(ui, ViewColors::dark(), IconKind::Undo, "", 0, false, false, true); };
    // Frame one presses and frame two releases at the same spot. Only the release reports a click,
    // and r is overwritten by each frame, so it has to be examined in between.
    frame({{110, 110}, true}, body);
    EXPECT_FALSE(r.clicked);
    frame({{110, 110}}, body);
    EXPECT_TRUE(r.clicked);

    for (bool active : {false, true}) {
        // button_frame takes its rectangle directly, so it may lie outside the layout's area; what
        // is examined is the paint and not a response.
        frame({}, [&](Layout& ui) { button_frame(ui, ViewColors::light(), {10, 10, 90, 38}, active); });
        EXPECT_EQ(painter.of(Kind::RectFilled).at(0).color, ViewColors::light().panel);
        // Only the border tells the two states apart, as the fill above is the panel colour in
        // both.
        EXPECT_EQ(painter.of(Kind::RectStroke).at(0).color,
                  active ? scale(ViewColors::light().accent, 0.7f) : ViewColors::light().grid);
        EXPECT_EQ(painter.of(Kind::RectStroke).at(0).rounding, 8.0f);
    }
}

TEST_F(WidgetTest, ToggleRowFlipsOnClickAndDimsWhenDisabled) {
    const ViewColors c = ViewColors::dark();
    bool value = false;
    Response r;
    const auto body = [&](Layout& ui) { r = toggle_row(ui, c, value, "Record in mono"); };
    // x = 200 is far from the switch at the right end of the row, which shows that the whole row
    // takes the click. Pressing alone must not flip the value.
    frame({{200, 110}, true}, body);
    EXPECT_FALSE(value);
    // The first filled rectangle is the switch's track; while off and under the pointer it takes
    // the hover colour.
    EXPECT_EQ(painter.of(Kind::RectFilled).at(0).color, hover_surface(c));
    EXPECT_EQ(painter.of(Kind::Circle).at(0).color, c.weak_text);
    // The track spans 464 to 500 and the off knob sits 10 in from its left end, at 474.
    EXPECT_EQ(painter.of(Kind::Circle).at(0).points[0], (Point{500 - 36 + 10, 113}));
    frame({{200, 110}}, body);
    EXPECT_TRUE(value);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.rect, (ViewRect{100, 100, 500, 126}));
    // The release frame already paints the new state: the flip happens before the track and knob
    // are drawn.
    EXPECT_EQ(painter.of(Kind::RectFilled).at(0).color, c.accent);
    EXPECT_EQ(painter.of(Kind::RectFilled).at(0).points, (std::vector<Point>{{464, 103}, {500, 123}}));
    EXPECT_EQ(painter.of(Kind::Circle).at(0).color, kWhite);
    // Switched on, the knob is 10 in from the right end, at 500 − 10 = 490.
    EXPECT_EQ(painter.of(Kind::Circle).at(0).points[0], (Point{490, 113}));
    EXPECT_EQ(painter.find_text("Record in mono")->color, c.text);

    // Disabled: weak text at 60 %, the track at half opacity, and clicks change nothing.
    frame({{200, 110}, true}, body, false);
    // The same press and release that flipped the value above, now with the layout disabled.
    frame({{200, 110}}, body, false);
    // Still true from the earlier click, so a flip would show here as false.
    EXPECT_TRUE(value);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(painter.find_text("Record in mono")->color, scale(c.weak_text, 0.6f));
    // The track keeps the accent because the value is on, and it does not light up although the
    // pointer is on the row.
    EXPECT_EQ(painter.of(Kind::RectFilled).at(0).color, scale(c.accent, 0.5f));
}

TEST_F(WidgetTest, SegmentedChoiceReportsTheClickedSegment) {
    const ViewColors c = ViewColors::light();
    SegmentedResult result;
    // The current index is passed as 0 every time. The widget only reports a choice, and storing
    // it is up to the caller.
    const auto body = [&](Layout& ui) { result = segmented_choice(ui, c, {"Now", "On input", "At time"}, 0); };
    // Inner strip 103..497 split in three segments of 131.33 points.
    frame({{400, 110}}, body);
    EXPECT_FALSE(result.changed);
    const auto fills = painter.of(Kind::RectFilled);
    ASSERT_EQ(fills.size(), 3u);  // background, current segment, hovered segment
    EXPECT_EQ(fills[0].color, c.panel);
    EXPECT_EQ(fills[1].color, hover_surface(c));
    EXPECT_EQ(fills[2].color, c.surface);
    // The text colour follows the current segment only: the hovered "At time" stays weak.
    EXPECT_EQ(painter.find_text("Now")->color, c.text);
    EXPECT_EQ(painter.find_text("At time")->color, c.weak_text);
    frame({{400, 110}, true}, body);
    // result comes from the last frame run, so this is the release; the press frame's result is
    // replaced without being examined.
    frame({{400, 110}}, body);
    EXPECT_TRUE(result.changed);
    // Segments are numbered from 0, so the third one reports 2.
    EXPECT_EQ(result.index, 2u);

    // x = 250 lies in the second segment, about 234.33 to 365.67, which is not the current one, so
    // an enabled choice would have reported a change.
    frame({{250, 110}, true}, body, false);
    frame({{250, 110}}, body, false);
    EXPECT_FALSE(result.changed);
}

TEST_F(WidgetTest, CaptionAndSeparatorTakeTheirSpace) {
    frame({}, [&](Layout& ui) {
        // The caption is shown in capitals, and ß has to become two letters: six letters go in and
        // the seven of STRASSE come out.
        toolbar_caption(ui, ViewColors::dark().weak_text, "Straße");
        toolbar_separator(ui, ViewColors::dark().grid);
        // Read inside the frame, while the layout exists. The caption takes 2 + 10.5 + 2 and ends
        // at 114.5; the separator takes 8 + 1 + 8 and ends at 131.5.
        EXPECT_EQ(ui.cursor().y, 100 + 2 + 10.5f + 2 + 8 + 1 + 8);
    });
    const PaintedShape* caption = painter.find_text("STRASSE");
    ASSERT_NE(caption, nullptr);
    // For a recorded text, width holds the text size.
    EXPECT_EQ(caption->width, 10.5f);
    EXPECT_EQ(caption->points[0], (Point{100, 102}));
    // The separator's line starts 8 below the caption's end, at 122.5. A one-point stroke is
    // centred half a point further down, at 123, and runs across the layout's full width.
    EXPECT_EQ(painter.of(Kind::Line).at(0).points, (std::vector<Point>{{100, 122.5f + 0.5f}, {500, 123}}));
}

// Unlike the widgets above, the check box is drawn by ImGui itself, so its shape is read back from
// the window's vertex buffer and not from a recording painter.
TEST(Checkbox, TheBoxIsSquareUnderTheDialogsRoundedFrames) {
    ScriptedFrames frames;
    apply_visuals(true);  // frame rounding 8, as in the program
    bool value = false;
    std::vector<ImVec2> box;
    frames.frame({}, [&] {
        const ImDrawList* list = ImGui::GetWindowDrawList();
        // The number of vertices before the call marks where the box's own begin; whatever the
        // window drew earlier is left out.
        const int first = list->VtxBuffer.Size;
        checkbox("##box", value);
        // Positions are copied out while the frame is still open, as ImGui reuses its draw lists
        // in later frames.
        for (int i = first; i < list->VtxBuffer.Size; ++i) box.push_back(list->VtxBuffer[i].pos);
    });
    // Without vertices the bounds below would keep their inverted start values and mean nothing.
    ASSERT_FALSE(box.empty());
    // The box is all the check box draws (its label is hidden): its corners, as drawn, lie
    // within two and a half pixels of the corners of its bounds; a ring's lie farther.
    ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
    // lo starts huge and hi hugely negative, so the first vertex sets both and the rest only widen
    // them.
    for (const ImVec2& v : box) {
        lo = ImVec2(std::min(lo.x, v.x), std::min(lo.y, v.y));
        hi = ImVec2(std::max(hi.x, v.x), std::max(hi.y, v.y));
    }
    // For each corner of the bounds the nearest vertex is sought. With a corner radius of 8 the
    // arc would pass 8 × (√2 − 1) ≈ 3.3 from the corner, beyond the limit of 2.5.
    for (const ImVec2 corner : {lo, ImVec2(hi.x, lo.y), ImVec2(lo.x, hi.y), hi}) {
        float nearest = 1e9f;
        for (const ImVec2& v : box) nearest = std::min(nearest, std::hypot(v.x - corner.x, v.y - corner.y));
        EXPECT_LE(nearest, 2.5f) << corner.x << ", " << corner.y;
    }
    // A click ticks it.
    const ImVec2 centre((lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f);
    // The label is the same as in the first frame, so ImGui sees the same widget. The click goes
    // to the middle of the box as it was drawn there.
    frames.click({centre.x, centre.y}, [&] { checkbox("##box", value); });
    EXPECT_TRUE(value);
}

}  // namespace
}  // namespace dz
