// The menu renderer: draws one level of an open pop-up menu (its rows, column by column) and
// reports what the pointer did. A click on an enabled item appends a copy of its Action to the
// frame's actions; nothing else changes while drawing. The pop-up host (popup_host.h) sizes,
// places and frames the levels (shadow, border, the hints of rows past a scrolled edge).
//
// Usage (inside a level's toolkit window):
//     std::optional<MenuHover> hovered;  bool close = false;
//     Layout ui = Layout::in_current_window(painter, "level0");
//     draw_menu_entries(ui, width, menu_height(rows) + 2, colors, {rows}, {width}, {0}, 0,
//                       std::nullopt, PopupKind::EditMenu, actions, hovered, close);
//
// Main thread, inside a toolkit frame and window.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/action.h"
#include "app/view_colors.h"
#include "menu/menu_model.h"
#include "ui/layout.h"

namespace dz {

// The row under the pointer: its level, its number in the level's list, and whether it is an
// enabled submenu (which then opens).
struct MenuHover {
    std::size_t level = 0;
    std::size_t row = 0;
    bool enabled_submenu = false;
    bool operator==(const MenuHover&) const = default;
};

// `label` as a row shows it in `room` points: whole where it fits, else its longest start that ends
// between two characters followed by "…".
std::string label_within(const Painter& measure, FontFamily family, std::string_view label, float size, float room);

// Draws a panel of `width` × `height` from `ui` with the rows of `columns` (widths
// `column_widths`, first row numbers `first_rows`) and returns its rectangle. `open_row` is
// the row whose submenu is open at the next level. Hovering writes `hovered`; clicking an
// enabled item appends its action, and an item without a mark also sets `close`.
ViewRect draw_menu_entries(Layout& ui, float width, float height, const ViewColors& colors,
                           const std::vector<std::vector<MenuEntry>>& columns,
                           const std::vector<float>& column_widths, const std::vector<std::size_t>& first_rows,
                           std::size_t level, std::optional<std::size_t> open_row, PopupKind kind,
                           std::vector<Action>& actions, std::optional<MenuHover>& hovered, bool& close);

}  // namespace dz
