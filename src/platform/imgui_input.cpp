#include "platform/imgui_input.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>
#include <utility>

#include "platform/sdl_input.h"

namespace dz {
namespace {

constexpr int key_index(Key key) { return static_cast<int>(key); }
static_assert(static_cast<int>(Key::Count) <= 512, "our keys index ImGuiIO::KeysDown[512]");

// The toolkit's defaults, in pixels of a screen with one pixel per UI point.
constexpr float kCurveTolerancePixels = 1.25f;
constexpr float kCircleErrorPixels = 0.30f;

}  // namespace

void ImGuiInputFeed::configure(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = key_index(Key::Tab);
    io.KeyMap[ImGuiKey_LeftArrow] = key_index(Key::Left);
    io.KeyMap[ImGuiKey_RightArrow] = key_index(Key::Right);
    io.KeyMap[ImGuiKey_UpArrow] = key_index(Key::Up);
    io.KeyMap[ImGuiKey_DownArrow] = key_index(Key::Down);
    io.KeyMap[ImGuiKey_PageUp] = key_index(Key::PageUp);
    io.KeyMap[ImGuiKey_PageDown] = key_index(Key::PageDown);
    io.KeyMap[ImGuiKey_Home] = key_index(Key::Home);
    io.KeyMap[ImGuiKey_End] = key_index(Key::End);
    io.KeyMap[ImGuiKey_Insert] = key_index(Key::Insert);
    io.KeyMap[ImGuiKey_Delete] = key_index(Key::Delete);
    io.KeyMap[ImGuiKey_Backspace] = key_index(Key::Backspace);
    io.KeyMap[ImGuiKey_Space] = key_index(Key::Space);
    io.KeyMap[ImGuiKey_Enter] = key_index(Key::Enter);
    io.KeyMap[ImGuiKey_Escape] = key_index(Key::Escape);
    io.KeyMap[ImGuiKey_KeyPadEnter] = key_index(Key::Enter);
    io.KeyMap[ImGuiKey_A] = key_index(Key::A);
    io.KeyMap[ImGuiKey_C] = key_index(Key::C);
    io.KeyMap[ImGuiKey_V] = key_index(Key::V);
    io.KeyMap[ImGuiKey_X] = key_index(Key::X);
    io.KeyMap[ImGuiKey_Y] = key_index(Key::Y);
    io.KeyMap[ImGuiKey_Z] = key_index(Key::Z);
    io.BackendPlatformName = "dezoruv_sdl2";
}

void ImGuiInputFeed::fit_style_to_pixels(ImGuiStyle& style, float pixels_per_ui_point) {
    if (!(pixels_per_ui_point > 0)) return;
    style.CurveTessellationTol = kCurveTolerancePixels / pixels_per_ui_point;
    style.CircleTessellationMaxError = kCircleErrorPixels / pixels_per_ui_point;
}

bool ImGuiInputFeed::holds_releases() const {
    return !keys_to_release_.empty() ||
           std::any_of(buttons_to_release_.begin(), buttons_to_release_.end(), [](bool b) { return b; });
}

void ImGuiInputFeed::feed(const FrameInput& input, float drawable_width, float drawable_height, ImGuiIO& io) {
    // Releases held back from the last frame.
    released_held_back_ = holds_releases();
    for (Key key : keys_to_release_) io.KeysDown[key_index(key)] = false;
    keys_to_release_.clear();
    for (std::size_t b = 0; b < buttons_to_release_.size(); ++b)
        if (std::exchange(buttons_to_release_[b], false)) io.MouseDown[b] = false;

    const float scale = input.window.ui_scale > 0 ? input.window.ui_scale : 1.0f;
    io.DisplaySize = ImVec2(input.window.inner_width / scale, input.window.inner_height / scale);
    if (io.DisplaySize.x > 0 && io.DisplaySize.y > 0) {
        io.DisplayFramebufferScale = ImVec2(drawable_width / io.DisplaySize.x, drawable_height / io.DisplaySize.y);
        // A screen of another pixel density: curves keep their smoothness in pixels.
        const float pixels_per_ui_point = io.DisplayFramebufferScale.x;
        if (std::fabs(pixels_per_ui_point - style_pixels_per_ui_point_) > 1e-3f) {
            style_pixels_per_ui_point_ = pixels_per_ui_point;
            fit_style_to_pixels(ImGui::GetStyle(), pixels_per_ui_point);
        }
    }
    io.DeltaTime = input.delta_time > 0 ? static_cast<float>(input.delta_time) : 1.0f / 60.0f;

    std::array<bool, 512> pressed_now{};
    std::array<bool, 5> button_pressed_now{};
    for (const InputEvent& event : input.events) {
        if (event.consumed) continue;
        std::visit(
            [&](const auto& data) {
                using T = std::decay_t<decltype(data)>;
                if constexpr (std::is_same_v<T, KeyEvent>) {
                    const int index = key_index(data.key != Key::Unknown ? data.key : data.physical_key);
                    if (index <= 0 || index >= 512) return;
                    if (data.pressed) {
                        io.KeysDown[index] = true;
                        pressed_now[static_cast<std::size_t>(index)] = true;
                    } else if (pressed_now[static_cast<std::size_t>(index)]) {
                        keys_to_release_.push_back(static_cast<Key>(index));
                    } else {
                        io.KeysDown[index] = false;
                    }
                } else if constexpr (std::is_same_v<T, TextEvent>) {
                    io.AddInputCharactersUTF8(data.text.c_str());
                } else if constexpr (std::is_same_v<T, PointerMovedEvent>) {
                    io.MousePos = ImVec2(data.pos.x, data.pos.y);
                } else if constexpr (std::is_same_v<T, PointerButtonEvent>) {
                    const auto b = static_cast<std::size_t>(data.button);
                    io.MousePos = ImVec2(data.pos.x, data.pos.y);
                    if (data.pressed) {
                        io.MouseDown[b] = true;
                        button_pressed_now[b] = true;
                    } else if (button_pressed_now[b]) {
                        buttons_to_release_[b] = true;
                    } else {
                        io.MouseDown[b] = false;
                    }
                } else if constexpr (std::is_same_v<T, PointerGoneEvent>) {
                    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                } else if constexpr (std::is_same_v<T, WheelEvent>) {
                    // The toolkit counts notches; its horizontal wheel is positive to the right.
                    io.MouseWheel += data.delta.y / kPointsPerWheelNotch;
                    io.MouseWheelH -= data.delta.x / kPointsPerWheelNotch;
                }
            },
            event.data);
    }
    io.MousePos = input.pointer ? ImVec2(input.pointer->x, input.pointer->y) : ImVec2(-FLT_MAX, -FLT_MAX);

    io.KeyCtrl = input.modifiers.ctrl;
    io.KeyShift = input.modifiers.shift;
    io.KeyAlt = input.modifiers.alt;
    io.KeySuper = input.modifiers.mac_cmd;
}

}  // namespace dz
