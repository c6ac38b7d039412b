/*
 * Paints one menu level as columns of rows and turns what the pointer did on each row into
 * outputs. draw_menu_entries goes through the columns left to right and their entries top down; it
 * gets an item's or submenu's response before painting the row, since fill and colours depend on
 * it. Nothing is kept between frames: the open row comes in as an argument. `hovered` and `close`
 * are set but not cleared here, so the caller must start each frame with fresh ones.
 */
#include "ui/menu_renderer.h"

#include <string>
#include <string_view>

#include "base/utf8.h"
#include "ui/text.h"
#include "ui/ui_colors.h"

namespace dz {
namespace {

constexpr float kLabelSize = 14.0f;
constexpr float kShortcutSize = 12.0f;
constexpr float kHeaderSize = 11.0f;

void text_left_centred(Painter& p, FontFamily family, float x, float cy, std::string_view text, float size,
                       Color32 color) {
    const Point s = p.measure_in(family, text, size);
    p.text_in(family, {x, cy - s.y / 2.0f}, text, size, color);
}

void hover_fill(Painter& p, const ViewColors& colors, float x0, float x1, float y) {
    p.rect_filled({x0 + 5.0f, y + 1.0f, x1 - 5.0f, y + 30.0f}, menu_hover_fill(colors), 7.0f);
}

// Being disabled wins over hovering, so a disabled row gets neither fill nor accent mark. The fill
// is painted first because the text and mark must lie on top of it.
void draw_item(Layout& ui, const ViewColors& colors, const MenuItem& item, const Response& r, float x0, float x1,
               float y, std::vector<Action>& actions, bool& close) {
    Painter& p = ui.painter();
    const float cy = y + kMenuItemHeight / 2.0f;
    Color32 label = colors.text, mark = colors.text, shortcut = colors.weak_text;
    if (!item.enabled) {
        label = scale(colors.weak_text, 0.55f);
        mark = shortcut = scale(colors.weak_text, 0.5f);
    } else if (r.hovered) {
        hover_fill(p, colors, x0, x1, y);
        mark = colors.accent;
    }
    const FontFamily family = item.bold ? FontFamily::SemiBold : FontFamily::Proportional;
    // The label starts 40 points in and ends at least 28 before the right edge. A row 240 wide
    // leaves 172; a shortcut 50 wide takes another 82, so the label ends by 130 and the shortcut
    // starts at 172.
    float room = x1 - x0 - 40.0f - 28.0f;
    if (!item.shortcut.empty()) {
        const Point s = p.measure_text(item.shortcut, kShortcutSize);
        p.text({x1 - 18.0f - s.x, cy - s.y / 2.0f}, item.shortcut, kShortcutSize, shortcut);
        room -= s.x + 32.0f;
    }
    text_left_centred(p, family, x0 + 40.0f, cy, label_within(p, family, item.label, kLabelSize, room), kLabelSize,
                      label);
    if (item.mark == MarkKind::Tick && item.on) {
        const Point tick[] = {{x0 + 13.0f, cy}, {x0 + 18.0f, cy + 5.0f}, {x0 + 27.0f, cy - 6.0f}};
        p.polyline(tick, mark, 2.0f, false);
    } else if (item.mark == MarkKind::Circle) {
        p.circle_stroke({x0 + 20.0f, cy}, 8.0f, item.on ? mark : colors.weak_text, 1.6f);
        if (item.on) p.circle_filled({x0 + 20.0f, cy}, 4.0f, mark);
    }
    // The response was made with the layout's enabled state, not the item's, so this test is what
    // keeps a disabled item's action out of the list.
    if (item.enabled && r.clicked) {
        actions.push_back(item.action);
        if (item.mark == MarkKind::None) close = true;
    }
}

// The row of an open submenu stays filled while the pointer is elsewhere, unless the submenu is
// disabled.
void draw_submenu(Layout& ui, const ViewColors& colors, const MenuEntry::Submenu& sub, bool hovered, bool open,
                  float x0, float x1, float y, float label_x) {
    Painter& p = ui.painter();
    const float cy = y + kMenuItemHeight / 2.0f;
    Color32 label = colors.text, chevron = colors.weak_text;
    if (!sub.enabled) {
        label = scale(colors.weak_text, 0.55f);
        chevron = scale(colors.weak_text, 0.5f);
    } else if (hovered || open) {
        hover_fill(p, colors, x0, x1, y);
        chevron = colors.accent;
    }
    text_left_centred(p, FontFamily::Proportional, label_x, cy, sub.label, kLabelSize, label);
    const Point arrow[] = {{x1 - 21.0f, cy - 6.0f}, {x1 - 15.0f, cy}, {x1 - 21.0f, cy + 6.0f}};
    p.polyline(arrow, chevron, 1.5f, false);
}

}  // namespace

std::string label_within(const Painter& measure, FontFamily family, std::string_view label, float size, float room) {
    if (measure.measure_in(family, label, size).x <= room) return std::string(label);
    constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    const auto shortened = [&](std::size_t bytes) {
        return std::string(utf8_prefix(label, bytes)) + std::string(kEllipsis);
    };
    // The longest start that fits with the ellipsis, cut between two characters (none fits: the
    // ellipsis alone). A start of `fits` bytes fits (0 does); one of `past` does not.
    std::size_t fits = 0, past = label.size();
    // `past` may start at the full size because the label did not fit even without the ellipsis.
    // With 10 bytes of which 6 fit, the tries are 5 (fits), 7 (does not) and 6 (fits), then the
    // ends are 1 apart. An empty label makes both ends 0 and skips the loop.
    while (past - fits > 1) {
        const std::size_t middle = fits + (past - fits) / 2;
        if (measure.measure_in(family, shortened(middle), size).x <= room) fits = middle;
        else past = middle;
    }
    return shortened(fits);
}

ViewRect draw_menu_entries(Layout& ui, float width, float height, const ViewColors& colors,
                           const std::vector<std::vector<MenuEntry>>& columns,
                           const std::vector<float>& column_widths, const std::vector<std::size_t>& first_rows,
                           std::size_t level, std::optional<std::size_t> open_row, PopupKind kind,
                           std::vector<Action>& actions, std::optional<MenuHover>& hovered, bool& close) {
    const ViewRect panel = ui.allocate({width, height}, Sense::Hover).rect;
    Painter& p = ui.painter();
    p.rect_filled(panel, colors.surface, kPanelRounding);

    // Identities combine level, column and index, so rows with the same index in different columns
    // or levels are told apart.
    const UiId level_id = ui_id(ui.id(), static_cast<std::uint64_t>(level));
    const bool wide_labels = level == 0 && (kind == PopupKind::MainMenu || kind == PopupKind::MarkerMenu);
    float x0 = panel.left;
    for (std::size_t b = 0; b < columns.size(); ++b) {
        const float w = b < column_widths.size() ? column_widths[b] : 0.0f;
        const float x1 = x0 + w;
        // Row numbers run on across columns: with first_rows {0, 12}, the fourth entry of the
        // second column is row 15. `open_row` is compared with this number, not with `i`.
        const std::size_t first = b < first_rows.size() ? first_rows[b] : 0;
        const UiId column_id = ui_id(level_id, static_cast<std::uint64_t>(b));
        float y = panel.top + 2.0f;
        for (std::size_t i = 0; i < columns[b].size(); ++i) {
            const MenuEntry& entry = columns[b][i];
            const std::size_t row = first + i;
            // This height sets both the hit area and the step to the next row, while draw_item and
            // draw_submenu centre on kMenuItemHeight, so the two must agree for those rows.
            const float h = menu_row_height(entry);
            if (const auto* item = entry.get<MenuEntry::Item>()) {
                const Response r = interact({x0, y, x1, y + h}, ui_id(column_id, static_cast<std::uint64_t>(i)),
                                            Sense::Click, ui.enabled());
                draw_item(ui, colors, item->item, r, x0, x1, y, actions, close);
                if (r.hovered) hovered = MenuHover{level, row, false};
            } else if (const auto* header = entry.get<MenuEntry::Header>()) {
                text_left_centred(p, FontFamily::Proportional, x0 + 14.0f, y + h / 2.0f + 3.0f, upper_case(header->label),
                                  kHeaderSize, colors.weak_text);
            } else if (entry.is<MenuEntry::Separator>()) {
                p.line({x0 + 10.0f, y + 4.5f}, {x1 - 10.0f, y + 4.5f}, colors.grid, 1.0f);
            } else if (const auto* sub = entry.get<MenuEntry::Submenu>()) {
                // A click on a submenu row has no effect here; only the hover is reported.
                const Response r = interact({x0, y, x1, y + h}, ui_id(column_id, static_cast<std::uint64_t>(i)),
                                            Sense::Click, ui.enabled());
                draw_submenu(ui, colors, *sub, r.hovered, open_row == row, x0, x1, y, x0 + (wide_labels ? 28.0f : 40.0f));
                if (r.hovered) hovered = MenuHover{level, row, sub->enabled};
            }
            y += h;
        }
        // The divider uses the panel's height, so it runs to the bottom even beside a short
        // column.
        if (b > 0) p.line({x0, panel.top}, {x0, panel.top + height}, colors.grid, 1.0f);
        x0 = x1;
    }
    return panel;
}

}  // namespace dz
