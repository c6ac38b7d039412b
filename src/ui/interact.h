// Interaction: what the pointer did over one rectangle this frame, from one call.
//
// Usage (inside a toolkit window, usually through Layout::allocate):
//     const Response r = interact(rect, ui_id(layout.id(), "play"), Sense::Click);
//     if (r.clicked) actions.push_back(Action::PlayPause);
//     painter.rect_filled(rect, r.hovered ? hover_surface(colors) : colors.surface, 8.0f);
//
// Rules. A press of any button over an enabled rectangle that senses clicks or drags makes it
// the active item until the button goes up (the first rectangle that sees the press takes it).
// "clicked" (primary), "secondary_clicked" and "middle_clicked" fire on the release when the
// pointer never passed the toolkit's drag threshold since the press; "double_clicked" with the
// click that ends a double press. "drag_started" fires once, on the first frame past the
// threshold; "dragged" holds from then on while the button is down, with this frame's
// movement in `drag_delta`; "drag_stopped" on the release after a drag. A disabled rectangle
// reports hovering only. "changed" is for the widget to set (`mark_changed`).
//
// Main thread, inside a toolkit frame and window; the state between frames lives in the
// toolkit's active-item slot and the window's storage under the id.
#pragma once
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/view_input.h"

namespace dz {

using UiId = ImGuiID;

enum class Sense : std::uint8_t { Hover, Click, Drag, ClickAndDrag };

struct Response {
    UiId id = 0;
    ViewRect rect;
    bool enabled = true;
    bool hovered = false;
    bool pressed = false;          // a button went down on it this frame
    bool held = false;             // a button pressed on it is down
    PointerButton button = PointerButton::Primary;  // of the press that made it active
    bool clicked = false;          // primary button
    bool secondary_clicked = false;
    bool middle_clicked = false;
    bool double_clicked = false;   // primary
    bool drag_started = false;
    bool dragged = false;
    bool drag_stopped = false;
    Point drag_delta;
    std::optional<Point> interact_pos;  // the pointer while hovered, held or just released
    bool changed = false;

    void mark_changed() { changed = true; }
};

// The response of this frame for `rect` under `id`. `enabled` false (or a disabled toolkit
// scope) senses hovering only.
Response interact(const ViewRect& rect, UiId id, Sense sense, bool enabled = true);

// Identifiers: from a text under the current window's id stack, or derived from a parent id.
UiId ui_id(std::string_view text);
UiId ui_id(UiId parent, std::string_view text);
UiId ui_id(UiId parent, std::uint64_t number);

// The main view's plain record of a response (app/view_input.h).
AreaResponse to_area_response(const Response& response);

// The pointer's position this frame, when the toolkit knows it.
std::optional<Point> pointer_position();

// Whether the primary button went down this frame at a known position, and where.
std::optional<Point> primary_press_position();

// The toolkit's single-line text field `label` on `text`, at the cursor, with the toolkit's
// `flags`; returns whether the text changed. With `take_focus` it takes the keyboard focus in
// this very frame, its text all selected, the way keyboard navigation activates a field: the
// toolkit's own focus request takes effect a frame later, and a key typed before that frame
// would reach the window's shortcuts. Text typed in the frame it takes the focus, which the
// toolkit drops, reaches it in its next frame.
bool input_text(const char* label, std::string& text, bool take_focus, ImGuiInputTextFlags flags = 0);

}  // namespace dz
