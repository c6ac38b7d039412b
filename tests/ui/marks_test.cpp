// The marks on the lanes: markers and regions with their pills in both themes, tempo labels,
// loops, the downbeat, the selection, the playhead, and thousands of regions in one view.
#include "ui/marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "support/test_app.h"
#include "ui/imgui_context.h"
#include "ui/imgui_painter.h"
#include "ui/recording_painter.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;

// Lanes from x 58 to 964 and y 22 to 382; 90600 samples in view: x(p) = 58 + p / 100.
// Dashes of 4 with gaps of 3 over the 360 points of the lanes: 52 a line.
class MarksTest : public TestApp {
protected:
    void SetUp() override {
        set_doc(make_doc(2, 90600));
        app.show_regions = true;
    }
    CentralLayout layout() const { return central_layout({0, 0, 1000, 400}, false, false, app.display); }
    RecordingPainter draw(bool dark = true) {
        app.dark_theme = dark;
        RecordingPainter p;
        draw_markers_and_regions(app, p, layout(), ViewColors::for_theme(dark));
        return p;
    }
    void set_markers(std::vector<Marker> markers) {
        make_doc_unique(app.doc).markers = std::move(markers);
        app.publish_doc();
    }
    static std::ptrdiff_t index_of(const RecordingPainter& p, const PaintedShape* shape) { return shape - p.shapes.data(); }
    // The first shape of a kind and colour whose first point lies within 0.01 of `first`.
    static const PaintedShape* find(const RecordingPainter& p, Kind kind, Point first, Color32 color) {
        for (const PaintedShape& s : p.shapes)
            if (s.kind == kind && !s.points.empty() && std::fabs(s.points[0].x - first.x) < 0.01f &&
                std::fabs(s.points[0].y - first.y) < 0.01f && s.color == color)
                return &s;
        return nullptr;
    }
};

TEST_F(MarksTest, RegionAndMarkerPillsInBothThemes) {
    set_markers({make_marker(10000, 30000, "Verse"), make_marker(50000, std::nullopt, "Hit")});
    for (bool dark : {false, true}) {
        const ViewColors c = ViewColors::for_theme(dark);
        const RecordingPainter p = draw(dark);
        // The region: circles at both ends, the tint over the lanes and the band at the top.
        const PaintedShape* start = find(p, Kind::Circle, {158, 28}, c.accent);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->width, 4.5f);
        EXPECT_TRUE(find(p, Kind::Circle, {358, 28}, scale(c.accent, 0.7f)));
        const PaintedShape* tint = find(p, Kind::RectFilled, {158, 22}, scale(c.accent, 0.1f));
        ASSERT_TRUE(tint);
        EXPECT_EQ(tint->points[1], (Point{358, 382}));
        const PaintedShape* band = find(p, Kind::RectFilled, {158, 22}, scale(c.accent, 0.85f));
        ASSERT_TRUE(band);
        EXPECT_EQ(band->points[1], (Point{358, 26}));
        // Its name pill: text at (x + 9, top + 8), pill 2 points around it, from x + 4 to x + 22 + w.
        const PaintedShape* pill = find(p, Kind::RectFilled, {162, 28}, c.selection);
        ASSERT_TRUE(pill);
        EXPECT_EQ(pill->points[1], (Point{158 + 22 + 31.25f, 44.5f}));
        EXPECT_EQ(pill->rounding, 9.0f);
        const PaintedShape* name = p.find_text("Verse");
        ASSERT_TRUE(name);
        EXPECT_EQ(name->points[0], (Point{167, 30}));
        EXPECT_EQ(name->color, c.accent);
        EXPECT_LT(index_of(p, tint), index_of(p, pill));
        EXPECT_LT(index_of(p, pill), index_of(p, name));
        // Dashed lines at both ends: dashes of 4 with gaps of 3, 1.2 wide.
        const PaintedShape* dash = find(p, Kind::Line, {158, 22}, c.accent);
        ASSERT_TRUE(dash);
        EXPECT_EQ(dash->points[1], (Point{158, 26}));
        EXPECT_EQ(dash->width, 1.2f);
        EXPECT_TRUE(find(p, Kind::Line, {358, 29}, c.accent));
        // The point marker's pill is centred on top + 6.
        EXPECT_TRUE(find(p, Kind::RectFilled, {562, 19.75f}, c.selection));
        EXPECT_EQ(p.find_text("Hit")->points[0], (Point{567, 21.75f}));
    }
    // Selected: the text colour, and the pill's text in the background colour.
    app.selected_marker = 1;
    const ViewColors c = ViewColors::dark();
    const RecordingPainter p = draw(true);
    EXPECT_TRUE(find(p, Kind::Circle, {558, 28}, c.text));
    EXPECT_TRUE(find(p, Kind::RectFilled, {562, 19.75f}, c.text));
    EXPECT_EQ(p.find_text("Hit")->color, c.background);

    // Hidden regions draw no marker at all.
    app.show_regions = false;
    const RecordingPainter hidden = draw(true);
    EXPECT_FALSE(hidden.find_text("Verse"));
    EXPECT_TRUE(hidden.of(Kind::Circle).empty());
}

