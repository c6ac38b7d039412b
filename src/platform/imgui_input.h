// Hands the input that the core phases left to the user interface toolkit (Dear ImGui 1.86,
// which keeps key and button state rather than an event queue).
//
// Done: keys (our Key values index io.KeysDown), text, modifiers, pointer position and
// buttons, wheel, display size and framebuffer scale under the UI zoom, and the style's curve
// tolerances kept in pixels when the window's pixel density changes.
// Input that arrives together (a quick tap, a chord or text sent in one burst by a remote
// desktop, a macro tool or a fast typist) is applied as it was typed. The toolkit sees one key
// state and one set of modifiers a frame, reads the frame's text before its keys, and acts on
// one editing key a frame, so a burst is spread over as many frames as it needs: each key and
// button press reaches the toolkit with the modifiers it was pressed with, text never follows
// an editing key within a frame, and a key or button that went down and up is shown down for
// one frame and released in the next. What one frame cannot show is held back for the next;
// the shell draws those frames, and the one after them, which shows what they did.
// Missing: gamepad navigation; the toolkit's own key repeat is used rather than the system's.
//
// Main thread, with the toolkit's context current.
#pragma once
#include <imgui.h>

#include <vector>

#include "app/frame_input.h"

namespace dz {

class ImGuiInputFeed {
public:
    // Maps the toolkit's named keys onto our Key values. Call once per context.
    static void configure(ImGuiIO& io);

    // Feeds what was held back from earlier frames and then the unconsumed events of `input`,
    // as far as one frame of the toolkit shows them as they happened, and the frame's timing
    // and sizes. `drawable_*` is the framebuffer size in pixels.
    void feed(const FrameInput& input, float drawable_width, float drawable_height, ImGuiIO& io);

    // Whether the last `feed` gave the toolkit input held back from the frame before (the
    // release that finishes a quick tap, the rest of a burst): what it did shows only in the
    // frame after.
    bool released_held_back() const { return released_held_back_; }
    // Whether input is held back for the next frame to give.
    bool holds_releases() const { return !held_.empty(); }

    // The style's tolerances for curves and circles, kept at the toolkit's pixel defaults for
    // `pixels_per_ui_point` framebuffer pixels per UI point.
    static void fit_style_to_pixels(ImGuiStyle& style, float pixels_per_ui_point);

private:
    // An unconsumed event with the modifiers held when it happened (for text, those of the key
    // event before it).
    struct HeldEvent {
        InputEventData data;
        Modifiers modifiers;
    };

    std::vector<HeldEvent> held_;
    // The modifiers held after the last input fed: where the next frame's events start.
    Modifiers modifiers_after_input_;
    bool released_held_back_ = false;
    float style_pixels_per_ui_point_ = 0;
};

}  // namespace dz
