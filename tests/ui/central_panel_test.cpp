// The central panel: lane labels, scroller, takes column, hint, and frames of the real panel
// in a bare toolkit context (areas: click versus drag).
#include <gtest/gtest.h>

#include <algorithm>

#include "app/dispatch_dialog.h"
#include "app/takes_list.h"
#include "support/test_app.h"
#include "ui/central_panel.h"
#include "ui/imgui_painter.h"
#include "ui/recording_painter.h"
#include "ui/view_areas.h"
#include "imgui_context.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;

// Fixture for painting without a toolkit frame: the tests set fields of app, call a paint function
// with a RecordingPainter and check the shapes it kept. Exact coordinates can be expected because
// the panel area is fixed at 1000 by 400.
class CentralPanelTest : public TestApp {
protected:
    // Reads app.display at the moment of the call, so a test for another display mode must set it
    // before asking for the layout.
    CentralLayout layout() const { return central_layout({0, 0, 1000, 400}, false, false, app.display); }
};

TEST_F(CentralPanelTest, StackedLanesLabelsAndSeparators) {
    set_doc(make_doc(4, 1000));
    app.wf_mode = WaveformMode::Stacked;
    RecordingPainter p;
    const CentralLayout l = layout();
    paint_lane_labels(app, p, l, ViewColors::light());
    const auto texts = p.texts();
    // Three labels per band for four channels. Only the first two bands carry a letter; the third
    // and fourth start with a plain "0 dB".
    EXPECT_EQ(texts, (std::vector<std::string>{"L 0 dB", "-12", "-inf", "R 0 dB", "-12", "-inf", "0 dB", "-12", "-inf",
                                               "0 dB", "-12", "-inf"}));
    const auto lines = p.of(Kind::Line);
    // Separators lie between bands, so four bands give three, the first a quarter of the way down
    // the lanes.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].points[0].y, l.lanes.top + l.lanes.height() / 4.0f);
    EXPECT_EQ(lines[0].color, scale(ViewColors::light().grid, 0.6f));
    // Text size 13, centred on t + 0.085 × band height.
    const PaintedShape* first = p.find_text("L 0 dB");
    EXPECT_EQ(first->points[0].x, 6.0f);
    // The recorded point is the text's top, so half the text size, 6.5, is added to reach its
    // centre line. The band here is a quarter of the lanes' height.
    EXPECT_FLOAT_EQ(first->points[0].y + 6.5f, l.lanes.top + 0.085f * l.lanes.height() / 4.0f);

    // The letter depends on mode and channel count together: a stacked one-channel sample and the
    // mono view of two channels go without one, while a single chosen side keeps its own. Each
    // case shows one band, hence three labels.
    for (auto [mode, channels, label] : {std::tuple{WaveformMode::Stacked, 1, "0 dB"}, std::tuple{WaveformMode::Left, 2, "L 0 dB"},
                                         std::tuple{WaveformMode::Right, 2, "R 0 dB"}, std::tuple{WaveformMode::Mono, 2, "0 dB"}}) {
        set_doc(make_doc(static_cast<std::size_t>(channels), 100));
        app.wf_mode = mode;
        RecordingPainter q;
        paint_lane_labels(app, q, layout(), ViewColors::light());
        EXPECT_EQ(q.texts().front(), label);
        EXPECT_EQ(q.texts().size(), 3u);
    }
}

