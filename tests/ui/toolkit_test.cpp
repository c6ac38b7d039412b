// The toolkit layer: colour arithmetic, upper case and shortcut texts, interaction responses
// over scripted pointer frames, layout placement, the panel shadow and the fallback fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/ui_fonts.h"
#include "scripted_frames.h"
#include "ui/imgui_painter.h"
#include "ui/interact.h"
#include "ui/layout.h"
#include "ui/recording_painter.h"
#include "ui/text.h"
#include "ui/ui_colors.h"

namespace dz {
namespace {

using Kind = PaintedShape::Kind;

TEST(ToolkitColours, HoverTintsFollowTheByteArithmeticInBothThemes) {
    // surface × w + text × (1 − w) + 0.5 per byte, truncated; worked by hand.
    struct Case {
        ViewColors colors;
        Color32 hover, menu_hover;
    } cases[] = {
        {ViewColors::dark(), {46, 51, 62, 255}, {50, 55, 66, 255}},
        {ViewColors::light(), {239, 240, 241, 255}, {235, 235, 236, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hover_surface(c.colors), c.hover);
        EXPECT_EQ(menu_hover_fill(c.colors), c.menu_hover);
    }
    // Premultiplied at our side, straight at the toolkit's: 55 % of white is (140, 140, 140, 140).
    EXPECT_EQ(scale(kWhite, 0.55f), (Color32{140, 140, 140, 140}));
    EXPECT_EQ(to_imgui_color(scale(kWhite, 0.55f)), IM_COL32(255, 255, 255, 140));
    EXPECT_EQ(to_imgui_color(kPanelShadowColor), IM_COL32(0, 0, 0, 110));
    EXPECT_EQ(from_imgui_color(IM_COL32(214, 42, 200, 128)), premultiplied(214, 42, 200, 128));
    EXPECT_EQ(to_imgui_color(Color32{}), IM_COL32(0, 0, 0, 0));
}

TEST(ToolkitText, UpperCaseIsFullUnicode) {
    const std::pair<std::string, std::string> cases[] = {
        {"straße", "STRASSE"},
        {"Regions", "REGIONS"},
        {"été à l’œuvre", "ÉTÉ À L’ŒUVRE"},
        {"ﬁle", "FILE"},
        {"σας", "ΣΑΣ"},
        {"имя", "ИМЯ"},
        {"", ""},
        {"a\xFFz", "A\xEF\xBF\xBDZ"},  // an invalid byte becomes U+FFFD
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(upper_case(in), out) << in;
}

TEST(ToolkitText, FixedTextsReadLinuxKeys) {
    const std::pair<std::string, std::string> cases[] = {
        {"Cmd+click to keep monitoring", "Ctrl+click to keep monitoring"},
        {"Opt+F2", "Alt+F2"},
        {"Options and Cmdline stay", "Options and Cmdline stay"},
        {"{}+click (Cmd)", "{}+click (Ctrl)"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(linux_modifiers(in), out) << in;
}

// --- Interaction ----------------------------------------------------------------------------

class InteractTest : public ::testing::Test {
protected:
    InteractTest() {
        frames.frame({}, [] {});  // the window exists from the second frame on
    }
    // Runs one frame with `mouse` and returns the response of the 100 × 40 box at (100, 100).
    Response box(Mouse mouse, Sense sense = Sense::ClickAndDrag, bool enabled = true) {
        Response r;
        frames.frame(mouse, [&] { r = interact(kBox, ui_id("box"), sense, enabled); });
        return r;
    }
    static constexpr ViewRect kBox{100, 100, 200, 140};
    ScriptedFrames frames;
};

TEST_F(InteractTest, ClickIsAReleaseWithinTheDragThreshold) {
    EXPECT_TRUE(box({{150, 120}}).hovered);
    const Response press = box({{150, 120}, true});
    EXPECT_TRUE(press.pressed);
    EXPECT_TRUE(press.held);
    EXPECT_FALSE(press.clicked);
    const Response small_move = box({{152, 121}, true});
    EXPECT_FALSE(small_move.dragged);
    const Response release = box({{152, 121}});
    EXPECT_TRUE(release.clicked);
    EXPECT_FALSE(release.double_clicked);
    EXPECT_FALSE(release.drag_stopped);
    EXPECT_FALSE(box({{152, 121}}).clicked);  // once
}

TEST_F(InteractTest, DragStartsOncePastTheThresholdAndNeverClicks) {
    box({{150, 120}, true});
    const Response started = box({{170, 120}, true});
    EXPECT_TRUE(started.drag_started);
    EXPECT_TRUE(started.dragged);
    EXPECT_EQ(started.drag_delta, (Point{20, 0}));
    // Outside the box the drag goes on; back within the threshold it is still a drag.
    const Response outside = box({{300, 300}, true});
    EXPECT_FALSE(outside.drag_started);
    EXPECT_TRUE(outside.dragged);
    EXPECT_EQ(outside.drag_delta, (Point{130, 180}));
    box({{150, 120}, true});
    const Response release = box({{150, 120}});
    EXPECT_TRUE(release.drag_stopped);
    EXPECT_FALSE(release.clicked);
}

TEST_F(InteractTest, SecondaryMiddleAndDoubleClicks) {
    box({{150, 120}, false, true});
    const Response secondary = box({{150, 120}});
    EXPECT_TRUE(secondary.secondary_clicked);
    EXPECT_FALSE(secondary.clicked);
    box({{150, 120}, false, false, true});
    EXPECT_TRUE(box({{150, 120}}).middle_clicked);

    box({{150, 120}, true});
    EXPECT_FALSE(box({{150, 120}}).double_clicked);
    box({{150, 120}, true});
    const Response second = box({{150, 120}});
    EXPECT_TRUE(second.clicked);
    EXPECT_TRUE(second.double_clicked);
}

TEST_F(InteractTest, SenseAndDisabledLimitWhatIsReported) {
    // Hover sensing takes no press: a click-sensing box under it still gets it.
    Response hover, under;
    const auto both = [&] {
        hover = interact({0, 0, 400, 400}, ui_id("panel"), Sense::Hover);
        under = interact(kBox, ui_id("row"), Sense::Click);
    };
    frames.frame({{150, 120}, true}, both);
    EXPECT_TRUE(hover.hovered);
    EXPECT_FALSE(hover.pressed);
    EXPECT_TRUE(under.pressed);
    frames.frame({{150, 120}}, both);
    EXPECT_TRUE(under.clicked);

    // Click sensing reports no drag; drag sensing no click.
    box({{150, 120}, true}, Sense::Click);
    EXPECT_FALSE(box({{190, 120}, true}, Sense::Click).dragged);
    EXPECT_FALSE(box({{190, 120}}, Sense::Click).clicked);
    box({{150, 120}, true}, Sense::Drag);
    EXPECT_FALSE(box({{150, 120}}, Sense::Drag).clicked);

    // Disabled: hovered, but no press or click.
    const Response d1 = box({{150, 120}, true}, Sense::Click, false);
    EXPECT_TRUE(d1.hovered);
    EXPECT_FALSE(d1.enabled);
    EXPECT_FALSE(d1.pressed);
    EXPECT_FALSE(box({{150, 120}}, Sense::Click, false).clicked);
}

TEST_F(InteractTest, OnlyThePressedItemIsHoveredWhileHeld) {
    Response a, b;
    const auto two = [&] {
        a = interact({100, 100, 200, 140}, ui_id("a"), Sense::Click);
        b = interact({300, 100, 400, 140}, ui_id("b"), Sense::Click);
    };
    frames.frame({{150, 120}, true}, two);
    frames.frame({{350, 120}, true}, two);
    EXPECT_FALSE(b.hovered);  // a holds the pointer
    EXPECT_FALSE(b.pressed);
    frames.frame({{350, 120}}, two);
    EXPECT_FALSE(a.clicked);  // released far away: past the threshold
    EXPECT_FALSE(b.clicked);
}

// --- Layout ----------------------------------------------------------------------------------

// A text field asked to take the focus has it in that very frame, its text selected; what was
// typed in that frame (which the toolkit drops as it activates a field) reaches it in the next,
// once, and a field that already holds the focus reads its typing as usual.
TEST_F(InteractTest, TextFieldTakesTheFocusNowAndKeepsTheTextTypedMeanwhile) {
    std::string text = "Kick";
    const auto field = [&](const char* typed, bool take_focus) {
        ImGui::GetIO().AddInputCharactersUTF8(typed);
        bool active = false;
        frames.frame({}, [&] {
            input_text("##name", text, take_focus, ImGuiInputTextFlags_AutoSelectAll);
            active = ImGui::IsItemActive();
        });
        return active;
    };
    EXPECT_TRUE(field("Sn", true));
    EXPECT_EQ(text, "Kick");
    EXPECT_TRUE(field("are", false));
    EXPECT_EQ(text, "Snare");  // what was selected is typed over
    EXPECT_TRUE(field("s", true));  // asked again while it holds the focus
    EXPECT_TRUE(field("", false));
    EXPECT_EQ(text, "Snares");
}

TEST(ToolkitLayout, PlacesItemsInEachDirection) {
    ScriptedFrames frames;
    RecordingPainter painter;
    std::vector<ViewRect> got;
    frames.frame({}, [&] {
        Layout ui(painter, {10, 20, 510, 320}, ui_id("layout"));
        ui.set_spacing(4);
        got.push_back(ui.allocate({100, 10}, Sense::Hover).rect);
        ui.add_space(6);
        got.push_back(ui.allocate_rect({50, 20}));
        EXPECT_FLOAT_EQ(ui.available_height(), 320 - (20 + 10 + 4 + 6 + 20 + 4));
        const ViewRect row = ui.row(28, [&](Layout& r) {
            r.set_spacing(6);
            r.add_space(8);
            got.push_back(r.allocate_rect({40, 20}));  // centred in the 28-point row
            got.push_back(r.allocate_rect({30, 28}));
            r.right_to_left([&](Layout& g) {
                g.add_space(10);
                got.push_back(g.allocate_rect({92, 28}));  // against the right edge
                got.push_back(g.allocate_rect({44, 20}));  // top-aligned
            });
        });
        EXPECT_EQ(row.top, 64.0f);
        EXPECT_EQ(row.bottom, 92.0f);
        got.push_back(ui.allocate_rect({10, 10}));
        EXPECT_EQ(ui.used_rect(), (ViewRect{10, 20, 510, 106}));
    });
    const std::vector<ViewRect> expected = {
        {10, 20, 110, 30},
        {10, 40, 60, 60},
        {18, 68, 58, 88},
        {64, 64, 94, 92},
        {408, 64, 500, 92},
        {358, 64, 402, 84},
        {10, 96, 20, 106},
    };
    EXPECT_EQ(got, expected);
}

TEST(ToolkitLayout, SameItemsGetTheSameIdsEveryFrameAndDisabledLayoutsOnlyHover) {
    ScriptedFrames frames;
    RecordingPainter painter;
    std::vector<UiId> ids;
    Response r;
    const auto body = [&] {
        Layout ui(painter, {0, 0, 400, 400}, ui_id("layout"));
        ui.allocate({10, 10}, Sense::Click);
        ui.row(20, [&](Layout& row) { ids.push_back(row.allocate({10, 10}, Sense::Click).id); });
        ui.set_enabled(false);
        r = ui.allocate({100, 30}, Sense::Click);
    };
    frames.frame({}, body);
    frames.frame({{50, 45}, true}, body);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_TRUE(r.hovered);
    EXPECT_FALSE(r.pressed);
}

// --- Shadow and fonts ------------------------------------------------------------------------

TEST(ToolkitShadow, PanelShadowIsTheBlurredOffsetRoundedRectangle) {
    RecordingPainter p;
    paint_panel_shadow(p, {10, 20, 210, 120});
    ASSERT_EQ(p.shapes.size(), 1u);
    const PaintedShape& s = p.shapes[0];
    EXPECT_EQ(s.kind, Kind::Shadow);
    EXPECT_EQ(s.points, (std::vector<Point>{{10, 28}, {210, 128}}));
    EXPECT_EQ(s.rounding, 12.0f);
    EXPECT_EQ(s.width, 24.0f);
    EXPECT_EQ(s.color, (Color32{0, 0, 0, 110}));

    // The stacked layers reach the shadow's alpha in equal steps across the blur band.
    const float alpha = 110.0f / 255.0f;
    const std::vector<float> layers = shadow_layer_alphas(alpha, 12);
    ASSERT_EQ(layers.size(), 12u);
    float clear = 1.0f;
    for (std::size_t k = 0; k < layers.size(); ++k) {
        clear *= 1.0f - layers[k];
        EXPECT_NEAR(1.0f - clear, alpha * static_cast<float>(k + 1) / 12.0f, 1e-5f);
    }
    EXPECT_TRUE(shadow_layer_alphas(0.0f, 12).empty());
}

// The drawn shadow covers each pixel of its blurred rectangle once, reaching the shadow's alpha
// inside: a panel's shadow costs what one fill of it costs, not one per layer.
TEST(ToolkitShadow, DrawnShadowCoversEachPixelOnce) {
    BareImGui context;
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const int first_index = list->IdxBuffer.Size;
    ImDrawListPainter painter(list);
    const ViewRect panel{100, 100, 500, 400};
    painter.rect_shadow(panel, 12.0f, Color32{0, 0, 0, 110}, 24.0f);
    double area = 0;
    unsigned max_alpha = 0, min_alpha = 255;
    for (int i = first_index; i + 2 < list->IdxBuffer.Size; i += 3) {
        const ImDrawVert& a = list->VtxBuffer[list->IdxBuffer[i]];
        const ImDrawVert& b = list->VtxBuffer[list->IdxBuffer[i + 1]];
        const ImDrawVert& c = list->VtxBuffer[list->IdxBuffer[i + 2]];
        area += std::fabs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) - (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y)) / 2;
        for (const ImDrawVert* v : {&a, &b, &c}) {
            const unsigned alpha = (v->col >> IM_COL32_A_SHIFT) & 0xFF;
            max_alpha = std::max(max_alpha, alpha);
            min_alpha = std::min(min_alpha, alpha);
        }
    }
    ImGui::EndFrame();
    // The outermost layer: the panel grown by 11 points with its corners rounded by 23.
    const double outer = 422.0 * 322.0 - (4.0 - M_PI) * 23.0 * 23.0;
    EXPECT_NEAR(area, outer, outer * 0.01);
    EXPECT_EQ(max_alpha, 110u);
    EXPECT_LE(min_alpha, 110u / 12 + 1);
}

// Whether the point (x, y) lies in one of `bars`, each taken as [x0, x1) × [top, bottom), or,
// with `upper`, as (x0, x1] × (top, bottom]: the two ways a rasterizer may settle a pixel
// centre on an edge.
bool in_bars(const std::vector<PaintBar>& bars, float x, float y, bool upper) {
    return std::any_of(bars.begin(), bars.end(), [&](const PaintBar& b) {
        const float x_lo = std::min(b.x0, b.x1), x_hi = std::max(b.x0, b.x1);
        const float y_lo = std::min(b.top, b.bottom), y_hi = std::max(b.top, b.bottom);
        return upper ? (x_lo < x && x <= x_hi && y_lo < y && y <= y_hi)
                     : (x_lo <= x && x < x_hi && y_lo <= y && y < y_hi);
    });
}

// Every coordinate of `values`, and a point between each two neighbours and beyond both ends.
std::vector<float> probes(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<float> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        out.push_back(values[i]);
        if (i + 1 < values.size()) out.push_back((values[i] + values[i + 1]) / 2.0f);
    }
    if (!values.empty()) out.insert(out.end(), {values.front() - 1.0f, values.back() + 1.0f});
    return out;
}

enum class BarShape { Smooth, Jagged, Flat, Touching, Broken };
constexpr BarShape kBarShapes[] = {BarShape::Smooth, BarShape::Jagged, BarShape::Flat, BarShape::Touching,
                                   BarShape::Broken};

// A row like a waveform's (160 columns `width` points apart, overlapping by 0.4) with a
// smooth, jagged, flat, touching or broken envelope.
std::vector<PaintBar> bar_row(BarShape shape, float width, std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float overlap = shape == BarShape::Touching ? 0.0f : 0.4f;
    std::vector<PaintBar> bars;
    for (int m = 0; m < 160; ++m) {
        const float x0 = 10.3f + static_cast<float>(m) * width;
        float half = 0.55f;
        if (shape == BarShape::Smooth) half = 40.0f + 30.0f * std::sin(static_cast<float>(m) * 0.05f);
        if (shape == BarShape::Jagged || shape == BarShape::Broken) half = 1.0f + 60.0f * unit(random);
        if (shape == BarShape::Touching) half = 20.0f + 3.0f * unit(random);
        const float centre = 100.0f + (shape == BarShape::Jagged ? 10.0f * unit(random) : 0.0f);
        bars.push_back({x0, x0 + width + overlap, centre - half, centre + half});
    }
    if (shape == BarShape::Broken) {
        bars[20].x1 = bars[21].x0 - 0.3f;                       // a gap
        std::swap(bars[40].top, bars[40].bottom);                // a reversed bar
        bars[60].top = bars[60].bottom;                          // an empty one
        bars[80].top = std::numeric_limits<float>::quiet_NaN();  // not a number
        bars[100].x0 = bars[99].x0 - 1.0f;                       // out of order
        bars[120].top = bars[119].bottom + 5.0f;                 // rows apart from its neighbours'
        bars[120].bottom = bars[120].top + 3.0f;
    }
    return bars;
}

// The larger rectangles cover exactly the bars' pixels: every edge is one of the bars' own
// coordinates, and each point on or between them lies in the cover exactly when it lies in a
// bar, whichever side of an edge counts as inside. Rows like a waveform's (columns of 0.79
// points overlapping by 0.4) with smooth, jagged, flat, touching and broken envelopes.
TEST(ToolkitBars, CoverFillsExactlyTheBarsPixels) {
    std::mt19937 random(7);
    for (const BarShape shape : kBarShapes) {
        for (int round = 0; round < 4; ++round) {
            const float width = 0.791f + 0.2f * static_cast<float>(round);
            const std::vector<PaintBar> bars = bar_row(shape, width, random);
            std::vector<PaintBar> cover;
            cover_bars(bars, cover);

            std::vector<float> xs, ys;
            for (const PaintBar& b : bars) xs.insert(xs.end(), {b.x0, b.x1}), ys.insert(ys.end(), {b.top, b.bottom});
            for (const PaintBar& b : cover) {
                if (b.top != b.top) continue;  // the bar that is not a number, passed on as it is
                EXPECT_TRUE(std::find(xs.begin(), xs.end(), b.x0) != xs.end() &&
                            std::find(xs.begin(), xs.end(), b.x1) != xs.end() &&
                            std::find(ys.begin(), ys.end(), b.top) != ys.end() &&
                            std::find(ys.begin(), ys.end(), b.bottom) != ys.end());
            }
            const std::vector<float> px = probes(xs), py = probes(ys);
            std::size_t wrong = 0;
            for (const float x : px)
                for (const float y : py)
                    for (const bool upper : {false, true}) wrong += in_bars(cover, x, y, upper) != in_bars(bars, x, y, upper);
            EXPECT_EQ(wrong, 0u) << "shape " << static_cast<int>(shape) << ", round " << round;
            if (shape == BarShape::Smooth) {
                // Most of a smooth envelope is covered by rectangles across several bars.
                float wide = 0.0f, all = 0.0f;
                for (const PaintBar& b : cover) {
                    const float area = (b.x1 - b.x0) * (b.bottom - b.top);
                    all += area;
                    if (b.x1 - b.x0 > 4.0f * width) wide += area;
                }
                EXPECT_GT(wide, 0.75f * all) << wide / all;
            }
        }
    }
}

// The pixels a renderer fills for `bars`: a pixel whose centre lies inside a rectangle once its
// corners are rounded to 1/256 of a pixel (as a software renderer does), `nudge` pixels off
// (another renderer's rounding). Rows of `width` × `height` pixels.
std::vector<bool> raster(const std::vector<PaintBar>& bars, float origin, float scale, double nudge, int width,
                         int height) {
    std::vector<bool> filled(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto snap = [&](double v) { return std::round(v * 256.0) / 256.0 + nudge; };
    for (const PaintBar& b : bars) {
        if (!(b.x0 == b.x0) || !(b.x1 == b.x1) || !(b.top == b.top) || !(b.bottom == b.bottom)) continue;
        const double x0 = snap((std::min(b.x0, b.x1) - static_cast<double>(origin)) * scale);
        const double x1 = snap((std::max(b.x0, b.x1) - static_cast<double>(origin)) * scale);
        const double y0 = snap(std::min(b.top, b.bottom) * static_cast<double>(scale));
        const double y1 = snap(std::max(b.top, b.bottom) * static_cast<double>(scale));
        for (int c = std::max(0, static_cast<int>(std::ceil(x0 - 0.5))); c < width && c + 0.5 < x1; ++c)
            for (int r = std::max(0, static_cast<int>(std::ceil(y0 - 0.5))); r < height && r + 0.5 < y1; ++r)
                filled[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)] = true;
    }
    return filled;
}

// Rebuilt on pixel columns (and then covered, or made a picture with the slivers its rows
// leave), the bars fill exactly their own pixels under renderers that round corners
// differently, at the interface zoom (several bars a pixel column), 1x, 1.5x and 2x, with the
// window's origin on and off a whole point; and wherever bars share pixel columns, with fewer
// rectangles.
TEST(ToolkitBars, ColumnsFillExactlyTheBarsPixels) {
    std::mt19937 random(11);
    for (const BarShape shape : kBarShapes) {
        for (const float scale : {0.791f, 1.0f, 1.5f, 2.0f}) {
            for (const float origin : {0.0f, -0.37f}) {
                const std::vector<PaintBar> bars = bar_row(shape, 1.0f, random);
                const PixelGrid grid{origin, 0.0f, scale, scale};
                std::vector<PaintBar> columns, drawn;
                column_bars(bars, grid, columns, drawn);
                // The same columns as a picture and the rectangles it leaves.
                std::vector<PaintBar> left_out = drawn;
                BarsPicture picture;
                const bool pictured = bars_picture(columns, grid, Color32{10, 20, 30, 255}, picture, left_out);
                EXPECT_EQ(pictured, !columns.empty()) << "shape " << static_cast<int>(shape);
                cover_bars(columns, drawn);
                for (const double nudge : {0.0, 1.0 / 300.0, -1.0 / 300.0}) {
                    const int width = 420, height = 420;
                    const std::vector<bool> given = raster(bars, origin, scale, nudge, width, height);
                    const std::vector<bool> program = raster(drawn, origin, scale, nudge, width, height);
                    std::vector<bool> as_picture = raster(left_out, origin, scale, nudge, width, height);
                    // The picture's pixels, drawn strip by strip: a pixel outside its strip's
                    // rows is never shown, so it must be transparent.
                    std::size_t outside_strips = 0;
                    for (std::uint64_t r = 0; pictured && r < picture.image.height; ++r)
                        for (std::uint64_t c = 0; c < picture.image.width; ++c) {
                            const std::uint32_t pixel = picture.image.pixels[r * picture.image.width + c];
                            if (pixel == 0) continue;
                            EXPECT_EQ(pixel, 0xFF1E140Au);
                            const auto [first, end] = picture.strip_rows[c / BarsPicture::kStrip];
                            outside_strips += static_cast<long>(r) < first || static_cast<long>(r) >= end;
                            const long x = picture.left + static_cast<long>(c), y = picture.top + static_cast<long>(r);
                            if (x >= 0 && x < width && y >= 0 && y < height)
                                as_picture[static_cast<std::size_t>(y * width + x)] = true;
                        }
                    EXPECT_EQ(outside_strips, 0u);
                    std::size_t wrong = 0, wrong_picture = 0;
                    for (std::size_t i = 0; i < given.size(); ++i) {
                        wrong += given[i] != program[i];
                        wrong_picture += given[i] != as_picture[i];
                    }
                    EXPECT_EQ(wrong, 0u) << "shape " << static_cast<int>(shape) << ", scale " << scale << ", origin "
                                         << origin << ", nudge " << nudge;
                    EXPECT_EQ(wrong_picture, 0u) << "as a picture: shape " << static_cast<int>(shape) << ", scale "
                                                 << scale << ", origin " << origin << ", nudge " << nudge;
                }
                if (scale < 1.0f && (shape == BarShape::Smooth || shape == BarShape::Jagged)) {
                    std::vector<PaintBar> covered;
                    cover_bars(bars, covered);
                    EXPECT_LT(drawn.size(), covered.size()) << "shape " << static_cast<int>(shape);
                }
            }
        }
    }
}

TEST(ToolkitFonts, UserTextSizesCoverOtherScriptsThroughTheFallback) {
    BareImGui context;
    ASSERT_TRUE(load_ui_fonts(kUiZoom).ok());
    // Inter's own Cyrillic and Greek; DejaVu Sans for Armenian, Hebrew, Georgian, Arabic and the
    // symbols. Every size that draws a name has them all: menu headers and the mini window's
    // status (11), pills and fields (12 to 13.5), the status line (13), menu rows (14, also
    // semibold), take names (semibold 13), dialog titles (semibold 15.5), a message's detail
    // (monospace 11.5).
    const ImWchar letters[] = {u'Ж', u'λ', u'Ա', u'א', u'ა', u'ب', u'ệ', u'✓', u'♪', u'★', u'→'};
    for (auto [family, size] : {std::pair{FontFamily::Proportional, 11.0f}, {FontFamily::Proportional, 12.0f},
                                {FontFamily::Proportional, 12.5f}, {FontFamily::Proportional, 13.0f},
                                {FontFamily::Proportional, 13.5f}, {FontFamily::Proportional, 14.0f},
                                {FontFamily::SemiBold, 13.0f}, {FontFamily::SemiBold, 14.0f},
                                {FontFamily::SemiBold, 15.5f}, {FontFamily::Monospace, 11.5f}})
        for (ImWchar c : letters)
            EXPECT_NE(ui_font(family, size)->FindGlyphNoFallback(c), nullptr)
                << static_cast<int>(family) << " " << size << " U+" << std::hex << c;
    // Every size the widgets and menus draw at has a font of its own.
    for (auto [family, size] : {std::pair{FontFamily::Proportional, 10.5f}, {FontFamily::Proportional, 13.5f},
                                {FontFamily::SemiBold, 13.5f}, {FontFamily::SemiBold, 14.0f}})
        EXPECT_NEAR(ui_font(family, size)->FontSize, size * kUiZoom, 1e-3) << size;
}

TEST(ToolkitFonts, AContextMadeAfterTheOneThatLoadedThemHasOnlyItsOwnFonts) {
    {
        BareImGui loaded;
        ASSERT_TRUE(load_ui_fonts(kUiZoom).ok());
        EXPECT_NE(ui_font(FontFamily::SemiBold, 15.5f), ImGui::GetIO().FontDefault);
    }
    // The fonts went with that context: the next one has its default font until it loads them.
    BareImGui next;
    for (FontFamily family :
         {FontFamily::Proportional, FontFamily::SemiBold, FontFamily::Italic, FontFamily::Monospace})
        EXPECT_EQ(ui_font(family, 13.0f), ImGui::GetIO().FontDefault) << static_cast<int>(family);
    ASSERT_TRUE(load_ui_fonts(kUiZoom).ok());
    EXPECT_NEAR(ui_font(FontFamily::Monospace, 11.5f)->FontSize, 11.5f * kUiZoom, 1e-3);
    EXPECT_NEAR(ui_font(FontFamily::SemiBold, 15.5f)->FontSize, 16.5f * kUiZoom, 1e-3);  // the next size up
    EXPECT_NEAR(ui_font(FontFamily::Italic, 40.0f)->FontSize, 15.0f * kUiZoom, 1e-3);    // the largest
}

}  // namespace
}  // namespace dz
