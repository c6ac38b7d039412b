// The central panel: frame order, takes column frame, lanes, labels, strip, scroller, hint.
//
// Index of this file:
//   [SECTION] Small helpers
//   [SECTION] Backgrounds, lane labels, scroller, takes frame
//   [SECTION] paint_main_view
//   [SECTION] draw_central_panel (toolkit side: areas, input, takes column)
#include "ui/central_panel.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/takes_list.h"
#include "ui/imgui_painter.h"
#include "ui/main_view_layers.h"
#include "ui/marks.h"
#include "ui/overlays.h"
#include "ui/tempo_grid.h"
#include "ui/tooltip.h"
#include "ui/view_areas.h"
#include "ui/waveform_lanes.h"
#include "ui/widgets.h"

namespace dz {
namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Small helpers
// ---------------------------------------------------------------------------------------------

void text_centred_v(Painter& painter, Point left_mid, std::string_view text, float size, Color32 color) {
    // The text is placed by its top edge, so half of its measured height is taken off to put its
    // middle at left_mid.y.
    const Point s = painter.measure_text(text, size);
    painter.text({left_mid.x, left_mid.y - s.y / 2.0f}, text, size, color);
}

}  // namespace

// Empty slots of app.takes are skipped, but an entry keeps its slot index, which after sorting is
// not its row in the list. The take being worked on has no slot and is added with nullopt, so the
// list is never empty. With take 3 in slot 0, slot 1 empty, take 1 in slot 2 and current number 2,
// the result is 1 (slot 2), 2 (no slot), 3 (slot 0). The stable sort keeps slot order among equal
// numbers and puts the current take after them.
std::vector<TakeListEntry> take_list(const AppState& app) {
    std::vector<TakeListEntry> list;
    for (std::size_t i = 0; i < app.takes.size(); ++i)
        if (app.takes[i]) list.push_back({app.takes[i]->number, i});
    list.push_back({app.current_take_no, std::nullopt});
    std::stable_sort(list.begin(), list.end(), [](const TakeListEntry& a, const TakeListEntry& b) { return a.number < b.number; });
    return list;
}

