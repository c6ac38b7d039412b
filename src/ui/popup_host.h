// The pop-up host: each frame takes the open pop-up menu out of AppState::popup, rebuilds its
// entries, splits every level into columns, places the levels (opening leftwards or upwards
// where the window ends), draws them, opens submenus on hover, and puts the record back unless
// the pop-up closed (Escape, a clicked item without a mark, a primary press outside every
// level and outside the opening button).
//
// Usage (the frame layout, after the panels):
//     draw_popup_menu(app, actions, PopupFrameInput{escape_pressed, primary_press_position(), area});
//
// The sizing and placement arithmetic is pure (the functions below the entry point), so tests
// check it without a window.
//
// Main thread, inside a toolkit frame.
#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "app/action.h"
#include "app/view_colors.h"
#include "menu/menu_model.h"
#include "ui/painter.h"

namespace dz {

struct AppState;

// The window's usable area for pop-ups: its content rectangle with the edges rounded to 1/32
// point.
struct PopupArea {
    float top = 0.0f, bottom = 0.0f, right = 0.0f;
    float available_height() const;  // max(bottom − top − 8, 120)
};
PopupArea popup_area(const ViewRect& content);

struct PopupFrameInput {
    bool escape = false;                  // Escape went down this frame
    std::optional<Point> primary_press;   // where the primary button went down this frame
    PopupArea area;
};

// Draws the open pop-up, if any, and keeps or drops AppState::popup.
void draw_popup_menu(AppState& app, std::vector<Action>& actions, const PopupFrameInput& input);

// --- The arithmetic ----------------------------------------------------------------------------

// Column width: the largest of `minimum` and each row's need (items: label at 14 semibold + 40
// + 28, plus the shortcut at 12 + 32; headers: capitals at 11 + 32; submenus: label at 14
// semibold + 40 + 56), at most kMenuColumnMostWidth (a longer label is cut short), rounded up.
float menu_column_width(const Painter& measure, const std::vector<MenuEntry>& column, float minimum);

// The estimate used for opening direction: per column the largest of 250 and each row's
// estimate from its byte lengths (at most kMenuColumnMostWidth), summed over the columns.
float estimated_level_width(const std::vector<std::vector<MenuEntry>>& columns);
// A submenu's estimate before it is split: its columns when it is one Columns row; otherwise
// the largest row estimate (at least 250), doubled when the list is taller than `available`.
float estimated_submenu_width(const std::vector<MenuEntry>& entries, float available);

// Where a level of `width` × `height` goes. `anchor` is its top-left wish; with
// `right_edge_at` the level opens leftwards with its right edge there; never left of 2. `scroll` when it is
// taller than the area: then it starts at the top and is `available_height` high.
struct LevelPlacement {
    ViewRect rect;
    bool scroll = false;
};
LevelPlacement place_level(Point anchor, std::optional<float> right_edge_at, float width, float height,
                           const PopupArea& area);

// Level 0: opens leftwards from the area's right edge less 2 when anchor x + estimate passes it.
LevelPlacement place_root_level(Point anchor, float estimate, float width, float height, const PopupArea& area);

// A submenu opened from a row whose column spans [column_left, column_right] and whose top is
// `row_top`, in a parent level `parent`: right of the column less 1, or leftwards from its left
// edge + 1 when the estimate passes the area's right edge; its top is the row's top kept within
// [parent top, parent bottom − 31].
LevelPlacement place_submenu_level(float column_left, float column_right, float row_top, const ViewRect& parent,
                                   float estimate, float width, float height, const PopupArea& area);

// The height a scrolling level shows of `columns`: its tallest column's rows from the top (2
// points of margin first) as far as whole rows fit in `available`, so the level's lower edge
// falls between two rows; `available` itself when not even the first row fits.
float whole_rows_height(const std::vector<std::vector<MenuEntry>>& columns, float available);

// Whether a scrolled pop-up has rows past its top (`scroll` > 0) or past its bottom (`scroll`
// short of `max_scroll`), with half a point of slack.
struct MoreRows {
    bool above = false;
    bool below = false;
    bool operator==(const MoreRows&) const = default;
};
MoreRows more_rows(float scroll, float max_scroll);

// In the current toolkit window, over `visible` (where the pop-up's rows show): each edge past
// which more rows lie fades into the menus' fill under a chevron pointing that way, centred on
// `arrow_x` (the middle of `visible` when not given). Nothing when everything shows.
void draw_more_rows_hints(const ViewColors& colors, const ViewRect& visible, std::optional<float> arrow_x = {});

// The top of row `row` (numbered in the level's list) in a level laid out as `columns`, and
// its column's index; nothing when no column holds the row.
struct RowPosition {
    std::size_t column = 0;
    float top = 0.0f;  // from the level's top
};
std::optional<RowPosition> row_position(const MenuColumns& columns, std::size_t row);

}  // namespace dz
