// The right margin: the gain scale both ways with its texts, the gain line's drag and
// double-click, and the meters' colours and extents at known levels.
#include "ui/meters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_app.h"
#include "ui/recording_painter.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(InputGainScale, BothWays) {
    const struct {
        float db, y;
    } table[] = {{6.0f, 0.0f}, {3.0f, 0.11f}, {0.0f, 0.22f}, {-6.0f, 0.2875f}, {-24.0f, 0.49f}, {-kInf, 1.0f}};
    for (const auto& row : table) {
        EXPECT_NEAR(input_gain_to_y(row.db), row.y, 1e-5f) << row.db << " dB";
        if (std::isinf(row.db)) EXPECT_EQ(input_gain_from_y(row.y), -kInf);
        else EXPECT_NEAR(input_gain_from_y(row.y), row.db, 1e-4f) << "at " << row.y;
    }
    EXPECT_EQ(input_gain_to_y(20.0f), 0.0f);    // above +6 dB stays at the top
    EXPECT_EQ(input_gain_to_y(-68.0f), 1.0f);   // -68 dB and below: silence
    EXPECT_EQ(input_gain_from_y(-0.5f), 6.0f);  // clamped into the zone
    EXPECT_EQ(input_gain_from_y(0.99f), -kInf);
    EXPECT_EQ(input_gain_from_y(0.2f), 0.0f);  // +0.55 dB snaps to 0
    EXPECT_EQ(input_gain_from_y(0.226f), 0.0f);

    EXPECT_EQ(input_gain_tooltip(-kInf), "Input gain: -inf dB. Drag the line to change it, double-click to return to 0 dB.");
    EXPECT_EQ(input_gain_text(0.04f), "0 dB");
    EXPECT_EQ(input_gain_text(3.0f), "+3.0 dB");
    EXPECT_EQ(input_gain_text(-6.3f), "-6.3 dB");
}

// Lanes from y 22 to 382 and x 58 to 964 in a panel 1000 wide: meter zone 28 .. 376 at x 982.
class MetersTest : public TestApp {
protected:
    CentralLayout layout() const { return central_layout({0, 0, 1000, 400}, false, false, DisplayMode::Waveform); }
    RecordingPainter paint() {
        RecordingPainter p;
        paint_meters(app, p, layout(), ViewColors::dark());
        return p;
    }
    std::vector<PaintedShape> fills_of(const RecordingPainter& p, Color32 color) const {
        std::vector<PaintedShape> out;
        for (const PaintedShape& s : p.of(Kind::RectFilled))
            if (s.color == color) out.push_back(s);
        return out;
    }
};

TEST_F(MetersTest, InputMeterColoursExtentsAndGainLine) {
    const MeterZone zone = meter_zone(layout());
    EXPECT_EQ(zone.cx, 982.0f);
    EXPECT_EQ(zone.top, 28.0f);
    EXPECT_EQ(zone.bottom, 376.0f);
    const ViewColors c = ViewColors::dark();

    // Idle: tracks only, and the gain line at 0 dB with its caps.
    RecordingPainter p = paint();
    const auto tracks = fills_of(p, c.panel);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].points, (std::vector<Point>{{973, 28}, {981, 376}}));
    EXPECT_EQ(tracks[1].points, (std::vector<Point>{{983, 28}, {991, 376}}));
    const float gain_y = zone.y(0.22f);
    const auto lines = p.of(Kind::Line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].points, (std::vector<Point>{{968, gain_y}, {996, gain_y}}));
    EXPECT_EQ(lines[0].width, 2.0f);
    EXPECT_EQ(fills_of(p, c.text).size(), 2u);

    // 0 dB on the left while monitoring: accent up to the 0 dB mark, nothing above it. +6 dB on
    // the right: the warning colour reaches the top.
    app.monitoring = true;
    app.meter_levels[0] = 1.0f;
    app.meter_levels[1] = 2.0f;
    p = paint();
    const auto accent = fills_of(p, c.accent);
    ASSERT_EQ(accent.size(), 2u);
    EXPECT_NEAR(accent[0].points[0].y, gain_y, 1e-3f);
    EXPECT_EQ(accent[0].points[1].y, 376.0f);
    const auto warning = fills_of(p, c.warning);
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].points[0], (Point{983, 28}));

    // Idle meters are drawn at 45 %; levels at or below 0.0003 draw nothing.
    app.monitoring = false;
    app.meter_levels[1] = 0.0003f;
    p = paint();
    EXPECT_EQ(fills_of(p, scale(c.accent, 0.45f)).size(), 1u);
    EXPECT_TRUE(fills_of(p, scale(c.warning, 0.45f)).empty());
}

TEST_F(MetersTest, OutputMeterBandsAndNoGainLine) {
    app.meters_show_output = true;
    app.engine.shared->playing = true;
    app.meter_levels[0] = 1.0f;   // 0 dB: green and yellow
    app.meter_levels[1] = 0.25f;  // about -12 dB: green only
    const MeterZone zone = meter_zone(layout());
    const RecordingPainter p = paint();
    const auto green = fills_of(p, opaque(0x46be64));
    const auto yellow = fills_of(p, opaque(0xebc83c));
    ASSERT_EQ(green.size(), 2u);
    EXPECT_NEAR(green[0].points[0].y, zone.y(0.2875f), 1e-3f);
    EXPECT_GT(green[1].points[0].y, zone.y(0.2875f));
    ASSERT_EQ(yellow.size(), 1u);
    EXPECT_NEAR(yellow[0].points[0].y, zone.y(0.22f), 1e-3f);
    EXPECT_TRUE(fills_of(p, opaque(0xe64137)).empty());
    EXPECT_TRUE(p.of(Kind::Line).empty());
    app.engine.shared->playing = false;
}

TEST_F(MetersTest, DraggingAndDoubleClickingTheGainLine) {
    const MeterZone zone = meter_zone(layout());
    const float line_y = zone.y(input_gain_to_y(0.0f));
    EXPECT_EQ(gain_line_area(app, zone), (ViewRect{964, line_y - 7, 1000, line_y + 7}));
    float offset = 0.0f;
    // Grabbed 3 points below the line: the offset keeps the line under the same spot.
    apply_gain_line_input(app, zone, {.drag_started = true, .dragged = true, .pointer_y = line_y + 3.0f}, offset);
    EXPECT_EQ(offset, 3.0f);
    EXPECT_EQ(app.input_gain_db, 0.0f);
    apply_gain_line_input(app, zone, {.dragged = true, .pointer_y = zone.top + 3.0f}, offset);
    EXPECT_EQ(app.input_gain_db, 6.0f);
    apply_gain_line_input(app, zone, {.dragged = true, .pointer_y = zone.bottom}, offset);
    EXPECT_EQ(app.input_gain_db, -kInf);
    // A drag without a pointer position changes nothing; a double click returns to 0 dB.
    apply_gain_line_input(app, zone, {.dragged = true}, offset);
    EXPECT_EQ(app.input_gain_db, -kInf);
    apply_gain_line_input(app, zone, {.double_clicked = true, .pointer_y = zone.bottom}, offset);
    EXPECT_EQ(app.input_gain_db, 0.0f);
}

}  // namespace
}  // namespace dz