TEST_F(MarksTest, TempoLabelsRampKindsAndSignaturePills) {
    Marker rising = make_marker(20000, std::nullopt, "Up");
    rising.bpm = 90.0f;
    rising.ramp = true;
    Marker top = make_marker(40000);
    top.bpm = 120.0f;
    top.ramp = true;
    Marker falling = make_marker(60000);
    falling.bpm = 100.0f;
    falling.beats_per_bar = 3;
    set_markers({rising, top, falling});
    const TempoMap map = app.tempo_map();
    EXPECT_EQ(marker_ramp_kind(app.doc->markers[0], map), 1);
    EXPECT_EQ(marker_ramp_kind(app.doc->markers[1], map), 0);
    EXPECT_EQ(marker_ramp_kind(app.doc->markers[2], map), 2);

    const RecordingPainter p = draw();
    // "Up" runs to x + 9 + 6.25 + 14; the tempo label follows there.
    const float running = 258.0f + 9.0f + 12.5f + 14.0f;
    const PaintedShape* ninety = p.find_text("90");
    ASSERT_TRUE(ninety);
    EXPECT_EQ(ninety->points[0].x, running + 11.0f);
    const PaintedShape* accel = p.find_text("accel");
    ASSERT_TRUE(accel);
    EXPECT_TRUE(accel->italic);
    ASSERT_TRUE(p.find_text("120"));
    EXPECT_TRUE(p.find_text("rit"));
    EXPECT_TRUE(p.find_text("100"));
    // The time-signature pill follows the tempo label: 3 points after its width + 2.
    const PaintedShape* sig = p.find_text("3/4");
    ASSERT_TRUE(sig);
    const float hundred_width = 12.5f * 1.5f + 17.0f;
    EXPECT_FLOAT_EQ(sig->points[0].x, 658.0f + 9.0f + hundred_width + 2.0f + 3.0f);
    // No marker at 0 and no region: no base labels.
    const auto texts = p.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "120"), 1);
}

TEST_F(MarksTest, BaseLabelsAtPositionZero) {
    Marker region = make_marker(20000, 30000, "Chorus");
    region.bpm = 140.0f;
    region.beats_per_bar = 7;
    set_markers({region});
    app.bpm = 123.5f;
    app.beats_per_bar = 5;
    app.view_start = 5000;  // position 0 lies left of the view: the labels sit at the lanes' left
    RecordingPainter p = draw();
    EXPECT_FALSE(p.find_text("140"));  // a region shows no tempo of its own
    const PaintedShape* base = p.find_text("123.5");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->color, ViewColors::dark().weak_text);
    EXPECT_EQ(base->points[0].x, 58.0f + 9.0f + 11.0f);
    ASSERT_TRUE(p.find_text("5/4"));

    // A point marker at 0 takes the place of the base tempo and shows the map's tempo at 0.
    Marker zero = make_marker(0);
    set_markers({region, zero});
    app.view_start = 0;
    p = draw();
    const auto texts = p.texts();
    ASSERT_EQ(std::count(texts.begin(), texts.end(), "123.5"), 1);
    EXPECT_EQ(p.find_text("123.5")->color, ViewColors::dark().accent);  // the marker's own label
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "5/4"), 1);        // the marker has no signature
}

