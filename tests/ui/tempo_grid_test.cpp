// Tempo grid and ruler with the recording painter: lines and labels for a known tempo.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_app.h"
#include "ui/recording_painter.h"
#include "ui/tempo_grid.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;
constexpr ViewRect kRuler{0.0f, 0.0f, 1000.0f, 22.0f};
constexpr ViewRect kGrid{0.0f, 22.0f, 1000.0f, 300.0f};

class TempoGridTest : public TestApp {
protected:
    RecordingPainter draw(GridStyle style = GridStyle::Standard) {
        RecordingPainter p;
        draw_grid_and_ruler(app, p, kRuler, kGrid, ViewColors::dark(), style);
        return p;
    }
    // Grid lines: the full-height lines over the grid rectangle.
    static std::vector<PaintedShape> grid_lines(const RecordingPainter& p) {
        std::vector<PaintedShape> out;
        for (const PaintedShape& s : p.of(Kind::Line))
            if (s.points[0].y == kGrid.top && s.points[1].y == kGrid.bottom) out.push_back(s);
        return out;
    }
};

TEST_F(TempoGridTest, EmptyDocumentDrawsOnlyTheRulerLineUnlessRecording) {
    set_doc(std::make_shared<Doc>());
    RecordingPainter p = draw();
    ASSERT_EQ(p.shapes.size(), 1u);
    EXPECT_EQ(p.shapes[0].points, (std::vector<Point>{{0, 22}, {1000, 22}}));
    app.recording = true;
    app.view_len = 441000;
    EXPECT_GT(draw().shapes.size(), 10u);
    app.view_len = 16;
    app.recording = false;
}

TEST_F(TempoGridTest, SubdivisionsDoubleAsTheViewZoomsOut) {
    set_doc(make_doc(1, 441000));  // 120 BPM at 44.1 kHz: 22050 frames a beat
    const ViewColors c = ViewColors::dark();
    struct Case {
        double view_len;
        double step_beats;
    };
    // Points per beat: 1000 / view_len × 22050.
    for (const Case& k : {Case{22050.0 * 1000 / 56, 0.25}, Case{22050.0 * 1000 / 40, 0.5},
                          Case{22050.0 * 1000 / 20, 1.0}, Case{22050.0 * 1000 / 10, 2.0}}) {
        app.view_start = 0;
        app.view_len = k.view_len;
        const RecordingPainter p = draw();
        const auto lines = grid_lines(p);
        ASSERT_GE(lines.size(), 2u) << k.view_len;
        const float spacing = lines[1].points[0].x - lines[0].points[0].x;
        EXPECT_NEAR(spacing, static_cast<float>(22050.0 * k.step_beats * 1000.0 / k.view_len), 0.01f) << k.view_len;
        // Bars, beats and subdivisions by colour and width.
        EXPECT_EQ(lines[0].color, c.grid);
        EXPECT_EQ(lines[0].width, 1.4f);
        if (k.step_beats == 0.25) {
            EXPECT_EQ(lines[1].color, scale(c.grid, 0.32f));
            EXPECT_EQ(lines[4].color, scale(c.grid, 0.65f));
            EXPECT_EQ(lines[4].width, 1.0f);
        }
    }
}

TEST_F(TempoGridTest, BarAndBeatLabelsFromTheDownbeat) {
    set_doc(make_doc(1, 441000));
    make_doc_unique(app.doc).downbeat = 22050;  // bar 1 starts one beat in
    app.view_start = 0;
    app.view_len = 22050.0 * 20;  // 50 points a beat
    const RecordingPainter p = draw();
    const auto texts = p.texts();
    for (const char* label : {"0.4", "1", "1.2", "1.3", "1.4", "2", "2.2"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), label), texts.end()) << label;
    EXPECT_EQ(p.find_text("1.2")->width, 11.0f);
    EXPECT_EQ(p.find_text("1")->points[0].y, 3.0f);
}

