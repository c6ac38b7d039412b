// Shared by the menu builders: the conditions that enable items, and short row makers.
// Private to src/menu.
#pragma once
#include <string_view>

#include "app/app_state.h"
#include "menu/menu_model.h"

namespace dz::menu_detail {

// --- Conditions -------------------------------------------------------------------------------
// A first channel with at least one sample.
inline bool audio(const Doc& doc) { return doc.has_audio(); }
// A selection whose start is before its end (an empty selection counts as none).
inline bool selection(const AppState& app) {
    return app.selection && app.selection->first < app.selection->second;
}
// At least one marker span.
inline bool spans(const Doc& doc) { return !doc.spans().empty(); }
inline bool takes(const AppState& app) { return !app.takes.empty(); }
inline bool loops(const Doc& doc) { return !doc.loops.empty(); }
inline bool clipboard(const AppState& app) { return app.clipboard.has_value(); }
inline bool history(const AppState& app) { return !app.undo_stack.empty(); }

// --- Rows -------------------------------------------------------------------------------------
// A plain item row.
inline MenuEntry item(std::string_view label, std::string_view shortcut, Action action,
                      bool enabled = true) {
    return MenuEntry::item(MenuItem(label, shortcut, std::move(action), enabled));
}
// An item row with a tick or circle (always enabled).
inline MenuEntry marked(std::string_view label, std::string_view shortcut, Action action,
                        MarkKind mark, bool on) {
    return MenuEntry::item(MenuItem::with_mark(label, shortcut, std::move(action), mark, on));
}
inline MenuEntry tick(std::string_view label, std::string_view shortcut, Action action, bool on) {
    return marked(label, shortcut, std::move(action), MarkKind::Tick, on);
}
inline MenuEntry circle(std::string_view label, Action action, bool on) {
    return marked(label, "", std::move(action), MarkKind::Circle, on);
}

}  // namespace dz::menu_detail
