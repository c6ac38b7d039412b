/*
 * Turns the toolkit's mouse and key state into the view's own records, once per frame. One
 * function lays an invisible button over a rectangle and derives hover, click and drag edges from
 * it; the other collects pointer, wheel, modifiers and button events. Both remember one flag
 * between frames in the current window's state storage, so a given identifier has to be used in
 * the same window each frame.
 */
#include "ui/view_areas.h"

#include <algorithm>

#include "platform/sdl_input.h"

namespace dz {
namespace {

std::optional<Point> mouse_pos() {
    const ImVec2 p = ImGui::GetIO().MousePos;
    if (!ImGui::IsMousePosValid(&p)) return std::nullopt;
    return Point{p.x, p.y};
}

}  // namespace

AreaResponse sense_area(const char* id, const ViewRect& rect) {
    const ImGuiID item = ImGui::GetID(id);  // the identifier the button below takes
    ImGui::SetCursorScreenPos(ImVec2(rect.left, rect.top));
    // The toolkit asserts on a button of zero size, so a collapsed area still gets 1 point.
    ImGui::InvisibleButton(id, ImVec2(std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const bool was_dragging = storage->GetBool(item, false);
    const bool active = ImGui::IsItemActive();
    const bool past_threshold = ImGui::IsMouseDragging(ImGuiMouseButton_Left) ||
                                ImGui::IsMouseDragging(ImGuiMouseButton_Right) ||
                                ImGui::IsMouseDragging(ImGuiMouseButton_Middle);
    AreaResponse r;
    r.rect = rect;
    r.hovered = ImGui::IsItemHovered();
    r.dragged = active && (past_threshold || was_dragging);
    r.drag_started = r.dragged && !was_dragging;
    r.drag_stopped = was_dragging && !active;
    // A release that ends a drag is no click, and only the left button clicks.
    r.clicked = ImGui::IsItemDeactivated() && !was_dragging && ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    if (r.hovered || active || r.clicked || r.drag_stopped) r.interact_pos = mouse_pos();
    // Written last, because the start and stop edges above compare with the previous frame's
    // value.
    storage->SetBool(item, r.dragged);
    return r;
}

ViewPointerFrame pointer_frame_from_toolkit(ImGuiID double_click_id) {
    const ImGuiIO& io = ImGui::GetIO();
    ViewPointerFrame f;
    f.pointer = mouse_pos();
    // The shell feeds the toolkit wheel notches; the rules count points.
    f.wheel = Point{-io.MouseWheelH * kPointsPerWheelNotch, io.MouseWheel * kPointsPerWheelNotch};
    f.modifiers.ctrl = io.KeyCtrl;
    f.modifiers.command = io.KeyCtrl;  // Ctrl serves as the command key
    f.modifiers.shift = io.KeyShift;
    f.modifiers.alt = io.KeyAlt;
    f.pointer_delta = Point{io.MouseDelta.x, io.MouseDelta.y};
    // The release frame counts too, so the origin is still known when the button comes up.
    if (io.MouseDown[0] || io.MouseReleased[0]) {
        const ImVec2 origin = io.MouseClickedPos[0];
        if (ImGui::IsMousePosValid(&origin)) f.press_origin = Point{origin.x, origin.y};
    }
    apply_ctrl_wheel_zoom(f);
    f.primary_down = io.MouseDown[0];
    f.middle_down = io.MouseDown[2];
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The toolkit reports a double click at the press, but the count of 2 belongs to the release,
    // often some frames later; the flag bridges them and is cleared there.
    if (io.MouseDoubleClicked[0]) storage->SetBool(double_click_id, true);
    constexpr PointerButton kButtons[] = {PointerButton::Primary, PointerButton::Secondary, PointerButton::Middle};
    for (int b = 0; b < 3; ++b) {
        if (io.MouseClicked[b]) f.buttons.push_back({kButtons[b], true, 1});
        if (io.MouseReleased[b]) {
            std::uint8_t count = 1;
            if (b == 0 && storage->GetBool(double_click_id, false)) {
                count = 2;
                storage->SetBool(double_click_id, false);
            }
            f.buttons.push_back({kButtons[b], false, count});
        }
    }
    return f;
}

}  // namespace dz