TEST_F(MarksTest, LoopsDownbeatSelectionAndPlayhead) {
    Doc& d = make_doc_unique(app.doc);
    d.loops = {{10000, 20000}};
    d.downbeat = 30000;
    app.publish_doc();
    const ViewColors c = ViewColors::dark();
    RecordingPainter p = draw();
    ASSERT_TRUE(p.find_text("Loop"));
    EXPECT_EQ(p.find_text("Loop")->points[0], (Point{162, 382 - 4 - 11}));
    EXPECT_TRUE(find(p, Kind::RectFilled, {158, 18}, scale(c.warning, 0.7f)));
    const PaintedShape* downbeat = p.find_text("Downbeat");
    ASSERT_TRUE(downbeat);
    EXPECT_EQ(downbeat->points[0], (Point{362, 38}));
    EXPECT_EQ(downbeat->width, 10.0f);

    make_doc_unique(app.doc).loops = {{10000, 20000}, {40000, 50000}};
    app.current_loop = 1;
    p = draw();
    EXPECT_TRUE(p.find_text("Loop 1"));
    EXPECT_TRUE(p.find_text("Loop 2"));
    const PaintedShape* other = find(p, Kind::Line, {158, 22}, scale(c.warning, 0.6f));
    const PaintedShape* current = find(p, Kind::Line, {458, 22}, c.warning);
    ASSERT_TRUE(other && current);
    EXPECT_EQ(other->width, 1.0f);
    EXPECT_EQ(current->width, 1.5f);
    EXPECT_TRUE(find(p, Kind::RectFilled, {158, 18}, scale(c.warning, 0.4f)));

    // A selection that begins left of the view: its tint from the lanes' edge over a spectrogram.
    app.display = DisplayMode::Dual;
    app.view_start = 10000;
    app.selection = Selection{5000, 20000};
    p = draw();
    const PaintedShape* tint = find(p, Kind::RectFilled, {58, 22}, scale(c.selection, 0.35f));
    ASSERT_TRUE(tint);
    EXPECT_EQ(tint->points[1].x, 158.0f);
    EXPECT_TRUE(find(p, Kind::Line, {158, 22}, c.accent));
    // Entirely outside: no tint.
    app.selection = Selection{1000, 5000};
    p = draw();
    EXPECT_FALSE(find(p, Kind::RectFilled, {58, 22}, scale(c.selection, 0.35f)));
}

TEST_F(MarksTest, PlayheadInsideAndOutsideTheLanes) {
    const ViewColors c = ViewColors::light();
    const struct {
        double position;
        bool drawn;
    } cases[] = {{45300, true}, {0, true}, {90650, true}, {90800, false}, {-200, false}};
    for (const auto& k : cases) {
        set_playhead(k.position);
        const RecordingPainter p = draw(false);
        const float x = 58.0f + static_cast<float>(k.position / 100.0);
        const PaintedShape* line = find(p, Kind::Line, {x, 22}, c.text);
        const auto triangles = p.of(Kind::Convex);
        EXPECT_EQ(line != nullptr, k.drawn) << k.position;
        EXPECT_EQ(triangles.size(), k.drawn ? 1u : 0u) << k.position;
        if (!line || triangles.empty()) continue;
        EXPECT_EQ(line->width, 1.5f);
        ASSERT_EQ(triangles[0].points.size(), 3u);
        EXPECT_NEAR(triangles[0].points[0].x, x - 6.0f, 0.01f);
        EXPECT_EQ(triangles[0].points[0].y, 13.0f);
        EXPECT_EQ(triangles[0].points[2].y, 23.0f);
        EXPECT_EQ(triangles[0].color, c.text);
    }
}

TEST_F(MarksTest, ThousandsOfRegionsInOneViewStayFewShapes) {
    // 10,000 abutting named regions over 906 points: about eleven a point.
    std::vector<Marker> regions;
    for (std::uint64_t i = 0; i < 10000; ++i) regions.push_back(make_marker(i * 9, i * 9 + 9, "Slice"));
    set_markers(std::move(regions));
    const RecordingPainter p = draw();
    EXPECT_LT(p.shapes.size(), 3000u);
    // The dashes of all boundaries form one band from the first to the last line, as solid as
    // the lines it stands for: one quad per dash.
    const ViewColors c = ViewColors::dark();
    const auto meshes = p.of(Kind::Mesh);
    ASSERT_EQ(meshes.size(), 1u);
    const std::vector<PaintVertex>& band = meshes[0].vertices;
    ASSERT_EQ(band.size(), 4u * 52u);  // 360 points of lanes: 52 dashes
    EXPECT_EQ(band[0].pos, (Point{58 - 0.6f, 22}));
    EXPECT_FLOAT_EQ(band[1].pos.x, 58.0f + 900.0f + 0.6f);
    EXPECT_EQ(band[2].pos, (Point{58 - 0.6f, 26}));
    EXPECT_EQ(band[0].color, c.accent);
    // The abutting tints are one rectangle; the last pill is drawn whole.
    const PaintedShape* tint = find(p, Kind::RectFilled, {58, 22}, scale(c.accent, 0.1f));
    ASSERT_TRUE(tint);
    EXPECT_FLOAT_EQ(tint->points[1].x, 958.0f);
    EXPECT_TRUE(find(p, Kind::RectFilled, {58.0f + 899.91f + 4.0f, 28}, c.selection));

    // Zoomed in on a few of them, only those in view (and their pills) are drawn, each whole.
    app.view_start = 45000;
    app.view_len = 906;
    const RecordingPainter near = draw();
    const auto texts = near.texts();
    EXPECT_GT(std::count(texts.begin(), texts.end(), "Slice"), 90);
    EXPECT_LT(std::count(texts.begin(), texts.end(), "Slice"), 120);
}