std::string empty_sample_hint() {
    // The open command's shortcut as this system writes it (Ctrl, not a symbol).
    return fmt::format("Press Record, load a sample ({}), or drop an audio file here", "Ctrl+O");
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Backgrounds, lane labels, scroller, takes frame
// ---------------------------------------------------------------------------------------------

void paint_backgrounds(const AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors) {
    const ViewRect& lanes = layout.lanes;
    // The lanes' bottom layers, up to the waveform's bars, as one picture where the painter
    // can (see paint_main_view): nothing has been drawn on the lanes yet.
    if (app.display == DisplayMode::Waveform && !app.bg_gradient) painter.begin_picture(lanes);
    painter.rect_filled_on_clear(lanes, app.invert_grid ? colors.panel : colors.background);
    if (app.bg_gradient) {
        // The two top corners share one colour and the two bottom corners another, so the shading
        // changes from top to bottom only. It is laid over the base fill drawn above.
        const Color32 top = app.dark_theme ? Color32{10, 10, 10, 10} : Color32{40, 40, 40, 40};
        const Color32 bottom = app.dark_theme ? Color32{0, 0, 0, 50} : Color32{0, 0, 0, 14};
        const PaintVertex v[] = {{{lanes.left, lanes.top}, top},
                                 {{lanes.right, lanes.top}, top},
                                 {{lanes.right, lanes.bottom}, bottom},
                                 {{lanes.left, lanes.bottom}, bottom}};
        // Two triangles that share the diagonal from the top left to the bottom right corner.
        const std::uint32_t i[] = {0, 1, 2, 0, 2, 3};
        painter.mesh(v, i);
    }
    painter.rect_filled(layout.ruler, colors.panel);
    painter.rect_filled_on_clear(layout.margin, colors.background);
}

// The result is at least 1, so the label code has a band to work with even without a document or
// channels. Stacked stereo gives 2; the other modes give 1 whatever the channel count.
std::uint64_t lane_band_count(const AppState& app) {
    if (app.wf_mode != WaveformMode::Stacked) return 1;
    return std::max<std::uint64_t>(app.doc ? app.doc->channels.size() : 0, 1);
}

void paint_lane_labels(const AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors) {
    const std::uint64_t bands = lane_band_count(app);
    // Bands thinner than a physical pixel are labelled as the waveform draws them: one per row.
    const DrawnBands drawn = drawn_bands(bands, layout.lanes.height(), painter.pixels_per_point());
    const float band_height = drawn.height;
    const std::size_t channels = app.doc ? app.doc->channels.size() : 0;
    const WaveformMode mode = app.wf_mode;
    for (std::uint64_t r = 0; r < drawn.count; ++r) {
        // When bands are merged, row r can stand for a later channel than r, so the prefix is
        // chosen from k and not from the row.
        const std::uint64_t k = drawn.first_channel(r, bands);
        const char* prefix = "";
        // Stacked mode names the first two channels and leaves the rest bare: four channels give
        // "L ", "R ", "" and "", while a mono document gets no prefix. Left and Right mode put
        // their own letter on the band whatever k is.
        if (k == 0) {
            if ((mode == WaveformMode::Stacked && channels > 1) || mode == WaveformMode::Left) prefix = "L ";
            else if (mode == WaveformMode::Right) prefix = "R ";
        } else if (k == 1) {
            if (mode == WaveformMode::Stacked || mode == WaveformMode::Right) prefix = "R ";
            else if (mode == WaveformMode::Left) prefix = "L ";
        } else {
            if (mode == WaveformMode::Right) prefix = "R ";
            else if (mode == WaveformMode::Left) prefix = "L ";
        }
        const float t = layout.lanes.top + static_cast<float>(r) * band_height;
        const float x = layout.panel.left + 6.0f;
        // The heights are fractions of the band, so the labels keep their places at different lane
        // sizes. In a band 200 points high they are centred 17, 80 and 142 points below its top.
        // Their x is counted from the panel's left edge, not from the lanes.
        text_centred_v(painter, {x, t + 0.085f * band_height}, fmt::format("{}0 dB", prefix), 13.0f, colors.weak_text);
        text_centred_v(painter, {x, t + 0.4f * band_height}, "-12", 13.0f, colors.weak_text);
        text_centred_v(painter, {x, t + 0.71f * band_height}, "-inf", 13.0f, colors.weak_text);
        // The first row needs no divider, since its top is the edge of the lanes.
        if (r >= 1) painter.line({layout.lanes.left, t}, {layout.lanes.right, t}, scale(colors.grid, 0.6f), 1.0f);
    }
}

void paint_scroller(const AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors) {
    const ViewRect& s = layout.scroller;
    painter.rect_filled(s, colors.panel);
    // The thumb's ends are worked out from the lanes' rectangle, which draw_central_panel also
    // gives to handle_scroller_input. Drawing and dragging should go on using the same one.
    const auto [left, right] = scroller_thumb(app, layout.lanes);
    painter.rect_stroke({left, s.top + 2.0f, right, s.bottom - 2.0f}, colors.grid, 8.0f, 1.6f);
}

void paint_takes_frame(Painter& painter, const ViewRect& column, const ViewColors& colors, std::size_t count) {
    painter.rect_filled(column, colors.panel);
    painter.line({column.left, column.top}, {column.left, column.bottom}, colors.grid, 1.0f);
    // The count comes from take_list, which includes the current take, so with nothing stored the
    // heading reads "TAKES  1".
    text_centred_v(painter, {column.left + 12.0f, column.top + 23.0f}, fmt::format("TAKES  {}", count), 11.0f,
                   colors.weak_text);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] paint_main_view
// ---------------------------------------------------------------------------------------------

void paint_main_view(AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors,
                     const CentralPanelHooks& hooks) {
    const ViewRect& lanes = layout.lanes;
    // Starts at the panel's left edge and not at the lanes', so that the level labels are not cut
    // off. The layers below are painted from back to front, and moving one changes what covers
    // what.
    const ViewRect main_clip{layout.panel.left, layout.panel.top, lanes.right, layout.panel.bottom};
    const ViewRect marks_clip = layout.ruler_and_lanes;
    const bool has_audio = app.doc && app.doc->has_audio();

    {
        ClipScope clip(painter, main_clip);
        if (app.display == DisplayMode::Waveform) {
            // Selection and recording range are filled before the grid is drawn, so the grid lines
            // stay visible on top of them.
            if (const auto sel = selection_x(app, lanes)) painter.rect_filled(narrowed(lanes, *sel), colors.selection);
            if (const auto rec = recording_range_x(app, lanes))
                painter.rect_filled(narrowed(lanes, *rec), recording_range_color(app.dark_theme));
            draw_grid_and_ruler(app, painter, layout.ruler, lanes, colors, GridStyle::Standard);
            // The grid is drawn a second time, in its translucent style, inside the selection and
            // the recording range. The narrower clip lasts for one pass of the loop, so neither
            // span affects the other or the layers that follow.
            for (const auto& span : {selection_x(app, lanes), recording_range_x(app, lanes)}) {
                if (!span) continue;
                ClipScope narrow(painter, narrowed(lanes, *span));
                draw_grid_and_ruler(app, painter, layout.ruler, lanes, colors, GridStyle::Translucent);
            }
        } else {
            // The spectrogram goes first because the grid has to lie on top of it. Spectrum and
            // Dual display both take this branch.
            if (hooks.spectrogram) hooks.spectrogram(app, painter, layout, colors);
            draw_grid_and_ruler(app, painter, layout.ruler, lanes, colors, GridStyle::Bright);
        }

        if (app.display != DisplayMode::Spectrum) {
            if (app.display == DisplayMode::Dual) {
                if (const auto sel = selection_x(app, lanes)) painter.rect_filled(narrowed(lanes, *sel), scale(colors.selection, 0.35f));
                // This fill lands on the grid that was already drawn above, so the grid is drawn
                // again within the range.
                if (const auto rec = recording_range_x(app, lanes)) {
                    painter.rect_filled(narrowed(lanes, *rec), recording_range_color(app.dark_theme));
                    ClipScope narrow(painter, narrowed(lanes, *rec));
                    draw_grid_and_ruler(app, painter, layout.ruler, lanes, colors, GridStyle::Bright);
                }
            }
            paint_waveform_pass(app, painter, layout, colors);
            // Ends the picture begun in paint_backgrounds as soon as the waveform is in it. The
            // amplitude preview and the labels come later and lie on top. The Spectrum display
            // skips this call, and paint_backgrounds begins no picture for it.
            painter.end_picture();
            paint_amp_preview(app, painter, layout, colors);
            paint_lane_labels(app, painter, layout, colors);
        } else if (hooks.frequency_labels) {
            hooks.frequency_labels(app, painter, layout, colors);
        }
    }

    // Marks come after the waveform so that they lie over it, and their clip lets them reach into
    // the ruler but not into the margin.
    if (hooks.marks) {
        ClipScope clip(painter, marks_clip);
        hooks.marks(app, painter, layout, colors);
    }
    if (hooks.meters) {
        ClipScope clip(painter, layout.panel);
        hooks.meters(app, painter, layout, colors);
    }

    if (layout.strip) {
        const ViewRect& strip = *layout.strip;
        ClipScope clip(painter, strip);
        painter.rect_filled(strip, colors.panel);
        if (has_audio) {
            // The x positions in the strip are taken from the lanes' rectangle and only the
            // vertical extent from the strip. Selection, region marks and playhead therefore line
            // up with those in the lanes.
            if (const auto sel = selection_x(app, lanes)) painter.rect_filled(narrowed(strip, *sel), scale(colors.selection, 0.5f));
            paint_waveform(app, painter, strip, 1, colors, std::nullopt, strip.height());
            if (app.show_regions) draw_strip_marks(app, painter, lanes, strip, scale(colors.accent, 0.8f));
            const float x = sample_to_x(app, lanes, app.playhead());
            painter.line({x, strip.top}, {x, strip.bottom}, colors.text, 1.5f);
        }
    }

    {
        ClipScope clip(painter, main_clip);
        paint_scroller(app, painter, layout, colors);
        dashed_vline(painter, lanes.left, layout.panel.top, layout.panel.bottom, 4.0f, 3.0f, scale(colors.grid, 0.8f), 1.0f);
        // A first recording can be running while the document still has no audio, so the recording
        // flag is tested as well to keep the hint off the lanes.
        if (!has_audio && !app.recording) {
            const std::string hint = empty_sample_hint();
            const Point s = painter.measure_text(hint, 15.0f);
            painter.text({(lanes.left + lanes.right) / 2.0f - s.x / 2.0f, (lanes.top + lanes.bottom) / 2.0f - s.y / 2.0f}, hint,
                         15.0f, colors.weak_text);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] draw_central_panel
// ---------------------------------------------------------------------------------------------

namespace {

// Default, and a shape not listed here, leaves the switch and gets the arrow.
ImGuiMouseCursor toolkit_cursor(CursorShape shape) {
    switch (shape) {
        case CursorShape::PointingHand:
        case CursorShape::OpenHand:  // the toolkit has no open hand
            return ImGuiMouseCursor_Hand;
        case CursorShape::ResizeHorizontal:
            return ImGuiMouseCursor_ResizeEW;
        case CursorShape::Grabbing:  // nor a grabbing one
            return ImGuiMouseCursor_ResizeAll;
        case CursorShape::Default:
            break;
    }
    return ImGuiMouseCursor_Arrow;
}

void draw_takes_column(AppState& app, Painter& painter, const ViewRect& column, const ViewColors& colors,
                       std::vector<Action>& actions, const CentralPanelHooks& hooks) {
    const ImGuiIO& io = ImGui::GetIO();
    // A press of any mouse button outside the column drops the selected take. This runs before the
    // rows are drawn, so the row hook already sees the cleared selection in the same frame.
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
        if (io.MouseClicked[b] && !column.contains(Point{io.MouseClickedPos[b].x, io.MouseClickedPos[b].y}))
            app.selected_take.reset();

    paint_takes_frame(painter, column, colors, take_list(app).size());
    refresh_take_thumb(app);
    const std::vector<TakeListEntry> list = take_list(app);

    // New-take button: an icon button in the 28-point square.
    const ViewRect button{column.right - 38.0f, column.top + 9.0f, column.right - 10.0f, column.top + 37.0f};
    Layout button_layout(painter, button, ui_id("##new_take"));
    const Response new_take = icon_button(button_layout, colors, IconKind::Plus, "", 0.0f, false, false, false);
    if (new_take.clicked) actions.push_back(Action::NewTake);
    if (new_take.hovered) show_tooltip("New take: keep this recording as a take and start a clean timeline (Ctrl+T)");

    // The row hook reports what was clicked, and the requests are carried out after the rows are
    // finished. The list holds indices into app.takes, which would go stale if takes were removed
    // while it is being drawn.
    TakeRowRequests requests;
    ImGui::SetCursorScreenPos(ImVec2(column.left + 10.0f, column.top + 44.0f));
    // ImGui reads a child height of 0 or less as relative to the space left, so a short column
    // must not pass one: a height of 30 would give -20 and is raised to 1. Otherwise the rows
    // start 44 points down, below the button that ends at 37, and leave 6 points free at the
    // bottom.
    if (ImGui::BeginChild("##take_rows", ImVec2(column.width() - 20.0f, std::max(column.height() - 50.0f, 1.0f)), false)) {
        if (hooks.take_rows) requests = hooks.take_rows(app, list, colors);
    }
    // ImGui requires EndChild even when BeginChild returned false, so it stands outside the
    // condition.
    ImGui::EndChild();

    if (requests.toggle_tick) {
        auto& ticks = app.selected_takes;
        // A ticked take is removed and an unticked one is appended, so toggling adds no duplicates
        // and the list keeps the order of ticking.
        const auto it = std::find(ticks.begin(), ticks.end(), *requests.toggle_tick);
        if (it != ticks.end()) ticks.erase(it);
        else ticks.push_back(*requests.toggle_tick);
    }
    if (requests.load) actions.push_back(Action::with_index(Action::LoadTake, *requests.load));
    if (requests.remove) actions.push_back(Action::with_index(Action::AskDeleteTake, *requests.remove));
}

}  // namespace

// The order within a frame is takes column, backgrounds, pointer input and then the main view.
// Because input is handled before paint_main_view, a changed selection, view or drag shows in the
// same frame and not one later.
void draw_central_panel(AppState& app, std::vector<Action>& actions, const CentralPanelHooks& given_hooks) {
    const CentralPanelHooks hooks = with_standard_layers(given_hooks);
    const ViewColors colors = ViewColors::for_theme(app.dark_theme);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ViewRect region{origin.x, origin.y, origin.x + std::max(avail.x, 0.0f), origin.y + std::max(avail.y, 0.0f)};
    ImGui::PushID("central_panel");

    ImDrawListPainter painter(ImGui::GetWindowDrawList());
    const ImVec2 clip_min = ImGui::GetWindowDrawList()->GetClipRectMin();
    const ImVec2 clip_max = ImGui::GetWindowDrawList()->GetClipRectMax();
    ClipScope region_clip(painter, ViewRect{clip_min.x, clip_min.y, clip_max.x, clip_max.y});

    const CentralLayout layout = central_layout(region, app.show_takes, app.scroller_above, app.display);
    if (layout.takes) draw_takes_column(app, painter, *layout.takes, colors, actions, hooks);
    // The takes column has been drawn by now, so it still appears when there is no room for the
    // lanes. This exit has to undo the PushID above itself, as the end of the function does.
    if (!layout.usable) {
        ImGui::PopID();
        return;
    }

    {
        ClipScope clip(painter, ViewRect{layout.panel.left, layout.panel.top, layout.lanes.right, layout.panel.bottom});
        paint_backgrounds(app, painter, layout, colors);
    }
    // Stored before the input is handled. A frame with an unusable layout returns earlier and
    // leaves the last width in place.
    app.lane_width_px = layout.lanes.width();

    ViewPointerFrame input = pointer_frame_from_toolkit(ImGui::GetID("##double_click"));
    std::vector<ViewRect> popups;
    for (const Rect& r : app.popup_rects) popups.push_back(to_view_rect(r));
    input.popup_rects = popups;
    // The lambda holds the painter by reference, so input must not be kept beyond this call.
    input.measure = [&painter](std::string_view text, float size) { return painter.measure_text(text, size, false); };
    // The ruler's area spans the lanes' width and reaches down to their top edge. The margin on
    // the left does not react as ruler, and no dead gap is left between ruler and lanes.
    const AreaResponse ruler = sense_area("##ruler", ViewRect{layout.lanes.left, layout.ruler.top, layout.lanes.right,
                                                              layout.lanes.top});
    const AreaResponse lanes = sense_area("##lanes", layout.lanes);
    const ViewInputResult result = handle_view_input(app, input, lanes, ruler, layout.lanes);
    if (result.context_menu_at && hooks.open_context_menu) hooks.open_context_menu(app, *result.context_menu_at);
    // During a drag the cursor shape is kept even when the pointer has left the lanes.
    if (lanes.hovered || app.drag_kind != kNoDrag) ImGui::SetMouseCursor(toolkit_cursor(result.cursor));
    if (layout.strip) handle_strip_input(app, sense_area("##strip", *layout.strip), input, layout.lanes);
    const AreaResponse scroller = sense_area("##scroller", layout.scroller);
    // ImGui uses the last cursor set in a frame, so the scroller's resize cursor wins over the one
    // chosen for the lanes above.
    if (handle_scroller_input(app, scroller, input, layout.lanes)) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);

    paint_main_view(app, painter, layout, colors, hooks);
    ImGui::PopID();
}

}  // namespace dz
