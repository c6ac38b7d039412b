/*
 * Turns requested sizes into screen rectangles by moving one cursor along a direction while a
 * bounding box grows around what was taken. Single items go through place; children go through
 * nest, which runs the callback on a temporary layout and feeds its box back through advance_past.
 * Positions are final as soon as they are returned, so no later item shifts an earlier one.
 * Neither cursor nor box is clamped to the maximum rectangle, so content may run past it.
 */
#include "ui/layout.h"

#include <imgui.h>

#include <algorithm>

namespace dz {
namespace {

ViewRect unite(const ViewRect& a, const ViewRect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace

Layout::Layout(Painter& painter, const ViewRect& max_rect, UiId id, Direction direction, CrossAlign align)
    : painter_(&painter), max_(max_rect), id_(id), direction_(direction), align_(align) {
    start_ = direction == Direction::RightToLeft ? Point{max_.right, max_.top} : Point{max_.left, max_.top};
    cursor_ = start_;
    used_ = {start_.x, start_.y, start_.x, start_.y};
}

Layout Layout::in_current_window(Painter& painter, std::string_view id) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ViewRect region{origin.x, origin.y, origin.x + std::max(avail.x, 0.0f), origin.y + std::max(avail.y, 0.0f)};
    return Layout(painter, region, ui_id(id));
}

ViewRect Layout::used_rect() const { return used_; }

float Layout::available_width() const {
    switch (direction_) {
        case Direction::LeftToRight: return std::max(max_.right - cursor_.x, 0.0f);
        case Direction::RightToLeft: return std::max(cursor_.x - max_.left, 0.0f);
        case Direction::TopDown: break;
    }
    return std::max(max_.width(), 0.0f);
}

float Layout::available_height() const {
    if (direction_ == Direction::TopDown) return std::max(max_.bottom - cursor_.y, 0.0f);
    return std::max(max_.height(), 0.0f);
}

// Leaving out an item for a frame changes the ids of the counted items after it, and a press held
// on one of them would no longer match the active id. Ids from id_of do not depend on the count.
UiId Layout::next_id() { return ui_id(id_, count_++); }

ViewRect Layout::place(Point size) {
    size.x = std::max(size.x, 0.0f);
    size.y = std::max(size.y, 0.0f);
    ViewRect rect;
    // A row from 100 to 128 puts an item 20 high at 100 + (28 - 20) / 2 = 104. An item taller than
    // the row sticks out equally above and below.
    const auto cross_top = [&] {
        return align_ == CrossAlign::Centre ? max_.top + (max_.height() - size.y) / 2.0f : max_.top;
    };
    switch (direction_) {
        case Direction::TopDown:
            rect = {cursor_.x, cursor_.y, cursor_.x + size.x, cursor_.y + size.y};
            cursor_.y = rect.bottom + spacing_;
            break;
        case Direction::LeftToRight: {
            const float top = cross_top();
            rect = {cursor_.x, top, cursor_.x + size.x, top + size.y};
            cursor_.x = rect.right + spacing_;
            break;
        }
        case Direction::RightToLeft: {
            const float top = cross_top();
            rect = {cursor_.x - size.x, top, cursor_.x, top + size.y};
            cursor_.x = rect.left - spacing_;
            break;
        }
    }
    // The box begins at the start point, not at the first item, so leading space counts: start 10,
    // add_space(6) and a width of 20 give 10 to 36. The spacing after the last item stays outside.
    used_ = any_ ? unite(used_, rect) : unite(ViewRect{start_.x, start_.y, start_.x, start_.y}, rect);
    any_ = true;
    return rect;
}

Response Layout::allocate(Point size, Sense sense) { return allocate_with_id(size, next_id(), sense); }

Response Layout::allocate_with_id(Point size, UiId id, Sense sense) {
    return interact(place(size), id, sense, enabled_);
}

ViewRect Layout::allocate_rect(Point size) { return place(size); }

void Layout::add_space(float amount) {
    switch (direction_) {
        case Direction::TopDown: cursor_.y += amount; break;
        case Direction::LeftToRight: cursor_.x += amount; break;
        case Direction::RightToLeft: cursor_.x -= amount; break;
    }
    const ViewRect point{cursor_.x, cursor_.y, cursor_.x, cursor_.y};
    if (direction_ == Direction::TopDown) used_ = unite(used_, point);
    else used_ = unite(used_, ViewRect{cursor_.x, used_.top, cursor_.x, used_.top});
}

// The max and min keep the cursor from moving back when the child ended short of it. A
// right-to-left group starts at the far edge, so in a left-to-right row ending at 400 with spacing
// 6 the cursor lands on 406 and no width is left.
void Layout::advance_past(const ViewRect& used) {
    switch (direction_) {
        case Direction::TopDown: cursor_.y = std::max(cursor_.y, used.bottom + spacing_); break;
        case Direction::LeftToRight: cursor_.x = std::max(cursor_.x, used.right + spacing_); break;
        case Direction::RightToLeft: cursor_.x = std::min(cursor_.x, used.left - spacing_); break;
    }
    used_ = any_ ? unite(used_, used) : unite(ViewRect{start_.x, start_.y, start_.x, start_.y}, used);
    any_ = true;
}

Layout Layout::child(const ViewRect& rect, Direction direction, std::string_view id, CrossAlign align) const {
    Layout c(*painter_, rect, ui_id(id_, id), direction, align);
    c.enabled_ = enabled_;
    c.spacing_ = spacing_;
    return c;
}

namespace {

// Once the cursor has passed the far edge, that edge follows it, giving an empty area instead of
// an inverted one: right edge 100 and cursor 106 give 106 to 106.
ViewRect remaining(const ViewRect& max, Point cursor, Direction direction) {
    switch (direction) {
        case Direction::TopDown: return {max.left, cursor.y, max.right, std::max(max.bottom, cursor.y)};
        case Direction::LeftToRight: return {cursor.x, max.top, std::max(max.right, cursor.x), max.bottom};
        case Direction::RightToLeft: return {std::min(max.left, cursor.x), max.top, cursor.x, max.bottom};
    }
    return max;
}

}  // namespace

// The child takes one number from this layout's count however many items it holds, so changes
// inside it leave its siblings' ids alone. The layout passed to the callback dies on return, and
// the parent's cursor moves only afterwards.
ViewRect Layout::nest(const ViewRect& area, Direction direction, CrossAlign align,
                      const std::function<void(Layout&)>& fill, bool whole_height) {
    Layout c(*painter_, area, next_id(), direction, align);
    c.enabled_ = enabled_;
    c.spacing_ = spacing_;
    fill(c);
    ViewRect used = c.used_rect();
    if (whole_height) used = unite(used, ViewRect{area.left, area.top, area.left, area.bottom});
    advance_past(used);
    return used;
}

ViewRect Layout::row(float height, const std::function<void(Layout&)>& fill) {
    ViewRect area = remaining(max_, cursor_, direction_);
    // The requested height replaces the remaining one, even where it reaches below the maximum
    // rectangle.
    area.bottom = area.top + std::max(height, 0.0f);
    return nest(area, Direction::LeftToRight, CrossAlign::Centre, fill, true);
}

ViewRect Layout::right_to_left(const std::function<void(Layout&)>& fill) {
    return nest(remaining(max_, cursor_, direction_), Direction::RightToLeft, CrossAlign::Start, fill, false);
}

ViewRect Layout::vertical(const std::function<void(Layout&)>& fill) {
    return nest(remaining(max_, cursor_, direction_), Direction::TopDown, CrossAlign::Start, fill, false);
}

void Layout::place_toolkit_cursor() const { ImGui::SetCursorScreenPos(ImVec2(cursor_.x, cursor_.y)); }

// Must directly follow the widget, because the toolkit remembers only its last item's rectangle.
void Layout::add_toolkit_item() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    advance_past(ViewRect{a.x, a.y, b.x, b.y});
}

// Call after the last item, when the box is complete; rectangles handed out by place are not
// toolkit items themselves.
void Layout::submit_to_toolkit() const {
    ImGui::SetCursorScreenPos(ImVec2(used_.left, used_.top));
    ImGui::Dummy(ImVec2(std::max(used_.width(), 0.0f), std::max(used_.height(), 0.0f)));
}

}  // namespace dz
