// The picture painted in memory: which pixels a fill and a line cover, how translucent shapes
// blend, and that shapes keep their order across the bands the canvas paints by.
#include "ui/pixel_canvas.h"

#include <gtest/gtest.h>

#include <array>

namespace dz {
namespace {

constexpr StraightColor kBlack{0, 0, 0, 255};

// The pixel at (x, y) of the painted picture as r, g, b.
std::array<unsigned, 3> at(const PixelCanvas& canvas, int x, int y) {
    const PixelRect& r = canvas.rect();
    const std::uint32_t p = canvas.bgra().pixels[static_cast<std::size_t>(y - r.y0) * canvas.bgra().width +
                                                 static_cast<std::size_t>(x - r.x0)];
    return {(p >> 16) & 0xFFu, (p >> 8) & 0xFFu, p & 0xFFu};
}

TEST(PixelCanvasTest, FillsCoverThePixelsWhoseCentresLieInside) {
    // Columns: a centre on the left edge is inside, on the right edge outside. Rows count
    // upwards, as the renderer's do: a centre on the lower edge is inside, on the upper one
    // not. Edges are snapped to 1/256 of a pixel first.
    struct Case {
        double from, to;
        int first_column, end_column, first_row, end_row;
    } cases[] = {{2.0, 5.0, 2, 5, 2, 5},     {2.5, 5.5, 2, 5, 3, 6},       {2.49, 5.51, 2, 6, 2, 6},
                 {2.51, 2.99, 3, 3, 3, 3},   {2.5001, 3.4999, 2, 3, 3, 4}, {-4.0, 30.0, 0, 10, 0, 10},
                 {7.0, 7.0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        PixelCanvas columns, rows;
        columns.reset({0, 0, 10, 10}, kBlack);
        rows.reset({0, 0, 10, 10}, kBlack);
        columns.fill({0, 0, 10, 10}, c.from, 0.0, c.to, 10.0, {255, 255, 255, 255});
        rows.fill({0, 0, 10, 10}, 0.0, c.from, 10.0, c.to, {255, 255, 255, 255});
        columns.paint();
        rows.paint();
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(at(columns, i, 5)[0], i >= c.first_column && i < c.end_column ? 255u : 0u)
                << "column " << i << " of [" << c.from << ", " << c.to << "]";
            EXPECT_EQ(at(rows, 5, i)[0], i >= c.first_row && i < c.end_row ? 255u : 0u)
                << "row " << i << " of [" << c.from << ", " << c.to << "]";
        }
    }
}

TEST(PixelCanvasTest, LinesFadeOverAPointBeyondHalfTheirWidth) {
    PixelCanvas canvas;
    canvas.reset({0, 0, 20, 4}, kBlack);
    const PixelRect all{0, 0, 20, 4};
    // One point wide on a pixel centre: that column only. Between two centres: both at half.
    canvas.line(all, true, 3.5, 0.0, 4.0, 0.5, 1.0, {255, 255, 255, 255});
    canvas.line(all, true, 10.0, 0.0, 4.0, 0.5, 1.0, {255, 255, 255, 255});
    // Two pixels per point: the edge fades over two pixels.
    canvas.line(all, true, 16.0, 0.0, 4.0, 0.5, 2.0, {255, 255, 255, 255});
    canvas.paint();
    // Column 15's centre lies half a pixel, a quarter point, from 16: strength 3/4; column 14
    // lies three quarters of a point away: 1/4.
    const unsigned expected[20] = {0, 0, 0, 255, 0, 0, 0, 0, 0, 128, 128, 0, 0, 0, 64, 191, 191, 64, 0, 0};
    for (int x = 0; x < 20; ++x) EXPECT_EQ(at(canvas, x, 1)[0], expected[x]) << "column " << x;
}

TEST(PixelCanvasTest, TranslucentShapesBlendInTheOrderGivenInEveryBand) {
    // Taller than a band: each row must show the same stack of shapes.
    PixelCanvas canvas;
    const PixelRect all{5, 7, 45, 207};
    canvas.reset(all, {20, 40, 60, 255});
    canvas.fill(all, 10.0, 7.0, 30.0, 207.0, {200, 0, 0, 128});    // over the reset colour only
    canvas.fill(all, 20.0, 7.0, 40.0, 207.0, {0, 0, 255, 255});    // opaque, half over the first
    canvas.fill(all, 25.0, 7.0, 35.0, 207.0, {255, 255, 255, 64}); // over both
    canvas.line(all, true, 37.5, 7.0, 207.0, 0.5, 1.0, {0, 255, 0, 255});
    canvas.paint();
    const auto mix = [](unsigned src, unsigned dst, unsigned alpha) { return (src * alpha + dst * (255 - alpha) + 127) / 255; };
    for (int y = all.y0; y < all.y1; ++y) {
        EXPECT_EQ(at(canvas, 12, y), (std::array<unsigned, 3>{mix(200, 20, 128), mix(0, 40, 128), mix(0, 60, 128)}));
        EXPECT_EQ(at(canvas, 22, y), (std::array<unsigned, 3>{0u, 0u, 255u}));
        EXPECT_EQ(at(canvas, 27, y), (std::array<unsigned, 3>{mix(255, 0, 64), mix(255, 0, 64), 255u}));
        EXPECT_EQ(at(canvas, 37, y), (std::array<unsigned, 3>{0u, 255u, 0u}));
        EXPECT_EQ(at(canvas, 42, y), (std::array<unsigned, 3>{20u, 40u, 60u}));
    }
    // A clip keeps a shape to its rows and columns.
    canvas.reset(all, kBlack);
    canvas.fill({5, 50, 20, 60}, 0.0, 0.0, 100.0, 300.0, {255, 255, 255, 255});
    canvas.paint();
    EXPECT_EQ(at(canvas, 19, 59)[0], 255u);
    EXPECT_EQ(at(canvas, 20, 59)[0], 0u);
    EXPECT_EQ(at(canvas, 19, 60)[0], 0u);
    EXPECT_EQ(at(canvas, 19, 49)[0], 0u);
    // A line along a row of this picture, which starts at column 5.
    canvas.reset(all, kBlack);
    canvas.line(all, false, 100.5, 10.0, 20.0, 0.5, 1.0, {255, 255, 255, 255});
    canvas.paint();
    EXPECT_EQ(at(canvas, 10, 100)[0], 255u);
    EXPECT_EQ(at(canvas, 19, 100)[0], 255u);
    EXPECT_EQ(at(canvas, 9, 100)[0], 0u);
    EXPECT_EQ(at(canvas, 20, 100)[0], 0u);
    EXPECT_EQ(at(canvas, 10, 99)[0], 0u);
    EXPECT_EQ(at(canvas, 10, 101)[0], 0u);
}

}  // namespace
}  // namespace dz