TEST_F(TempoGridTest, ThreeBeatsAndARampBendTheBars) {
    set_doc(make_doc(1, 441000));
    app.beats_per_bar = 3;
    Marker ramp = make_marker(22050 * 6);
    ramp.bpm = 60.0f;
    ramp.ramp = true;
    Marker end = make_marker(22050 * 12);
    end.bpm = 120.0f;
    make_doc_unique(app.doc).markers = {ramp, end};
    app.view_start = 0;
    app.view_len = 441000;
    const RecordingPainter p = draw();
    const auto texts = p.texts();
    // Bars 1 and 2 of the first segment; the numbering carries on after the tempo change.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "1"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "2"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "3"), texts.end());
    const auto lines = grid_lines(p);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const PaintedShape& s) { return s.width == 1.4f; }) >= 3, true);
}

TEST_F(TempoGridTest, SecondsAndSamplesRulers) {
    EXPECT_EQ(seconds_label(65.5), "1:05");
    EXPECT_EQ(seconds_label(0.25), "0.25s");
    EXPECT_EQ(seconds_label(2.0), "2s");
    EXPECT_EQ(seconds_label(1.5), "1.5s");
    EXPECT_EQ(seconds_label(0.3), "0.3s");

    std::vector<double> steps;
    for (double d : {100.0, 60.0, 30.0, 15.0, 6.0, 3.0, 1.5})
        steps.push_back(samples_label_step(d));
    EXPECT_EQ(steps, (std::vector<double>{1, 2, 5, 10, 20, 50, 100}));

    set_doc(make_doc(1, 441000));
    app.time_fmt = TimeFormat::Seconds;
    app.view_start = 0;
    app.view_len = 441000;  // 10 s over 1000 points: a label every second
    RecordingPainter p = draw();
    EXPECT_TRUE(p.find_text("0s"));
    EXPECT_TRUE(p.find_text("1s"));
    EXPECT_FALSE(p.find_text("0.5s"));

    // A rate of 0 counts as 1: labels in frames-as-seconds, no division by zero.
    make_doc_unique(app.doc).sample_rate = 0;
    app.view_len = 100;
    p = draw();
    EXPECT_TRUE(p.find_text("10s"));
    app.time_fmt = TimeFormat::Samples;
    p = draw();
    EXPECT_TRUE(p.find_text("10"));

    // A view far from zero (where a label index plus one is the same double) still ends, with
    // at most the labels of the view.
    for (TimeFormat format : {TimeFormat::Samples, TimeFormat::Seconds}) {
        app.time_fmt = format;
        app.view_start = 1e18;
        app.view_len = 16;
        p = draw();
        EXPECT_LE(p.of(Kind::Text).size(), 20u);
    }
}

TEST(TempoPillsTest, TextsAndGeometry) {
    EXPECT_EQ(tempo_text(128.25f), "128.25");
    EXPECT_EQ(tempo_text(120.0f), "120");
    EXPECT_EQ(tempo_text(120.5f), "120.5");
    RecordingPainter p;
    const float w = draw_tempo_change_label(p, 1, opaque(0xffffff), opaque(0x202020), 100.0f, 50.0f, 90.0f);
    // "90" is 12.5 wide, " accel" 4 + 31.25 at the recording painter's metrics.
    EXPECT_FLOAT_EQ(w, 12.5f + 4.0f + 31.25f + 17.0f);
    ASSERT_TRUE(p.find_text("accel"));
    EXPECT_TRUE(p.find_text("accel")->italic);
    EXPECT_EQ(p.find_text("90")->points[0], (Point{111.0f, 43.75f}));
    EXPECT_EQ(p.shapes[0].color, scale(opaque(0x202020), 0.7f));

    RecordingPainter q;
    draw_time_signature_pill(q, 3, opaque(0xffffff), opaque(0x202020), 10.0f, 20.0f);
    ASSERT_TRUE(q.find_text("3/4"));
    EXPECT_EQ(q.shapes[0].points[1].x, 10.0f - 3.0f + 18.75f + 6.0f);
}

}  // namespace
}  // namespace dz
