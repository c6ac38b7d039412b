// Rows of a built menu as comparable values: (kind, label, shortcut, action, mark, on,
// enabled, bold), with short makers for the expected tables and a row-by-row comparison that
// names the first row that differs.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "menu/menu_model.h"

namespace dz::menu_test {

// Turns menu entries into flat rows that can be compared and printed, so that tests can state a
// whole menu as a table. Short makers build the expected rows, row_of converts an actual entry
// into the same form, and rows_equal lines the two up and reports the differences. Nested content
// is left out of a row: submenus and columns count as one row each, and submenu_entries gives
// access to what a submenu holds. The stream operators exist for the failure messages.
enum class RowKind { Item, Header, Separator, Submenu, Columns };

// The makers below fill this by position, so the order of the fields matters: a new or moved field
// means changing each of them.
struct Row {
    RowKind kind = RowKind::Item;
    std::string label;
    std::string shortcut;
    // Empty for rows that trigger nothing themselves: headers, separators, submenus and columns.
    std::optional<Action> action;
    MarkKind mark = MarkKind::None;
    bool on = false;
    bool enabled = true;
    bool bold = false;

    // Returns a changed copy, so it can be chained to a maker inside a table.
    Row bolded() const {
        Row r = *this;
        r.bold = true;
        return r;
    }
    // Compares all eight fields, so a row that differs only in bold or in its shortcut is a
    // mismatch.
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Action& a) {
    os << action_name(a.kind());
    // The payload type decides which accessor is called, so only the data that belongs to this
    // kind of action is read.
    switch (action_payload(a.kind())) {
    case ActionPayload::None: break;
    case ActionPayload::Path:
    case ActionPayload::PathAndQuit: os << "(\"" << a.path() << "\")"; break;
    case ActionPayload::Index: os << "(" << a.index() << ")"; break;
    case ActionPayload::Code: os << "(" << a.code() << ")"; break;
    case ActionPayload::IndexAndName: os << "(" << a.index() << ", \"" << a.name() << "\")"; break;
    case ActionPayload::IndexAndPurpose:
        os << "(" << a.index() << ", purpose " << static_cast<int>(a.purpose()) << ")";
        break;
    }
    return os;
}

inline std::ostream& operator<<(std::ostream& os, const Row& r) {
    // Indexed by the enum values: this list must keep the order of RowKind, and the next one the
    // order of MarkKind.
    static const char* kinds[] = {"item", "header", "separator", "submenu", "columns"};
    static const char* marks[] = {"none", "tick", "circle"};
    os << "{" << kinds[static_cast<int>(r.kind)] << " \"" << r.label << "\"";
    // From here on, only what departs from a plain row is printed, which keeps long failure
    // messages readable.
    if (!r.shortcut.empty()) os << " [" << r.shortcut << "]";
    if (r.action) os << " " << *r.action;
    if (r.mark != MarkKind::None) os << " " << marks[static_cast<int>(r.mark)] << (r.on ? " on" : " off");
    if (!r.enabled) os << " disabled";
    if (r.bold) os << " bold";
    return os << "}";
}

// --- Expected rows -----------------------------------------------------------------------------
inline Row item(std::string label, std::string shortcut, Action action, bool enabled = true) {
    // No mark and not bold; the enabled flag is the one state an ordinary item's table row sets.
    return Row{RowKind::Item, std::move(label), std::move(shortcut), std::move(action), MarkKind::None, false, enabled, false};
}
inline Row tick(std::string label, std::string shortcut, Action action, bool on) {
    // Ticks and circles take no enabled flag: they are expected to be enabled even when off.
    return Row{RowKind::Item, std::move(label), std::move(shortcut), std::move(action), MarkKind::Tick, on, true, false};
}
inline Row circle(std::string label, std::string shortcut, Action action, bool on) {
    return Row{RowKind::Item, std::move(label), std::move(shortcut), std::move(action), MarkKind::Circle, on, true, false};
}
inline Row header(std::string label) { return Row{RowKind::Header, std::move(label), {}, {}, MarkKind::None, false, true, false}; }
inline Row separator() { return Row{RowKind::Separator, {}, {}, {}, MarkKind::None, false, true, false}; }
inline Row submenu(std::string label, bool enabled = true) {
    // Carries no entries, so a table with submenu("File") says nothing about what is inside.
    return Row{RowKind::Submenu, std::move(label), {}, {}, MarkKind::None, false, enabled, false};
}
inline Row columns() { return Row{RowKind::Columns, {}, {}, {}, MarkKind::None, false, true, false}; }

inline Action code(Action::Kind kind, std::uint32_t value) { return Action::with_code(kind, value); }
inline Action index(Action::Kind kind, std::uint64_t value) { return Action::with_index(kind, value); }

// Two tables one after the other.
inline std::vector<Row> plus(std::vector<Row> a, const std::vector<Row>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --- Actual rows -------------------------------------------------------------------------------
inline Row row_of(const MenuEntry& e) {
    // The entry is tried as one kind after another, and what matches none of them is taken as
    // columns. A new kind of entry would need its own test here, or it would pass for columns.
    if (const auto* i = e.get<MenuEntry::Item>()) {
        const MenuItem& m = i->item;
        return Row{RowKind::Item, m.label, m.shortcut, m.action, m.mark, m.on, m.enabled, m.bold};
    }
    if (const auto* h = e.get<MenuEntry::Header>()) return header(h->label);
    if (e.is<MenuEntry::Separator>()) return separator();
    // The entries of the submenu are dropped here, so two submenus with the same label and state
    // make equal rows.
    if (const auto* s = e.get<MenuEntry::Submenu>()) return submenu(s->label, s->enabled);
    return columns();
}

inline std::vector<Row> rows_of(const std::vector<MenuEntry>& entries) {
    std::vector<Row> rows;
    for (const MenuEntry& e : entries) rows.push_back(row_of(e));
    return rows;
}

// The entries of the submenu labelled `label` (fails the test when there is none).
inline const std::vector<MenuEntry>& submenu_entries(const std::vector<MenuEntry>& entries, std::string_view label) {
    // Looks at this level only and returns the first match. The result refers into the list passed
    // in: from a temporary menu it must be used or copied within the same statement.
    for (const MenuEntry& e : entries)
        if (const auto* s = e.get<MenuEntry::Submenu>(); s && s->label == label) return s->entries;
    // Marks the test as failed without ending it, so a list must still be returned. It is static
    // because the function returns a reference.
    ADD_FAILURE() << "no submenu " << label;
    static const std::vector<MenuEntry> none;
    return none;
}

// The row labelled `label` (the first one), as a Row; fails the test when there is none.
inline Row find_row(const std::vector<MenuEntry>& entries, std::string_view label) {
    for (const MenuEntry& e : entries) {
        const Row r = row_of(e);
        // Separators and columns have an empty label, so an empty search text would find those
        // too.
        if (r.label == label) return r;
    }
    ADD_FAILURE() << "no row " << label;
    // A default row, an enabled item without a label, so that the caller can go on after the
    // failure.
    return {};
}

// Row-by-row comparison that names the rows that differ.
inline ::testing::AssertionResult rows_equal(const std::vector<MenuEntry>& entries, const std::vector<Row>& expected) {
    const std::vector<Row> actual = rows_of(entries);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool ok = true;
    std::ostringstream why;
    // Runs to the end of the longer list, so missing and surplus rows are reported as "(nothing)"
    // on one side.
    for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        // The bounds are tested first, so neither list is read past its end. Comparison goes on
        // after a mismatch, so one extra row near the top makes the rows after it differ as well.
        if (i < actual.size() && i < expected.size() && actual[i] == expected[i]) continue;
        ok = false;
        why << "\n  row " << i << ": got ";
        if (i < actual.size()) why << actual[i]; else why << "(nothing)";
        why << ", want ";
        if (i < expected.size()) why << expected[i]; else why << "(nothing)";
    }
    if (ok) return result;
    return ::testing::AssertionFailure() << why.str();
}

}  // namespace dz::menu_test

namespace dz {
// Readable failure messages for entries compared directly.
inline void PrintTo(const MenuEntry& e, std::ostream* os) {
    *os << menu_test::row_of(e);
    // The row alone does not show what a submenu holds, so its number of entries is added; two
    // submenus can still print alike and differ inside.
    if (const auto* s = e.get<MenuEntry::Submenu>()) *os << " with " << s->entries.size() << " rows";
}
}  // namespace dz
