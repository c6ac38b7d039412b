// What the program draws where a check of its window needs it, drawn by this process's own copy of
// the program's code, with the program's fonts and visuals: the message card for a text in a window
// of a size, and where the File menu puts the row of a recent project. The toolkit's layout and the
// software renderer are deterministic, so the program's window shows the same pixels.
// Apart from the check itself: the card code's headers and the project's cannot share one file (both
// declare a list of marker purposes under one name).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/action.h"

namespace dz::test {

// A window's pixels, top row first, three bytes a pixel (as a picture read from X11).
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// The message card as the program draws it for a text in a window of a size, and the part of it
// that only the card covers, in pixels (left, top, right, bottom): its content column from its top
// margin to its button's lower edge.
struct DrawnCard {
    Pixels pixels;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The card for `text` in a window of `width` × `height` pixels, drawn into an OpenGL context of this
// process (on the virtual display); none, with the reason printed, where it cannot be drawn.
std::optional<DrawnCard> card_as_drawn(int width, int height, const std::string& text);

// The middle of the File menu's row that opens `project`, in points below the submenu's top edge,
// in a window whose recent list holds that project alone; none when the menu has no such row.
std::optional<float> recent_row_middle(const std::string& project);

// The same for the File menu's row of a command that takes no payload ("Export takes...").
std::optional<float> file_menu_row_middle(Action::Kind kind);

}  // namespace dz::test
