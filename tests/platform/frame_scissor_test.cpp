// Draw commands' scissors in whole pixels: the renderer's truncation repeated exactly, a
// framebuffer scale that gives the window's size exactly, and clip rectangles that give a
// chosen scissor exactly.
#include "platform/frame_scissor.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/ui_fonts.h"

namespace dz {
namespace {

ImDrawData draw_data_for(ImVec2 display_size, ImVec2 scale, ImVec2 origin = ImVec2(0, 0)) {
    ImDrawData data;
    data.DisplayPos = origin;
    data.DisplaySize = display_size;
    data.FramebufferScale = scale;
    return data;
}

TEST(FrameScissorTest, TheRendererTruncatesOriginAndSizeSeparately) {
    struct Case {
        ImVec4 clip;
        float scale;
        PixelRect pixels;
    };
    // A 400 × 100 framebuffer.
    const Case cases[] = {
        {{0, 0, 400, 100}, 1.0f, {0, 0, 400, 100}},
        // Left 10.6 → 10, width 39.6 → 39; bottom 100 − 40.9 = 59.1 → 59 rows below, height
        // 20.6 → 20: not the pixels the rectangle's edges lie in (10..50, 20..40).
        {{10.6f, 20.3f, 50.2f, 40.9f}, 1.0f, {10, 21, 49, 41}},
        {{10.6f, 20.3f, 50.2f, 40.9f}, 2.0f, {21, 41, 100, 82}},
        // A rectangle reaching past the bottom: the distance from it truncates towards zero.
        {{0, 90.0f, 10.0f, 100.6f}, 1.0f, {0, 90, 10, 100}},
        {{5.0f, 5.0f, 5.0f, 50.0f}, 1.0f, {}},  // no width: skipped
    };
    for (const Case& c : cases) {
        const ImDrawData data = draw_data_for(ImVec2(400 / c.scale, 100 / c.scale), ImVec2(c.scale, c.scale));
        EXPECT_EQ(renderer_scissor(c.clip, data, 100), c.pixels)
            << c.clip.x << " " << c.clip.y << " " << c.clip.z << " " << c.clip.w << " at " << c.scale;
    }
}

TEST(FrameScissorTest, TheRendererFramebufferIsTheWindowAtEveryHeightAndZoom) {
    int short_before = 0;
    for (const float zoom : {kUiZoom, 1.0f, 2.0f, 1.25f, 1.5f}) {
        for (int pixels = 345; pixels <= 1200; ++pixels) {
            const float display = static_cast<float>(pixels) / zoom;
            const float naive = static_cast<float>(pixels) / display;
            short_before += static_cast<int>(display * naive) != pixels;
            const float exact = exact_framebuffer_scale(display, pixels);
            EXPECT_EQ(static_cast<int>(display * exact), pixels) << pixels << " pixels at zoom " << zoom;
            EXPECT_NEAR(exact, naive, naive * 1e-6f);
        }
    }
    // The plain quotient is a row short at some heights: the case this mends.
    EXPECT_GT(short_before, 0);
}

TEST(FrameScissorTest, EveryScissorInsideTheFramebufferHasAClipRectangle) {
    std::mt19937 random(7);
    for (const float zoom : {kUiZoom, 1.0f, 2.0f, 1.5f}) {
        for (int height = 345; height <= 1200; height += 7) {
            const int width = 300 + height % 900;
            const ImVec2 display(static_cast<float>(width) / zoom, static_cast<float>(height) / zoom);
            for (const ImVec2 origin : {ImVec2(0, 0), ImVec2(-13.25f, 101.5f)}) {
                const ImDrawData data = draw_data_for(display,
                                                      ImVec2(exact_framebuffer_scale(display.x, width),
                                                             exact_framebuffer_scale(display.y, height)),
                                                      origin);
                for (int i = 0; i < 20; ++i) {
                    std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1);
                    int x0 = x(random), x1 = x(random), y0 = y(random), y1 = y(random);
                    if (x0 > x1) std::swap(x0, x1);
                    if (y0 > y1) std::swap(y0, y1);
                    const PixelRect pixels{x0, y0, x1 + 1, y1 + 1};
                    const std::optional<ImVec4> clip = clip_for_scissor(pixels, data, height);
                    ASSERT_TRUE(clip) << width << "x" << height << " at zoom " << zoom;
                    EXPECT_EQ(renderer_scissor(*clip, data, height), pixels);
                }
                // The edges of the framebuffer.
                const PixelRect all{0, 0, width, height};
                const std::optional<ImVec4> clip = clip_for_scissor(all, data, height);
                ASSERT_TRUE(clip);
                EXPECT_EQ(renderer_scissor(*clip, data, height), all);
            }
        }
    }
}

}  // namespace
}  // namespace dz
