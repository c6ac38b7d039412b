// One frame's worth of input, as the window shell gathered it from the window system.
//
// The shell builds a FrameInput before every frame and hands it to the per-frame update. The
// core phases look at the events first and mark the ones they act on as consumed (a matched
// shortcut, the ":" that opens the command line); when the update starts the user interface
// toolkit's frame, the shell feeds it only the events left unconsumed. Dropped files and the
// close request are never passed on: the update handles them itself.
//
// Units: positions and deltas are in UI points, the unit the user interface lays out in (one
// UI point is `WindowInfo::ui_scale` window points). Window sizes and positions are in window
// points, the unit of WindowPort.
//
// Main thread only. Plain values: no platform types, so core and tests can build one by hand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dz {

// Keys by meaning. A key event carries the key its character means on the current layout
// (logical) and the key at that place on a US layout (physical).
enum class Key : std::uint16_t {
    Unknown = 0,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    Space, Enter, Escape, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    Left, Right, Up, Down,
    Comma, Period, Colon, Semicolon, Minus, Plus, Equals, Slash, Backslash, Quote, Backtick,
    OpenBracket, CloseBracket, Exclamation, Questionmark,
    Count  // not a key: the number of values above
};

// The key's name ("A", "Num1", "PageUp", "Colon"), "Unknown" for anything else.
inline std::string_view key_name(Key key) {
    static constexpr std::string_view kNames[] = {
        "Unknown",
        "A",
        "B",
        "C",
        "D",
        "E",
        "F",
        "G",
        "H",
        "I",
        "J",
        "K",
        "L",
        "M",
        "N",
        "O",
        "P",
        "Q",
        "R",
        "S",
        "T",
        "U",
        "V",
        "W",
        "X",
        "Y",
        "Z",
        "Num0",
        "Num1",
        "Num2",
        "Num3",
        "Num4",
        "Num5",
        "Num6",
        "Num7",
        "Num8",
        "Num9",
        "F1",
        "F2",
        "F3",
        "F4",
        "F5",
        "F6",
        "F7",
        "F8",
        "F9",
        "F10",
        "F11",
        "F12",
        "F13",
        "F14",
        "F15",
        "F16",
        "F17",
        "F18",
        "F19",
        "F20",
        "Space",
        "Enter",
        "Escape",
        "Tab",
        "Backspace",
        "Delete",
        "Insert",
        "Home",
        "End",
        "PageUp",
        "PageDown",
        "Left",
        "Right",
        "Up",
        "Down",
        "Comma",
        "Period",
        "Colon",
        "Semicolon",
        "Minus",
        "Plus",
        "Equals",
        "Slash",
        "Backslash",
        "Quote",
        "Backtick",
        "OpenBracket",
        "CloseBracket",
        "Exclamation",
        "Questionmark",
    };
    const auto index = static_cast<std::size_t>(key);
    static_assert(std::size(kNames) == static_cast<std::size_t>(Key::Count));
    return index < std::size(kNames) ? kNames[index] : kNames[0];
}

// The modifiers held. `command` is the platform's command key; on Linux it is Ctrl, so both
// `ctrl` and `command` are set while Ctrl is held and `mac_cmd` is never set.
struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_cmd = false;
    bool command = false;
    bool any() const { return alt || ctrl || shift || mac_cmd || command; }
    bool operator==(const Modifiers&) const = default;
};

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Extra1, Extra2 };

// A key went down (`pressed`), went down again by auto-repeat (`pressed` and `repeat`) or was
// released. Copy, cut and paste arrive as what they are here: presses of C, X and V with
// Ctrl (the command key) held; there are no separate clipboard events.
struct KeyEvent {
    Key key = Key::Unknown;
    Key physical_key = Key::Unknown;
    bool pressed = true;
    bool repeat = false;
    Modifiers modifiers;
    bool operator==(const KeyEvent&) const = default;
};

// Text typed (UTF-8), after the keyboard layout and input method made it.
struct TextEvent {
    std::string text;
    bool operator==(const TextEvent&) const = default;
};

struct PointerMovedEvent {
    Point pos;
    bool operator==(const PointerMovedEvent&) const = default;
};

// A button went down or up; `click_count` is 1 for a single click, 2 for a double click, ...
struct PointerButtonEvent {
    Point pos;
    PointerButton button = PointerButton::Primary;
    bool pressed = true;
    std::uint8_t click_count = 1;
    Modifiers modifiers;
    bool operator==(const PointerButtonEvent&) const = default;
};

// The pointer left the window.
struct PointerGoneEvent {
    bool operator==(const PointerGoneEvent&) const = default;
};

// One wheel notch scrolls this many UI points.
inline constexpr float kPointsPerWheelNotch = 50.0f;

// A scroll, in UI points (one wheel notch is 50 points); positive y scrolls up (the content
// moves down), positive x scrolls left.
struct WheelEvent {
    Point delta;
    Modifiers modifiers;
    bool operator==(const WheelEvent&) const = default;
};

using InputEventData =
    std::variant<KeyEvent, TextEvent, PointerMovedEvent, PointerButtonEvent, PointerGoneEvent, WheelEvent>;

struct InputEvent {
    InputEventData data;
    // Set by whoever acted on the event; the user interface toolkit never sees it then.
    bool consumed = false;
};

// What the window system says about the window this frame.
struct WindowInfo {
    float inner_width = 0;   // window points
    float inner_height = 0;  // window points
    // Physical pixels per window point (above 1 on a high-density screen).
    float pixels_per_point = 1;
    // Window points per UI point: the interface's zoom.
    float ui_scale = 1;
    // The outer top-left corner, in window points; absent where the window system keeps it
    // to itself (Wayland).
    std::optional<Point> outer_position;
    // The outer size, in window points (with the frame where the window system reports it).
    std::optional<Point> outer_size;
    // The size of the monitor that holds the window, in window points, when known.
    std::optional<Point> monitor_size;
    bool focused = false;
    bool maximized = false;
};

struct FrameInput {
    // Every event since the last frame, in the order they happened.
    std::vector<InputEvent> events;
    // The modifiers held now (after the events above).
    Modifiers modifiers;
    // The pointer's last known position, absent while it is outside the window.
    std::optional<Point> pointer;
    // Paths dropped on the window since the last frame, in order.
    std::vector<std::string> dropped_files;
    // The window system asked the window to close (its close button, the window manager).
    // The window closes after this frame unless the update sends WindowPort::cancel_close.
    bool close_requested = false;
    // Monotonic seconds at the start of the frame, and since the previous frame.
    double time = 0;
    double delta_time = 0;
    WindowInfo window;
    // A widget of the user interface held the keyboard focus at the end of the last frame (a
    // text field is being edited): shortcuts stay with the widget.
    bool widget_has_keyboard_focus = false;

    // Convenience for the update and for tests.
    void push(InputEventData data) { events.push_back(InputEvent{std::move(data), false}); }
    bool has_unconsumed_events() const {
        for (const InputEvent& event : events)
            if (!event.consumed) return true;
        return false;
    }
};

}  // namespace dz
