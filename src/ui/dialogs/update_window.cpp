/*
 * Turns a finished layout into toolkit widgets: its lines from top to bottom, each in its own
 * style, then a gap and the row of buttons. The clicked button and the Enter and Escape keys go
 * back to the layout's model, which names the request to return. Nothing is kept between frames;
 * even the spinner takes its angle from the toolkit's clock.
 */
#include "ui/dialogs/update_window.h"

#include <imgui.h>

#include <cmath>
#include <string>

#include "app/view_colors.h"
#include "platform/ui_fonts.h"
#include "ui/imgui_painter.h"

namespace dz {
namespace {

// The wrap position is measured from the window's left edge, not from the cursor, so the cursor's
// x is added. Passing both ends of the text spares it a terminating zero, and percent signs are
// drawn as they are.
void wrapped_text(std::string_view text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kUpdateWindowWidth);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

}  // namespace

void draw_update_progress(std::string_view text) {
    const float side = ImGui::GetFrameHeight();
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    // Shapes put on the draw list take up no room in the layout; this reserves the square that the
    // ring is painted into.
    ImGui::Dummy(ImVec2(side, side));
    // Three quarters of a ring, turning once a second; the frame's update phase asks for the
    // repaints while the installation runs.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre(corner.x + side / 2.0f, corner.y + side / 2.0f);
    const float radius = side * 0.35f;
    // Whole seconds are dropped before the change to float, so the motion stays smooth however
    // long the program runs. At 12.25 s the rest is 0.25, a start angle of about 1.57, a quarter
    // turn.
    const float start = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0) * 2.0 * 3.14159265358979);
    // 4.712389 is 1.5 pi, three quarters of a circle. The path is stroked open, which leaves the
    // gap that makes the turning visible.
    draw->PathArcTo(centre, radius, start, start + 4.712389f, 24);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), false, std::max(1.5f, side * 0.1f));
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

UpdateRequest draw_update_window(const UpdateWindowLayout& layout, bool dark_theme, DialogKeys keys) {
    ImGui::Dummy(ImVec2(kUpdateWindowWidth, 0.0f));  // the body's fixed width
    for (const UpdateLine& line : layout.lines) {
        switch (line.style) {
            case UpdateLineStyle::Plain:
                wrapped_text(line.text);
                break;
            case UpdateLineStyle::Strong:
                // Font and colour are pushed and popped around a single line, so a style cannot
                // run on into the next.
                ImGui::PushFont(ui_font(FontFamily::SemiBold, kDefaultFontSize));
                wrapped_text(line.text);
                ImGui::PopFont();
                break;
            case UpdateLineStyle::Warning:
                ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(ViewColors::for_theme(dark_theme).warning));
                wrapped_text(line.text);
                ImGui::PopStyleColor();
                break;
            case UpdateLineStyle::Progress:
                draw_update_progress(line.text);
                break;
        }
    }
    ImGui::Dummy(ImVec2(0.0f, kUpdateButtonGap));
    std::optional<std::size_t> clicked;
    if (!layout.buttons.empty()) {
        std::vector<std::string_view> labels(layout.buttons.begin(), layout.buttons.end());
        clicked = dialog_button_row(labels);
    }
    // Called even without buttons, with no click, so the keys still count.
    return update_window_request(layout, clicked, keys.enter, keys.escape);
}

}  // namespace dz
