// What the user interface toolkit receives: only the events the core left, taps that last
// one frame, bursts spread over frames so each key comes with its own modifiers, sizes under
// the UI zoom; and the fonts it draws with.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/imgui_input.h"
#include "platform/ui_fonts.h"

namespace dz {
namespace {

FrameInput frame() {
    FrameInput input;
    input.window.inner_width = 791;
    input.window.inner_height = 395.5f;
    input.window.ui_scale = kUiZoom;
    input.delta_time = 1.0 / 60;
    return input;
}

class ImGuiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGuiInputFeed::configure(ImGui::GetIO());
    }
    void TearDown() override { ImGui::DestroyContext(context_); }

    ImGuiContext* context_ = nullptr;
    ImGuiInputFeed feed_;
};

KeyEvent key(Key which, bool pressed, Modifiers modifiers = {}) {
    KeyEvent event;
    event.key = which;
    event.physical_key = which;
    event.pressed = pressed;
    event.modifiers = modifiers;
    return event;
}

Modifiers ctrl() {
    Modifiers modifiers;
    modifiers.ctrl = modifiers.command = true;
    return modifiers;
}

// A key pressed and released with `modifiers` held, typing `text` (as the window system sends
// it: the press, its text, the release).
void tap(FrameInput& input, Key which, Modifiers modifiers = {}, const char* text = nullptr) {
    input.push(key(which, true, modifiers));
    if (text) input.push(TextEvent{text});
    input.push(key(which, false, modifiers));
}

