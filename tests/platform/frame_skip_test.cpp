// Frames that show exactly what is on screen are not presented again.
#include "platform/frame_skip.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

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

}  // namespace
}  // namespace dz
