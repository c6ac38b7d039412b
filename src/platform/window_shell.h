// The window shell: one SDL2 window with an OpenGL 3 context and Dear ImGui, the event loop,
// and the system seams the application core is given.
//
// The program calls `run_shell` once on the main thread. The shell opens the window, calls
// the start callback once (the application creator: it receives the seams and returns the
// per-frame update), then runs the loop until the window closes:
//   1. sleep in the event wait until input arrives or a requested repaint falls due;
//   2. gather the events into one FrameInput;
//   3. call the frame callback with it. The callback runs the core phases that consume input,
//      then calls `ShellFrame::begin_ui`, which feeds what is left to the toolkit and starts
//      its frame; then it draws and runs its actions;
//   4. render (unless the frame repeats the one on screen), then apply the window port's
//      commands; the window closes when the frame sent Close, or when the window system
//      asked and the frame did not send CancelClose.
// After the window has closed, the frame callback (and whatever it owns) is destroyed before
// the window and the toolkit's context go, and `run_shell` returns.
//
// Frames: continuous frames come at most once per refresh of the window's display (60 a
// second when it is unknown or without vertical sync); every frame that had input, released
// a held-back tap, or drew something new is followed by one more, until a frame draws exactly
// what the one before drew (which is then neither rendered nor presented). A frame is rendered
// only in the tiles where it differs from the last one (platform/frame_skip.h), over a kept
// picture of that one.
//
// Done: window with title, inner and minimum size, start position, icon and window class;
// SDL events to FrameInput; repaint requests from any thread (an SDL user event wakes the
// wait); window commands; embedded fonts under the 0.791 UI zoom, rebuilt with the style's
// curve tolerances when the window moves to a screen of another pixel density; clipboard;
// cursor shapes.
// Missing: dropped text (not files) is ignored.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/frame_input.h"
#include "base/clipboard.h"
#include "base/clock.h"
#include "base/command_runner.h"
#include "base/paths.h"
#include "base/repaint.h"
#include "base/result.h"
#include "base/window_port.h"

namespace dz {

struct ShellOptions {
    std::string title = "Dezoruv";
    // The window class (X11 WM_CLASS, Wayland app id); the desktop file names the same.
    std::string app_id = "Dezoruv";
    float inner_width = 1167;  // window points
    float inner_height = 476;
    float min_inner_width = 1167;
    float min_inner_height = 345;
    // The outer top-left corner, in window points; absent: the window system places it.
    std::optional<std::pair<float, float>> position;
    // A PNG image for the window icon; empty: the embedded "icon". An icon that cannot be
    // decoded leaves the window without one.
    std::span<const unsigned char> icon_png;
};

// The seams the shell implements, alive for the whole run of the loop.
struct ShellServices {
    WindowPort& window;
    // Shared so that worker threads may keep it past the window's end (it then does nothing).
    std::shared_ptr<Repaint> repaint;
    Clock& clock;
    Clipboard& clipboard;
    CommandRunner& commands;
    Paths& paths;
    // Set by the start callback when the frame has a cheap check for looks asked with
    // `Repaint::request_poll_after`: true when a frame would show something new. Main thread.
    std::function<bool()> poll;
};

// What a frame callback gets: the frame's input, the seams, and the toolkit's frame start.
class ShellFrame {
public:
    ShellFrame(FrameInput& input, ShellServices& services, std::function<void()> begin_ui)
        : input(input), services(services), begin_ui_(std::move(begin_ui)) {}

    FrameInput& input;
    ShellServices& services;

    // Feeds the events not consumed so far to the toolkit and starts its frame. Call once,
    // after the phases that consume input and before any drawing; later calls do nothing
    // (but one after a start that ran out of memory, which the shell makes before rendering).
    void begin_ui() {
        if (begun_) return;
        begin_ui_();
        begun_ = true;
    }
    bool ui_begun() const { return begun_; }

private:
    std::function<void()> begin_ui_;
    bool begun_ = false;
};

using FrameCallback = std::function<void(ShellFrame&)>;
// Called once when the window and the toolkit's context exist; returns the frame callback.
using StartCallback = std::function<FrameCallback(ShellServices&)>;

// Runs the window until it closes. An error (its text without "Error: ") when the shell
// cannot start: no usable video driver (the offscreen and dummy drivers count as unusable
// unless SDL_VIDEODRIVER asked for them), no window, no OpenGL 3 context, no fonts.
Status run_shell(const ShellOptions& options, StartCallback start);
Status run_shell(const ShellOptions& options, FrameCallback frame);

// Whether SDL's chosen video driver may serve: not a headless one unless `requested` (the
// value of SDL_VIDEODRIVER, a comma-separated list) names it.
bool video_driver_usable(std::string_view driver, std::optional<std::string_view> requested);

}  // namespace dz