// Text typed key by key: lower-case letters only.
void type(FrameInput& input, const std::string& text) {
    for (char c : text) {
        const std::string letter(1, c);
        tap(input, static_cast<Key>(static_cast<int>(Key::A) + (c - 'a')), {}, letter.c_str());
    }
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

// What each frame showed the toolkit, frame by frame, until nothing is held back: the
// modifiers, the keys that went down (+) and up (-) and the text.
std::vector<std::string> frames_seen(ImGuiInputFeed& feed, FrameInput input) {
    ImGuiIO& io = ImGui::GetIO();
    std::vector<std::string> seen;
    for (int shown_frames = 0; shown_frames < 50; ++shown_frames) {
        bool before[512];
        std::copy(std::begin(io.KeysDown), std::end(io.KeysDown), before);
        feed.feed(input, 1582, 791, io);
        std::string shown = std::string(io.KeyCtrl ? "ctrl " : "") + (io.KeyShift ? "shift " : "");
        for (int k = 1; k < static_cast<int>(Key::Count); ++k)
            if (io.KeysDown[k] != before[k])
                shown += (io.KeysDown[k] ? "+" : "-") + std::string(key_name(static_cast<Key>(k))) + " ";
        if (!io.InputQueueCharacters.empty()) {
            shown += "'";
            for (ImWchar c : io.InputQueueCharacters) shown += static_cast<char>(c);
            shown += "' ";
        }
        io.InputQueueCharacters.resize(0);  // the toolkit's frame takes the text
        if (!shown.empty()) shown.pop_back();
        seen.push_back(shown);
        // The held-back part is fed by the frames that follow, which bring no input of their own
        // (the modifiers held stay as they were).
        const Modifiers held = input.modifiers;
        input = frame();
        input.modifiers = held;
        if (!feed.holds_releases()) break;
    }
    return seen;
}

struct BurstCase {
    const char* name;
    void (*send)(FrameInput&);
    std::vector<std::string> frames;
};

TEST_F(ImGuiFixture, ABurstReachesTheToolkitAsTyped) {
    const BurstCase cases[] = {
        {"Ctrl down, A, Ctrl up: A comes with Ctrl",
         [](FrameInput& in) { tap(in, Key::A, ctrl()); },
         {"ctrl +A", "-A"}},
        {"Ctrl+C then Ctrl+V: each a press of its own",
         [](FrameInput& in) {
             tap(in, Key::C, ctrl());
             tap(in, Key::V, ctrl());
             in.modifiers = ctrl();  // Ctrl still held
         },
         {"ctrl +C", "ctrl -C +V", "ctrl -V"}},
        {"text, a chord, text: the chord between the two",
         [](FrameInput& in) {
             type(in, "ab");
             tap(in, Key::A, ctrl());
             type(in, "cd");
         },
         {"+A +B 'ab'", "-A -B", "ctrl +A", "-A +C +D 'cd'", "-C -D"}},
        {"a press and release of one key",
         [](FrameInput& in) { tap(in, Key::Enter); },
         {"+Enter", "-Enter"}},
        {"text after an editing key comes in the frame after it",
         [](FrameInput& in) {
             tap(in, Key::Backspace);
             type(in, "x");
         },
         {"+X +Backspace", "-X -Backspace 'x'"}},
        {"the system's repeats of a held key add nothing",
         [](FrameInput& in) {
             in.push(key(Key::Delete, true));
             KeyEvent repeat = key(Key::Delete, true);
             repeat.repeat = true;
             in.push(repeat);
             in.push(repeat);
         },
         {"+Delete"}},
    };
    for (const BurstCase& c : cases) {
        ImGuiInputFeed feed;
        ImGuiIO& io = ImGui::GetIO();
        std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
        FrameInput input = frame();
        c.send(input);
        EXPECT_EQ(frames_seen(feed, input), c.frames) << c.name;
    }
}

TEST_F(ImGuiFixture, ABurstIsAppliedOnceAndAfterWhatCameBefore) {
    ImGuiIO& io = ImGui::GetIO();
    FrameInput input = frame();
    tap(input, Key::A, ctrl());
    tap(input, Key::X, {}, "x");
    feed_.feed(input, 1582, 791, io);
    EXPECT_TRUE(feed_.holds_releases());
    EXPECT_EQ(io.InputQueueCharacters.Size, 0);

    // The next frame brings its own text: it follows the held-back rest, and nothing comes twice.
    FrameInput next = frame();
    next.push(TextEvent{"y"});
    feed_.feed(next, 1582, 791, io);
    EXPECT_TRUE(feed_.released_held_back());
    std::string text;
    for (int i = 0; i < 10; ++i) {
        for (ImWchar c : io.InputQueueCharacters) text += static_cast<char>(c);
        io.InputQueueCharacters.resize(0);
        if (!feed_.holds_releases()) break;
        feed_.feed(frame(), 1582, 791, io);
    }
    EXPECT_EQ(text, "xy");
}

// A real single-line text field of the toolkit, with the keyboard focus, fed bursts.
class TextFieldFixture : public ImGuiFixture {
protected:
    void SetUp() override {
        ImGuiFixture::SetUp();
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);  // the default font
    }

    // One frame of a window holding the field.
    void draw(const FrameInput& input, bool take_focus = false) {
        feed_.feed(input, 1582, 791, ImGui::GetIO());
        ImGui::NewFrame();
        ImGui::Begin("w");
        if (take_focus) ImGui::SetKeyboardFocusHere();
        ImGui::PushID(field_);
        ImGui::InputText("##field", text_, sizeof text_);
        active_ = ImGui::IsItemActive();
        ImGui::PopID();
        ImGui::End();
        ImGui::Render();
    }

    // Puts `start` into the field, gives it the focus with the cursor at the end, then sends the
    // burst and draws frames until the toolkit has been shown all of it.
    std::string type_burst(const char* start, void (*send)(FrameInput&)) {
        std::snprintf(text_, sizeof text_, "%s", start);
        ++field_;  // a field of its own: an active one keeps its own copy of the text
        draw(frame(), true);
        draw(frame());
        FrameInput end = frame();
        tap(end, Key::End);
        draw(end);
        draw(frame());
        FrameInput burst = frame();
        send(burst);
        draw(burst);
        for (int i = 0; i < 50 && feed_.holds_releases(); ++i) draw(frame());
        draw(frame());
        return text_;
    }

    char text_[64] = {};
    int field_ = 0;
    bool active_ = false;
};

TEST_F(TextFieldFixture, BurstsEditTheFieldAsTyped) {
    struct Case {
        const char* name;
        const char* start;
        void (*send)(FrameInput&);
        const char* text;
        bool active_after;
    };
    const Case cases[] = {
        {"Ctrl+A, Z, Enter replaces the text and leaves the field", "tone",
         [](FrameInput& in) {
             tap(in, Key::A, ctrl());
             Modifiers shift;
             shift.shift = true;
             tap(in, Key::Z, shift, "Z");
             tap(in, Key::Enter);
         },
         "Z", false},
        {"Ctrl+A, Ctrl+C, End, Ctrl+V copies and pastes", "tone",
         [](FrameInput& in) {
             tap(in, Key::A, ctrl());
             tap(in, Key::C, ctrl());
             tap(in, Key::End);
             tap(in, Key::V, ctrl());
         },
         "tonetone", true},
        {"Backspace twice, then x", "tone",
         [](FrameInput& in) {
             tap(in, Key::Backspace);
             tap(in, Key::Backspace);
             type(in, "x");
         },
         "tox", true},
        {"text, Ctrl+A, text", "",
         [](FrameInput& in) {
             type(in, "ab");
             tap(in, Key::A, ctrl());
             type(in, "cd");
         },
         "cd", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(type_burst(c.start, c.send), c.text) << c.name;
        EXPECT_EQ(active_, c.active_after) << c.name;
    }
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
    wheel.modifiers = input.modifiers;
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
