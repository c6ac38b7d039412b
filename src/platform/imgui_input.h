// Hands the input that the core phases left to the user interface toolkit (Dear ImGui 1.86,
// which keeps key and button state rather than an event queue).
//
// Done: keys (our Key values index io.KeysDown), text, modifiers, pointer position and
// buttons, wheel, display size and framebuffer scale under the UI zoom. A key or button that
// went down and up within one frame is shown down for that frame and released in the next,
// so a quick tap is never lost.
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

private:
    std::vector<Key> keys_to_release_;
    std::array<bool, 5> buttons_to_release_{};
};

}  // namespace dz
