// Small pieces the bars share that the toolkit layer does not offer: hover texts, a single-line
// text field placed on a rectangle of the bar's layout, the frame's key presses and modifiers,
// and the scroll amount in points.
//
// Main thread, inside a toolkit frame and window.
#pragma once
#include <string>
#include <string_view>

#include "app/view_colors.h"
#include "ui/interact.h"

namespace dz {

// Shows `text` as the tooltip (ui/tooltip.h) while the response is hovered and not held.
void hover_text(const Response& response, std::string_view text);

// What a text field did this frame.
struct TextFieldResult {
    bool had_focus = false;   // held the keyboard focus in this frame (also when it just let go)
    bool lost_focus = false;  // let go of it in this frame
    bool was_empty = false;   // the text was empty before this frame's typing
};
// A single-line text field over `rect` (its height is the font's), editing `text`. With
// `take_focus` it takes the keyboard focus in this frame, all its text selected.
TextFieldResult text_field(const ViewRect& rect, UiId id, std::string& text, float text_size, Color32 text_color,
                           bool take_focus);

// Key presses and modifiers of this frame (Ctrl stands for the command key).
struct FrameKeys {
    bool enter = false;
    bool escape = false;
    bool backspace = false;
    bool shift = false;
    bool command = false;
};
FrameKeys frame_keys();

// A toolkit pop-up of a bar (the time-signature list, the clock's menu), drawn when it is open:
// at least `min_width` wide, with padding around its rows, closed by Escape as well as by a
// click elsewhere. When it returns true, draw the rows and call end_bar_popup().
bool begin_bar_popup(const char* id, float min_width);
void end_bar_popup();

// This frame's scroll in points (one wheel notch is 50): horizontal and vertical, positive up
// and to the right.
Point scroll_points();

}  // namespace dz
