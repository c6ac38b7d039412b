// SDL events to FrameInput.
//
// Done: keys (logical from the key code, physical from the scan code, auto-repeat, modifiers),
// text, pointer moves, presses and releases with SDL's click count, wheel deltas in UI points,
// the pointer leaving, dropped files, the close request (window close and SDL_QUIT).
// Missing: touch and pen input (they arrive as emulated pointer events), pinch zoom, dropped
// text.
//
// Main thread only.
#pragma once
#include <SDL.h>

#include <functional>

#include "app/frame_input.h"

namespace dz {

Key key_from_keycode(SDL_Keycode keycode);
Key key_from_scancode(SDL_Scancode scancode);
// On Linux the command key is Ctrl: `command` follows `ctrl`.
Modifiers modifiers_from_sdl(Uint16 keymod);

// A function that wakes the shell's event wait from any thread by pushing an event of
// `event_type` (registered with SDL_RegisterEvents).
std::function<void()> sdl_wake_function(Uint32 event_type);

class SdlInputGatherer {
public:
    // `ui_scale`: window points per UI point (positions are divided by it).
    explicit SdlInputGatherer(float ui_scale = 1.0f) : ui_scale_(ui_scale) {}

    // Adds one event to the frame being gathered. Returns true when the event is input that
    // calls for a new frame. Does not free an SDL_DROPFILE's text: its owner does.
    bool add(const SDL_Event& event);

    // The modifiers held, as read from SDL when the window gains focus.
    void set_modifiers(Uint16 keymod) { input_.modifiers = modifiers_from_sdl(keymod); }

    const FrameInput& input() const { return input_; }

    // Hands out everything gathered since the last call and starts afresh; the modifiers and
    // the pointer position carry over.
    FrameInput take();

private:
    Point to_ui(int x, int y) const {
        return Point{static_cast<float>(x) / ui_scale_, static_cast<float>(y) / ui_scale_};
    }

    float ui_scale_;
    FrameInput input_;
};

}  // namespace dz