TEST_F(MarksTest, APillIsDrawnAboveARegionStartingOnTheSameSample) {
    // The marker comes first in the list, the region after it: the region's band and tint
    // still lie under the marker's pill and name.
    set_markers({make_marker(10000, std::nullopt, "Hit"), make_marker(10000, 30000, "Verse")});
    const ViewColors c = ViewColors::dark();
    const RecordingPainter p = draw();
    const PaintedShape* band = find(p, Kind::RectFilled, {158, 22}, scale(c.accent, 0.85f));
    const PaintedShape* tint = find(p, Kind::RectFilled, {158, 22}, scale(c.accent, 0.1f));
    const PaintedShape* name = p.find_text("Hit");
    ASSERT_TRUE(band && tint && name);
    const PaintedShape* pill = nullptr;
    for (const PaintedShape& s : p.shapes)
        if (s.kind == Kind::RectFilled && s.color == c.selection && s.points[0].x == 162.0f && !pill) pill = &s;
    ASSERT_TRUE(pill);
    EXPECT_LT(index_of(p, band), index_of(p, pill));
    EXPECT_LT(index_of(p, tint), index_of(p, pill));
    EXPECT_LT(index_of(p, pill), index_of(p, name));
}

// Records, beside every shape, which of them the stack of region tints and bands drew.
class StackRecordingPainter : public RecordingPainter {
public:
    using RecordingPainter::RecordingPainter;
    void stacked_fills(std::span<const StackedFill> layers, float top, float cap_bottom, float bottom) override {
        from = shapes.size();
        Painter::stacked_fills(layers, top, cap_bottom, bottom);
        to = shapes.size();
    }
    std::size_t from = 0, to = 0;
};

// A picture's colour over a black and over a white background, 0..1: what shapes stacked on a
// pixel show over anything.
struct Shown {
    std::array<double, 3> on_black{}, on_white{1.0, 1.0, 1.0};
    void over(Color32 c) {
        const double keep = 1.0 - c.a / 255.0;
        const std::array<double, 3> add{c.r / 255.0, c.g / 255.0, c.b / 255.0};
        for (std::size_t k = 0; k < 3; ++k) {
            on_black[k] = add[k] + keep * on_black[k];
            on_white[k] = add[k] + keep * on_white[k];
        }
    }
    // The largest difference, in levels of a byte.
    double levels_from(const Shown& o) const {
        double worst = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            worst = std::max({worst, std::fabs(on_black[k] - o.on_black[k]) * 255.0, std::fabs(on_white[k] - o.on_white[k]) * 255.0});
        return worst;
    }
};

