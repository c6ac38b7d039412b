// The waveform pass with its overrides and the Amp dialog's preview.
#include "ui/overlays.h"

#include <gtest/gtest.h>

#include "app/dispatch_dialog.h"
#include "support/test_app.h"
#include "ui/recording_painter.h"
#include "ui/waveform_lanes.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;

// Lanes from x 58 to 964 and y 22 to 382.
class OverlaysTest : public TestApp {
protected:
    void SetUp() override { set_doc(make_doc(1, 90600)); }
    CentralLayout layout() const { return central_layout({0, 0, 1000, 400}, false, false, app.display); }
    RecordingPainter waveform() {
        RecordingPainter p;
        paint_waveform_pass(app, p, layout(), ViewColors::for_theme(app.dark_theme));
        return p;
    }
    RecordingPainter preview() {
        RecordingPainter p;
        paint_amp_preview(app, p, layout(), ViewColors::for_theme(app.dark_theme));
        return p;
    }
    void open_amp(float left, float both, float right) {
        app.pending_dialog = std::make_shared<PendingDialog>(PendingDialog{PendingDialog::Amp{left, both, right}});
    }
};

TEST_F(OverlaysTest, WaveformOverridesFollowTheRecordingState) {
    // Plain: the lane colour; one mesh.
    RecordingPainter p = waveform();
    ASSERT_EQ(p.of(Kind::Mesh).size(), 1u);
    EXPECT_EQ(p.of(Kind::Mesh)[0].color, ViewColors::dark().waveform);

    // The result of a disinterleave recording keeps its colour until the next edit.
    app.disinterleaved_revision = app.doc->revision;
    EXPECT_EQ(waveform().of(Kind::Mesh)[0].color, opaque(0x6fb3aa));
    app.dark_theme = false;
    EXPECT_EQ(waveform().of(Kind::Mesh)[0].color, opaque(0x2f8078));
    make_doc_unique(app.doc).take_revision();
    EXPECT_EQ(waveform().of(Kind::Mesh)[0].color, ViewColors::light().waveform);
    app.disinterleaved_revision.reset();

    // A selection repaints its part in the selection override, clipped to it.
    app.selection = Selection{10000, 20000};
    p = waveform();
    ASSERT_EQ(p.of(Kind::Mesh).size(), 2u);
    EXPECT_EQ(p.of(Kind::Mesh)[1].color, opaque(0x4a536b));
    EXPECT_FLOAT_EQ(p.of(Kind::Mesh)[1].clip.left, 158.0f);
    EXPECT_FLOAT_EQ(p.of(Kind::Mesh)[1].clip.right, 258.0f);
    app.display = DisplayMode::Dual;  // not over a spectrogram
    EXPECT_EQ(waveform().of(Kind::Mesh).size(), 1u);
    app.display = DisplayMode::Waveform;
    app.selection.reset();

    // While a disinterleave recording runs: the sample as it was, then the recording over it.
    app.dark_theme = true;
    app.disinterleave_source = make_doc(1, 90600);
    const auto cache = app.lane_cache;
    p = waveform();
    ASSERT_EQ(p.of(Kind::Mesh).size(), 2u);
    EXPECT_EQ(p.of(Kind::Mesh)[0].color, scale(ViewColors::dark().weak_text, 0.8f));
    EXPECT_EQ(p.of(Kind::Mesh)[1].color, (Color32{117, 23, 110, 140}));
    EXPECT_EQ(app.lane_cache, cache);  // the source never replaces the current document's summary
    app.disinterleave_source.reset();

    // A punch-in's recorded range.
    app.punch_audio.emplace();
    app.punch_start = 30000;
    app.punch_written_to = 40000;
    p = waveform();
    ASSERT_EQ(p.of(Kind::Mesh).size(), 2u);
    EXPECT_EQ(p.of(Kind::Mesh)[1].color, opaque(0xf4cfc8));
    EXPECT_FLOAT_EQ(p.of(Kind::Mesh)[1].clip.left, 358.0f);
    app.punch_audio.reset();
}

TEST_F(OverlaysTest, AmpPreviewBarsAndLine) {
    EXPECT_TRUE(preview().shapes.empty());  // no dialog
    open_amp(1.0f, 0.0f, 1.0f);
    // Zoomed out, the both gain at 0: bars one point high on the lane centre over the span.
    app.selection = Selection{9000, 18000};
    RecordingPainter p = preview();
    ASSERT_EQ(p.of(Kind::Mesh).size(), 1u);
    const PaintedShape bars = p.of(Kind::Mesh)[0];
    EXPECT_FLOAT_EQ(bars.clip.left, 148.0f);
    EXPECT_FLOAT_EQ(bars.clip.right, 238.0f);
    const float centre = 22.0f + 180.0f;
    EXPECT_EQ(bars.vertices[0].pos.y, centre);   // body top
    EXPECT_EQ(bars.vertices[2].pos.y, centre + 1.0f);
    EXPECT_EQ(bars.vertices[0].color, scale(ViewColors::dark().accent, 0.5f));
    EXPECT_EQ(bars.vertices[4].color, scale(ViewColors::dark().accent, 0.9f));
    EXPECT_EQ(bars.vertices.size() % 12, 0u);  // body and two edges per column

    // Zoomed in: a line through the samples at the lane centre.
    app.view_start = 9000;
    app.view_len = 100;
    p = preview();
    ASSERT_EQ(p.of(Kind::Polyline).size(), 1u);
    EXPECT_EQ(p.of(Kind::Polyline)[0].width, 1.8f);
    const std::vector<Point> line = p.of(Kind::Polyline)[0].points;
    for (const Point& pt : line) EXPECT_EQ(pt.y, centre);
    EXPECT_EQ(line.size(), 101u);  // one past the view's end

    // Not over a spectrogram alone; nothing outside the view.
    app.display = DisplayMode::Spectrum;
    EXPECT_TRUE(preview().shapes.empty());
    app.display = DisplayMode::Waveform;
    app.selection = Selection{50000, 60000};
    EXPECT_TRUE(preview().shapes.empty());
}

TEST_F(OverlaysTest, AmpPreviewOnBandsTooShortForTheirMargins) {
    // Four stacked channels in 360 points are fine; 64 channels leave bands under 8 points,
    // whose amplitude is 0, not negative: everything lies on the band centres.
    set_doc(make_doc(64, 90600));
    open_amp(2.0f, 1.0f, 2.0f);
    const RecordingPainter p = preview();
    const auto meshes = p.of(Kind::Mesh);
    ASSERT_EQ(meshes.size(), 64u);
    const float band = 360.0f / 64.0f;
    for (std::size_t k = 0; k < meshes.size(); k += 21) {
        const float centre = 22.0f + static_cast<float>(k) * band + band / 2.0f;
        EXPECT_EQ(meshes[k].vertices[0].pos.y, centre) << "lane " << k;
    }
}

TEST_F(OverlaysTest, AmpPreviewOfManyChannelsFollowsThePixelRowsAndMergedLanes) {
    auto d = std::make_shared<Doc>();
    d->channels.assign(20000, Channel(std::vector<float>(2000, 0.25f)));
    set_doc(d);
    open_amp(2.0f, 1.0f, 2.0f);
    // Stacked: one flat line per pixel row of the 360-point lanes.
    EXPECT_EQ(preview().of(Kind::Mesh).size(), 360u);
    // Over one another: the merged lanes, each its bars.
    app.wf_mode = WaveformMode::Superimposed;
    EXPECT_EQ(preview().of(Kind::Mesh).size(), kMaxOverlaidLanes);
}

}  // namespace
}  // namespace dz
