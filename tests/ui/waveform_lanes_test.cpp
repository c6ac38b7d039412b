// Waveform lanes with the recording painter: shapes by zoom, colours by mode, band geometry.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/waveform_summary.h"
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
    const std::span<float> s = d->channels[0].edit();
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

// A document of many short channels, made quickly: every channel a handle on one buffer.
DocPtr wide_doc(std::size_t channels, std::size_t frames) {
    auto d = std::make_shared<Doc>();
    std::vector<float> wave(frames);
    for (std::size_t i = 0; i < frames; ++i) wave[i] = i % 2 ? 0.5f : -0.5f;
    d->channels.assign(channels, Channel(std::move(wave)));
    return d;
}

TEST_F(WaveformLanesTest, BandsThinnerThanAPixelDrawOneBandPerPixelRow) {
    // 65,535 stacked channels in 208 points: what is drawn follows the pixel rows, not the
    // channels, at every zoom and pixel density.
    set_doc(wide_doc(65535, 100));
    app.wf_mode = WaveformMode::Stacked;
    struct Case {
        double view_len;
        float pixels_per_point;
    };
    for (const Case& c : {Case{100, 1.0f}, Case{100, 2.0f}, Case{1000, 1.0f}, Case{5, 1.0f}, Case{50, 1.0f}}) {
        app.view_start = 0;
        app.view_len = c.view_len;
        RecordingPainter p(ViewRect{-1e9f, -1e9f, 1e9f, 1e9f}, c.pixels_per_point);
        paint_waveform(app, p, kRect, 65535, ViewColors::dark(), std::nullopt, 208.0f / 65535.0f);
        const std::size_t rows = static_cast<std::size_t>(208.0f * c.pixels_per_point);
        const auto lines = p.of(Kind::Line);
        EXPECT_EQ(lines.size(), rows) << c.view_len;  // one centre line a row
        // Zoomed out one bar a row; zoomed in one line a row, and below a tenth of a sample a
        // point one capsule a sample over every row.
        EXPECT_EQ(p.of(Kind::Mesh).size(), c.view_len >= 100 ? rows : 0u) << c.view_len;
        EXPECT_EQ(p.of(Kind::Polyline).size(), c.view_len >= 100 ? 0u : rows) << c.view_len;
        EXPECT_TRUE(p.of(Kind::Circle).empty());
        const auto capsules = p.of(Kind::RectFilled);
        EXPECT_EQ(capsules.size(), c.view_len < 10 ? 6u : 0u) << c.view_len;  // samples 0 .. 5
        EXPECT_LT(p.shapes.size(), 4 * rows + 10);
        for (const PaintedShape& mesh : p.of(Kind::Mesh)) EXPECT_EQ(mesh.vertices.size(), 4u);
        // The rows fill the lanes from top to bottom.
        EXPECT_NEAR(lines.front().points[0].y, 0.5f / c.pixels_per_point, 0.01f);
        EXPECT_NEAR(lines.back().points[0].y, 208.0f - 0.5f / c.pixels_per_point, 0.01f);
        if (!capsules.empty()) {
            EXPECT_FLOAT_EQ(capsules[0].points[0].y, lines.front().points[0].y - 2.5f);
            EXPECT_FLOAT_EQ(capsules[0].points[1].y, lines.back().points[0].y + 2.5f);
        }
    }
    // The lane summary is never asked for bands with no room for a waveform.
    EXPECT_TRUE(!app.lane_cache || app.lane_cache->lanes.empty());
}

TEST_F(WaveformLanesTest, BandsOfAPixelOrMoreKeepOneBandEach) {
    // 100 channels in 208 points: 2.08-point bands, each its own centre line, and their dots
    // closer than a dot's radius as one capsule per sample.
    set_doc(wide_doc(100, 100));
    app.wf_mode = WaveformMode::Stacked;
    app.view_len = 5;
    const RecordingPainter p = paint(100, 2.08f);
    EXPECT_EQ(p.of(Kind::Line).size(), 100u);
    EXPECT_EQ(p.of(Kind::Polyline).size(), 100u);
    EXPECT_EQ(p.of(Kind::RectFilled).size(), 6u);
    // Bands of 5.2 points: dots too far apart to merge are drawn each (samples 0 .. 5).
    set_doc(wide_doc(40, 100));
    app.view_len = 5;
    const RecordingPainter q = paint(40, 5.2f);
    EXPECT_EQ(q.of(Kind::Circle).size(), 40u * 6u);
    EXPECT_TRUE(q.of(Kind::RectFilled).empty());
    app.view_len = 100;
}

TEST_F(WaveformLanesTest, LanesOverOneAnotherMergePastSixteen) {
    set_doc(wide_doc(1000, 2000));
    app.view_len = 2000;
    const ViewColors c = ViewColors::dark();
    for (WaveformMode mode : {WaveformMode::Superimposed, WaveformMode::Overlay, WaveformMode::Stacked}) {
        app.wf_mode = mode;
        const RecordingPainter p = paint();  // one band: the strip's form of Stacked
        EXPECT_EQ(p.of(Kind::Line).size(), kMaxOverlaidLanes);
        EXPECT_EQ(p.of(Kind::Mesh).size(), kMaxOverlaidLanes);
        ASSERT_EQ(app.lane_cache->lanes.size(), kMaxOverlaidLanes);
        // Every merged lane shows the envelope of its channels: here all of -0.5 .. 0.5.
        for (const LaneSummary& lane : app.lane_cache->lanes) EXPECT_EQ(lane[0], (ColumnPair{-0.5f, 0.5f}));
    }
    // Lanes 0 and 1 keep their own colours.
    app.wf_mode = WaveformMode::Superimposed;
    const auto meshes = paint().of(Kind::Mesh);
    EXPECT_EQ(meshes[1].vertices[0].color, second_channel_color(c));
    EXPECT_EQ(meshes[2].vertices[0].color, scale(c.waveform, 0.65f));

    // Zoomed in, a merged lane is its lowest and highest samples with the space between filled,
    // and each sample's dots one capsule from top to bottom.
    app.view_len = 5;
    const RecordingPainter near = paint();
    EXPECT_EQ(near.of(Kind::Polyline).size(), 2u + 2u * 14u);
    EXPECT_EQ(near.of(Kind::Circle).size(), 2u * 6u);
    EXPECT_EQ(near.of(Kind::RectFilled).size(), 14u * 6u);
    app.view_len = 100;
}

TEST(DrawnBandsTest, RowsByPixelDensity) {
    struct Case {
        std::uint64_t bands;
        float height, pixels_per_point;
        std::uint64_t count;
    };
    for (const Case& c : {Case{2, 600, 1, 2}, Case{600, 600, 1, 600}, Case{601, 600, 1, 600}, Case{65535, 600, 2, 1200},
                          Case{65535, 0.5f, 1, 1}, Case{0, 600, 1, 1}, Case{3, 0, 1, 1}}) {
        const DrawnBands d = drawn_bands(c.bands, c.height, c.pixels_per_point);
        EXPECT_EQ(d.count, c.count) << c.bands << " " << c.height;
        EXPECT_FLOAT_EQ(d.height * static_cast<float>(d.count), c.height);
    }
    const DrawnBands d = drawn_bands(65535, 600, 1);
    EXPECT_EQ(d.first_channel(0, 65535), 0u);
    EXPECT_EQ(d.first_channel(1, 65535), 109u);
    EXPECT_EQ(d.first_channel(599, 65535), 65425u);
}

}  // namespace
}  // namespace dz
