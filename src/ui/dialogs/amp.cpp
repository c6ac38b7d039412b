// The "Amp" window: three vertical faders (left, both, right) from 0 to 400 %, applied to the
// selection or the whole sample in one undo step. The main view previews the gains while the
// window is open. Main thread, inside a toolkit frame.
#include <imgui.h>

#include <algorithm>
#include <array>

#include "app/app_state.h"
#include "app/dialog_edits.h"
#include "ui/dialogs/dialogs_internal.h"
#include "ui/imgui_painter.h"

namespace dz {

namespace {

// Draws three faders that write straight into the gains of the pending dialog, so a drag takes
// effect before anything is applied. `draw_amp` reserves one area, splits it into three columns
// and runs `fader` in each, then draws the buttons. Enter or Apply passes the gains to
// `apply_amp`; Cancel just closes the window.
constexpr float kBodyWidth = 180.0f;
constexpr float kFaderAreaHeight = 272.0f;
constexpr float kRail = 12.0f;
constexpr float kMaxGain = 4.0f;
constexpr float kTextSize = 13.5f;

Color32 rail_color(bool dark) { return dark ? opaque(0x12151b) : opaque(0xc4c9d4); }

void centred_text(Painter& p, Point at, std::string_view text, Color32 color) {
    const Point size = p.measure_text(text, kTextSize);
    p.text({at.x - size.x / 2.0f, at.y - size.y / 2.0f}, text, kTextSize, color);
}

// One vertical fader on `gain` over `rect`; a double click sets 100 %.
void fader(Layout& ui, const ViewRect& rect, float& gain, Color32 color, Color32 rail, std::string_view name) {
    Painter& p = ui.painter();
    const Response r = interact(rect, ui.id_of(name), Sense::ClickAndDrag);
    // The knob's radius is taken off both ends of the travel, so the knob stays inside `rect` at 0
    // and at full gain.
    const float radius = rect.width() / 2.5f;
    const float top = rect.top + radius, bottom = rect.bottom - radius;
    // Tested before the press, so that a double click is not also read as a pointer position.
    if (r.double_clicked) {
        gain = 1.0f;
    } else if ((r.pressed || r.dragged) && r.interact_pos) {
        // Screen y grows downwards, hence the distance is measured from the bottom. With 204
        // points of travel, a pointer 51 above the bottom gives 0.25, a gain of 1.
        const float f = (bottom - r.interact_pos->y) / std::max(bottom - top, 1.0f);
        gain = std::clamp(f, 0.0f, 1.0f) * kMaxGain;
    }
    const float cx = (rect.left + rect.right) / 2.0f;
    // Worked out after the input, so the knob follows the pointer in the same frame.
    const float y = bottom - std::clamp(gain / kMaxGain, 0.0f, 1.0f) * (bottom - top);
    const ViewRect track{cx - kRail / 2.0f, rect.top, cx + kRail / 2.0f, rect.bottom};
    p.rect_filled(track, rail, kRail / 2.0f);
    p.rect_filled(ViewRect{track.left, y, track.right, track.bottom}, scale(color, 0.85f), kRail / 2.0f);
    p.circle_filled({cx, y}, radius, color);
    note_dialog_item(name, rect);
}

}  // namespace

void draw_amp(DialogFrame& f, PendingDialog::Amp& d) {
    bool apply = false;
    if (begin_dialog_window("Amp", "dlg_amp", kBodyWidth)) {
        ImDrawListPainter painter(ImGui::GetWindowDrawList());
        Layout ui = Layout::in_current_window(painter, "amp");
        const ViewRect area = ui.allocate_rect({kBodyWidth, kFaderAreaHeight});
        ui.submit_to_toolkit();

        const Color32 a = f.palette.accent;
        // The outer faders shift the accent's green down or up by 40. Limiting first keeps the
        // byte from wrapping: 30 becomes 0, and 230 becomes 255.
        const std::array<Color32, 3> colors = {
            Color32{a.r, static_cast<std::uint8_t>(std::max<int>(a.g, 40) - 40),
                    static_cast<std::uint8_t>(std::max(a.b - 10, 0)), 255},
            a,
            Color32{a.r, static_cast<std::uint8_t>(std::min<int>(a.g, 215) + 40),
                    static_cast<std::uint8_t>(std::max(a.b - 20, 0)), 255},
        };
        static constexpr std::array<std::string_view, 3> kLabels = {"Left", "Left / Right", "Right"};
        const std::array<float*, 3> gains = {&d.left, &d.both, &d.right};
        const float column = area.width() / 3.0f;
        const float width = std::max(ImGui::GetTextLineHeight(), ImGui::GetFrameHeight());
        for (std::size_t i = 0; i < 3; ++i) {
            // Column centres: an area 180 wide puts them 30, 90 and 150 from its left edge.
            const float cx = area.left + (static_cast<float>(i) + 0.5f) * column;
            centred_text(painter, {cx, area.top + 9.0f}, kLabels[i], f.palette.muted_text);
            const ViewRect rect{cx - width / 2.0f, area.top + 26.0f, cx + width / 2.0f, area.top + 246.0f};
            fader(ui, rect, *gains[i], colors[i], rail_color(f.app.dark_theme), kLabels[i]);
            centred_text(painter, {cx, area.bottom - 9.0f}, percent_label(*gains[i]), f.palette.strong_text);
        }

        ImGui::Dummy(ImVec2(0.0f, 57.0f));
        static constexpr std::string_view kButtons[] = {"Apply", "Cancel"};
        const std::optional<std::size_t> clicked = dialog_button_row(kButtons);
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        // An empty `clicked` is unequal to 0, so without a click just Enter applies. Cancel has
        // index 1 and sets `keep_open` alone.
        if (f.keys.enter || clicked == 0u) apply = true;
        if (apply || clicked) f.keep_open = false;
    }
    end_dialog_window();
    // The edit waits until the window has been ended, so it runs outside the dialog's drawing.
    if (apply) apply_amp(f.app, d.left, d.both, d.right);
}

}  // namespace dz
