// Layout: hands out rectangles one after another inside a region, in one direction.
//
// Usage:
//     Layout ui = Layout::in_current_window(painter, "top_panel");   // the window's content region
//     ui.add_space(6.0f);
//     ui.row(28.0f, [&](Layout& row) {                                // left to right, centred
//         row.set_spacing(6.0f);
//         if (icon_button(row, colors, IconKind::Undo, "", 0, false, false, true).clicked) ...
//         row.right_to_left([&](Layout& group) { ... });               // from the right edge
//     });
//     ui.submit_to_toolkit();  // the toolkit window learns the content size (scroll areas)
//
// A layout has a maximum rectangle, a cursor and a direction. `allocate` places the next item
// at the cursor (top-down: at the left edge; in a row: centred on the row's height or at its
// top; right to left: against the cursor from the right), moves the cursor past it plus the
// spacing, and returns the item's interaction response. Child layouts (row, right_to_left,
// vertical) start at the cursor with the parent's spacing and enabled state and, when done,
// the parent moves past what they used. Every
// item's id comes from the layout's id and a running count, so the same sequence of items
// gets the same ids every frame. A disabled layout gives hover-only responses.
//
// Stock toolkit widgets mix in through `place_toolkit_cursor` (before the widget) and
// `add_toolkit_item` (after it: the layout moves past the toolkit's last item).
//
// Main thread, inside a toolkit frame and window.
#pragma once
#include <functional>
#include <string_view>

#include "ui/interact.h"
#include "ui/painter.h"

namespace dz {

enum class Direction : std::uint8_t { TopDown, LeftToRight, RightToLeft };
enum class CrossAlign : std::uint8_t { Start, Centre };

class Layout {
public:
    Layout(Painter& painter, const ViewRect& max_rect, UiId id, Direction direction = Direction::TopDown,
           CrossAlign align = CrossAlign::Start);

    // The current toolkit window's remaining content region, from its cursor.
    static Layout in_current_window(Painter& painter, std::string_view id);

    Painter& painter() const { return *painter_; }
    UiId id() const { return id_; }
    Direction direction() const { return direction_; }
    const ViewRect& max_rect() const { return max_; }
    // What the items took so far (empty: a zero rectangle at the start point).
    ViewRect used_rect() const;
    Point cursor() const { return cursor_; }

    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled) { enabled_ = enabled; }
    float spacing() const { return spacing_; }
    void set_spacing(float spacing) { spacing_ = spacing; }

    // Free room from the cursor to the far edge of the main axis; the full cross extent.
    float available_width() const;
    float available_height() const;

    // The next id of this layout's running count (for an item that interacts by itself).
    UiId next_id();
    // The id of a named item under this layout.
    UiId id_of(std::string_view name) const { return ui_id(id_, name); }

    // Places an item of `size` and senses it with the next id.
    Response allocate(Point size, Sense sense);
    // The same with an id of the caller's.
    Response allocate_with_id(Point size, UiId id, Sense sense);
    // Places an item of `size` without interaction.
    ViewRect allocate_rect(Point size);
    // Moves the cursor along the main axis.
    void add_space(float amount);

    // Child layouts at the cursor; each returns the rectangle the child used. A row spans the
    // available width and `height` (items centred vertically); a right-to-left group spans
    // the row's remaining width (items at the top). `vertical` stacks top-down.
    ViewRect row(float height, const std::function<void(Layout&)>& fill);
    ViewRect right_to_left(const std::function<void(Layout&)>& fill);
    ViewRect vertical(const std::function<void(Layout&)>& fill);
    // A child over an explicit rectangle; the parent does not move.
    Layout child(const ViewRect& rect, Direction direction, std::string_view id,
                 CrossAlign align = CrossAlign::Start) const;
    // Moves the cursor past a rectangle a child used.
    void advance_past(const ViewRect& used);

    // Toolkit widgets in the flow.
    void place_toolkit_cursor() const;
    void add_toolkit_item();
    // Declares the used rectangle to the toolkit window as an item (content size, scrolling).
    void submit_to_toolkit() const;

private:
    ViewRect place(Point size);
    // Runs `fill` in a child over `area` with this layout's spacing and enabled state, then
    // moves past what it used (with `whole_height`, at least the area's full height).
    ViewRect nest(const ViewRect& area, Direction direction, CrossAlign align,
                  const std::function<void(Layout&)>& fill, bool whole_height);

    Painter* painter_;
    ViewRect max_;
    UiId id_;
    Direction direction_;
    CrossAlign align_;
    Point start_;
    Point cursor_;
    ViewRect used_;
    bool any_ = false;
    bool enabled_ = true;
    float spacing_ = 0.0f;
    std::uint64_t count_ = 0;
};

}  // namespace dz
