// Menus and the dispatcher together: every marked item, once run, shows its new state in the
// rebuilt menu; and the index payloads a menu queued are checked again when they run, since
// the list they came from may be stale by then.
#include <gtest/gtest.h>

#include <map>

#include "app/dispatch_dialog.h"
#include "menu/menu_builders.h"
#include "menu_rows.h"
#include "menu_states.h"

namespace dz {
namespace {

using namespace menu_test;

// Every item with a mark, by its path of labels ("View/Display settings/32 bands").
void collect_marked(const std::vector<MenuEntry>& entries, const std::string& path, std::map<std::string, MenuItem>& out) {
    for (const MenuEntry& e : entries) {
        if (const auto* i = e.get<MenuEntry::Item>(); i && i->item.mark != MarkKind::None)
            out.emplace(path + i->item.label, i->item);
        if (const auto* s = e.get<MenuEntry::Submenu>()) collect_marked(s->entries, path + s->label + "/", out);
        if (const auto* c = e.get<MenuEntry::Columns>())
            for (const auto& column : c->columns) collect_marked(column, path, out);
    }
}

std::map<std::string, MenuItem> marked_items(const AppState& app) {
    std::map<std::string, MenuItem> items;
    collect_marked(build_main_menu(app), "", items);
    collect_marked(build_context_menu(app), "Context/", items);
    return items;
}

TEST(MenuDispatch, EveryMarkedItemShowsItsEffectInTheRebuiltMenu) {
    const auto prepare = [](MenuState& s) {
        s.app.menu_marker = 1;
        s.app.spec.bands = 1024;
    };
    MenuState first(Scenario::Busy);
    prepare(first);
    const std::map<std::string, MenuItem> before = marked_items(first.app);
    ASSERT_FALSE(before.empty());
    for (const auto& [path, item] : before) {
        MenuState s(Scenario::Busy);
        prepare(s);
        dispatch(s.app, item.action);
        EXPECT_TRUE(check_invariants(s.app)) << path;
        const std::map<std::string, MenuItem> after = marked_items(s.app);
        const auto found = after.find(path);
        ASSERT_NE(found, after.end()) << path;
        // A circle is an exclusive choice: chosen, it is filled. A tick flips.
        const bool expected = item.mark == MarkKind::Circle ? true : !item.on;
        EXPECT_EQ(found->second.on, expected) << path;
    }
}

// Runs `action` on a state where the index it carries names nothing any more.
struct StaleCase {
    const char* what;
    Action action;
};

TEST(MenuDispatch, StaleMarkerIndicesChangeNothing) {
    MenuState s(Scenario::Busy);
    AppState& app = s.app;
    app.menu_marker = 1;  // the point marker "Hi"
    const std::vector<MenuEntry> menu = build_context_menu(app);

    std::vector<StaleCase> cases;
    for (const MenuEntry& e : menu)
        if (const auto* i = e.get<MenuEntry::Item>()) cases.push_back({i->item.label.c_str(), i->item.action});
    for (const char* sub : {"Quick rename", "Purpose"})
        for (const MenuEntry& e : submenu_entries(menu, sub)) cases.push_back({sub, e.get<MenuEntry::Item>()->item.action});
    ASSERT_GE(cases.size(), 5u);

    // Within the same frame an earlier action removed the marker: the list now holds one item.
    DocPtr d = std::make_shared<Doc>(*app.doc);
    d->markers.pop_back();
    use_doc(app, d);
    app.menu_marker.reset();
    for (const StaleCase& c : cases) {
        const DocPtr doc_before = app.doc;
        const std::size_t undo_before = app.undo_stack.size();
        dispatch(app, c.action);
        EXPECT_EQ(app.doc, doc_before) << c.what;
        EXPECT_EQ(app.doc->markers.size(), 1u) << c.what;
        EXPECT_EQ(app.undo_stack.size(), undo_before) << c.what;
        EXPECT_EQ(app.pending_dialog, nullptr) << c.what;
    }
}

TEST(MenuDispatch, StaleUndoHistoryItemUndoesNothingMore) {
    MenuState s(Scenario::Busy);
    AppState& app = s.app;
    const std::vector<MenuEntry> history = submenu_entries(build_edit_menu(app), "Undo history");
    ASSERT_EQ(history.size(), 3u);
    const Action newest = history.front().get<MenuEntry::Item>()->item.action;  // UndoTo 2

    dispatch(app, Action::Undo);
    dispatch(app, Action::Undo);
    ASSERT_EQ(app.undo_stack.size(), 1u);
    dispatch(app, newest);
    EXPECT_EQ(app.undo_stack.size(), 1u) << "the chosen step was already undone";
    EXPECT_EQ(app.redo_stack.size(), 2u);
}

}  // namespace
}  // namespace dz
