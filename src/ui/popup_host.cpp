/*
 * Draws the open popup menu as a chain of toolkit windows, the root level first and then a level
 * for each row in the popup's open path. A level is split into columns, measured, placed inside
 * the popup area and drawn, and its rectangle, widths and scroll then place the next one, so
 * levels must run from the root outwards. Character-count estimates choose the side a level opens
 * to, while measured widths set its real size. After the draw, the hovered row gives the path for
 * the next frame, and a press outside, Escape or a chosen entry drops the popup.
 */
#include "ui/popup_host.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "menu/menu_builders.h"
#include "menu/popup_menu.h"
#include "ui/imgui_painter.h"
#include "ui/layout.h"
#include "ui/menu_renderer.h"
#include "ui/text.h"

namespace dz {
namespace {

// Rounds to the nearest 1/32 of a point: 10.02 becomes 321 / 32 = 10.03125.
float round_32(float v) { return std::round(v * 32.0f) / 32.0f; }

// A guess from the text's length in bytes, without a font: a 10-byte label with no shortcut gives
// 86 + 40 + 60 = 186. Entries other than items and submenus count as 0, so they never widen a
// column.
float row_estimate(const MenuEntry& entry) {
    if (const auto* item = entry.get<MenuEntry::Item>())
        return 8.6f * static_cast<float>(item->item.label.size()) + 40.0f +
               7.0f * static_cast<float>(item->item.shortcut.size()) + 60.0f;
    if (const auto* sub = entry.get<MenuEntry::Submenu>())
        return 8.6f * static_cast<float>(sub->label.size()) + 40.0f + 56.0f;
    return 0.0f;
}

// The cap applies to each row before the maximum is taken, so the estimate never falls below 250,
// and an empty column gives 250 too.
float column_estimate(const std::vector<MenuEntry>& column) {
    float w = 250.0f;
    for (const MenuEntry& e : column) w = std::max(w, std::min(row_estimate(e), kMenuColumnMostWidth));
    return w;
}

}  // namespace

// Leaves 8 points free, but never returns less than 120, so in a very short area a level may reach
// past the bottom.
float PopupArea::available_height() const { return std::max(bottom - top - 8.0f, 120.0f); }

PopupArea popup_area(const ViewRect& content) {
    return {round_32(content.top), round_32(content.bottom), round_32(content.right)};
}

// Takes the widest row as measured in the fonts named here, then rounds up to a whole point. The
// minimum is applied again after the cap, so it wins if the two conflict.
float menu_column_width(const Painter& measure, const std::vector<MenuEntry>& column, float minimum) {
    float w = minimum;
    for (const MenuEntry& e : column) {
        if (const auto* item = e.get<MenuEntry::Item>()) {
            float need = measure.measure_in(FontFamily::SemiBold, item->item.label, 14.0f).x + 40.0f + 28.0f;
            if (!item->item.shortcut.empty()) need += measure.measure_text(item->item.shortcut, 12.0f).x + 32.0f;
            w = std::max(w, need);
        } else if (const auto* header = e.get<MenuEntry::Header>()) {
            w = std::max(w, measure.measure_text(upper_case(header->label), 11.0f).x + 32.0f);
        } else if (const auto* sub = e.get<MenuEntry::Submenu>()) {
            w = std::max(w, measure.measure_in(FontFamily::SemiBold, sub->label, 14.0f).x + 40.0f + 56.0f);
        }
    }
    return std::ceil(std::max(std::min(w, kMenuColumnMostWidth), minimum));
}

float estimated_level_width(const std::vector<std::vector<MenuEntry>>& columns) {
    float w = 0.0f;
    for (const auto& column : columns) w += column_estimate(column);
    return w;
}

// A menu that is one Columns block is as wide as its columns together. Any other list too tall for
// the room is assumed to be split into two equal columns, without running the real split.
float estimated_submenu_width(const std::vector<MenuEntry>& entries, float available) {
    if (entries.size() == 1)
        if (const auto* block = entries[0].get<MenuEntry::Columns>()) return estimated_level_width(block->columns);
    const float w = column_estimate(entries);
    return menu_height(entries) > available ? 2.0f * w : w;
}

// With `right_edge_at` set, the level hangs leftwards from that edge and anchor.x is ignored. A
// level taller than the room starts 2 points below the area's top and is marked to scroll. One
// that fits keeps the anchor's height unless it would pass the bottom: with the area from 0 to
// 600, a 300-point level anchored at 400 moves up to 296.
LevelPlacement place_level(Point anchor, std::optional<float> right_edge_at, float width, float height,
                           const PopupArea& area) {
    // Never past the window's left edge: a level too wide for the room left of its parent covers it.
    const float left = std::max(right_edge_at ? *right_edge_at - width : anchor.x, 2.0f);
    const float available = area.available_height();
    if (height > available) return {{left, area.top + 2.0f, left + width, area.top + 2.0f + available}, true};
    float top = anchor.y;
    // The lower bound on `top` matters only when available_height has returned its 120-point
    // floor; otherwise a level that fits here starts at least 4 points below the area's top.
    if (top + height > area.bottom - 4.0f) top = std::max(area.bottom - 4.0f - height, area.top + 2.0f);
    return {{left, top, left + width, top + height}, false};
}

// The estimate decides whether to align right, the real width only where the left edge falls. With
// area.right at 800, an anchor at 600 and an estimate of 250, 850 passes 798, so the right edge
// goes to 798 and a 220-point level starts at 578.
LevelPlacement place_root_level(Point anchor, float estimate, float width, float height, const PopupArea& area) {
    std::optional<float> right;
    if (anchor.x + estimate > area.right - 2.0f) right = area.right - 2.0f;
    return place_level(anchor, right, width, height, area);
}

// Opens to the right of the parent's column, overlapping it by one point, or to the left with the
// same overlap when the estimate does not fit.
LevelPlacement place_submenu_level(float column_left, float column_right, float row_top, const ViewRect& parent,
                                   float estimate, float width, float height, const PopupArea& area) {
    float x = column_right - 1.0f;
    std::optional<float> right;
    if (x + estimate > area.right) {
        x = column_left + 1.0f;
        right = x;
    }
    // A parent row scrolled out of view would pull the level away from its parent, so its height
    // is held within the parent's rectangle. In a parent shorter than 31 points, the parent's top
    // wins.
    const float y = std::max(std::min(row_top, parent.bottom - 31.0f), parent.top);
    return place_level({x, y}, right, width, height, area);
}

// Adds up the tallest column's rows, after 2 points at the top, while they fit: with 120 available
// and rows of 30, three rows give 92, since a fourth would need 122. Without columns, or when not
// even the first row fits, the whole available height is used.
float whole_rows_height(const std::vector<std::vector<MenuEntry>>& columns, float available) {
    const std::vector<MenuEntry>* tallest = nullptr;
    for (const auto& column : columns)
        if (!tallest || menu_height(column) > menu_height(*tallest)) tallest = &column;
    if (!tallest) return available;
    float height = 2.0f;
    for (const MenuEntry& entry : *tallest) {
        const float next = height + menu_row_height(entry);
        if (next > available) break;
        height = next;
    }
    return height > 2.0f ? height : available;
}

// The half point of slack keeps a tiny scroll remainder at either end from showing an arrow.
MoreRows more_rows(float scroll, float max_scroll) { return {scroll > 0.5f, scroll < max_scroll - 0.5f}; }

void draw_more_rows_hints(const ViewColors& colors, const ViewRect& visible, std::optional<float> arrow_x) {
    const MoreRows more = more_rows(ImGui::GetScrollY(), ImGui::GetScrollMaxY());
    if (!more.above && !more.below) return;
    constexpr float kFade = 26.0f;
    const ImU32 fill = to_imgui_color(colors.surface);
    // The same colour with alpha 0, so the gradient fades in opacity without shifting towards
    // another hue.
    const ImU32 clear = fill & ~IM_COL32_A_MASK;
    const ImU32 ink = to_imgui_color(colors.weak_text);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PushClipRect(ImVec2(visible.left, visible.top), ImVec2(visible.right, visible.bottom), false);
    const float cx = arrow_x.value_or((visible.left + visible.right) / 2.0f);
    if (more.above) {
        list->AddRectFilledMultiColor(ImVec2(visible.left, visible.top), ImVec2(visible.right, visible.top + kFade),
                                      fill, fill, clear, clear);
        const float y = visible.top + 9.0f;
        const ImVec2 up[] = {{cx - 6.0f, y + 3.0f}, {cx, y - 3.0f}, {cx + 6.0f, y + 3.0f}};
        list->AddPolyline(up, 3, ink, ImDrawFlags_None, 2.0f);
    }
    if (more.below) {
        list->AddRectFilledMultiColor(ImVec2(visible.left, visible.bottom - kFade),
                                      ImVec2(visible.right, visible.bottom), clear, clear, fill, fill);
        const float y = visible.bottom - 9.0f;
        const ImVec2 down[] = {{cx - 6.0f, y - 3.0f}, {cx, y + 3.0f}, {cx + 6.0f, y - 3.0f}};
        list->AddPolyline(down, 3, ink, ImDrawFlags_None, 2.0f);
    }
    list->PopClipRect();
}

// `row` counts through the whole level, not within a column. With columns starting at rows 0 and
// 5, row 6 lies in the second column, below the 2-point top and that column's first row. A row in
// no column gives nullopt.
std::optional<RowPosition> row_position(const MenuColumns& columns, std::size_t row) {
    for (std::size_t b = 0; b < columns.columns.size(); ++b) {
        const std::size_t first = b < columns.first_rows.size() ? columns.first_rows[b] : 0;
        const auto& column = columns.columns[b];
        if (row < first || row >= first + column.size()) continue;
        float top = 2.0f;
        for (std::size_t i = 0; i < row - first; ++i) top += menu_row_height(column[i]);
        return RowPosition{b, top};
    }
    return std::nullopt;
}

void draw_popup_menu(AppState& app, std::vector<Action>& actions, const PopupFrameInput& input) {
    // While this frame draws, app.popup is empty. Any return before the end therefore closes the
    // menu.
    std::shared_ptr<PopupMenu> popup = std::move(app.popup);
    if (!popup) return;
    // The entries are rebuilt from the current state every frame, while open_path keeps row
    // indices from earlier frames. The loop below stops where the path no longer leads to a level.
    popup->entries = build_popup_entries(app, popup->kind);
    const ViewColors colors = ViewColors::for_theme(app.dark_theme);
    const float available = input.area.available_height();
    const bool narrow_root = popup->kind == PopupKind::MainMenu || popup->kind == PopupKind::MarkerMenu;

    std::vector<ViewRect> rects;
    std::optional<MenuHover> hovered;
    bool close = false;
    MenuColumns parent_columns;
    std::vector<float> parent_widths;
    float parent_scroll = 0.0f;
    std::size_t levels = 0;
    for (std::size_t level = 0;; ++level) {
        const std::vector<MenuEntry>* list = menu_level(popup->entries, popup->open_path, level);
        if (!list) break;
        MenuColumns columns = split_menu_columns(*list, available);
        // Widths are needed before the level's window exists, so the foreground draw list lends
        // its painter for measuring; nothing is drawn through it here.
        ImDrawListPainter measure(ImGui::GetForegroundDrawList());
        std::vector<float> widths;
        float width = 0.0f, tallest = 0.0f;
        for (const auto& column : columns.columns) {
            widths.push_back(menu_column_width(measure, column, level == 0 && narrow_root ? 210.0f : 250.0f));
            width += widths.back();
            tallest = std::max(tallest, menu_height(column));
        }
        const float height = tallest + 2.0f;

        LevelPlacement place;
        if (level == 0) {
            place = place_root_level(popup->anchor, estimated_level_width(columns.columns), width, height, input.area);
        } else {
            // The path's previous entry is the parent row that opened this level; its column and
            // height, less the parent's scroll, give the place to open at.
            const std::optional<RowPosition> at = row_position(parent_columns, popup->open_path[level - 1]);
            if (!at) break;
            float column_left = rects.back().left;
            for (std::size_t b = 0; b < at->column; ++b) column_left += parent_widths[b];
            place = place_submenu_level(column_left, column_left + parent_widths[at->column],
                                        rects.back().top + at->top - parent_scroll, rects.back(),
                                        estimated_submenu_width(*list, available), width, height, input.area);
        }

        // A level that scrolls ends between two rows, not through one.
        if (place.scroll) place.rect.bottom = place.rect.top + whole_rows_height(columns.columns, available);

        const std::string name = "##popup_level_" + std::to_string(level);
        ImGui::SetNextWindowPos(ImVec2(place.rect.left, place.rect.top));
        ImGui::SetNextWindowSize(ImVec2(place.rect.width(), place.rect.height()));
        // These three pushes are undone together by PopStyleVar(3), which runs whether or not
        // Begin returned true.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                       (place.scroll ? 0 : ImGuiWindowFlags_NoScrollWithMouse);
        if (ImGui::Begin(name.c_str(), nullptr, flags)) {
            // A new toolkit window shows from its second frame: ask for that frame now.
            if (ImGui::IsWindowAppearing() && app.services.repaint) app.services.repaint->request_repaint();
            ImDrawListPainter painter(ImGui::GetWindowDrawList());
            // The shadow reaches past the level's own window; the rows stay inside it, so a
            // level that scrolls ends at its lower edge, not at the window's.
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            ImGui::GetWindowDrawList()->PushClipRect(ImVec2(0, 0), display, false);
            paint_panel_shadow(painter, place.rect);
            ImGui::GetWindowDrawList()->PopClipRect();
            Layout ui = Layout::in_current_window(painter, "popup");
            const std::optional<std::size_t> open_row =
                level < popup->open_path.size() ? std::optional(popup->open_path[level]) : std::nullopt;
            draw_menu_entries(ui, width, height, colors, columns.columns, widths, columns.first_rows, level, open_row,
                              popup->kind, actions, hovered, close);
            if (place.scroll) {
                // The arrows stand over the tallest column, the one that goes on.
                float left = place.rect.left, arrow_x = place.rect.left, tallest_height = -1.0f;
                for (std::size_t b = 0; b < columns.columns.size(); ++b) {
                    if (menu_height(columns.columns[b]) > tallest_height) {
                        tallest_height = menu_height(columns.columns[b]);
                        arrow_x = left + widths[b] / 2.0f;
                    }
                    left += widths[b];
                }
                draw_more_rows_hints(colors, place.rect, arrow_x);
            }
            // The outline comes after the rows and the fades so that neither covers it.
            painter.rect_stroke(place.rect, colors.grid, kPanelRounding, 1.0f);
            ui.submit_to_toolkit();
            // Must be read before End, while this level's window is still the current one.
            parent_scroll = ImGui::GetScrollY();
        }
        ImGui::End();
        ImGui::PopStyleVar(3);
        rects.push_back(place.rect);
        levels = level + 1;
        parent_columns = std::move(columns);
        parent_widths = std::move(widths);
        // A path of n rows opens n + 1 levels, so the level without a path entry is the last.
        if (level >= popup->open_path.size()) break;
    }

    std::vector<std::size_t> path = popup->open_path;
    // Drops path rows whose level was not drawn: with the path {3, 1} and two levels drawn, {3}
    // remains.
    if (levels > 0 && path.size() > levels - 1) path.resize(levels - 1);
    if (hovered) {
        // Hovering closes everything deeper than the hovered level, then opens that row's submenu
        // if it has an enabled one. With the path {3, 1}, a submenu row 4 at level 1 gives {3, 4},
        // and a plain row at level 0 gives an empty path. The new path shows in the next frame,
        // hence the repaint.
        path.resize(std::min(path.size(), hovered->level));
        if (hovered->enabled_submenu) path.push_back(hovered->row);
        if (app.services.repaint) app.services.repaint->request_repaint();
    }

    bool outside = false;
    if (input.primary_press) {
        const Point p = *input.primary_press;
        const bool in_level = std::any_of(rects.begin(), rects.end(), [p](const ViewRect& r) { return r.contains(p); });
        // A press on the popup's anchor rectangle does not count as outside.
        outside = !in_level && !to_view_rect(app.popup_anchor_rect).contains(p);
    }
    // Returning here lets go of the popup, while actions already queued by the rows stay in
    // `actions`.
    if (input.escape || close || outside) return;
    popup->open_path = std::move(path);
    popup->level_rects = std::move(rects);
    // A popup set in the state during the draw takes precedence over this one.
    if (!app.popup) app.popup = std::move(popup);
}

}  // namespace dz
