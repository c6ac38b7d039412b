/*
 * Wraps Dear ImGui calls into small pieces that the bars call once per frame. The text field
 * undoes its id, font and colour pushes before it returns, in reverse order. The pop-up pair is
 * different: begin_bar_popup() leaves an item spacing pushed while the rows are drawn, and
 * end_bar_popup() takes it off again.
 */
#include "toolbar/bar_widgets.h"

#include <imgui.h>

#include <cfloat>
#include <string>

#include "platform/sdl_input.h"
#include "platform/ui_fonts.h"
#include "ui/imgui_painter.h"
#include "ui/tooltip.h"

namespace dz {

void hover_text(const Response& response, std::string_view text) {
    if (response.hovered && !response.held) show_tooltip(text);
}

TextFieldResult text_field(const ViewRect& rect, UiId id, std::string& text, float text_size, Color32 text_color,
                           bool take_focus) {
    TextFieldResult result;
    // Must be read before input_text() edits the string; otherwise a Backspace that removes the
    // last character would look like one pressed in an empty field.
    result.was_empty = text.empty();
    ImGui::PushID(static_cast<int>(id));
    ImGui::PushFont(ui_font(FontFamily::Proportional, text_size));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(text_color));
    ImGui::SetCursorScreenPos(ImVec2(rect.left, rect.top));
    ImGui::SetNextItemWidth(rect.width());
    input_text("##field", text, take_focus, ImGuiInputTextFlags_AutoSelectAll);
    result.lost_focus = ImGui::IsItemDeactivated();
    result.had_focus = ImGui::IsItemActive() || result.lost_focus;
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::PopID();
    return result;
}

FrameKeys frame_keys() {
    const ImGuiIO& io = ImGui::GetIO();
    const auto pressed = [](ImGuiKey key) {
        const int index = ImGui::GetKeyIndex(key);
        // The false turns off key repeat, so a key held down counts once.
        return index >= 0 && ImGui::IsKeyPressed(index, false);
    };
    FrameKeys keys;
    keys.enter = pressed(ImGuiKey_Enter) || pressed(ImGuiKey_KeyPadEnter);
    keys.escape = pressed(ImGuiKey_Escape);
    keys.backspace = pressed(ImGuiKey_Backspace);
    keys.shift = io.KeyShift;
    keys.command = io.KeyCtrl;
    return keys;
}

bool begin_bar_popup(const char* id, float min_width) {
    // The bars are drawn inside panels without padding; the pop-up has its own.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 6.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    const bool open = ImGui::BeginPopup(id);
    ImGui::PopStyleVar();
    // Nothing is left pushed on this path, and ImGui allows EndPopup() only after BeginPopup()
    // returned true, so callers must skip end_bar_popup() here.
    if (!open) return false;
    // The toolkit closes a pop-up on Escape only under keyboard navigation, which is off.
    if (frame_keys().escape) ImGui::CloseCurrentPopup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, 4.0f));
    return true;
}

void end_bar_popup() {
    ImGui::PopStyleVar();
    ImGui::EndPopup();
}

Point scroll_points() {
    const ImGuiIO& io = ImGui::GetIO();
    return {-io.MouseWheelH * kPointsPerWheelNotch, io.MouseWheel * kPointsPerWheelNotch};
}

}  // namespace dz
