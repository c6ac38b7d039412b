/*
 * Supplies default layers for unset central panel hooks and handles dragging of the input-gain
 * line. Within a frame the meters are painted first, then the pointer state is gathered into one
 * input and applied to the app. The drag offset outlives the frame in ImGui's state storage.
 */
#include "ui/main_view_layers.h"

#include <imgui.h>

#include "app/app_state.h"
#include "platform/gl_texture_upload.h"
#include "ui/marks.h"
#include "ui/meters.h"
#include "ui/spectrogram_view.h"
#include "ui/takes_column.h"
#include "ui/tooltip.h"
#include "ui/view_areas.h"

namespace dz {

void show_meters(AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors) {
    paint_meters(app, painter, layout, colors);
    // While output is shown, no area is sensed and the stored offset stays untouched.
    if (app.meters_show_output) return;
    const MeterZone zone = meter_zone(layout);
    const ImGuiID offset_id = ImGui::GetID("##input_gain_offset");
    const AreaResponse area = sense_area("##input_gain", gain_line_area(app, zone));
    if (area.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        show_tooltip(input_gain_tooltip(app.input_gain_db));
    }
    GainLineInput input;
    input.drag_started = area.drag_started;
    input.dragged = area.dragged;
    // ImGui reports double-clicks window-wide, so hovering must confine them to the line.
    input.double_clicked = area.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // ImGui marks a missing mouse with a huge negative position, which must not become a pointer
    // height.
    if (ImGui::IsMousePosValid(&mouse)) input.pointer_y = mouse.y;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    float offset = storage->GetFloat(offset_id, 0.0f);
    apply_gain_line_input(app, zone, input, offset);
    storage->SetFloat(offset_id, offset);
}

CentralPanelHooks with_standard_layers(CentralPanelHooks hooks) {
    // Each hook is tested separately: a caller setting only meters still gets the other four
    // defaults.
    if (!hooks.spectrogram)
        hooks.spectrogram = [](AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors&) {
            render_spectrogram(app, painter, layout.lanes, gl_texture_upload());
        };
    if (!hooks.frequency_labels) hooks.frequency_labels = paint_frequency_labels;
    if (!hooks.marks) hooks.marks = draw_markers_and_regions;
    if (!hooks.meters) hooks.meters = show_meters;
    if (!hooks.take_rows) hooks.take_rows = show_takes_rows;
    return hooks;
}

}  // namespace dz
