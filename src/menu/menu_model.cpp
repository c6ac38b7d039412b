/*
 * Works out row heights, column layouts and open levels for menus held as plain data, without
 * drawing. Row height and list height call each other, because a Columns row holds whole lists,
 * and the split picks its columns from those heights. Row numbers tie the parts together: the
 * split reports the list-wide number of each column's first row, and the walk down an open path
 * looks rows up by that same numbering. Columns are handed out as copies, whereas a level is a
 * pointer into the caller's own list.
 */
#include "menu/menu_model.h"

#include <algorithm>
#include <optional>

namespace dz {

// In the initialisers the names in parentheses are the parameters, so the member gets the
// converted shortcut while the raw text stays in the argument.
MenuItem::MenuItem(std::string_view label, std::string_view shortcut, Action action, bool enabled)
    : label(label), shortcut(shortcut_text(shortcut)), action(std::move(action)), enabled(enabled) {}

MenuItem MenuItem::with_mark(std::string_view label, std::string_view shortcut, Action action,
                             MarkKind mark, bool on) {
    MenuItem item(label, shortcut, std::move(action), true);
    item.mark = mark;
    item.on = on;
    return item;
}

std::string shortcut_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 4);
    std::size_t start = 0;
    // The test is <= so that a text ending in '+' still gets its empty last token: "Ctrl++" yields
    // "Ctrl", "" and "", and comes out unchanged. An empty text runs the loop once and returns
    // empty.
    while (start <= text.size()) {
        const std::size_t plus = std::min(text.find('+', start), text.size());
        const std::string_view token = text.substr(start, plus - start);
        if (token == "Cmd")
            out += "Ctrl";
        else if (token == "Opt")
            out += "Alt";
        else
            out += token;
        if (plus == text.size()) break;
        out += '+';
        start = plus + 1;
    }
    return out;
}

float menu_row_height(const MenuEntry& entry) {
    struct Height {
        float operator()(const MenuEntry::Item&) const { return kMenuItemHeight; }
        float operator()(const MenuEntry::Header&) const { return kMenuHeaderHeight; }
        float operator()(const MenuEntry::Separator&) const { return kMenuSeparatorHeight; }
        float operator()(const MenuEntry::Submenu&) const { return kMenuItemHeight; }
        // Each column brings its own padding, so a column of two items counts as 4 + 62 = 66.
        float operator()(const MenuEntry::Columns& c) const {
            float tallest = 0.0f;
            for (const auto& column : c.columns) tallest = std::max(tallest, menu_height(column));
            return tallest;
        }
    };
    // A kind added to the variant without an overload in Height fails to compile here.
    return std::visit(Height{}, entry.kind);
}

float menu_height(const std::vector<MenuEntry>& entries) {
    float height = kMenuPadding;
    for (const MenuEntry& entry : entries) height += menu_row_height(entry);
    return height;
}

namespace {

using Rows = std::vector<MenuEntry>;

// The height of rows [first, last) as a column of their own.
float part_height(const Rows& rows, std::size_t first, std::size_t last) {
    float height = kMenuPadding;
    for (std::size_t i = first; i < last; ++i) height += menu_row_height(rows[i]);
    return height;
}

MenuColumns one_column(const Rows& rows) { return MenuColumns{{rows}, {0}}; }

// Two columns: rows [0, end_first) and [start_second, size).
MenuColumns two_columns(const Rows& rows, std::size_t end_first, std::size_t start_second) {
    MenuColumns out;
    out.columns.emplace_back(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(end_first));
    out.columns.emplace_back(rows.begin() + static_cast<std::ptrdiff_t>(start_second), rows.end());
    out.first_rows = {0, start_second};
    return out;
}

// A possible split. The two row numbers are equal at a header, which moves to the second column,
// and differ by one at a separator, which belongs to neither.
struct Candidate {
    std::size_t end_first = 0;
    std::size_t start_second = 0;
    float taller = 0.0f;
};

// The best split at a separator or a header, or nothing when no split leaves both columns
// with rows.
std::optional<Candidate> best_marked_split(const Rows& rows) {
    std::optional<Candidate> best;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Candidate c;
        if (rows[i].is<MenuEntry::Separator>()) {
            c.end_first = i;
            c.start_second = i + 1;
        } else if (i > 0 && rows[i].is<MenuEntry::Header>()) {
            c.end_first = i;
            c.start_second = i;
        } else {
            continue;
        }
        // A separator that opens or closes the list would leave one column empty, so it is no
        // place to split.
        if (c.end_first == 0 || c.start_second >= rows.size()) continue;
        c.taller = std::max(part_height(rows, 0, c.end_first),
                            part_height(rows, c.start_second, rows.size()));
        if (!best || c.taller < best->taller) best = c;  // strict: the earlier wins a tie
    }
    return best;
}

}  // namespace

MenuColumns split_menu_columns(const std::vector<MenuEntry>& entries, float available_height) {
    if (entries.size() == 1) {
        if (const auto* block = entries.front().get<MenuEntry::Columns>()) {
            MenuColumns out;
            // Running count of the rows in the columns so far: columns of 21 and 7 rows get first
            // rows 0 and 21.
            std::size_t row = 0;
            for (const auto& column : block->columns) {
                out.columns.push_back(column);
                out.first_rows.push_back(row);
                row += column.size();
            }
            return out;
        }
    }
    const float total = menu_height(entries);
    if (entries.size() <= 1 || total <= available_height) return one_column(entries);

    if (const auto best = best_marked_split(entries); best && best->taller <= available_height)
        return two_columns(entries, best->end_first, best->start_second);

    const float target = total / 2.0f;
    // Only the padding above the first row counts here. Ten items total 314, so the target is 157;
    // 2 + 5 * 31 = 157 still fits, and the split is five and five.
    float sum = 2.0f;
    std::size_t count = 0;
    while (count < entries.size() && sum + menu_row_height(entries[count]) <= target) {
        sum += menu_row_height(entries[count]);
        ++count;
    }
    // The count is 0 when the first row alone passes the half: a header and a separator total 41,
    // and 2 + 28 is more than 20.5.
    if (count == 0 || count == entries.size()) return one_column(entries);
    return two_columns(entries, count, count);
}

// Follows one path entry per level. The result points into `entries`, so it lasts only as long as
// that list is left unchanged.
const std::vector<MenuEntry>* menu_level(const std::vector<MenuEntry>& entries,
                                         const std::vector<std::size_t>& open_path,
                                         std::size_t level) {
    const Rows* list = &entries;
    for (std::size_t k = 0; k < level; ++k) {
        if (k >= open_path.size()) return nullptr;
        const std::size_t row = open_path[k];
        // A level made of one Columns row numbers its rows across the columns.
        const MenuEntry* entry = nullptr;
        // Turns the list-wide number into a column and a place in it. With columns of 21 and 7
        // rows, row 23 passes the first column and becomes row 2 of the second. A number past the
        // last column leaves `entry` null.
        if (list->size() == 1 && list->front().is<MenuEntry::Columns>()) {
            std::size_t first = 0;
            for (const auto& column : list->front().get<MenuEntry::Columns>()->columns) {
                if (row < first + column.size()) {
                    entry = &column[row - first];
                    break;
                }
                first += column.size();
            }
        } else if (row < list->size()) {
            entry = &(*list)[row];
        }
        // A row that is out of range and a row that is no submenu end the walk alike. The
        // submenu's enabled flag is not looked at here.
        const auto* sub = entry ? entry->get<MenuEntry::Submenu>() : nullptr;
        if (!sub) return nullptr;
        list = &sub->entries;
    }
    return list;
}

}  // namespace dz