TEST_F(CentralPanelTest, PaintedFrameOrderScrollerAndHint) {
    set_doc(make_doc(2, 10000));
    app.view_start = 2500;
    app.view_len = 2500;
    RecordingPainter p;
    const CentralLayout l = layout();
    // The backgrounds must be painted first, since the checks below find them by index at the
    // front of the recorded shapes.
    paint_backgrounds(app, p, l, ViewColors::dark());
    paint_main_view(app, p, l, ViewColors::dark());
    // Backgrounds first: lanes, ruler, margin.
    EXPECT_EQ(p.shapes[0].kind, Kind::RectFilled);
    EXPECT_EQ(p.shapes[0].color, ViewColors::dark().background);
    EXPECT_EQ(p.shapes[1].points[0], (Point{l.ruler.left, l.ruler.top}));
    EXPECT_EQ(p.shapes[1].color, ViewColors::dark().panel);
    // The scroller thumb: a quarter of the lanes from a quarter in.
    const auto strokes = p.of(Kind::RectStroke);
    ASSERT_EQ(strokes.size(), 1u);
    // The view covers samples 2500 to 5000 of 10000, so the thumb runs from 2500 / 10000 = 0.25 to
    // 5000 / 10000 = 0.5 of the lanes' width.
    EXPECT_FLOAT_EQ(strokes[0].points[0].x, l.lanes.left + l.lanes.width() / 4.0f);
    EXPECT_FLOAT_EQ(strokes[0].points[1].x, l.lanes.left + l.lanes.width() / 2.0f);
    EXPECT_EQ(strokes[0].points[0].y, l.scroller.top + 2.0f);
    EXPECT_EQ(strokes[0].rounding, 8.0f);
    EXPECT_EQ(strokes[0].width, 1.6f);
    // Two lanes of bars; no hint with audio; the main painter stops at the lanes' right edge.
    EXPECT_EQ(p.of(Kind::Mesh).size(), 2u);
    EXPECT_FALSE(p.find_text(empty_sample_hint()));
    EXPECT_EQ(p.of(Kind::Mesh)[0].clip.right, l.lanes.right);

    set_doc(std::make_shared<Doc>());
    RecordingPainter q;
    paint_main_view(app, q, l, ViewColors::dark());
    const PaintedShape* hint = q.find_text("Press Record, load a sample (Ctrl+O), or drop an audio file here");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->width, 15.0f);
    // The expected centre takes a character as half the text size wide. The hint's 64 characters
    // at size 15 come to 480, so its left edge lies 240 before the middle of the lanes.
    EXPECT_FLOAT_EQ(hint->points[0].x + 0.5f * 15.0f * static_cast<float>(hint->text.size()) / 2.0f,
                    (l.lanes.left + l.lanes.right) / 2.0f);
    // The document is still empty here, so it is the recording flag alone that takes the hint
    // away.
    app.recording = true;
    RecordingPainter r;
    paint_main_view(app, r, l, ViewColors::dark());
    EXPECT_FALSE(r.find_text(empty_sample_hint()));
    app.recording = false;
}

TEST_F(CentralPanelTest, BandsThinnerThanAPixelAreLabelledOncePerPixelRow) {
    auto d = std::make_shared<Doc>();
    // The whole area is 400 high, so 20000 bands get at most 0.02 of a pixel each. Labelling every
    // channel would give 60000 texts.
    d->channels.assign(20000, Channel(std::vector<float>(20, 0.0f)));
    set_doc(d);
    app.wf_mode = WaveformMode::Stacked;
    const CentralLayout l = layout();
    RecordingPainter p;
    paint_lane_labels(app, p, l, ViewColors::light());
    // The cast drops a fraction of a pixel, so only whole rows count. Separators fall between
    // rows, which makes one fewer of them.
    const auto rows = static_cast<std::size_t>(l.lanes.height());
    EXPECT_EQ(p.texts().size(), 3 * rows);
    EXPECT_EQ(p.of(Kind::Line).size(), rows - 1);
    // The first row is channel 0's, the second starts at a later channel: no letter.
    EXPECT_EQ(p.texts()[0], "L 0 dB");
    EXPECT_EQ(p.texts()[3], "0 dB");
}

