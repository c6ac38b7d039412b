// Tooltips asked from a window that runs without padding, as the panels do: the toolkit's usual
// padding, the whole text inside the tooltip's clip, and the tooltip inside the window, also in
// a window as narrow as the mini window and with the pointer at the window's right edge.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>

#include "imgui_context.h"
#include "ui/tooltip.h"

namespace dz {
namespace {

const char* const kLong =
    "Record (R). Shift-click, or Shift+R, to append to the previous recording for this take only.";

// Frames with the pointer at `pointer` in which a panel without padding asks for `text`; the
// tooltip window once it shows.
const ImGuiWindow* tooltip_after_frames(ImVec2 pointer, const char* text) {
    ImGui::GetIO().MousePos = pointer;
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration);
        show_tooltip(text);
        ImGui::End();
        ImGui::PopStyleVar(2);
        ImGui::Render();
    }
    return ImGui::FindWindowByName("##Tooltip_00");
}

TEST(Tooltip, PaddedWholeAndInsideTheWindow) {
    struct Case {
        const char* what;
        ImVec2 display;
        ImVec2 pointer;
        const char* text;
    };
    const Case cases[] = {
        {"short, mid-window", {1200, 600}, {400, 300}, "Zoom"},
        {"long, at the right edge", {1167, 476}, {1160, 20}, kLong},
        {"long, in the mini window", {360, 100}, {300, 20}, kLong},
        {"short, at the bottom right corner", {1200, 600}, {1195, 595}, "Snap off (0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BareImGui context;
        ImGui::GetIO().DisplaySize = c.display;
        const ImGuiWindow* tip = tooltip_after_frames(c.pointer, c.text);
        ASSERT_TRUE(tip);
        ASSERT_TRUE(tip->Active);
        EXPECT_EQ(tip->WindowPadding.x, 8.0f);
        EXPECT_EQ(tip->WindowPadding.y, 8.0f);
        // Inside the window.
        EXPECT_GE(tip->Pos.x, 0.0f);
        EXPECT_GE(tip->Pos.y, 0.0f);
        EXPECT_LE(tip->Pos.x + tip->Size.x, c.display.x);
        // The text laid out, all of it within what the tooltip shows.
        const ImVec2 text_max = tip->DC.CursorMaxPos;
        EXPECT_LE(text_max.x, tip->InnerClipRect.Max.x);
        EXPECT_LE(text_max.y, tip->InnerClipRect.Max.y);
        EXPECT_GE(tip->DC.CursorStartPos.x, tip->InnerClipRect.Min.x);
    }
}

}  // namespace
}  // namespace dz
