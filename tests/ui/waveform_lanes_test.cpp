// Waveform lanes with the recording painter: shapes by zoom, colours by mode, band geometry.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_app.h"
#include "ui/recording_painter.h"
#include "ui/waveform_lanes.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;
constexpr ViewRect kRect{0.0f, 0.0f, 100.0f, 208.0f};

class WaveformLanesTest : public TestApp {
protected:
    RecordingPainter paint(std::uint64_t bands = 1, float band_height = 208.0f, std::optional<Color32> over = {}) {
        RecordingPainter p;
        paint_waveform(app, p, kRect, bands, ViewColors::dark(), over, band_height);
        return p;
    }
};

TEST_F(WaveformLanesTest, MeshPolylineOrDotsByZoom) {
    set_doc(make_doc(1, 1000));
    app.wf_mode = WaveformMode::Left;
    struct Case {
        double view_len;
        std::size_t meshes, polylines, dots;
    };
    // 100 columns: 100 frames is one frame a column (bars); just below, the line; below 10, dots.
    for (const Case& c : {Case{1000, 1, 0, 0}, Case{100, 1, 0, 0}, Case{99, 0, 1, 0}, Case{10, 0, 1, 0}, Case{9, 0, 1, 10}}) {
        app.view_start = 0;
        app.view_len = c.view_len;
        const RecordingPainter p = paint();
        EXPECT_EQ(p.of(Kind::Mesh).size(), c.meshes) << c.view_len;
        EXPECT_EQ(p.of(Kind::Polyline).size(), c.polylines) << c.view_len;
        EXPECT_EQ(p.of(Kind::Circle).size(), c.dots) << c.view_len;
    }
    // The line reaches one sample past each edge of the view.
    app.view_start = 10.5;
    app.view_len = 50;
    const RecordingPainter p = paint();
    ASSERT_EQ(p.of(Kind::Polyline).size(), 1u);
    EXPECT_EQ(p.of(Kind::Polyline)[0].points.size(), 62u - 10u);  // frames 10 .. 61
}

TEST_F(WaveformLanesTest, BarsFromTheSummary) {
    auto d = std::make_shared<Doc>();
    d->channels = {Channel(std::vector<float>(200, 0.0f))};
    std::vector<float>& s = d->channels[0].edit();
    s[0] = 1.5f;   // column 0 reaches the top
    s[1] = -0.5f;
    set_doc(d);
    app.wf_mode = WaveformMode::Stacked;
    app.view_len = 200;
    const RecordingPainter p = paint();
    const auto meshes = p.of(Kind::Mesh);
    ASSERT_EQ(meshes.size(), 1u);
    const auto& v = meshes[0].vertices;
    ASSERT_EQ(v.size(), 400u);
    // Centre 104, amplitude 100: column 0 from y 4 (max clamped to 1) to 154 (min -0.5).
    EXPECT_EQ(v[0].pos.y, 4.0f);
    EXPECT_EQ(v[2].pos.y, 154.0f);
    EXPECT_EQ(v[1].pos.x, 1.4f);  // one column plus the 0.4 overlap
    // A silent column: a bar h_min (1.1 points at one pixel a point) high about the centre line.
    EXPECT_FLOAT_EQ(v[4].pos.y, 103.45f);
    EXPECT_FLOAT_EQ(v[6].pos.y, 104.55f);
    EXPECT_EQ(v[0].color, ViewColors::dark().waveform);
    // The centre line comes first, across the rectangle.
    EXPECT_EQ(p.shapes[0].kind, Kind::Line);
    EXPECT_EQ(p.shapes[0].color, scale(ViewColors::dark().grid, 0.45f));
}

TEST_F(WaveformLanesTest, ShortBandsNeverGetANegativeAmplitude) {
    set_doc(make_doc(2, 1000));
    app.view_len = 1000;
    const RecordingPainter p = paint(2, 3.0f);  // bands of 3 points: amplitude 0
    for (const PaintedShape& mesh : p.of(Kind::Mesh))
        for (const PaintVertex& vertex : mesh.vertices) {
            const float centre = vertex.pos.y < 3.0f ? 1.5f : 4.5f;
            EXPECT_NEAR(vertex.pos.y, centre, 0.56f);  // only the h_min bar around the centre
        }
}

TEST_F(WaveformLanesTest, SuperimposedAndOverlayColours) {
    set_doc(make_doc(3, 1000));
    app.view_len = 1000;
    app.wf_mode = WaveformMode::Superimposed;
    const ViewColors c = ViewColors::dark();
    RecordingPainter p = paint();
    auto meshes = p.of(Kind::Mesh);
    ASSERT_EQ(meshes.size(), 3u);
    EXPECT_EQ(meshes[0].color, scale(c.waveform, 0.65f));
    EXPECT_EQ(meshes[1].color, second_channel_color(c));
    EXPECT_EQ(meshes[2].color, scale(c.waveform, 0.65f));

    app.wf_mode = WaveformMode::Overlay;
    p = paint();
    const auto lines = p.of(Kind::Polyline);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.back().color, opaque(0xaebbdc));  // lane 0 on top
    EXPECT_EQ(lines.front().color, opaque(0xd9a9be));
    EXPECT_EQ(overlay_lane_color(false, 0, Color32{0, 0, 0, 255}), (Color32{46, 54, 76, 255}));
}

TEST_F(WaveformLanesTest, NothingWithoutAudioOrColumns) {
    set_doc(std::make_shared<Doc>());
    EXPECT_TRUE(paint().shapes.empty());
    set_doc(make_doc(1, 100));
    RecordingPainter p;
    paint_waveform(app, p, ViewRect{0, 0, 0.5f, 100}, 1, ViewColors::light(), std::nullopt, 100);
    ASSERT_EQ(p.shapes.size(), 1u);  // the centre line only
    EXPECT_EQ(p.shapes[0].kind, Kind::Line);
}

}  // namespace
}  // namespace dz
