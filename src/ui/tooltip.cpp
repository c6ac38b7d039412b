#include "ui/tooltip.h"

#include <imgui.h>

#include <algorithm>

namespace dz {

void show_tooltip(std::string_view text, float wrap_ems) {
    if (text.empty()) return;
    // The toolkit's own default padding; the corners are those of the pop-ups.
    static const ImVec2 kPadding(8.0f, 8.0f);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, style.PopupRounding);
    ImGui::BeginTooltip();
    ImGui::PopStyleVar(2);
    // The wrap position counts from the tooltip's left edge, where the padding comes first: the
    // tooltip is at most as wide as the window less the toolkit's safe margins on both sides.
    const float window_room = ImGui::GetIO().DisplaySize.x - 2.0f * style.DisplaySafeAreaPadding.x - kPadding.x;
    const float wrap = std::min(ImGui::GetFontSize() * wrap_ems, window_room);
    ImGui::PushTextWrapPos(std::max(wrap, kPadding.x + ImGui::GetFontSize()));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace dz