TEST_F(MarksTest, OverlappingRegionsShowTheirTintsAndBandsStackedInListOrder) {
    // Every pixel centre of the lanes, in the band at the top and below it, shows what every
    // region's tint and then band stack to there, one region after the other in list order
    // (a region covers the centres from its left edge up to its right one): to within a level.
    // Regions of one colour that join (one starting within a pixel of where the one before
    // ended) are one layer: here only regions that touch join, which show the same either way.
    const auto region = [](std::uint64_t pos, std::uint64_t end) { return make_marker(pos, end); };
    std::vector<Marker> forty, sub_pixel;
    for (std::uint64_t i = 0; i < 40; ++i) forty.push_back(region(10000 + 500 * i, 60000 + 300 * i));
    sub_pixel.push_back(region(15000, 50000));
    for (std::uint64_t i = 0; i < 60; ++i) sub_pixel.push_back(region(20000 + 150 * i + (i % 7) * 3, 20030 + 150 * i + (i % 7) * 3));
    struct Case {
        const char* name;
        std::vector<Marker> regions;
        std::optional<std::uint64_t> selected;
    } cases[] = {
        {"forty of one colour, forty deep", forty, std::nullopt},
        {"the selected one inside the stack", forty, 17},
        {"the selected one at the bottom", forty, 0},
        {"touching, partly overlapping and backwards",
         {region(10000, 30000), region(30000, 50000), region(40000, 70000), region(20000, 45000), region(80000, 65000),
          region(60000, 85000)},
         2},
        {"narrower than a pixel, over a wide one", sub_pixel, 0},
        {"narrower than a pixel, one of them selected", sub_pixel, 33},
    };
    const ViewColors colors = ViewColors::dark();
    const ViewRect lanes = layout().lanes;
    for (const Case& c : cases) {
        set_markers(c.regions);
        app.selected_marker = c.selected;
        for (float ppp : {1.0f, 2.0f}) {
            StackRecordingPainter p({-1e9f, -1e9f, 1e9f, 1e9f}, ppp);
            draw_markers_and_regions(app, p, layout(), colors);
            ASSERT_LT(p.from, p.to) << c.name;
            std::size_t worse = 0;
            double worst = 0.0;
            for (auto column = static_cast<long>(lanes.left * ppp); column < static_cast<long>(lanes.right * ppp); ++column) {
                const double x = (static_cast<double>(column) + 0.5) / ppp;
                for (const double y : {lanes.top + 2.0, lanes.top + 100.0}) {
                    Shown given, drawn;
                    for (std::size_t i = 0; i < app.doc->markers.size(); ++i) {
                        const Marker& m = app.doc->markers[i];
                        const double x0 = sample_to_x(app, lanes, static_cast<double>(m.pos));
                        const double x1 = sample_to_x(app, lanes, static_cast<double>(*m.end));
                        if (x < std::min(x0, x1) || x >= std::max(x0, x1)) continue;
                        const Color32 color = c.selected == i ? colors.text : colors.accent;
                        given.over(scale(color, 0.1f));
                        if (y < lanes.top + 4.0) given.over(scale(color, 0.85f));
                    }
                    for (std::size_t s = p.from; s < p.to; ++s) {
                        const PaintedShape& shape = p.shapes[s];
                        if (x >= shape.points[0].x && x < shape.points[1].x && y >= shape.points[0].y && y < shape.points[1].y)
                            drawn.over(shape.color);
                    }
                    const double off = drawn.levels_from(given);
                    worst = std::max(worst, off);
                    worse += off > 1.0;
                }
            }
            EXPECT_EQ(worse, 0u) << c.name << " at " << ppp << " pixels a point: at most " << worst << " levels off";
        }
    }
    app.selected_marker.reset();
}

TEST_F(MarksTest, DeeplyOverlappingRegionsCostThePixelsNotTheRegions) {
    // Regions 100 to 60,000 samples long at random places, tens to thousands over one another:
    // the stack draws at most a tint and a band for each pixel column, left to right without
    // overlapping, whether the regions are drawn each as they are or as dense marks.
    struct Case {
        const char* name;
        float width;  // of the area the lanes lie in
        std::size_t regions;
        float pixels_per_point;
    } cases[] = {{"150 over 106 columns", 200.0f, 150, 1.0f},
                 {"20,000 over 906 columns", 1000.0f, 20000, 1.0f},
                 {"20,000 over 1812 columns", 1000.0f, 20000, 2.0f}};
    std::mt19937 rng(21);
    for (const Case& c : cases) {
        std::vector<Marker> markers;
        for (std::size_t i = 0; i < c.regions; ++i) {
            const std::uint64_t pos = rng() % 90600, length = 100 + rng() % 59900;
            markers.push_back(make_marker(pos, pos + length));
        }
        set_markers(std::move(markers));
        const CentralLayout narrow = central_layout({0, 0, c.width, 400}, false, false, app.display);
        StackRecordingPainter p({-1e9f, -1e9f, 1e9f, 1e9f}, c.pixels_per_point);
        draw_markers_and_regions(app, p, narrow, ViewColors::dark());
        const auto columns = static_cast<std::size_t>(narrow.lanes.width() * c.pixels_per_point);
        std::size_t tints = 0;
        float right = -std::numeric_limits<float>::infinity();
        for (std::size_t s = p.from; s < p.to; ++s) {
            const PaintedShape& shape = p.shapes[s];
            if (shape.points[1].y != narrow.lanes.bottom) continue;
            ++tints;
            EXPECT_GE(shape.points[0].x, right) << c.name;
            right = shape.points[1].x;
        }
        EXPECT_GT(tints, 0u) << c.name;
        EXPECT_LE(tints, columns) << c.name;
        EXPECT_LE(p.to - p.from, 2 * tints) << c.name;
    }
}

