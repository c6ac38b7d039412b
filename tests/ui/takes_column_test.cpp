// The take rows: thumbnails, card looks, texts and tooltips, the rules of clicks, double-clicks,
// the toggle and the context menu, and real frames of the rows in the central panel.
#include "ui/takes_column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "app/takes_list.h"
#include "imgui_context.h"
#include "support/test_app.h"
#include "ui/recording_painter.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;

// A thumbnail 200 points wide: the row from x 0 to 216.
constexpr ViewRect kRow{0.0f, 100.0f, 216.0f, 172.0f};
constexpr ViewRect kThumb{8.0f, 128.0f, 208.0f, 164.0f};

std::vector<std::pair<float, float>> peaks(std::size_t n, float lo, float hi) { return std::vector<std::pair<float, float>>(n, {lo, hi}); }

TEST(TakeThumbnail, ShareOfTheLongestTakeAndTheFaintFill) {
    const ViewColors c = ViewColors::dark();
    const auto source = peaks(1024, -0.5f, 0.5f);
    struct Case {
        float duration, longest;
        bool current;
        std::size_t bars;
        bool faint;
    };
    const Case cases[] = {
        {10.0f, 10.0f, true, 200, false},  // the longest fills the width
        {5.0f, 10.0f, false, 100, true},   // half as long: the left half, then the faint fill
        {0.0f, 10.0f, false, 1, true},     // at least one column
        {3.0f, 0.0f, false, 200, false},   // no longest: the whole width
    };
    for (const Case& k : cases) {
        RecordingPainter p;
        TakeRowLook look{.current = k.current, .duration = k.duration, .longest = k.longest, .thumbnail = source};
        paint_take_thumbnail(p, kThumb, look, true, c);
        const auto meshes = p.of(Kind::Mesh);
        ASSERT_EQ(meshes.size(), 1u);
        EXPECT_EQ(meshes[0].vertices.size(), k.bars * 4) << k.duration;
        EXPECT_EQ(meshes[0].color, k.current ? c.accent : c.waveform);
        const auto fills = p.of(Kind::RectFilled);
        EXPECT_EQ(fills[0].color, (Color32{0, 0, 0, 60}));
        EXPECT_EQ(fills[0].rounding, 6.0f);
        EXPECT_EQ(fills.size(), k.faint ? 2u : 1u);
        if (k.faint) {
            EXPECT_EQ(fills[1].color, (Color32{8, 8, 8, 8}));
            EXPECT_EQ(fills[1].points[0].x, 8.0f + static_cast<float>(k.bars));
            EXPECT_EQ(fills[1].points[1], (Point{208, 164}));
        }
    }
    // Amplitude: half height − 2 = 16 around the centre 146; bars from the centre line up
    // even when every pair is positive.
    RecordingPainter p;
    const auto positive = peaks(10, 0.25f, 0.5f);
    paint_take_thumbnail(p, kThumb, {.duration = 1.0f, .longest = 1.0f, .thumbnail = positive}, false, c);
    const auto bar = p.of(Kind::Mesh)[0].vertices;
    EXPECT_EQ(bar[0].pos.y, 146.0f - 8.0f);
    EXPECT_EQ(bar[2].pos.y, 146.0f);
    EXPECT_EQ(p.of(Kind::RectFilled)[0].color, (Color32{0, 0, 0, 16}));  // light theme
    EXPECT_EQ(p.of(Kind::Line)[0].points, (std::vector<Point>{{8, 146}, {208, 146}}));
    // An empty source draws no bars but the faint fill beside its share.
    RecordingPainter empty;
    paint_take_thumbnail(empty, kThumb, {.duration = 0.0f, .longest = 4.0f}, true, c);
    EXPECT_TRUE(empty.of(Kind::Mesh).empty());
    EXPECT_EQ(empty.of(Kind::RectFilled)[1].points[0].x, 9.0f);
    // NaN pairs are passed over; a silent column is still one point high.
    RecordingPainter nan;
    const float q = std::numeric_limits<float>::quiet_NaN();
    paint_take_thumbnail(nan, kThumb, {.duration = 1.0f, .longest = 1.0f, .thumbnail = peaks(4, q, q)}, true, c);
    const auto flat = nan.of(Kind::Mesh)[0].vertices;
    EXPECT_EQ(flat[0].pos.y, 146.0f);
    EXPECT_EQ(flat[2].pos.y, 147.0f);
}

