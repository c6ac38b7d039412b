#include "platform/imgui_input.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/sdl_input.h"

namespace dz {
namespace {

constexpr int key_index(Key key) { return static_cast<int>(key); }
static_assert(static_cast<int>(Key::Count) <= 512, "our keys index ImGuiIO::KeysDown[512]");

// The toolkit's defaults, in pixels of a screen with one pixel per UI point.
constexpr float kCurveTolerancePixels = 1.25f;
constexpr float kCircleErrorPixels = 0.30f;

constexpr std::size_t kButtons = 5;

// The modifiers an event carries itself, if it does.
const Modifiers* event_modifiers(const InputEventData& data) {
    if (const auto* key = std::get_if<KeyEvent>(&data)) return &key->modifiers;
    if (const auto* button = std::get_if<PointerButtonEvent>(&data)) return &button->modifiers;
    if (const auto* wheel = std::get_if<WheelEvent>(&data)) return &wheel->modifiers;
    return nullptr;
}

int key_slot(const KeyEvent& event) { return key_index(event.key != Key::Unknown ? event.key : event.physical_key); }

// What one frame of the toolkit does with the next waiting event.
enum class Fit {
    Show,      // shown in this frame
    HoldBack,  // the release of a key or button this frame pressed: shown in the next frame
    EndFrame,  // shown from the next frame on, with everything after it
};

// The part of the waiting input that one frame of the toolkit shows as it happened, applied to
// the toolkit's state event by event. In one frame the toolkit sees a key or button as down or
// up, one set of modifiers, and the frame's text before its keys; its text fields act on one
// editing key a frame. So:
//   - a key or button pressed in the frame is released in the next (a quick tap is shown down
//     for one frame), and the frame ends before it is pressed again;
//   - the frame ends before a key press, button, wheel or text whose modifiers differ from those
//     of the frame's earlier ones (Ctrl down, A, Ctrl up: A reaches the toolkit with Ctrl);
//   - the frame ends before a second editing key, and before text after an editing key
//     (Backspace then "x" deletes what was there, not the "x").
class FrameSlice {
public:
    explicit FrameSlice(ImGuiIO& io) : io_(io) {}

    Fit fit(const InputEventData& data, const Modifiers& modifiers) const {
        const Fit same = same_modifiers(modifiers) ? Fit::Show : Fit::EndFrame;
        if (const auto* key = std::get_if<KeyEvent>(&data)) {
            const int slot = key_slot(*key);
            if (slot <= 0 || slot >= 512) return Fit::Show;
            const auto index = static_cast<std::size_t>(slot);
            if (!key->pressed) return pressed_keys_[index] ? Fit::HoldBack : Fit::Show;
            if (key->repeat && io_.KeysDown[slot]) return Fit::Show;  // the toolkit repeats by itself
            if (touched_keys_[index] || (editing_key_ && edits(*key))) return Fit::EndFrame;
            return same;
        }
        if (std::holds_alternative<TextEvent>(data)) return editing_key_ ? Fit::EndFrame : same;
        if (const auto* button = std::get_if<PointerButtonEvent>(&data)) {
            const auto b = static_cast<std::size_t>(button->button);
            if (b >= kButtons) return Fit::Show;
            if (!button->pressed && pressed_buttons_[b]) return Fit::HoldBack;
            if (button->pressed && touched_buttons_[b]) return Fit::EndFrame;
            return same;
        }
        if (std::holds_alternative<WheelEvent>(data)) return same;
        return Fit::Show;  // pointer moves and the pointer leaving
    }

    void apply(const InputEventData& data, const Modifiers& modifiers) {
        std::visit(
            [&](const auto& event) {
                using T = std::decay_t<decltype(event)>;
                if constexpr (std::is_same_v<T, KeyEvent>) {
                    const int slot = key_slot(event);
                    if (slot <= 0 || slot >= 512) return;
                    const auto index = static_cast<std::size_t>(slot);
                    if (event.pressed && event.repeat && io_.KeysDown[slot]) return;
                    io_.KeysDown[slot] = event.pressed;
                    touched_keys_[index] = true;
                    if (event.pressed) {
                        pressed_keys_[index] = true;
                        editing_key_ = editing_key_ || edits(event);
                        modifiers_ = modifiers;
                    }
                } else if constexpr (std::is_same_v<T, TextEvent>) {
                    io_.AddInputCharactersUTF8(event.text.c_str());
                    modifiers_ = modifiers;
                } else if constexpr (std::is_same_v<T, PointerMovedEvent>) {
                    io_.MousePos = ImVec2(event.pos.x, event.pos.y);
                } else if constexpr (std::is_same_v<T, PointerButtonEvent>) {
                    const auto b = static_cast<std::size_t>(event.button);
                    if (b >= kButtons) return;
                    io_.MousePos = ImVec2(event.pos.x, event.pos.y);
                    io_.MouseDown[b] = event.pressed;
                    touched_buttons_[b] = true;
                    if (event.pressed) pressed_buttons_[b] = true;
                    modifiers_ = modifiers;
                } else if constexpr (std::is_same_v<T, PointerGoneEvent>) {
                    io_.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
                } else if constexpr (std::is_same_v<T, WheelEvent>) {
                    // The toolkit counts notches; its horizontal wheel is positive to the right.
                    io_.MouseWheel += event.delta.y / kPointsPerWheelNotch;
                    io_.MouseWheelH -= event.delta.x / kPointsPerWheelNotch;
                    modifiers_ = modifiers;
                }
            },
            data);
    }

