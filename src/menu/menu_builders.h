// The menus of the window, as data. Each builder is a pure function of the application state
// (or of the document) that returns a new list of MenuEntry rows; the pop-up host calls it
// again every frame its pop-up is open, so marks, enabled states and the undo history always
// show the current state. Builders change nothing: clicking an item only appends its Action,
// which the dispatcher runs after the frame's drawing (and which checks every index again,
// since the list it came from may be stale by then).
//
// Main thread only (they read AppState).
#pragma once
#include <cstdint>
#include <vector>

#include "menu/menu_model.h"

namespace dz {

struct AppState;
struct Doc;

// The main menu of the top bar's File button: File, Format, Edit, Tools, Regions, View, Snap,
// Select and Zoom as submenus.
std::vector<MenuEntry> build_main_menu(const AppState& app);
// The File menu; with `recent_files` it ends with the "Recent projects" section.
std::vector<MenuEntry> build_file_menu(const AppState& app, bool recent_files);
// The Format menu: properties, precision and channel format of `doc`.
std::vector<MenuEntry> build_format_menu(const Doc& doc);
// The Edit menu (also the top bar's Edit button).
std::vector<MenuEntry> build_edit_menu(const AppState& app);
// The Tools menu: one Columns row of two columns of titled sections. Layout 0 (main menu,
// Tools button) keeps Channels in the first column; any other layout (the marker context
// menu) moves it to the top of the second. `varispeed` is AppState::varispeed.
std::vector<MenuEntry> build_tools_menu(const Doc& doc, std::uint8_t layout, float varispeed);
// The Regions menu: markers, regions, loops, renaming, trigger notes, slicing and detection.
std::vector<MenuEntry> build_regions_menu(const AppState& app);
// The View menu: display mode, display settings, marker and loop display, time format,
// appearance, window and theme.
std::vector<MenuEntry> build_view_menu(const AppState& app);
// The Snap menu (also the transport bar's Snap button).
std::vector<MenuEntry> build_snap_menu(const AppState& app);
// The context menu of a marker or region (AppState::menu_marker), followed by the File,
// Format, Edit, Tools, Regions, View and Snap menus as submenus.
std::vector<MenuEntry> build_context_menu(const AppState& app);

// The entries of a pop-up of `kind`, from its builder (the Tools button passes layout 0).
std::vector<MenuEntry> build_popup_entries(const AppState& app, PopupKind kind);

}  // namespace dz
