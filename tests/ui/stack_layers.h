// Stacks of translucent fills (Painter::stacked_fills) whose edges lie where the renderer's
// snapping decides their columns, for the tests that compare a stack with its layers drawn in
// order: in memory (stack_fills_test.cpp) and through the renderer (pixels/).
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "platform/ui_fonts.h"
#include "ui/painter.h"

namespace dz::test {

// A region's tint and band in the marks' colours.
inline StackedFill region(float x0, float x1, Color32 color) {
    return {x0, x1, scale(color, 0.1f), scale(color, 0.85f)};
}

struct StackCase {
    const char* name;
    float pixels_per_point;
    std::vector<StackedFill> layers;  // within 24 pixel columns
};

// Pixel centres lie at c + 0.5. An edge a hair (1/1024 pixel) right of a centre snaps onto it:
// the centre then lies at or right of the edge, inside a layer starting there and outside one
// ending there.
inline std::vector<StackCase> hair_beside_centre_cases() {
    constexpr Color32 kAccent{90, 140, 230, 255}, kText{235, 235, 240, 255};
    constexpr float kHair = 1.0f / 1024.0f;
    return {
        {"A ends a hair right of column 10's centre, B starts right of it", 1.0f,
         {region(0.0f, 10.5f + kHair, kAccent), region(10.9f, 20.0f, kText)}},
        {"B starts a hair right of the centre A ends on", 1.0f,
         {region(2.0f, 10.5f, kAccent), region(10.5f + kHair, 20.0f, kText)}},
        {"A ends a hair left of the centre B starts a hair right of", 1.0f,
         {region(2.0f, 10.5f - kHair, kAccent), region(10.5f + kHair, 20.0f, kText)}},
        {"overlapping by a hair around a centre", 1.0f,
         {region(10.5f - kHair, 14.0f, kAccent), region(3.0f, 10.5f + kHair, kText), region(0.0f, 20.0f, kAccent)}},
        {"a layer a hair wide over a centre, inside another", 1.0f,
         {region(1.0f, 19.0f, kAccent), region(10.5f - kHair, 10.5f + kHair, kText)}},
        {"A and B at two pixels a point", 2.0f,
         {region(0.0f, 5.25f + kHair / 2.0f, kAccent), region(5.45f, 10.0f, kText)}},
        {"A and B at the interface zoom", kUiZoom,
         {region(0.0f, (10.5f + kHair) / kUiZoom, kAccent), region(10.9f / kUiZoom, 20.0f / kUiZoom, kText)}},
    };
}

// 1 to `most` layers over `columns` pixel columns (and two beyond each side), in either order,
// in random colours, the body of alpha 0.1 to 0.5 and the cap 0.1 to 0.9. Each edge lies at a
// random fraction of a pixel, on a pixel centre, or within 1/512 pixel of one (where the
// renderer's snapping to 1/256 of a pixel decides the column), but no nearer than `clearance`
// to 1/512 itself: that lies halfway between two steps of the grid, where a renderer working
// in single precision may snap either way.
inline std::vector<StackedFill> random_stack(std::mt19937& random, int columns, float pixels_per_point, unsigned most,
                                             float clearance = 0.0f) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float near = 1.0f / 512.0f - clearance;
    const auto edge = [&] {
        const auto column = static_cast<float>(random() % static_cast<unsigned>(columns + 4)) - 2.0f;
        float fraction = unit(random);
        switch (random() % 4) {
            case 0: fraction = 0.5f; break;
            case 1: fraction = 0.5f + (2.0f * unit(random) - 1.0f) * near; break;
            default: break;
        }
        return (column + fraction) / pixels_per_point;
    };
    std::vector<StackedFill> layers(1 + random() % most);
    for (StackedFill& layer : layers) {
        const Color32 color{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                            static_cast<std::uint8_t>(random()), 255};
        const float x0 = edge(), x1 = edge();
        layer = {x0, x1, scale(color, 0.1f + 0.4f * unit(random)), scale(color, 0.1f + 0.8f * unit(random))};
    }
    return layers;
}

}  // namespace dz::test