    // The modifiers the frame's presses, text and wheel were made with, once it has any.
    const std::optional<Modifiers>& modifiers() const { return modifiers_; }

private:
    bool same_modifiers(const Modifiers& modifiers) const { return !modifiers_ || *modifiers_ == modifiers; }

    // Whether the toolkit's text fields act on this press: a key the toolkit names (arrows,
    // Enter, Backspace, ...), but a letter it names (A, C, V, X, Y, Z) only with Ctrl, as
    // select all, copy, paste, cut, redo or undo; alone it only types its text.
    bool edits(const KeyEvent& event) const {
        const int slot = key_slot(event);
        const bool named = std::find(std::begin(io_.KeyMap), std::end(io_.KeyMap), slot) != std::end(io_.KeyMap);
        if (!named) return false;
        const bool letter = slot >= key_index(Key::A) && slot <= key_index(Key::Z);
        return !letter || event.modifiers.ctrl || event.modifiers.mac_cmd;
    }

    ImGuiIO& io_;
    std::bitset<512> touched_keys_;  // pressed or released in this frame
    std::bitset<512> pressed_keys_;
    std::array<bool, kButtons> touched_buttons_{};
    std::array<bool, kButtons> pressed_buttons_{};
    bool editing_key_ = false;
    std::optional<Modifiers> modifiers_;
};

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

void ImGuiInputFeed::feed(const FrameInput& input, float drawable_width, float drawable_height, ImGuiIO& io) {
    released_held_back_ = !held_.empty();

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

    // What waits to be shown, in order: the rest of earlier frames, then this frame's events
    // that no core phase took. Consumed events still tell which modifiers the text after them
    // was typed with.
    std::vector<HeldEvent> waiting = std::move(held_);
    held_.clear();
    Modifiers modifiers = modifiers_after_input_;
    for (const InputEvent& event : input.events) {
        if (const Modifiers* own = event_modifiers(event.data)) modifiers = *own;
        if (!event.consumed) waiting.push_back(HeldEvent{event.data, modifiers});
    }
    modifiers_after_input_ = input.modifiers;

    FrameSlice slice(io);
    Modifiers last_shown = modifiers_after_input_;
    std::size_t next = 0;
    for (; next < waiting.size(); ++next) {
        HeldEvent& event = waiting[next];
        const Fit fit = slice.fit(event.data, event.modifiers);
        if (fit == Fit::EndFrame) break;
        if (fit == Fit::HoldBack) {
            held_.push_back(std::move(event));
        } else {
            slice.apply(event.data, event.modifiers);
            last_shown = event.modifiers;
        }
    }
    const bool all_shown = next == waiting.size() && held_.empty();
    held_.insert(held_.end(), std::make_move_iterator(waiting.begin() + static_cast<std::ptrdiff_t>(next)),
                 std::make_move_iterator(waiting.end()));

    // With everything shown, the pointer and the modifiers are the ones known now; with input
    // held back, the ones of the moment where this frame's part ends.
    Modifiers shown_modifiers = all_shown ? input.modifiers : last_shown;
    if (all_shown)
        io.MousePos = input.pointer ? ImVec2(input.pointer->x, input.pointer->y) : ImVec2(-FLT_MAX, -FLT_MAX);
    if (slice.modifiers()) shown_modifiers = *slice.modifiers();
    io.KeyCtrl = shown_modifiers.ctrl;
    io.KeyShift = shown_modifiers.shift;
    io.KeyAlt = shown_modifiers.alt;
    io.KeySuper = shown_modifiers.mac_cmd;
}

}  // namespace dz
