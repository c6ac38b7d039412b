// The Edit menu and its undo history.
#include <limits>

#include "menu/menu_builders.h"
#include "menu/menu_builders_internal.h"

namespace dz {

using namespace menu_detail;

namespace {

// One item per undo step, newest first; each undoes its step and every newer one (UndoTo keeps
// as many steps as the chosen one's index).
std::vector<MenuEntry> undo_history(const AppState& app) {
    std::vector<MenuEntry> rows;
    const std::vector<UndoStep>& steps = app.undo_stack;
    for (std::size_t i = steps.size(); i-- > 0;)
        rows.push_back(item(steps[i].label, "", Action::with_index(Action::UndoTo, i)));
    // Never clickable; should it ever run, keeping "all the steps there are" undoes nothing.
    if (rows.empty())
        rows.push_back(item("(empty)", "",
                            Action::with_index(Action::UndoTo, std::numeric_limits<std::uint64_t>::max()),
                            false));
    return rows;
}

}  // namespace

std::vector<MenuEntry> build_edit_menu(const AppState& app) {
    const bool has_history = history(app);
    const bool has_selection = selection(app);
    const bool has_clipboard = clipboard(app);
    return {
        item("Undo", "Ctrl+Z", Action::Undo, has_history),
        MenuEntry::submenu("Undo history", undo_history(app), has_history),
        tick("Enable undo for large samples", "", Action::ToggleUndoLarge, app.undo_large),
        MenuEntry::separator(),
        item("Cut", "Ctrl+X", Action::Cut, has_selection),
        item("Copy", "Ctrl+C", Action::Copy, has_selection),
        MenuEntry::separator(),
        item("Paste insert", "Ctrl+V", Action::PasteInsert, has_clipboard),
        item("Paste replace", "Ctrl+Shift+V", Action::PasteReplace, has_clipboard),
        item("Paste mix", "Ctrl+Alt+Shift+V", Action::PasteMix, has_clipboard),
        MenuEntry::separator(),
        item("Clear", "Shift+Del", Action::Clear, has_selection),
        item("Delete", "Del", Action::Delete, has_selection),
        item("Trim", "Ctrl+Del", Action::Trim, has_selection),
        item("Delete part after loop", "Alt+Del", Action::DeleteAfterLoop, loops(*app.doc)),
        item("Insert silence", "Ins", Action::InsertSilenceHere, has_selection),
        MenuEntry::separator(),
        tick("Click-free (smooth) editing", "C", Action::ToggleSmoothEditing, app.smooth),
    };
}

}  // namespace dz
