// The one tooltip of the window's bars, view, takes column, mini window, pop-ups and dialogs:
// the toolkit's tooltip window with the toolkit's usual padding whatever the window asking for
// it runs with (the panels run without padding, so the text would touch the frame and the
// toolkit, sizing the window to whole points, would cut the last glyph), its lines wrapped so
// that it shows whole and stays inside the window, however narrow.
//
// Usage, after the item it explains: if (response.hovered) show_tooltip("Record (R)");
//
// Main thread, inside a toolkit frame and window.
#pragma once
#include <string_view>

namespace dz {

// Lines wrap at this many font sizes unless the window is narrower.
inline constexpr float kTooltipWrapEms = 28.0f;

// Shows `text` as this frame's tooltip; nothing for an empty text.
void show_tooltip(std::string_view text, float wrap_ems = kTooltipWrapEms);

}  // namespace dz