TEST(TakeRow, CardsTextsAndTheToggle) {
    const ViewColors c = ViewColors::light();
    struct Case {
        TakeRowLook look;
        Color32 fill;
        std::optional<Color32> outline;
        float width;
    };
    const Case cases[] = {
        {{.number = 1, .current = true}, c.selection, scale(c.accent, 0.7f), 1.0f},
        {{.number = 2, .highlighted = true}, c.surface, c.accent, 2.0f},
        {{.number = 3, .hovered = true}, c.surface, scale(c.weak_text, 0.5f), 1.0f},
        {{.number = 4}, c.surface, std::nullopt, 0.0f},
    };
    for (const Case& k : cases) {
        RecordingPainter p;
        paint_take_row(p, kRow, k.look, false, c);
        EXPECT_EQ(p.shapes[0].color, k.fill);
        EXPECT_EQ(p.shapes[0].rounding, 10.0f);
        const auto strokes = p.of(Kind::RectStroke);
        ASSERT_EQ(strokes.size(), k.outline ? 1u : 0u) << k.look.number;
        if (k.outline) {
            EXPECT_EQ(strokes[0].color, *k.outline);
            EXPECT_EQ(strokes[0].width, k.width);
        }
        const std::string title = "Take " + std::to_string(k.look.number);
        ASSERT_TRUE(p.find_text(title));
        EXPECT_EQ(p.find_text(title)->points[0], (Point{11, 114 - 6.5f}));
        // Kept takes carry the headphones: a 13-point band and two pads.
        EXPECT_EQ(p.of(Kind::Polyline).size(), k.look.current ? 0u : 1u);
    }
    RecordingPainter p;
    paint_take_row(p, kRow, {.number = 5, .toggle_on = true, .duration = 2.5f}, false, c);
    const PaintedShape* duration = p.find_text("2.50 s");
    ASSERT_TRUE(duration);
    EXPECT_EQ(duration->points[0].x, 216.0f - 11.0f - 5.5f * 6.0f);
    EXPECT_EQ(duration->color, c.weak_text);
    const auto band = p.of(Kind::Polyline)[0];
    ASSERT_EQ(band.points.size(), 13u);
    EXPECT_NEAR(band.points[0].x, 84.0f - 6.2f, 1e-4f);
    EXPECT_NEAR(band.points[6].y, 114.0f + 2.0f - 6.2f, 1e-4f);
    EXPECT_EQ(band.color, c.accent);
    EXPECT_EQ(band.width, 1.6f);
    EXPECT_EQ(p.of(Kind::RectFilled)[1].color, scale(c.accent, 0.25f));  // the toggle's background
    EXPECT_EQ(listen_toggle_rect(kRow), (ViewRect{71, 103, 97, 125}));

    EXPECT_EQ(take_duration_text(12.345f), "12.35 s");
    EXPECT_STREQ(take_row_tooltip(true), "This take is on the timeline now");
    EXPECT_STREQ(take_row_tooltip(false), "Double-click to load this take onto the timeline. Right-click for more.");
    EXPECT_STREQ(listen_toggle_tooltip(true), "Hearing this take along with the timeline. Click to turn it off.");
    EXPECT_STREQ(listen_toggle_tooltip(false),
                 "Hear this take along with the one on the timeline: on playback, and while you record, lined up on "
                 "the timeline.");
}

TEST(TakeRow, ClicksDoubleClicksToggleAndMenu) {
    const TakeListEntry current{1, std::nullopt};
    const TakeListEntry kept{3, 0};
    struct Case {
        TakeListEntry entry;
        TakeRowInput input;
        std::optional<std::uint32_t> highlight;
        TakeRowRequests requests;
    };
    const Case cases[] = {
        {kept, {.clicked = true}, 3, {}},
        {current, {.clicked = true}, std::nullopt, {}},
        {kept, {.clicked = true, .double_clicked = true}, 3, {.load = 0}},
        {current, {.clicked = true, .double_clicked = true}, std::nullopt, {}},
        {kept, {.toggle_clicked = true}, 7, {.toggle_tick = 3}},  // the highlight stays
        {kept, {.menu_load = true}, 7, {.load = 0}},
        {kept, {.menu_delete = true}, 7, {.remove = 0}},
    };
    for (const Case& k : cases) {
        std::optional<std::uint32_t> highlight = 7;
        TakeRowRequests requests;
        apply_take_row_input(k.entry, k.input, highlight, requests);
        EXPECT_EQ(highlight, k.highlight);
        EXPECT_EQ(requests.toggle_tick, k.requests.toggle_tick);
        EXPECT_EQ(requests.load, k.requests.load);
        EXPECT_EQ(requests.remove, k.requests.remove);
    }
}

// Real frames: in the test window (padding 8) the column runs from x 960 to 1192 and its rows
// from (970, 52), 72 high and 8 apart.
class TakesColumnFrameTest : public TestApp {
protected:
    void SetUp() override {
        set_doc(make_doc(1, 44100));
        auto take = std::make_shared<Take>();
        take->number = 3;
        take->doc = make_doc(1, 22050);
        take->overview = doc_overview_peaks(*take->doc);
        app.takes = {take};
        app.current_take_no = 1;
        app.show_takes = true;
    }
    void frame(ImVec2 mouse, bool left, bool right = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = left;
        io.MouseDown[1] = right;
        ui.begin_frame();
        draw_central_panel(app, actions, {});
        ui.end_frame();
    }
    void click(ImVec2 at) {
        frame(at, false);
        frame(at, true);
        frame(at, false);
    }
    BareImGui ui;
    std::vector<Action> actions;
};

TEST_F(TakesColumnFrameTest, ClickHighlightsDoubleClickLoadsToggleTicks) {
    // Row 1 (current) from y 52, row 3 (kept) from y 132; the toggle centre at (970 + 84, 146).
    const ImVec2 kept_row{1100, 170}, toggle{1054, 146}, current_row{1100, 90};
    click(kept_row);
    EXPECT_EQ(app.selected_take, 3u);
    EXPECT_TRUE(actions.empty());
    click(current_row);
    EXPECT_FALSE(app.selected_take);

    click(toggle);
    EXPECT_EQ(app.selected_takes, (std::vector<std::uint32_t>{3}));
    EXPECT_FALSE(app.selected_take);  // the toggle leaves the highlight alone
    click(toggle);
    EXPECT_TRUE(app.selected_takes.empty());

    frame(kept_row, false);
    frame(kept_row, true);
    frame(kept_row, false);
    frame(kept_row, true);  // the second press of a double click
    frame(kept_row, false);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind(), Action::LoadTake);
    EXPECT_EQ(actions[0].index(), 0u);
    EXPECT_EQ(app.selected_take, 3u);
}

}  // namespace
}  // namespace dz
