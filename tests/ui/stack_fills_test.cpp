// The stack of translucent fills (Painter::stacked_fills) against its layers drawn one after
// the other, both painted by the picture in memory, which covers pixel centres as the renderer
// does (edges snapped to its sub-pixel grid): every pixel column alike, with edges anywhere,
// on pixel centres or a hair beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "stack_layers.h"
#include "ui/imgui_painter.h"
#include "ui/pixel_canvas.h"
#include "ui/recording_painter.h"

namespace dz {
namespace {

constexpr StraightColor kBackground{30, 34, 41, 255};

// Fills rectangles into a picture in memory as the program's painter fills them into its
// picture: the colour handed to the toolkit, the edges in pixels. Pixel row 0 lies in the
// stack's cap, row 1 below it.
class CanvasPainter : public RecordingPainter {
public:
    CanvasPainter(int columns, float pixels_per_point) : RecordingPainter({-1e9f, -1e9f, 1e9f, 1e9f}, pixels_per_point) {
        canvas.reset({0, 0, columns, 2}, kBackground);
    }
    void rect_filled(const ViewRect& r, Color32 color, float) override {
        const PixelGrid grid{0.0f, 0.0f, pixels_per_point(), pixels_per_point()};
        const ImU32 c = to_imgui_color(color);
        const auto byte = [c](int shift) { return static_cast<std::uint8_t>((c >> shift) & 0xFFu); };
        canvas.fill(canvas.rect(), grid.pixel_x(r.left), grid.pixel_y(r.top), grid.pixel_x(r.right),
                    grid.pixel_y(r.bottom),
                    {byte(IM_COL32_R_SHIFT), byte(IM_COL32_G_SHIFT), byte(IM_COL32_B_SHIFT), byte(IM_COL32_A_SHIFT)});
    }
    // The stack's rows, in points.
    float top() const { return 0.0f; }
    float cap_bottom() const { return 1.0f / pixels_per_point(); }
    float bottom() const { return 2.0f / pixels_per_point(); }
    // A layer's rectangle from the top down to `to`, left to right.
    ViewRect rect_of(const StackedFill& layer, float to) const {
        return {std::min(layer.x0, layer.x1), top(), std::max(layer.x0, layer.x1), to};
    }

    PixelCanvas canvas;
};

// The pixel (column, row) of a painted picture as its colour bytes.
std::uint32_t pixel(const PixelCanvas& canvas, int column, int row) {
    return canvas.bgra().pixels[static_cast<std::size_t>(row) * canvas.bgra().width + static_cast<std::size_t>(column)];
}

// The largest difference of a colour channel between two pixels, in levels.
int levels_apart(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFFu) - static_cast<int>((b >> shift) & 0xFFu)));
    return worst;
}

// How many of `layers` cover each of `columns` pixel columns, as the picture in memory covers
// them: each layer filled alone, opaque.
std::vector<int> depths(std::span<const StackedFill> layers, int columns, float pixels_per_point) {
    std::vector<int> depth(static_cast<std::size_t>(columns), 0);
    for (const StackedFill& layer : layers) {
        CanvasPainter alone(columns, pixels_per_point);
        alone.rect_filled(alone.rect_of(layer, alone.bottom()), {255, 255, 255, 255}, 0.0f);
        alone.canvas.paint();
        for (int c = 0; c < columns; ++c) depth[static_cast<std::size_t>(c)] += pixel(alone.canvas, c, 1) == 0xFFFFFFFFu;
    }
    return depth;
}

// A pixel where two pictures differ, and how many layers lie over it.
struct Difference {
    int column = -1, row = 0, depth = 0, levels = 0;
};

// Layers drawn one by one round each blend to bytes: a faint layer of alpha a no longer moves a
// byte within 0.5 / a levels of its colour, so tints of alpha 0.1 stop up to five levels short
// of what the stack, blending exactly and rounding once, gives.
constexpr int kDeepLevels = 5;

// The pixel where the stacked picture differs most from the layers drawn in order, beyond what
// the stack may: not at all in a column under one layer or none (the stack draws that layer as
// it is), kDeepLevels where layers overlap. Nothing when there is none.
std::optional<Difference> compare_stack(std::span<const StackedFill> layers, int columns, float pixels_per_point) {
    CanvasPainter stacked(columns, pixels_per_point), in_order(columns, pixels_per_point);
    stacked.stacked_fills(layers, stacked.top(), stacked.cap_bottom(), stacked.bottom());
    for (const StackedFill& layer : layers) {
        in_order.rect_filled(in_order.rect_of(layer, in_order.bottom()), layer.body, 0.0f);
        in_order.rect_filled(in_order.rect_of(layer, in_order.cap_bottom()), layer.cap, 0.0f);
    }
    stacked.canvas.paint();
    in_order.canvas.paint();
    const std::vector<int> depth = depths(layers, columns, pixels_per_point);
    std::optional<Difference> worst;
    for (int c = 0; c < columns; ++c)
        for (int row : {0, 1}) {
            const Difference here{c, row, depth[static_cast<std::size_t>(c)],
                                  levels_apart(pixel(stacked.canvas, c, row), pixel(in_order.canvas, c, row))};
            const int allowed = here.depth <= 1 ? 0 : kDeepLevels;
            if (here.levels > allowed && (!worst || here.levels > worst->levels)) worst = here;
        }
    return worst;
}

std::string describe(const std::optional<Difference>& d) {
    if (!d) return "alike";
    return "column " + std::to_string(d->column) + (d->row == 0 ? " (cap)" : " (body)") + " under " +
           std::to_string(d->depth) + " layers: " + std::to_string(d->levels) + " levels off";
}

TEST(StackedFills, EdgesBesidePixelCentresLandInTheRenderersColumns) {
    for (const test::StackCase& c : test::hair_beside_centre_cases())
        EXPECT_EQ(describe(compare_stack(c.layers, 24, c.pixels_per_point)), "alike") << c.name;
}

TEST(StackedFills, RandomStacksEqualTheirLayersDrawnInOrder) {
    // A thousand pictures of 1 to 24 layers over 48 pixel columns at several scales, a quarter
    // of their edges within 1/512 pixel of a pixel centre and a quarter on one.
    constexpr int kColumns = 48;
    constexpr float kScales[] = {1.0f, 2.0f, kUiZoom, 1.5f};
    std::mt19937 random(20261215);
    int failed = 0;
    for (int picture = 0; picture < 1000; ++picture) {
        const float pixels_per_point = kScales[picture % std::size(kScales)];
        const std::vector<StackedFill> layers = test::random_stack(random, kColumns, pixels_per_point, 24);
        const std::optional<Difference> worst = compare_stack(layers, kColumns, pixels_per_point);
        if (worst && failed++ < 5)
            ADD_FAILURE() << "picture " << picture << " at " << pixels_per_point << " pixels a point: " << describe(worst);
    }
    EXPECT_EQ(failed, 0) << "pictures whose stack differs from its layers drawn in order";
}

}  // namespace
}  // namespace dz
