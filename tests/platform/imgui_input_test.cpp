// What the user interface toolkit receives: only the events the core left, taps that last
// one frame, sizes under the UI zoom; and the fonts it draws with.
#include <gtest/gtest.h>
#include <imgui.h>

#include "platform/imgui_input.h"
#include "platform/ui_fonts.h"

namespace dz {
namespace {

class ImGuiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGuiInputFeed::configure(ImGui::GetIO());
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    static FrameInput frame() {
        FrameInput input;
        input.window.inner_width = 791;
        input.window.inner_height = 395.5f;
        input.window.ui_scale = kUiZoom;
        input.delta_time = 1.0 / 60;
        return input;
    }

    ImGuiContext* context_ = nullptr;
    ImGuiInputFeed feed_;
};

KeyEvent key(Key which, bool pressed) {
    KeyEvent event;
    event.key = which;
    event.physical_key = which;
    event.pressed = pressed;
    return event;
}

TEST_F(ImGuiFixture, ConsumedEventsNeverReachTheToolkit) {
    FrameInput input = frame();
    input.push(key(Key::Space, true));
    input.push(TextEvent{":"});
    input.push(key(Key::A, true));
    input.push(TextEvent{"a"});
    input.events[0].consumed = true;  // a shortcut took Space
    input.events[1].consumed = true;  // the prompt swallowed ":"
    ImGuiIO& io = ImGui::GetIO();
    feed_.feed(input, 1582, 791, io);

    EXPECT_FALSE(io.KeysDown[static_cast<int>(Key::Space)]);
    EXPECT_TRUE(io.KeysDown[static_cast<int>(Key::A)]);
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_EQ(io.InputQueueCharacters[0], 'a');
}

TEST_F(ImGuiFixture, ATapWithinOneFrameIsSeenForThatFrame) {
    ImGuiIO& io = ImGui::GetIO();
    FrameInput input = frame();
    input.push(key(Key::Enter, true));
    input.push(key(Key::Enter, false));
    PointerButtonEvent press;
    press.pos = Point{10, 20};
    input.push(press);
    PointerButtonEvent release = press;
    release.pressed = false;
    input.push(release);
    input.pointer = Point{10, 20};
    feed_.feed(input, 1582, 791, io);
    EXPECT_TRUE(io.KeysDown[static_cast<int>(Key::Enter)]);
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, 10);

    EXPECT_TRUE(feed_.holds_releases());
    EXPECT_FALSE(feed_.released_held_back());

    feed_.feed(frame(), 1582, 791, io);  // the next frame releases them
    EXPECT_FALSE(io.KeysDown[static_cast<int>(Key::Enter)]);
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_LT(io.MousePos.x, -1e30f);  // no pointer known
    // That frame finishes the taps: the shell draws one more to show what they did.
    EXPECT_TRUE(feed_.released_held_back());
    EXPECT_FALSE(feed_.holds_releases());
    feed_.feed(frame(), 1582, 791, io);
    EXPECT_FALSE(feed_.released_held_back());
}

TEST_F(ImGuiFixture, CurveTolerancesFollowThePixelDensity) {
    ImGuiIO& io = ImGui::GetIO();
    feed_.feed(frame(), 1582, 791, io);  // 2 pixels a window point: 1.582 a UI point
    EXPECT_NEAR(ImGui::GetStyle().CurveTessellationTol, 1.25f / 1.582f, 1e-4f);
    EXPECT_NEAR(ImGui::GetStyle().CircleTessellationMaxError, 0.30f / 1.582f, 1e-4f);
    feed_.feed(frame(), 791, 395.5f, io);  // moved to a screen of one pixel a window point
    EXPECT_NEAR(ImGui::GetStyle().CurveTessellationTol, 1.25f / 0.791f, 1e-4f);
    EXPECT_NEAR(ImGui::GetStyle().CircleTessellationMaxError, 0.30f / 0.791f, 1e-4f);
}

TEST_F(ImGuiFixture, SizesModifiersAndWheelFollowTheZoom) {
    ImGuiIO& io = ImGui::GetIO();
    FrameInput input = frame();
    input.modifiers.ctrl = input.modifiers.command = true;
    input.modifiers.shift = true;
    WheelEvent wheel;
    wheel.delta = Point{-25, 100};
    input.push(wheel);
    feed_.feed(input, 1582, 791, io);
    // 791 × 395.5 window points at 0.791 window points per UI point.
    EXPECT_NEAR(io.DisplaySize.x, 1000, 1e-3);
    EXPECT_NEAR(io.DisplaySize.y, 500, 1e-3);
    EXPECT_NEAR(io.DisplayFramebufferScale.x, 1.582, 1e-4);
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_TRUE(io.KeyShift);
    EXPECT_FALSE(io.KeyAlt);
    EXPECT_FLOAT_EQ(io.MouseWheel, 2.0f);
    EXPECT_FLOAT_EQ(io.MouseWheelH, 0.5f);
}

TEST_F(ImGuiFixture, FontsCoverTheTextsCharactersAtEverySize) {
    ASSERT_TRUE(load_ui_fonts(kUiZoom).ok());
    const ImWchar needed[] = {u'A', u'ß', u'é', u'×', u'–', u'—', u'’', u'•', u'…', u'−', u'●', u'≤', u'→', u'θ'};
    for (FontFamily family : {FontFamily::Proportional, FontFamily::SemiBold, FontFamily::Italic}) {
        ImFont* font = ui_font(family, 14);
        ASSERT_NE(font, nullptr);
        for (ImWchar c : needed) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c;
    }
    EXPECT_NE(ui_font(FontFamily::Monospace, 13)->FindGlyphNoFallback(u'0'), nullptr);

    // Sizes are UI points; the atlas holds them baked at the zoom, the global scale undoes it.
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_NEAR(ui_font(FontFamily::Proportional, 12.5f)->FontSize, 12.5f * kUiZoom, 1e-3);
    EXPECT_NEAR(ui_font(FontFamily::Proportional, 12.7f)->FontSize, 13.0f * kUiZoom, 1e-3);
    EXPECT_NEAR(ui_font(FontFamily::Italic, 12.7f)->FontSize, 13.5f * kUiZoom, 1e-3);
    EXPECT_NEAR(ui_font(FontFamily::SemiBold, 40)->FontSize, 19.0f * kUiZoom, 1e-3);
    EXPECT_NEAR(io.FontGlobalScale, 1 / kUiZoom, 1e-5);
    EXPECT_EQ(io.FontDefault, ui_font(FontFamily::Proportional, kDefaultFontSize));
    EXPECT_NE(ui_font(FontFamily::Italic, 12), ui_font(FontFamily::Proportional, 12));

    // A frame lays out with them.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    EXPECT_GT(width, 0);
    for (int i = 0; i < 2; ++i) {  // a new window shows from its second frame
        feed_.feed(frame(), 791, 395, io);
        ImGui::NewFrame();
        ImGui::Begin("w");
        ImGui::TextUnformatted("Don’t Save • 1167 × 345 …");
        ImGui::End();
        ImGui::Render();
    }
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
}

}  // namespace
}  // namespace dz