TEST_F(MarksTest, AMillionMarkersDrawWhatThePixelsShow) {
    // Named markers and regions, six hundred a point of the lanes, added out of position order:
    // the shapes drawn stay a few per pixel column.
    std::vector<Marker> markers;
    constexpr std::uint64_t kCount = 500000;
    for (std::uint64_t k = 0; k < kCount; ++k) {
        const std::uint64_t i = (k * 7919) % kCount;  // every position once, shuffled
        const std::uint64_t pos = i * 90600 / kCount;
        markers.push_back(make_marker(pos, i % 2 ? std::optional<std::uint64_t>(pos + 3) : std::nullopt, "Name"));
    }
    set_markers(std::move(markers));
    app.selected_marker = 12345;
    const RecordingPainter p = draw();
    EXPECT_LT(p.shapes.size(), 906u * 40u);
    // The selected marker is among them, in the text colour.
    const Marker& selected = app.doc->markers[12345];
    const float x = 58.0f + static_cast<float>(selected.pos) / 100.0f;
    EXPECT_TRUE(find(p, Kind::Circle, {x, 28}, ViewColors::dark().text));
    // The same frame again costs no walk over the list, and draws the same.
    const RecordingPainter again = draw();
    EXPECT_EQ(again.shapes.size(), p.shapes.size());
    app.selected_marker.reset();
}

// The markers the marks plan, found by walking every marker in list order: each one with a
// shape within the lanes (names bounded by 1.2 em a byte, labels by 400 points); past the
// budget, the first and last of each kind in each pixel column, and the selected one.
struct WalkedPlan {
    std::vector<std::size_t> in_view, dense;
};
WalkedPlan plan_by_walk(const AppState& app, const ViewRect& lanes, float ppp) {
    WalkedPlan out;
    const std::size_t columns = static_cast<std::size_t>(std::ceil(lanes.width() * ppp)) + 2;
    auto column = [&](float x) {
        return static_cast<std::size_t>(std::clamp(std::floor((x - lanes.left) * ppp) + 1.0f, 0.0f, static_cast<float>(columns - 1)));
    };
    std::vector<std::set<std::size_t>> kinds(3 * columns);
    auto in_view = [&](const Marker& m) {
        const float x = sample_to_x(app, lanes, static_cast<double>(m.pos));
        const float xe = m.end ? sample_to_x(app, lanes, static_cast<double>(*m.end)) : x;
        float hi = std::max(x, xe) + 4.5f;
        if (!m.name.empty()) hi = std::max(hi, x + 22.0f + 1.2f * 12.5f * static_cast<float>(m.name.size()));
        if (!m.is_region() && (m.bpm || m.pos == 0 || m.beats_per_bar)) hi = std::max(hi, x + 423.0f);
        return std::min(x, xe) - 4.5f <= lanes.right && hi >= lanes.left;
    };
    const auto& markers = app.doc->markers;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const Marker& m = markers[i];
        if (!in_view(m)) continue;
        out.in_view.push_back(i);
        const float x = sample_to_x(app, lanes, static_cast<double>(m.pos));
        if (m.end) {
            kinds[columns + column(x)].insert(i);
            kinds[2 * columns + column(sample_to_x(app, lanes, static_cast<double>(*m.end)))].insert(i);
        } else {
            kinds[column(x)].insert(i);
        }
    }
    std::set<std::size_t> dense;
    for (const auto& k : kinds)
        if (!k.empty()) dense.insert({*k.begin(), *k.rbegin()});
    if (app.selected_marker && *app.selected_marker < markers.size() && in_view(markers[*app.selected_marker]))
        dense.insert(static_cast<std::size_t>(*app.selected_marker));
    out.dense.assign(dense.begin(), dense.end());
    return out;
}

