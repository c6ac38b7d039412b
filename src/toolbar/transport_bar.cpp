// The transport bar.
//
// Index of this file:
//   [SECTION] Rules
//   [SECTION] Drawing
#include "toolbar/transport_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "base/numeric.h"
#include "toolbar/bar_widgets.h"
#include "toolbar/tempo_controls.h"
#include "toolbar/top_bar.h"
#include "ui/frame.h"
#include "ui/ui_colors.h"
#include "ui/widgets.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Rules
// ---------------------------------------------------------------------------------------------

std::string snap_label(const Snap& snap) {
    // The switches are independent, so several can be on at once. The order of the table does not
    // affect the label, since a target's own name is shown only when it is the single one on.
    const std::pair<bool, const char*> targets[] = {
        {snap.grid, "Grid"}, {snap.regions, "Regions"}, {snap.samples, "Samples"}, {snap.zero, "Zero"}, {snap.pitch, "Pitch"}};
    const char* name = "Off";
    int count = 0;
    for (const auto& [on, target] : targets) {
        if (!on) continue;
        // The first target that is on puts in its own name and a later one replaces it. With Grid
        // and Zero on, the name goes from "Off" to "Grid" at count 1 and to "Multiple" at count 2.
        name = ++count == 1 ? target : "Multiple";
    }
    return std::string("Snap: ") + name;
}

// draw_clock sizes its box from this fixed text and not from the live position, so the box keeps
// its width while the digits run. Bars leaves the switch and shares the last return with values
// not listed.
std::string_view clock_template(TimeFormat format) {
    switch (format) {
    case TimeFormat::Seconds: return "00:00:00.000";
    case TimeFormat::Samples: return "00000000";
    case TimeFormat::Bars: break;
    }
    return "000.0.000";
}

// The knob's own value in app.varispeed is left untouched, so the chosen speed applies again once
// recording or punching ends. A varispeed of 3.0 gives 2.0 here.
float playback_rate_factor(const AppState& app) {
    if (app.recording || app.punch_audio) return 1.0f;
    return clamp_nan(app.varispeed, 0.5f, 2.0f, 1.0f);
}

void publish_rate_factor(AppState& app) { app.engine.shared->rate_factor.store(playback_rate_factor(app)); }

void click_to_start(AppState& app, std::vector<Action>& actions) {
    // Playhead and selection change here at once, without waiting for the queued Action to be
    // handled.
    app.engine.shared->play_pos.store(0.0);
    app.selection.reset();
    actions.push_back(Action::ToStart);
    // A view that already begins at 0 returns here and keeps its zoom. The negated test also
    // returns when view_start is NaN.
    if (!(app.view_start > 0.0)) return;
    app.view_start = 0.0;
    const std::uint64_t length = app.doc->length();
    if (length == 0) return;
    const double l = static_cast<double>(length);
    // std::clamp needs a lower bound that is not above the upper one, which min and max ensure on
    // both sides of 16. With 1000 samples the view may span 16 to 1000; with 10 samples the bounds
    // are 10 and 16, so a view of 500 shrinks to 16.
    app.view_len = std::clamp(app.view_len, std::min(16.0, l), std::max(16.0, l));
}

Action play_click_action(bool shift) { return shift ? Action::PlayHalfSpeed : Action::PlayPause; }