TEST_F(CentralPanelTest, BackgroundGradientAndInvertedGrid) {
    app.bg_gradient = true;
    app.invert_grid = true;
    app.dark_theme = false;
    RecordingPainter p;
    paint_backgrounds(app, p, layout(), ViewColors::light());
    EXPECT_EQ(p.shapes[0].color, ViewColors::light().panel);
    ASSERT_EQ(p.shapes[1].kind, Kind::Mesh);
    // Vertices 0 and 2 are opposite corners, the diagonal shared by the two triangles in the index
    // list. Colours are premultiplied, so 40, 40, 40, 40 is white at alpha 40 and 0, 0, 0, 14 is
    // black at alpha 14.
    EXPECT_EQ(p.shapes[1].vertices[0].color, (Color32{40, 40, 40, 40}));
    EXPECT_EQ(p.shapes[1].vertices[2].color, (Color32{0, 0, 0, 14}));
    EXPECT_EQ(p.shapes[1].indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST_F(CentralPanelTest, TakesListAndHeader) {
    auto take = std::make_shared<Take>();
    take->number = 3;
    take->doc = make_doc(1, 10);
    app.takes = {take};
    app.current_take_no = 1;
    // The current take, number 1, is listed without an index because it is not in app.takes; take
    // 3 is at index 0 there. The header's count of 2 therefore includes the current take.
    EXPECT_EQ(take_list(app), (std::vector<TakeListEntry>{{1, std::nullopt}, {3, 0}}));
    RecordingPainter p;
    paint_takes_frame(p, {768, 0, 1000, 400}, ViewColors::dark(), take_list(app).size());
    ASSERT_TRUE(p.find_text("TAKES  2"));
    EXPECT_EQ(p.find_text("TAKES  2")->points[0].x, 780.0f);
    EXPECT_EQ(p.find_text("TAKES  2")->width, 11.0f);
    EXPECT_EQ(p.of(Kind::Line)[0].points, (std::vector<Point>{{768, 0}, {768, 400}}));
}

TEST_F(CentralPanelTest, SpectrumDisplayHasTheStripWithWaveformMarkersAndPlayhead) {
    set_doc(make_doc(2, 10000));
    make_doc_unique(app.doc).markers = {make_marker(2500, 5000)};
    app.show_regions = true;
    // Set before layout() is called, because the strip is part of the layout only for displays
    // that need it.
    app.display = DisplayMode::Spectrum;
    const CentralLayout l = layout();
    ASSERT_TRUE(l.strip);
    RecordingPainter p;
    paint_main_view(app, p, l, ViewColors::dark());
    // The strip: its fill, one band of waveform, two dashed lines (start and end), the playhead.
    std::size_t fills = 0, meshes = 0;
    for (const PaintedShape& s : p.shapes) {
        // Shapes of the strip are told from those of the main view by their clip rectangle, which
        // starts at the strip's top.
        if (s.clip.top != l.strip->top) continue;
        if (s.kind == Kind::RectFilled && s.color == ViewColors::dark().panel) ++fills;
        if (s.kind == Kind::Mesh) ++meshes;
    }
    EXPECT_EQ(fills, 1u);
    EXPECT_EQ(meshes, 2u);  // stacked: both lanes in the one band
    const auto dashes = p.of(Kind::Line);
    // A dashed line is recorded as many short lines, so the check asks for more than ten in the
    // marker colour instead of an exact number.
    EXPECT_GT(std::count_if(dashes.begin(), dashes.end(),
                            [&](const PaintedShape& s) { return s.color == scale(ViewColors::dark().accent, 0.8f); }),
              10);
    // No lane labels over a spectrogram.
    EXPECT_FALSE(p.find_text("L 0 dB"));
}

TEST_F(CentralPanelTest, DualDisplayWaveformColour) {
    set_doc(make_doc(1, 10000));
    app.display = DisplayMode::Dual;
    RecordingPainter p;
    paint_main_view(app, p, layout(), ViewColors::dark());
    ASSERT_EQ(p.of(Kind::Mesh).size(), 1u);
    EXPECT_EQ(p.of(Kind::Mesh)[0].color, (Color32{0xbd, 0xc0, 0xc8, 0xcc}));
}

TEST_F(CentralPanelTest, TakeThumbnailFollowsRevisionAndLength) {
    set_doc(make_doc(1, 5000));
    make_doc_unique(app.doc).take_revision();
    refresh_take_thumb(app);
    ASSERT_TRUE(app.take_thumb);
    const auto first = app.take_thumb;
    EXPECT_EQ(first->length, 5000u);
    EXPECT_FALSE(first->peaks.empty());
    refresh_take_thumb(app);
    EXPECT_EQ(app.take_thumb, first);  // same key: kept
    // The length stays at 5000, so only the new revision can cause the thumbnail to be replaced.
    make_doc_unique(app.doc).take_revision();
    refresh_take_thumb(app);
    EXPECT_NE(app.take_thumb, first);
}

TEST(ImGuiPainterTest, PremultipliedColoursAreConvertedAtTheBoundary) {
    EXPECT_EQ(to_imgui_color(opaque(0x1b1f27)), IM_COL32(0x1b, 0x1f, 0x27, 255));
    // Premultiplied channels are divided by alpha: 40 * 255 / 80 = 127.5, rounded to 128.
    EXPECT_EQ(to_imgui_color(Color32{40, 40, 40, 80}), IM_COL32(128, 128, 128, 80));
    // With alpha 0 there is nothing to divide by; the result is fully zero whatever the channels
    // held.
    EXPECT_EQ(to_imgui_color(Color32{9, 9, 9, 0}), IM_COL32(0, 0, 0, 0));
}

TEST(ImGuiPainterTest, LongMeshesGoOutInPieces) {
    BareImGui ui;
    ui.begin_frame();
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Taken first because the list may already hold vertices of the window itself.
    const int before = list->VtxBuffer.Size;
    ImDrawListPainter painter(list);
    std::vector<PaintVertex> v;
    std::vector<std::uint32_t> idx;
    for (std::uint32_t q = 0; q < 30000; ++q) {  // 120000 vertices
        const float x = static_cast<float>(q % 1000);
        // The four corners are (0,0), (1,0), (0,1) and (1,1), from k % 2 and the whole-number k /
        // 2; the index pattern below makes two triangles sharing the edge between corners 1 and 2.
        for (int k = 0; k < 4; ++k) v.push_back({{x + static_cast<float>(k % 2), static_cast<float>(k / 2)}, opaque(0xffffff)});
        for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) idx.push_back(q * 4 + i);
    }
    painter.mesh(v, idx);
    EXPECT_GE(list->VtxBuffer.Size - before, 120000);
    for (const ImDrawCmd& cmd : list->CmdBuffer) EXPECT_LE(cmd.ElemCount, 3u * 65536u);
    ui.end_frame();
}

// Frames of the real panel over a TestApp: pointer press, move, release through the toolkit.
class CentralPanelFrameTest : public TestApp {
protected:
    // Runs one whole frame with the given pointer state. The input is set before begin_frame so
    // that this frame already sees it. A click needs two calls, button down and then up, and the
    // actions gathered in the list are not cleared between calls.
    void frame(ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ui.begin_frame();
        draw_central_panel(app, actions, {});
        ui.end_frame();
    }
    // One context serves all frames of a test, so the toolkit remembers the press from one call to
    // the next and can tell clicks, drags and double clicks apart.
    BareImGui ui;
    std::vector<Action> actions;
};

TEST_F(CentralPanelFrameTest, ClickWithoutDragMovesThePlayheadDragSelects) {
    set_doc(make_doc(2, 100000));
    // A first frame with the button up lays the panel out, so that app.lane_width_px can be read,
    // and makes the next frame's button a fresh press.
    frame({600, 300}, false);
    const float lanes_width = app.lane_width_px;
    EXPECT_GT(lanes_width, 0.0f);
    // Press and release on the spot: a click.
    frame({600, 300}, true);
    frame({601, 300}, true);  // within the drag threshold
    EXPECT_FALSE(app.selection);
    frame({601, 300}, false);
    EXPECT_FALSE(app.selection);
    EXPECT_GT(app.engine.shared->play_pos.load(), 0.0);
    // Press and drag past the threshold: a selection, no click.
    const double playhead = app.engine.shared->play_pos.load();
    frame({300, 300}, true);
    // 20 points from the press is past the threshold and begins the drag; the next frame extends
    // it to x 400.
    frame({320, 300}, true);
    frame({400, 300}, true);
    frame({400, 300}, false);
    ASSERT_TRUE(app.selection);
    EXPECT_LT(app.selection->first, app.selection->second);
    // The release that ends a drag must not also count as a click, which would have moved the
    // playhead.
    EXPECT_EQ(app.engine.shared->play_pos.load(), playhead);
    EXPECT_EQ(app.drag_kind, kNoDrag);
}

TEST_F(CentralPanelFrameTest, DoubleClickOnAPointMarkerHeadOpensItsEditor) {
    set_doc(make_doc(2, 100000));
    app.show_regions = true;
    frame({600, 300}, false);
    // The window's padding is 8: the lanes start at x 66 and y 30. A marker under x 600.
    const double at = (600.0 - 66.0) / app.lane_width_px * app.view_len;
    // The missing end makes this a point marker.
    make_doc_unique(app.doc).markers = {make_marker(static_cast<std::uint64_t>(at), std::nullopt, "Hit")};
    // Two presses and releases at the same spot, 5 points below the lanes' top, form the double
    // click.
    for (int i = 0; i < 2; ++i) {
        frame({600, 35}, true);
        frame({600, 35}, false);
    }
    ASSERT_TRUE(app.pending_dialog);
    EXPECT_TRUE(app.pending_dialog->is<PendingDialog::EditMarker>());
    EXPECT_EQ(app.marker_name_edit, "Hit");
}

TEST_F(CentralPanelFrameTest, TakesColumnPressOutsideClearsTheHighlightAndButtonAddsATake) {
    app.show_takes = true;
    app.selected_take = 1;
    frame({1100, 200}, false);
    frame({1100, 200}, true);  // inside the column (1200 - 232 .. 1200)
    frame({1100, 200}, false);
    EXPECT_EQ(app.selected_take, 1u);
    // This press lands left of x 968, where the column begins, and so drops the highlight that the
    // press inside it left alone.
    frame({300, 200}, true);
    frame({300, 200}, false);
    EXPECT_FALSE(app.selected_take);
    // The open column takes its 232 points from the lanes, which must stay narrower than 1200 -
    // 232 - 58 - 35 = 875.
    EXPECT_LT(app.lane_width_px, 1200.0f - 232.0f - 58.0f - 35.0f);
    // The new-take button sits 10 points in from the column's right edge.
    frame({1175, 22}, false);
    frame({1175, 22}, true);
    frame({1175, 22}, false);
    // The list has been filling since the first frame, so a size of one also shows that the two
    // earlier clicks asked for nothing.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind(), Action::NewTake);
}

}  // namespace
}  // namespace dz
