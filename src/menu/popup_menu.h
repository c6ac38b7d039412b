// The open pop-up menu, held in AppState::popup (null when no pop-up is open).
//
// Whoever opens a pop-up (the top bar, the transport bar, the main view) stores a new record
// with the built entries, an empty open path, no rectangles, the anchor and the kind. Each
// frame the pop-up host takes the record out, rebuilds its entries with `build_popup_entries`,
// draws its levels and puts it back unless the pop-up closed. Nothing else is remembered
// between frames.
//
// Main thread only.
#pragma once
#include <cstddef>
#include <vector>

#include "app/view_input.h"
#include "menu/menu_model.h"

namespace dz {

struct PopupMenu {
    std::vector<MenuEntry> entries;       // as built in the last frame
    std::vector<std::size_t> open_path;   // per submenu level, the row whose submenu is open
    std::vector<ViewRect> level_rects;    // the panel of every level drawn in the last frame
    Point anchor;                         // top-left point where the pop-up's own list opens
    PopupKind kind = PopupKind::MainMenu;
};

}  // namespace dz