TEST_F(MarksTest, PlannedMarksAreThoseTheWalkOverEveryMarkerFinds) {
    std::mt19937 rng(3);
    const ViewRect lanes = layout().lanes;
    for (int set = 0; set < 8; ++set) {
        // Shared positions, regions short, long and backwards, long names, tempo markers.
        std::vector<Marker> markers;
        const std::size_t count = set % 2 ? 6000 : 300;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t pos = rng() % 5 == 0 && i > 0 ? markers[rng() % i].pos : rng() % 92000;
            std::optional<std::uint64_t> end;
            if (rng() % 3 == 0) end = pos + rng() % (rng() % 4 == 0 ? 50000 : 800);
            else if (rng() % 10 == 0) end = pos - std::min<std::uint64_t>(pos, rng() % 300);
            Marker m = make_marker(pos, end, std::string(rng() % 7 == 0 ? 90 : rng() % 9, 'n'));
            if (rng() % 25 == 0) m.bpm = 128.0f;
            markers.push_back(std::move(m));
        }
        set_markers(std::move(markers));
        app.selected_marker = rng() % count;
        for (const auto& [start, len] : {std::pair{0.0, 90600.0}, {30000.0, 2000.0}, {-5000.0, 20000.0}, {88000.0, 300.0}, {0.0, 500000.0}})
            for (float ppp : {1.0f, 2.0f}) {
                app.view_start = start;
                app.view_len = len;
                const PlannedMarks plan = plan_marks(app, lanes, ppp);
                const WalkedPlan walked = plan_by_walk(app, lanes, ppp);
                EXPECT_EQ(plan.shown, plan.dense ? walked.dense : walked.in_view)
                    << "set " << set << " view " << start << "+" << len << " at " << ppp;
                // Hundreds in view are drawn each as it is; thousands are dense.
                if (walked.in_view.size() < 100) {
                    EXPECT_FALSE(plan.dense);
                }
                if (walked.in_view.size() > 1500) {
                    EXPECT_TRUE(plan.dense);
                }
            }
    }
    app.view_start = 0;
    app.view_len = 90600;
    app.selected_marker.reset();
}

TEST_F(MarksTest, DenseLinesMergeOnlyAsMuchAsTheBudgetAsks) {
    const ViewColors c = ViewColors::dark();
    // 300 markers 3 points apart: more than the marks draw each as it is.
    std::vector<Marker> markers;
    for (std::uint64_t i = 0; i < 300; ++i) markers.push_back(make_marker(1000 + i * 300));
    set_markers(std::move(markers));
    RecordingPainter p = draw();
    std::vector<float> singles;  // x of each dashed line drawn alone
    for (const PaintedShape& s : p.of(Kind::Line))
        if (s.points[0].y == 22.0f && s.width == 1.2f) singles.push_back(s.points[0].x);
    struct Band {
        float left, right;
        Color32 color;
    };
    std::vector<Band> bands;
    for (const PaintedShape& m : p.of(Kind::Mesh))
        for (std::size_t v = 0; v < m.vertices.size(); v += 4)
            if (m.vertices[v].pos.y == 22.0f) bands.push_back({m.vertices[v].pos.x, m.vertices[v + 1].pos.x, m.vertices[v].color});
    // At most one band or line a dashed line's worth of the budget (80,000 vertices, 416 a
    // line), and no more merged than that asks: each holds neighbours only.
    EXPECT_LE(singles.size() + bands.size(), 80000u / 416u);
    EXPECT_GT(singles.size() + bands.size(), 80000u / 416u / 2u);
    // Every marker is under its line or band; a band is as solid as the lines it stands for.
    std::size_t covered = 0;
    for (const Marker& m : app.doc->markers) {
        const float x = 58.0f + static_cast<float>(m.pos) / 100.0f;
        covered += std::any_of(singles.begin(), singles.end(), [&](float s) { return std::fabs(s - x) < 0.01f; }) ||
                   std::any_of(bands.begin(), bands.end(), [&](const Band& b) { return x >= b.left && x <= b.right; });
    }
    EXPECT_EQ(covered, 300u);
    for (const Band& b : bands) {
        const auto lines = std::count_if(app.doc->markers.begin(), app.doc->markers.end(), [&](const Marker& m) {
            const float x = 58.0f + static_cast<float>(m.pos) / 100.0f;
            return x >= b.left && x <= b.right;
        });
        EXPECT_GE(lines, 2);
        EXPECT_EQ(b.color, scale(c.accent, std::min(1.0f, 1.2f * static_cast<float>(lines) / (b.right - b.left))));
    }

    // Six points apart the marks are not dense: every line is drawn as it is, in list order.
    std::vector<Marker> sparse;
    for (std::uint64_t i = 0; i < 150; ++i) sparse.push_back(make_marker(1000 + i * 600));
    set_markers(std::move(sparse));
    p = draw();
    EXPECT_TRUE(p.of(Kind::Mesh).empty());
    const auto lines = p.of(Kind::Line);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const PaintedShape& l) { return l.width == 1.2f; }), 150 * 52);
}

