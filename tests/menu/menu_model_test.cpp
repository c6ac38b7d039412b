// The menu model's arithmetic: row heights, menu_height, the column split of a list too tall
// for the window, the open-path lookup and the Linux shortcut texts.
#include "menu/menu_model.h"

#include <gtest/gtest.h>

#include "menu_rows.h"

#include <string>
#include <vector>

namespace dz {
namespace {

// Tests the menu model's calculations on small made-up lists, without an application state.
// Numbered plain items make it visible which rows land in which column, and the helpers below
// build and join such lists. The tests cover height, the split into columns, the lookup of an open
// submenu by row numbers, and how items are constructed. The split and the lookup share one rule:
// rows are numbered on across the columns, not afresh in each.
MenuEntry plain(int n) { return MenuEntry::item(MenuItem("Item " + std::to_string(n), "", Action::New, true)); }

// Both ends are included: items(1, 3) has three rows. When last is below first the list is empty.
std::vector<MenuEntry> items(int first, int last) {
    std::vector<MenuEntry> rows;
    for (int i = first; i <= last; ++i) rows.push_back(plain(i));
    return rows;
}

// The first list is taken by value and extended, so the caller's own list stays as it was.
std::vector<MenuEntry> concat(std::vector<MenuEntry> a, const std::vector<MenuEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MenuModel, HeightIsPaddingPlusRowHeights) {
    const MenuEntry three_items = MenuEntry::columns({items(1, 3), items(4, 4)});
    struct Case {
        const char* what;
        std::vector<MenuEntry> rows;
        float height;
    };
    // The numbers are 4 for padding, 31 for an item or submenu row, 9 for a separator and 28 for a
    // header. A submenu adds only its own row, 4 + 31 = 35, not its five entries. Columns add the
    // tallest column, 3 x 31 = 93 plus its own 4, to the outer 4.
    const std::vector<Case> cases = {
        {"empty", {}, 4.0f},
        {"item, separator, header",
         {plain(1), MenuEntry::separator(), MenuEntry::header("H")}, 4.0f + 31.0f + 9.0f + 28.0f},
        {"submenu row counts as an item", {MenuEntry::submenu("S", items(1, 5), true)}, 35.0f},
        {"columns: the tallest column with its own padding", {three_items}, 4.0f + 4.0f + 93.0f},
        {"columns without columns", {MenuEntry::columns({})}, 4.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(menu_height(c.rows), c.height) << c.what;
}

TEST(MenuModel, ColumnSplit) {
    const std::vector<MenuEntry> thirty = items(1, 30);
    const std::vector<MenuEntry> with_separator = concat(concat(items(1, 10), {MenuEntry::separator()}), items(11, 20));
    // Three headers: the split lands on the one that balances the columns best.
    const std::vector<MenuEntry> headed = concat(concat(concat({MenuEntry::header("A")}, items(1, 2)),
                                                        concat({MenuEntry::header("B")}, items(3, 10))),
                                                 concat({MenuEntry::header("C")}, items(11, 14)));
    struct Case {
        const char* what;
        std::vector<MenuEntry> rows;
        float available;
        std::vector<std::vector<MenuEntry>> columns;
        // For each column, the number its first row has in the list as a whole.
        std::vector<std::size_t> first_rows;
    };
    // Thirty items need 4 + 30 x 31 = 934, so exactly 934 still fits in one column. In the headed
    // list, starting the second column at C gives 366 against 152, and at B 90 against 428, so C
    // wins at row 12. With 300 available 366 is too tall, and the cut at row 8 gives 242 against
    // 276.
    const std::vector<Case> cases = {
        {"fits: one column", thirty, 934.0f, {thirty}, {0}},
        {"30 plain items over 468 points: 15 + 15", thirty, 468.0f, {items(1, 15), items(16, 30)}, {0, 15}},
        {"separator after item 10: 1-10 and 11-20, separator dropped", with_separator, 468.0f,
         {items(1, 10), items(11, 20)}, {0, 11}},
        {"best header starts the second column", headed, 400.0f,
         {std::vector<MenuEntry>(headed.begin(), headed.begin() + 12),
          std::vector<MenuEntry>(headed.begin() + 12, headed.end())},
         {0, 12}},
        {"best header split too tall: split by height instead", headed, 300.0f,
         {std::vector<MenuEntry>(headed.begin(), headed.begin() + 8),
          std::vector<MenuEntry>(headed.begin() + 8, headed.end())},
         {0, 8}},
        {"one row never splits", {plain(1)}, 10.0f, {{plain(1)}}, {0}},
        {"a leading header is no split", concat({MenuEntry::header("A")}, items(1, 3)), 60.0f,
         {{MenuEntry::header("A"), plain(1)}, items(2, 3)}, {0, 2}},
        {"one Columns row: its columns, rows numbered across them",
         {MenuEntry::columns({items(1, 3), items(4, 5)})}, 10.0f, {items(1, 3), items(4, 5)}, {0, 3}},
    };
    for (const Case& c : cases) {
        const MenuColumns got = split_menu_columns(c.rows, c.available);
        EXPECT_EQ(got.columns, c.columns) << c.what;
        // Checked apart from the columns, because a dropped separator still counts: the second
        // column then starts at row 11, not 10.
        EXPECT_EQ(got.first_rows, c.first_rows) << c.what;
    }
}

TEST(MenuModel, OpenPathNamesSubmenusOrBreaksOff) {
    const std::vector<MenuEntry> inner = items(1, 2);
    const std::vector<MenuEntry> middle = {plain(0), MenuEntry::submenu("Inner", inner, true)};
    const std::vector<MenuEntry> top = {MenuEntry::separator(), MenuEntry::submenu("Middle", middle, true),
                                        MenuEntry::columns({items(1, 2), {MenuEntry::submenu("In columns", inner, true)}})};
    // Pointers are compared here: level 0 must be the given list itself, not an equal copy.
    EXPECT_EQ(menu_level(top, {}, 0), &top);
    EXPECT_EQ(*menu_level(top, {1}, 1), middle);
    // Each number picks a row one level further down: row 1 of the top list is "Middle", and row 1
    // of that is "Inner".
    EXPECT_EQ(*menu_level(top, {1, 1}, 2), inner);
    EXPECT_EQ(menu_level(top, {1}, 2), nullptr) << "path shorter than the level";
    EXPECT_EQ(menu_level(top, {0}, 1), nullptr) << "a separator opens nothing";
    EXPECT_EQ(menu_level(top, {7}, 1), nullptr) << "a row past the end after the entries changed";
    EXPECT_EQ(menu_level(top, {1, 0}, 2), nullptr) << "an item opens nothing";

    // A level made of a single Columns entry. Its first column has rows 0 and 1, so the submenu
    // that opens the second column is row 2.
    const std::vector<MenuEntry> tools = {top[2]};
    EXPECT_EQ(*menu_level(tools, {2}, 1), inner) << "rows of a Columns level count across its columns";
}

TEST(MenuModel, ShortcutTextsReadTheLinuxWay) {
    // "Cmd" becomes "Ctrl" and "Opt" becomes "Alt", but only as whole parts between plus signs:
    // "Cmdx+Options" stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ctrl+Shift+S", "Ctrl+Shift+S"}, {"Alt+F2", "Alt+F2"},   {"Cmd+O", "Ctrl+O"},
        {"Cmd+Opt+S", "Ctrl+Alt+S"},      {"Shift+Delete", "Shift+Delete"}, {"F2", "F2"},
        {"Ctrl+,", "Ctrl+,"},             {"", ""},               {"Cmdx+Options", "Cmdx+Options"},
    };
    for (const auto& [given, shown] : cases) {
        EXPECT_EQ(shortcut_text(given), shown) << given;
        // The constructor translates as well, so a menu item already holds the text to show.
        EXPECT_EQ(MenuItem("x", given, Action::New, true).shortcut, shown) << given;
    }
}

TEST(MenuModel, ItemConstructors) {
    // Built with enabled as false, to show that the argument arrives and that mark, on and bold
    // start out off.
    const MenuItem plain_item("Trim", "Ctrl+Del", Action::Trim, false);
    EXPECT_EQ(plain_item.mark, MarkKind::None);
    EXPECT_FALSE(plain_item.on);
    EXPECT_FALSE(plain_item.enabled);
    EXPECT_FALSE(plain_item.bold);

    const MenuItem marked = MenuItem::with_mark("Draft", "", Action::with_code(Action::ToggleSpectrumOption, 3),
                                                MarkKind::Tick, true);
    EXPECT_EQ(marked.mark, MarkKind::Tick);
    EXPECT_TRUE(marked.on);
    EXPECT_TRUE(marked.enabled) << "marked items are always enabled";
    EXPECT_EQ(marked.action, Action::with_code(Action::ToggleSpectrumOption, 3));
}

}  // namespace
}  // namespace dz
