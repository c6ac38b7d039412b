// The menu model: every menu of the window is plain data, a list of MenuEntry rows that a
// builder (menu_builders.h) makes afresh each frame its pop-up is open. The renderer in the ui
// layer measures and draws the rows; clicking an item appends a copy of its Action to the
// frame's action list, so a menu never changes anything while it is drawn.
//
// This header also holds the arithmetic of the model that needs no drawing: row heights, the
// height of a list (`menu_height`), and how a list too tall for the window is split into two
// columns (`split_menu_columns`). The pop-up host uses them to size and place its levels.
//
// No GUI toolkit here: plain values, built and read on the main thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/action.h"

namespace dz {

// The mark left of an item's label.
enum class MarkKind : std::uint8_t {
    None = 0,    // no mark; clicking the item closes the pop-up
    Tick = 1,    // a check stroke, shown only while on; clicking leaves the pop-up open
    Circle = 2,  // a ring, filled while on (exclusive choices); clicking leaves the pop-up open
};

// Which menu an open pop-up shows; each kind has one builder (`build_popup_entries`).
enum class PopupKind : std::uint8_t {
    MainMenu = 0,    // the top bar's File button: every menu as submenus
    ToolsMenu = 1,   // the top bar's Tools button
    EditMenu = 2,    // the top bar's Edit button
    SnapMenu = 3,    // the transport bar's Snap button
    MarkerMenu = 4,  // right click on a marker or region in the main view
};

// One clickable item.
struct MenuItem {
    std::string label;
    std::string shortcut;  // as shown (see `shortcut_text`); empty when the item has none
    Action action;         // appended, as a copy, to the frame's actions when clicked
    MarkKind mark = MarkKind::None;
    bool on = false;       // the mark is on: tick shown, circle filled
    bool enabled = true;   // a disabled item is drawn dimmed and ignores clicks
    bool bold = false;     // label in the semibold family

    // A plain item: no mark, not on, not bold.
    MenuItem(std::string_view label, std::string_view shortcut, Action action, bool enabled);
    // An item with a tick or circle; always enabled, not bold.
    static MenuItem with_mark(std::string_view label, std::string_view shortcut, Action action,
                              MarkKind mark, bool on);

    bool operator==(const MenuItem&) const = default;
};

// One row of a menu: an item, a header, a separator, a submenu or a block of columns.
struct MenuEntry {
    struct Item {
        MenuItem item;
        bool operator==(const Item&) const = default;
    };
    // A section title; the renderer shows it in capitals.
    struct Header {
        std::string label;
        bool operator==(const Header&) const = default;
    };
    struct Separator {
        bool operator==(const Separator&) const = default;
    };
    // Opens its entries as the next level on hover; a disabled one opens nothing.
    struct Submenu {
        std::string label;
        std::vector<MenuEntry> entries;
        bool enabled = true;
        bool operator==(const Submenu&) const = default;
    };
    // Side-by-side columns shown as one panel (the Tools menu).
    struct Columns {
        std::vector<std::vector<MenuEntry>> columns;
        bool operator==(const Columns&) const = default;
    };

    using Kind = std::variant<Item, Header, Separator, Submenu, Columns>;
    Kind kind;

    static MenuEntry item(MenuItem item) { return MenuEntry{Item{std::move(item)}}; }
    static MenuEntry header(std::string_view label) { return MenuEntry{Header{std::string(label)}}; }
    static MenuEntry separator() { return MenuEntry{Separator{}}; }
    static MenuEntry submenu(std::string_view label, std::vector<MenuEntry> entries, bool enabled) {
        return MenuEntry{Submenu{std::string(label), std::move(entries), enabled}};
    }
    static MenuEntry columns(std::vector<std::vector<MenuEntry>> columns) {
        return MenuEntry{Columns{std::move(columns)}};
    }

    template <typename T>
    bool is() const { return std::holds_alternative<T>(kind); }
    template <typename T>
    const T* get() const { return std::get_if<T>(&kind); }

    bool operator==(const MenuEntry&) const = default;
};

using MenuEntries = std::vector<MenuEntry>;

// --- Shortcut texts -----------------------------------------------------------------------
// Shortcut texts are descriptive only (the keys are matched by the shortcut table). On Linux
// they read as stored, "Ctrl+Shift+S", "Alt+F2"; a key name written the macOS way reads the
// Linux way: the token "Cmd" becomes "Ctrl" and "Opt" becomes "Alt". Other tokens stay.
std::string shortcut_text(std::string_view text);

// --- Heights --------------------------------------------------------------------------------
inline constexpr float kMenuItemHeight = 31.0f;       // items and submenu rows
inline constexpr float kMenuHeaderHeight = 28.0f;
inline constexpr float kMenuSeparatorHeight = 9.0f;
inline constexpr float kMenuPadding = 4.0f;           // 2 above the first row, 2 below the last
// The widest a column of a menu gets: a longer label (a recent file of a long name) ends in "…", so
// that every level of a menu stays within the window.
inline constexpr float kMenuColumnMostWidth = 520.0f;

// The height of one row; a Columns row counts as its tallest column's `menu_height`, 0 when it
// has no columns.
float menu_row_height(const MenuEntry& entry);
// 4 + the heights of the rows; 4 for an empty list.
float menu_height(const std::vector<MenuEntry>& entries);

// --- Columns of a level ------------------------------------------------------------------------
// The rows of one pop-up level, column by column, with the number of each column's first row
// in the level's list as a whole (rows count separators and headers; a separator dropped at a
// split keeps its number, so the second column then starts one past it).
struct MenuColumns {
    std::vector<std::vector<MenuEntry>> columns;
    std::vector<std::size_t> first_rows;
};

// How a level's list is laid out in columns, given the height the window offers:
//   - a list that is exactly one Columns row: its columns;
//   - a list whose `menu_height` fits: one column;
//   - else two columns, split at the separator (dropped) or header after the first row
//     (starting the second column) whose taller part is lowest, the earlier on a tie, when that
//     part fits; otherwise by height: the first column takes rows, from a running height of 2,
//     while the sum stays within half the list's `menu_height`.
// A list of one row, or a split that would leave a column empty, stays one column.
MenuColumns split_menu_columns(const std::vector<MenuEntry>& entries, float available_height);

// The list shown at `level` of a pop-up whose own list is `entries`: level 0 is `entries`;
// level k + 1 is the submenu named by open_path[k] in the list of level k. Returns null when the
// path breaks off before `level` (a number that names no submenu after the entries changed).
const std::vector<MenuEntry>* menu_level(const std::vector<MenuEntry>& entries,
                                         const std::vector<std::size_t>& open_path,
                                         std::size_t level);

}  // namespace dz