TEST_F(MarksTest, TenThousandMarkersDrawAtMostTwoHundredThousandVerticesAtAnyZoom) {
    // Lanes of 1800 × 600 points, as in the benchmarks; the recorded shapes are drawn again
    // into the toolkit's draw list, which counts the vertices.
    const CentralLayout wide = central_layout({0, 0, 1894, 640}, false, false, DisplayMode::Waveform);
    for (bool regions : {true, false}) {
        std::vector<Marker> markers;
        for (std::uint64_t i = 0; i < 10000; ++i)
            markers.push_back(make_marker(i * 9, regions ? std::optional<std::uint64_t>(i * 9 + 9) : std::nullopt,
                                          (regions ? "Slice " : "Marker ") + std::to_string(i + 1)));
        set_markers(std::move(markers));
        for (double zoom : {1.0, 2.0, 4.0, 8.0, 12.0, 16.0, 24.0, 32.0, 64.0, 128.0, 256.0}) {
            app.view_len = 90000.0 / zoom;
            app.view_start = 30000.0 - app.view_len / 2.0 > 0.0 ? 30000.0 - app.view_len / 2.0 : 0.0;
            RecordingPainter recorded;
            draw_markers_and_regions(app, recorded, wide, ViewColors::dark());
            BareImGui ui;
            ui.begin_frame();
            ImDrawList* list = ImGui::GetWindowDrawList();
            const int before = list->VtxBuffer.Size;
            {
                ImDrawListPainter painter(list);
                recorded.replay(painter);
            }
            EXPECT_LE(list->VtxBuffer.Size - before, 200000) << (regions ? "regions" : "markers") << " zoom " << zoom;
            ui.end_frame();
        }
    }
    app.view_start = 0;
    app.view_len = 90600;
}

TEST_F(MarksTest, StripMarksOnePerPixelColumn) {
    std::vector<Marker> markers;
    for (std::uint64_t i = 0; i < 90600; ++i) markers.push_back(make_marker(i));
    set_markers(std::move(markers));
    const ViewRect lanes{58, 22, 964, 382};
    const ViewRect strip{58, 390, 964, 420};
    RecordingPainter p;
    draw_strip_marks(app, p, lanes, strip, ViewColors::dark().accent);
    // One dashed line (five dashes over 30 points) for each of the 906 columns and the edge.
    std::size_t dashes = 0;
    for (const PaintedShape& s : p.shapes) dashes += s.kind == Kind::Line;
    EXPECT_LE(dashes, 908u * 5u);
    EXPECT_GE(dashes, 906u * 5u);

    // On random markers and views, each column shows the line the walk over every marker
    // leaves there: the last in list order, a marker's end after its position.
    std::mt19937 rng(8);
    for (int set = 0; set < 6; ++set) {
        std::vector<Marker> random;
        for (int i = 0; i < 3000; ++i) {
            const std::uint64_t pos = rng() % 95000;
            random.push_back(make_marker(pos, rng() % 3 ? std::nullopt : std::optional<std::uint64_t>(pos + rng() % 900 - rng() % 300)));
        }
        set_markers(std::move(random));
        app.view_start = set * 3000.0;
        app.view_len = set % 2 ? 90600.0 : 4000.0;
        std::vector<float> walked(909, std::numeric_limits<float>::quiet_NaN());
        auto add = [&](std::uint64_t position) {
            const float x = sample_to_x(app, lanes, static_cast<double>(position));
            if (x >= 57.0f && x <= 965.0f) walked[std::min(static_cast<std::size_t>(x - 57.0f), std::size_t{908})] = x;
        };
        for (const Marker& m : app.doc->markers) {
            add(m.pos);
            if (m.end) add(*m.end);
        }
        std::vector<float> expected;
        for (float x : walked)
            if (!std::isnan(x)) expected.push_back(x);
        RecordingPainter q;
        draw_strip_marks(app, q, lanes, strip, ViewColors::dark().accent);
        std::vector<float> drawn;
        for (const PaintedShape& l : q.of(Kind::Line))
            if (l.points[0].y == strip.top) drawn.push_back(l.points[0].x);
        EXPECT_EQ(drawn, expected) << set;
    }
    app.view_start = 0;
    app.view_len = 90600;
}

}  // namespace
}  // namespace dz