// The sum is built from constants and text widths because draw_transport_bar asks for it before
// the right-hand group is laid out. A change to that group's spacing or buttons has to be repeated
// here. With used 600, auto_scroll_text 70 and takes_text 35 the result is 993.
float transport_needed_width(float used, float auto_scroll_text, float takes_text) {
    return used + 8.0f + (auto_scroll_text + 22.0f) + 8.0f + (takes_text + 44.0f) + 8.0f + 176.0f + 10.0f + 12.0f;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

namespace {

Point centre_of(const ViewRect& r) { return {(r.left + r.right) / 2.0f, (r.top + r.bottom) / 2.0f}; }

// To start, Play/pause, Stop and Loop in one framed strip.
void draw_transport_strip(const ViewColors& colors, AppState& app, std::vector<Action>& actions, Layout& row,
                          const FrameKeys& keys) {
    Painter& painter = row.painter();
    const ViewRect strip = row.allocate({142.0f, 34.0f}, Sense::Hover).rect;
    painter.rect_filled(strip, colors.panel, 10.0f);
    painter.rect_stroke(strip, colors.grid, 10.0f, 1.0f);
    const EngineShared& e = *app.engine.shared;
    // Either flag makes the second button show Pause on a filled ground.
    const bool playing = e.playing.load() || e.free_click.load();
    const UiId ids = ui_id(row.id(), "transport");
    static constexpr const char* kHover[] = {
        "To start",
        "Play / pause (Space). Shift-click, or Shift+Space, plays at half speed. Alt+Space plays looped.",
        "Stop and return to the start",
        "Loop the selection or loop points",
    };
    // The index k ties together the hover text, the icon, the lit state and the click action, so a
    // new order has to be made in all of them.
    for (std::uint64_t k = 0; k < 4; ++k) {
        // The buttons are 32 wide at a pitch of 34. The last one runs from 106 to 138, which
        // leaves the same 4 points at the right end of the 142-point strip as at the left.
        const float left = strip.left + 4.0f + 34.0f * static_cast<float>(k);
        const ViewRect rect{left, strip.top + 3.0f, left + 32.0f, strip.top + 31.0f};
        const Response r = interact(rect, ui_id(ids, k), Sense::Click, row.enabled());
        const IconKind icon = k == 0 ? IconKind::ToStart
                              : k == 1 ? (playing ? IconKind::Pause : IconKind::Play)
                              : k == 2 ? IconKind::Stop
                                       : IconKind::Loop;
        Color32 fill = kTransparent, ink = colors.text;
        // The lit states are tested before hovering, so a playing Play button or an active Loop
        // button looks the same under the pointer.
        if (k == 1 && playing) {
            fill = colors.text;
            ink = colors.background;
        } else if (k == 3 && app.loop_on) {
            fill = colors.selection;
            ink = colors.accent;
        } else if (r.hovered) {
            fill = hover_surface(colors);
        }
        if (fill.a != 0) painter.rect_filled(rect, fill, 8.0f);
        paint_icon(painter, icon, ink, centre_of(rect));
        hover_text(r, kHover[k]);
        if (!r.clicked) continue;
        switch (k) {
        case 0: click_to_start(app, actions); break;
        case 1: actions.push_back(play_click_action(keys.shift)); break;
        case 2: actions.push_back(Action::Stop); break;
        default: app.loop_on = !app.loop_on; break;
        }
    }
}

// The position clock, with its right-click menu of selection commands.
void draw_clock(const ViewColors& colors, AppState& app, std::vector<Action>& actions, Layout& row) {
    Painter& painter = row.painter();
    // The template's width plus 30 leaves about 15 points on either side. The text is centred, so
    // a position longer than the template uses up both margins evenly.
    const float width = std::ceil(painter.measure_in(FontFamily::Monospace, clock_template(app.time_fmt), 16.5f).x + 30.0f);
    const Response r = row.allocate({width, 34.0f}, Sense::Click);
    painter.rect_filled(r.rect, colors.panel, 8.0f);
    painter.rect_stroke(r.rect, colors.grid, 8.0f, 1.0f);
    const std::string text = app.format_position(app.engine.shared->play_pos.load());
    const Point size = painter.measure_in(FontFamily::Monospace, text, 16.5f);
    const Point c = centre_of(r.rect);
    painter.text_in(FontFamily::Monospace, {c.x - size.x / 2.0f, c.y - size.y / 2.0f}, text, 16.5f, colors.text);
    hover_text(r, "Right-click for selection tools");
    // Opening and drawing the pop-up must use the same name, hence one variable for both.
    const char* menu_id = "clock_menu";
    if (r.secondary_clicked) ImGui::OpenPopup(menu_id);
    if (begin_bar_popup(menu_id, 0.0f)) {
        // One width for every button: the widest label's.
        float widest = 0.0f;
        for (const ClockMenuEntry& entry : kClockMenu) widest = std::max(widest, ImGui::CalcTextSize(entry.label).x);
        // ImGui takes a given button width as the full width, so the frame padding is added for
        // both sides: a widest label of 200 with padding 4 gives 208. The height of 0 leaves the
        // choice to ImGui.
        const ImVec2 size(widest + 2.0f * ImGui::GetStyle().FramePadding.x, 0.0f);
        for (const ClockMenuEntry& entry : kClockMenu) {
            if (ImGui::Button(entry.label, size)) {
                actions.push_back(entry.action);
                // A plain ImGui button does not close the pop-up it stands in, so this is done by
                // hand.
                ImGui::CloseCurrentPopup();
            }
        }
        end_bar_popup();
    }
}

void draw_metronome(const ViewColors& colors, AppState& app, Layout& row) {
    Painter& painter = row.painter();
    const Response r = row.allocate({32.0f, 32.0f}, Sense::Click);
    Color32 ink = colors.text;
    if (app.metronome) {
        painter.rect_filled(r.rect, colors.selection, 8.0f);
        painter.rect_stroke(r.rect, scale(colors.accent, 0.7f), 8.0f, 1.0f);
        ink = colors.accent;
    } else {
        painter.rect_filled(r.rect, colors.panel, 8.0f);
        painter.rect_stroke(r.rect, colors.grid, 8.0f, 1.0f);
        if (r.hovered) painter.rect_filled(r.rect, hover_surface(colors), 8.0f);
    }
    const Point c = centre_of(r.rect);
    // A trapezoid around the centre, 14 points wide at the foot, 7 at the top and 16 high; y grows
    // downwards, so c.y + 8 is the foot. The line and the dot below make the pendulum.
    const Point body[] = {{c.x - 7.0f, c.y + 8.0f}, {c.x + 7.0f, c.y + 8.0f}, {c.x + 3.5f, c.y - 8.0f}, {c.x - 3.5f, c.y - 8.0f}};
    painter.polyline(body, ink, 1.6f, true);
    painter.line({c.x - 1.0f, c.y + 4.0f}, {c.x + 4.0f, c.y - 7.0f}, ink, 1.6f);
    painter.circle_filled({c.x + 2.2f, c.y - 2.5f}, 2.0f, ink);
    hover_text(r, "Metronome: click along while recording and playing back");
    if (r.clicked) app.metronome = !app.metronome;
}

}  // namespace

void draw_transport_bar(const ViewColors& colors, AppState& app, std::vector<Action>& actions, float panel_left,
                        Layout& row) {
    row.set_spacing(8.0f);
    row.add_space(8.0f);
    const FrameKeys keys = frame_keys();
    draw_transport_strip(colors, app, actions, row, keys);
    draw_clock(colors, app, actions, row);
    draw_tempo_field(app, colors, row);
    draw_time_signature(app, colors, row);
    draw_metronome(colors, app, row);

    const Response snap = icon_button(row, colors, IconKind::None, snap_label(app.snap), 0.0f, true,
                                      popup_is_open(app, PopupKind::SnapMenu), false);
    if (snap.clicked) toggle_popup(app, PopupKind::SnapMenu, snap.rect);

    // This store comes before the speed knob is drawn, so it carries the speed as it was before
    // the knob handled this frame's input.
    publish_rate_factor(app);
    draw_speed_knob(app, colors, row);

    Painter& painter = row.painter();
    // Taken before the right-hand group is laid out, so the used width covers the left part alone.
    // Subtracting panel_left turns a screen position into a width: a right edge at 860 in a panel
    // that starts at 200 gives 660.
    app.transport_min_width = transport_needed_width(row.used_rect().right - panel_left,
                                                     painter.measure_text("Auto-scroll", 13.5f).x,
                                                     painter.measure_text("Takes", 13.5f).x);

    // From the right edge leftwards, centred on the row.
    const ViewRect area{row.cursor().x, row.max_rect().top, std::max(row.max_rect().right, row.cursor().x),
                        row.max_rect().bottom};
    // The group runs from right to left, so what is drawn first stands furthest right: the view
    // switch, then Takes, then Auto-scroll.
    Layout group = row.child(area, Direction::RightToLeft, "right", CrossAlign::Centre);
    group.add_space(10.0f);
    draw_view_switch(app, colors, group);
    const Response takes = icon_button(group, colors, IconKind::TakesPanel, "Takes", 0.0f, false, app.show_takes, false);
    hover_text(takes, "Show or hide the list of takes");
    if (takes.clicked) app.show_takes = !app.show_takes;
    if (icon_button(group, colors, IconKind::None, "Auto-scroll", 0.0f, false, app.auto_scroll, false).clicked)
        app.auto_scroll = !app.auto_scroll;
    row.advance_past(group.used_rect());
}

}  // namespace dz
