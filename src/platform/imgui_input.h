// Hands the input that the core phases left to the user interface toolkit (Dear ImGui 1.86,
// which keeps key and button state rather than an event queue).
//
// Done: keys (our Key values index io.KeysDown), text, modifiers, pointer position and
// buttons, wheel, display size and framebuffer scale under the UI zoom, and the style's curve
// tolerances kept in pixels when the window's pixel density changes. A key or button that
// went down and up within one frame is shown down for that frame and released in the next,
// so a quick tap is never lost; the shell draws that next frame and the one after it, which
// shows what the release did.
// Missing: gamepad navigation; the toolkit's own key repeat is used rather than the system's.
//
// Main thread, with the toolkit's context current.
#pragma once
#include <imgui.h>

#include <array>
#include <vector>

#include "app/frame_input.h"

namespace dz {

class ImGuiInputFeed {
public:
    // Maps the toolkit's named keys onto our Key values. Call once per context.
    static void configure(ImGuiIO& io);

    // Feeds the unconsumed events of `input` and the frame's timing and sizes. `drawable_*` is
    // the framebuffer size in pixels.
    void feed(const FrameInput& input, float drawable_width, float drawable_height, ImGuiIO& io);

    // Whether the last `feed` let go of a key or button held back from the frame before (the
    // frame that finishes a quick tap): what it did shows only in the frame after.
    bool released_held_back() const { return released_held_back_; }
    // Whether keys or buttons are held back for the next frame to release.
    bool holds_releases() const;

    // The style's tolerances for curves and circles, kept at the toolkit's pixel defaults for
    // `pixels_per_ui_point` framebuffer pixels per UI point.
    static void fit_style_to_pixels(ImGuiStyle& style, float pixels_per_ui_point);

private:
    std::vector<Key> keys_to_release_;
    std::array<bool, 5> buttons_to_release_{};
    bool released_held_back_ = false;
    float style_pixels_per_ui_point_ = 0;
};

}  // namespace dz
