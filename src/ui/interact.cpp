#include "ui/interact.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace dz {
namespace {

// What the window's storage keeps for the active item, in one int under its id.
constexpr int kDragging = 1;
constexpr int kDoublePress = 2;

bool senses_press(Sense sense) { return sense != Sense::Hover; }
bool senses_click(Sense sense) { return sense == Sense::Click || sense == Sense::ClickAndDrag; }
bool senses_drag(Sense sense) { return sense == Sense::Drag || sense == Sense::ClickAndDrag; }

PointerButton button_of(int b) {
    return b == 1 ? PointerButton::Secondary : b == 2 ? PointerButton::Middle : PointerButton::Primary;
}

}  // namespace

std::optional<Point> pointer_position() {
    const ImVec2 p = ImGui::GetIO().MousePos;
    if (!ImGui::IsMousePosValid(&p)) return std::nullopt;
    return Point{p.x, p.y};
}

std::optional<Point> primary_press_position() {
    const ImGuiIO& io = ImGui::GetIO();
    if (!io.MouseClicked[0]) return std::nullopt;
    const ImVec2 p = io.MouseClickedPos[0];
    if (!ImGui::IsMousePosValid(&p)) return std::nullopt;
    return Point{p.x, p.y};
}

UiId ui_id(std::string_view text) { return ImGui::GetID(text.data(), text.data() + text.size()); }

UiId ui_id(UiId parent, std::string_view text) { return ImHashStr(text.data(), text.size(), parent); }

UiId ui_id(UiId parent, std::uint64_t number) { return ImHashData(&number, sizeof number, parent); }

Response interact(const ViewRect& rect, UiId id, Sense sense, bool enabled) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    const ImGuiIO& io = g.IO;
    Response r;
    r.id = id;
    r.rect = rect;
    r.enabled = enabled && !(g.CurrentItemFlags & ImGuiItemFlags_Disabled);
    const ImRect bb(rect.left, rect.top, rect.right, rect.bottom);
    if (id != 0) ImGui::KeepAliveID(id);

    const bool active = id != 0 && g.ActiveId == id;
    const bool other_active = g.ActiveId != 0 && !active;
    r.hovered = !other_active && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                ImGui::IsMouseHoveringRect(bb.Min, bb.Max);
    ImGuiStorage* storage = window ? &window->StateStorage : nullptr;

    if (active) {
        // A disabled item lets go at once; so does one that no longer senses presses.
        const int b = g.ActiveIdMouseButton >= 0 && g.ActiveIdMouseButton < 3 ? g.ActiveIdMouseButton : 0;
        int state = storage ? storage->GetInt(id, 0) : 0;
        r.button = button_of(b);
        if (!r.enabled || !senses_press(sense)) {
            ImGui::ClearActiveID();
            if (storage) storage->SetInt(id, 0);
        } else {
            const bool past = io.MouseDragMaxDistanceSqr[b] >= io.MouseDragThreshold * io.MouseDragThreshold;
            const bool was_dragging = (state & kDragging) != 0;
            if (io.MouseDown[b]) {
                r.held = true;
                if (senses_drag(sense) && (past || was_dragging)) {
                    r.dragged = true;
                    r.drag_started = !was_dragging;
                    r.drag_delta = Point{io.MouseDelta.x, io.MouseDelta.y};
                    state |= kDragging;
                }
                if (storage) storage->SetInt(id, state);
            } else {
                if (was_dragging) {
                    r.drag_stopped = true;
                } else if (senses_click(sense) && !past) {
                    if (b == 0) {
                        r.clicked = true;
                        r.double_clicked = (state & kDoublePress) != 0;
                    } else if (b == 1) {
                        r.secondary_clicked = true;
                    } else {
                        r.middle_clicked = true;
                    }
                }
                ImGui::ClearActiveID();
                if (storage) storage->SetInt(id, 0);
            }
        }
    } else if (r.hovered && r.enabled && senses_press(sense) && id != 0 && g.ActiveId == 0) {
        for (int b = 0; b < 3; ++b) {
            if (!io.MouseClicked[b]) continue;
            ImGui::SetActiveID(id, window);
            g.ActiveIdMouseButton = b;
            ImGui::FocusWindow(window);
            r.pressed = true;
            r.held = true;
            r.button = button_of(b);
            if (storage) storage->SetInt(id, b == 0 && io.MouseClickedCount[0] >= 2 ? kDoublePress : 0);
            break;
        }
    }
    if (r.hovered || r.held || r.clicked || r.secondary_clicked || r.middle_clicked || r.drag_stopped)
        r.interact_pos = pointer_position();
    return r;
}

namespace {

// Text typed in the frame a field takes the focus, which the toolkit drops (so that the key
// that activates a field by keyboard is not typed into it): the field gets it in its next
// frame, ahead of that frame's own. Main thread.
struct HeldText {
    ImGuiID field = 0;
    int frame = 0;  // the toolkit's frame count when it was typed
    ImVector<ImWchar> characters;
};
HeldText g_held_text;

// Appends the characters of `from` to `to`. The toolkit's own copy of a vector (its copy
// constructor and assignment) hands memcpy a null pointer when the source is empty, which is
// undefined behaviour: the vectors here are never copied whole.
void append_characters(ImVector<ImWchar>& to, const ImVector<ImWchar>& from) {
    for (const ImWchar c : from) to.push_back(c);
}

}  // namespace

bool input_text(const char* label, std::string& text, bool take_focus, ImGuiInputTextFlags flags) {
    ImGuiContext& g = *GImGui;
    ImGuiIO& io = g.IO;
    const ImGuiID id = ImGui::GetID(label);
    if (g_held_text.field == id) {
        if (!take_focus && g.ActiveId == id && g.FrameCount == g_held_text.frame + 1) {
            append_characters(g_held_text.characters, io.InputQueueCharacters);
            io.InputQueueCharacters.swap(g_held_text.characters);
        }
        g_held_text.field = 0;
        g_held_text.frame = 0;
        g_held_text.characters.clear();
    }
    // The field empties the queue as it reads it, also in the frame it drops it. A field that
    // already has the focus reads it as usual.
    const bool takes_focus_now = take_focus && g.ActiveId != id;
    ImVector<ImWchar> typed;
    if (takes_focus_now) append_characters(typed, io.InputQueueCharacters);
    if (take_focus) g.NavActivateInputId = id;
    const bool changed = ImGui::InputText(label, &text, flags);
    if (take_focus && g.NavActivateInputId == id) g.NavActivateInputId = 0;
    if (takes_focus_now && g.ActiveId == id && !typed.empty()) {
        g_held_text.field = id;
        g_held_text.frame = g.FrameCount;
        g_held_text.characters.swap(typed);
    }
    return changed;
}

AreaResponse to_area_response(const Response& response) {
    AreaResponse a;
    a.hovered = response.hovered;
    a.clicked = response.clicked;
    a.drag_started = response.drag_started;
    a.dragged = response.dragged;
    a.drag_stopped = response.drag_stopped;
    a.interact_pos = response.interact_pos;
    a.rect = response.rect;
    return a;
}

}  // namespace dz
