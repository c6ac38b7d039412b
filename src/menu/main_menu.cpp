// The main menu of the top bar's File button, with the Select and Zoom menus that only it
// holds, and the table of which builder serves which pop-up.
#include "menu/menu_builders.h"
#include "menu/menu_builders_internal.h"

namespace dz {

using namespace menu_detail;

namespace {

// Enables rows by two separate conditions: the first three need a non-empty selection, the region
// rows need at least one span, and selecting the zoomed part is open at all times. A selection
// whose start equals its end counts as none, so Deselect is then disabled.
std::vector<MenuEntry> select_menu(const AppState& app) {
    const bool has_selection = selection(app);
    const bool has_spans = spans(*app.doc);
    return {
        item("Deselect", "Up", Action::Deselect, has_selection),
        item("Select before current selection", "", Action::SelectBefore, has_selection),
        item("Select after current selection", "", Action::SelectAfter, has_selection),
        item("Select zoomed part", "Ctrl+A", Action::SelectZoomed),
        item("Select previous region", "Left", Action::SelectPrevRegion, has_spans),
        item("Select next region", "Right", Action::SelectNextRegion, has_spans),
        item("Go to previous region", "Shift+Ctrl+Left", Action::GotoPrevRegion, has_spans),
        item("Go to next region", "Shift+Ctrl+Right", Action::GotoNextRegion, has_spans),
    };
}

// Takes no state because its rows are enabled unconditionally, including those that zoom on a
// selection when there is none.
std::vector<MenuEntry> zoom_menu() {
    return {
        item("Zoom in 2x", "PgUp", Action::ZoomIn),
        item("Zoom out 2x", "PgDn", Action::ZoomOut),
        item("Zoom out full", "Home", Action::ZoomFull),
        item("Zoom on selection", "End", Action::ZoomSelection),
        item("Zoom on left of selection", "Ctrl+Left", Action::ZoomSelectionLeft),
        item("Zoom on right of selection", "Ctrl+Right", Action::ZoomSelectionRight),
    };
}

}  // namespace

// Builds every submenu in full on each call, whether or not it is open, so the builders it calls
// should stay cheap. Layout 0 for Tools must match the one the Tools pop-up passes below, or the
// same menu would look different in the two places.
std::vector<MenuEntry> build_main_menu(const AppState& app) {
    const Doc& doc = *app.doc;
    return {
        MenuEntry::submenu("File", build_file_menu(app, true), true),
        MenuEntry::submenu("Format", build_format_menu(doc), true),
        MenuEntry::separator(),
        MenuEntry::submenu("Edit", build_edit_menu(app), true),
        MenuEntry::submenu("Tools", build_tools_menu(doc, 0, app.varispeed), true),
        MenuEntry::submenu("Regions", build_regions_menu(app), true),
        MenuEntry::separator(),
        MenuEntry::submenu("View", build_view_menu(app), true),
        MenuEntry::submenu("Snap", build_snap_menu(app), true),
        MenuEntry::submenu("Select", select_menu(app), true),
        MenuEntry::submenu("Zoom", zoom_menu(), true),
    };
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new PopupKind that lacks a builder. Each case returns a fresh list, and nothing is kept between
// calls.
std::vector<MenuEntry> build_popup_entries(const AppState& app, PopupKind kind) {
    switch (kind) {
    case PopupKind::MainMenu: return build_main_menu(app);
    case PopupKind::ToolsMenu: return build_tools_menu(*app.doc, 0, app.varispeed);
    case PopupKind::EditMenu: return build_edit_menu(app);
    case PopupKind::SnapMenu: return build_snap_menu(app);
    case PopupKind::MarkerMenu: return build_context_menu(app);
    }
    return {};  // a kind byte outside the table shows an empty menu
}

}  // namespace dz
