// Frames that show exactly what is on screen are not presented again; a frame that changes a
// little is redrawn only where it changed.
#include "platform/frame_skip.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "platform/area_render.h"

namespace dz {
namespace {

class FrameSkipTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 300);
        io.DeltaTime = 1.0f / 60;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    // One frame drawing `body` into the background list; whether the filter skips it.
    bool skipped(const std::function<void(ImDrawList&)>& body, int width = 400) {
        ImGui::NewFrame();
        body(*ImGui::GetBackgroundDrawList());
        ImGui::Render();
        return filter_.same_as_presented(*ImGui::GetDrawData(), width, 300);
    }

    ImGuiContext* context_ = nullptr;
    RepeatedFrameFilter filter_;
};

TEST_F(FrameSkipTest, OnlyAChangedFrameIsPresented) {
    const auto line_at = [](float x) {
        return [x](ImDrawList& list) { list.AddLine(ImVec2(x, 0), ImVec2(x, 100), IM_COL32(255, 0, 0, 255)); };
    };
    EXPECT_FALSE(skipped(line_at(10)));  // the first frame is always presented
    EXPECT_TRUE(skipped(line_at(10)));
    EXPECT_FALSE(skipped(line_at(11)));  // a playhead that moved
    EXPECT_TRUE(skipped(line_at(11)));
    EXPECT_FALSE(skipped(line_at(11), 500));  // the framebuffer changed size

    filter_.invalidate();  // the window was exposed
    EXPECT_FALSE(skipped(line_at(11), 500));
    EXPECT_TRUE(skipped(line_at(11), 500));

    note_texture_changed();  // pixels changed under the same texture id
    EXPECT_FALSE(skipped(line_at(11), 500));
    EXPECT_TRUE(skipped(line_at(11), 500));
}

TEST_F(FrameSkipTest, OnlyTheTilesAFrameChangesAreRedrawn) {
    using Rects = std::vector<PixelRect>;
    // A panel, a playhead and a meter, drawn over a 400 × 300 framebuffer of 64-pixel tiles.
    const auto scene = [this](float playhead, float meter) {
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        list.AddRectFilled(ImVec2(0, 0), ImVec2(400, 300), IM_COL32(27, 31, 39, 255));
        list.AddLine(ImVec2(playhead, 0), ImVec2(playhead, 300), IM_COL32(255, 255, 255, 255));
        list.AddRectFilled(ImVec2(380, 300 - meter), ImVec2(390, 300), IM_COL32(255, 138, 76, 255));
        ImGui::Render();
        return filter_.changed_areas(*ImGui::GetDrawData(), 400, 300);
    };
    EXPECT_EQ(scene(100, 50), (Rects{{0, 0, 400, 300}}));  // the first frame: everything
    EXPECT_EQ(scene(100, 50), Rects{});
    // The playhead moved within one column of tiles: that column, top to bottom.
    EXPECT_EQ(scene(110, 50), (Rects{{64, 0, 128, 300}}));
    // The playhead crossed into the next column and the meter rose: both columns of the
    // playhead, and the meter's tiles, apart.
    EXPECT_EQ(scene(130, 120), (Rects{{64, 0, 192, 300}, {320, 128, 400, 300}}));
    // A changed clear colour changes every pixel.
    EXPECT_EQ(filter_.changed_areas(*ImGui::GetDrawData(), 400, 300, IM_COL32(1, 2, 3, 255)),
              (Rects{{0, 0, 400, 300}}));

    // Many scattered changes are drawn as the one rectangle around them.
    const auto dots = [this](ImU32 colour) {
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        for (int i = 0; i < 9; ++i) {  // nine tiles apart from each other
            const float x = 5.0f + 128.0f * static_cast<float>(i % 3), y = 5.0f + 128.0f * static_cast<float>(i / 3);
            list.AddRectFilled(ImVec2(x, y), ImVec2(x + 4, y + 4), colour);
        }
        ImGui::Render();
        return filter_.changed_areas(*ImGui::GetDrawData(), 400, 300);
    };
    dots(IM_COL32(255, 0, 0, 255));
    const Rects scattered = dots(IM_COL32(0, 255, 0, 255));
    ASSERT_EQ(scattered.size(), 1u);
    EXPECT_EQ(scattered.front(), (PixelRect{0, 0, 320, 300}));
}

TEST_F(FrameSkipTest, APictureCopyChangesItsRectangleWhenItsContentChanges) {
    using Rects = std::vector<PixelRect>;
    // A picture over x 70..200, y 10..100, its copy clipped to x < 150; a line elsewhere.
    PictureBlit picture{{70, 10, 200, 100}, 7, 1};
    const auto scene = [&](float line) {
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        list.PushClipRect(ImVec2(0, 0), ImVec2(150, 300));
        list.AddCallback(blit_picture, &picture);
        list.PopClipRect();
        list.AddLine(ImVec2(line, 200), ImVec2(line, 290), IM_COL32(255, 255, 255, 255));
        ImGui::Render();
        return filter_.changed_areas(*ImGui::GetDrawData(), 400, 300);
    };
    EXPECT_EQ(scene(300), (Rects{{0, 0, 400, 300}}));
    EXPECT_EQ(scene(300), Rects{});  // the same content: nothing to draw
    picture.content = 2;             // new pixels: the tiles the copy reaches
    EXPECT_EQ(scene(300), (Rects{{64, 0, 192, 128}}));
    picture.texture = 8;  // the same pixels from another texture
    EXPECT_EQ(scene(300), (Rects{{64, 0, 192, 128}}));
    EXPECT_EQ(scene(330), (Rects{{256, 192, 384, 300}}));  // only the line moved
}

TEST_F(FrameSkipTest, AChangeTheRendererDrawsOutsideTheClipRectangleIsSeen) {
    // The renderer truncates a clip rectangle's left edge: one starting at x 63.7 lets column
    // 63 be drawn, and a sliver whose pixel centre lies there (63.5) is drawn in it, though it
    // ends left of the rectangle. Its change must count, or that column keeps a stale colour.
    const auto sliver = [this](ImU32 colour) {
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetBackgroundDrawList();
        list.PushClipRect(ImVec2(63.7f, 10.0f), ImVec2(200.0f, 100.0f));
        list.AddRectFilled(ImVec2(63.0f, 20.0f), ImVec2(63.6f, 80.0f), colour);
        list.PopClipRect();
        ImGui::Render();
        return filter_.changed_areas(*ImGui::GetDrawData(), 400, 300);
    };
    sliver(IM_COL32(255, 0, 0, 255));
    EXPECT_EQ(sliver(IM_COL32(0, 255, 0, 255)), (std::vector<PixelRect>{{0, 0, 128, 128}}));
}

}  // namespace
}  // namespace dz
