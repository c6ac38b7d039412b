// The top panel and the top bar.
//
// Index of this file:
//   [SECTION] Rules
//   [SECTION] Drawing
#include "toolbar/top_bar.h"

#include <fmt/format.h>


#include "app/app_state.h"
#include "app/linked_playback.h"
#include "base/utf8.h"
#include "engine/audio_engine.h"
#include "menu/popup_menu.h"
#include "toolbar/bar_widgets.h"
#include "toolbar/transport_bar.h"
#include "ui/frame.h"
#include "ui/ui_colors.h"
#include "ui/widgets.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Rules
// ---------------------------------------------------------------------------------------------

bool popup_is_open(const AppState& app, PopupKind kind) { return app.popup && app.popup->kind == kind; }

std::string monitor_tooltip(bool monitor_during_playback) {
    // The command key of this platform is Ctrl.
    if (monitor_during_playback)
        return "Always monitoring: the input stays on while audio plays back too. Ctrl+click to go back to normal "
               "monitoring, or click to turn it off.";
    return "Monitor: hear the selected input through your output. Use headphones to avoid feedback. Ctrl+click to keep "
           "monitoring during playback as well, to play along with what you recorded.";
}

// A suspended monitor counts as lit, so a plain click in that state switches it off instead of on.
bool monitor_lit(const AppState& app) { return app.monitoring || app.monitoring_suspended; }

// A plain click toggles between off and normal monitoring. With the command key the click toggles
// monitoring during playback instead, and leaves the monitor on in both directions.
void click_monitor(AppState& app, bool command_held) {
    if (command_held) {
        app.monitor_during_playback = !app.monitor_during_playback;
        app.monitoring = true;
        app.monitoring_suspended = false;
    } else {
        // Read before the fields change, since both decide the answer. The old value also controls
        // the early return below.
        const bool lit = monitor_lit(app);
        app.monitoring = !lit;
        app.monitoring_suspended = false;
        app.monitor_during_playback = false;
        // Switching off needs no output, so the message at the end is skipped.
        if (lit) return;
    }
    // The switches keep their values: the frame asks the engine to monitor only while an
    // output exists.
    if (app.engine.output_none) app.set_status("Monitoring needs an audio output, and the output is set to None.");
}

std::string_view linked_playback_tooltip(bool linked) {
    return linked ? "Linked playback is on: the other window plays while you record. Click to turn it off."
                  : "Linked playback: play the other Dezoruv window while you record here";
}

void click_linked_playback(AppState& app) { toggle_linked_playback(app); }

std::string linked_window_text(std::string_view title, std::uint32_t pid) {
    // The repair of malformed text comes before the counting, because the loop below relies on
    // well-formed UTF-8 to find where characters begin.
    std::string shown = title.empty() ? std::string("untitled") : utf8_lossy(title);
    // Count characters, not bytes, so the cut never splits one.
    std::size_t chars = 0, cut = shown.size();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character; only its first byte is counted.
        if ((static_cast<unsigned char>(shown[i]) & 0xC0) == 0x80) continue;
        // Remembers where the shortened title would end, leaving room for three dots. With a limit
        // of 10, this is the start of the eighth character: 7 characters and the dots make 10.
        if (chars == kLinkedTitleMaxChars - 3) cut = i;
        // Cuts only once a character beyond the limit is found, so a title of exactly the limit
        // stays whole. The break is needed because the string has just been changed under the
        // loop.
        if (++chars > kLinkedTitleMaxChars) {
            shown.resize(cut);
            shown += "...";
            break;
        }
    }
    // The window number tells apart windows that have the same title or none.
    return fmt::format("{} (window {})", shown, pid);
}

std::string_view record_button_label(const AppState& app) {
    if (!app.recording) return "Record";
    return app.record_paused ? "Paused" : "Stop";
}

Color32 record_button_fill(const AppState& app, const ViewColors& colors, bool hovered) {
    // An armed or running disinterleave recording replaces the theme's colour with a fixed one, so
    // it can be told from an ordinary recording.
    const Color32 base = app.disinterleave_armed || app.disinterleave_source ? Color32{214, 42, 200, 255} : colors.warning;
    const auto f = [](std::uint8_t v) { return static_cast<float>(v); };
    // Tested before the hover, so pointing at the button does not change its fill while recording.
    // The colours are darkened to 80 percent, while the added 51 keeps an opaque alpha at 255 (204
    // + 51).
    if (app.recording)
        return {scale_byte(f(base.r) * 0.8f), scale_byte(f(base.g) * 0.8f), scale_byte(f(base.b) * 0.8f),
                scale_byte(f(base.a) * 0.8f + 51.0f)};
    // Mixes in 8 percent of white (0.08 * 255 = 20.4): a channel of 42 rises to about 59, and one
    // of 255 stays at 255.
    if (hovered)
        return {scale_byte(f(base.r) * 0.92f + 20.4f), scale_byte(f(base.g) * 0.92f + 20.4f),
                scale_byte(f(base.b) * 0.92f + 20.4f), scale_byte(f(base.a) * 0.92f + 20.4f)};
    return base;
}

Action record_click_action(bool shift) { return shift ? Action::RecordAppend : Action::RecordToggle; }

void click_record_options(AppState& app) {
    app.record_options_open = !app.record_options_open;
    // The device lists are read again on each click, so the panel offers the devices present at
    // that moment.
    app.input_devices = input_device_names(app.engine.host());
    app.output_devices = output_device_names(app.engine.host());
}

float top_bar_needed_width(float used, bool has_peers, const Rect& record_options_rect) {
    // The options button's width comes from an earlier frame. Widths below 44 are replaced by 44,
    // and so is NaN, since any comparison with it is false.
    const float options = record_options_rect.w > 44.0f ? record_options_rect.w : 44.0f;  // NaN too
    // Adds up the right-hand group before it is laid out, so the numbers must follow
    // `draw_top_bar`: 6 is its spacing, 92 the record button, 10 the space at the right edge, and
    // 34 the link button with its gap. With 300 used, no peers and 44 for the options, the result
    // is 504.
    return used + 6.0f + 28.0f + (has_peers ? 34.0f : 0.0f) + 6.0f + options + 6.0f + 92.0f + 10.0f + 12.0f;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

namespace {

// File, Tools and Edit: quiet text buttons that open their menu by a click.
void menu_button(const ViewColors& colors, AppState& app, Layout& row, std::string_view text, PopupKind kind) {
    const Response r = icon_button(row, colors, IconKind::None, text, 0.0f, false, popup_is_open(app, kind), true);
    if (r.clicked) toggle_popup(app, kind, r.rect);
}

void draw_record_button(const ViewColors& colors, AppState& app, std::vector<Action>& actions, Layout& group,
                        const FrameKeys& keys) {
    Painter& painter = group.painter();
    // `top_bar_needed_width` counts on this width of 92.
    const Response r = group.allocate({92.0f, 28.0f}, Sense::Click);
    painter.rect_filled(r.rect, record_button_fill(app, colors, r.hovered), 8.0f);
    const std::string_view label = record_button_label(app);
    const Point size = painter.measure_in(FontFamily::SemiBold, label, 13.5f);
    const float cx = (r.rect.left + r.rect.right) / 2.0f, cy = (r.rect.top + r.rect.bottom) / 2.0f;
    // Centres the symbol and label as one block, with 16 points for the symbol and its gap. A
    // label 44 wide starts the block 30 points left of the centre.
    const float l = cx - (size.x + 16.0f) / 2.0f;
    if (app.recording) {
        painter.rect_filled({l + 0.5f, cy - 4.0f, l + 8.5f, cy + 4.0f}, kWhite, 2.0f);
    } else {
        painter.circle_filled({l + 4.5f, cy}, 4.5f, kWhite);
    }
    painter.text_in(FontFamily::SemiBold, {l + 16.0f, cy - size.y / 2.0f}, label, 13.5f, kWhite);
    hover_text(r, "Record (R). Shift-click, or Shift+R, to append to the previous recording for this take only.");
    // Only queues the action for the caller, as Undo and Redo do, whereas the monitor, link and
    // options buttons change the state at once.
    if (r.clicked) actions.push_back(record_click_action(keys.shift));
}

}  // namespace

void draw_top_bar(const ViewColors& colors, AppState& app, std::vector<Action>& actions, float panel_left, Layout& row) {
    row.set_spacing(6.0f);
    row.add_space(8.0f);
    const FrameKeys keys = frame_keys();
    menu_button(colors, app, row, "File", PopupKind::MainMenu);
    menu_button(colors, app, row, "Tools", PopupKind::ToolsMenu);
    menu_button(colors, app, row, "Edit", PopupKind::EditMenu);
    const ViewRect separator = row.allocate({7.0f, 28.0f}, Sense::Hover).rect;
    const float sx = (separator.left + separator.right) / 2.0f, sy = (row.max_rect().top + row.max_rect().bottom) / 2.0f;
    row.painter().line({sx, sy - 9.0f}, {sx, sy + 9.0f}, colors.grid, 1.0f);
    const Response undo = icon_button(row, colors, IconKind::Undo, "", 0.0f, false, false, true);
    hover_text(undo, "Undo");
    if (undo.clicked) actions.push_back(Action::Undo);
    const Response redo = icon_button(row, colors, IconKind::Redo, "", 0.0f, false, false, true);
    hover_text(redo, "Redo");
    if (redo.clicked) actions.push_back(Action::Redo);

    // Has to stand between the two halves of the bar: `used_rect` covers just the left part at
    // this point. The options rectangle is still the previous frame's, as it is renewed further
    // down.
    app.top_bar_min_width =
        top_bar_needed_width(row.used_rect().right - panel_left, !app.link_peers.empty(), app.record_options_rect);

    // Items are placed from the right edge inward, so the first one drawn, the record button,
    // stands furthest right.
    row.right_to_left([&](Layout& group) {
        group.add_space(10.0f);
        draw_record_button(colors, app, actions, group, keys);

        const Response options =
            icon_button(group, colors, IconKind::Options, "", 0.0f, true, app.record_options_open, false);
        hover_text(options, "Record options");
        if (options.clicked) click_record_options(app);
        // Kept for the width calculation of the next frame.
        app.record_options_rect = to_rect(options.rect);

        const Response monitor = icon_button(group, colors, IconKind::Monitor, "", 0.0f, false, monitor_lit(app), false);
        // The dot marks monitoring during playback, which the lit button alone would not show.
        if (app.monitor_during_playback)
            group.painter().circle_filled({monitor.rect.right - 6.0f, monitor.rect.top + 6.0f}, 3.0f, colors.accent);
        hover_text(monitor, monitor_tooltip(app.monitor_during_playback));
        if (monitor.clicked) click_monitor(app, keys.command);

        // The same condition is passed to `top_bar_needed_width`; the two must agree, or the
        // minimum width is wrong by this button.
        if (!app.link_peers.empty()) {
            const bool linked = app.linked_peer.has_value();
            const Response link = icon_button(group, colors, IconKind::Link, "", 0.0f, false, linked, false);
            hover_text(link, linked_playback_tooltip(linked));
            if (link.clicked) click_linked_playback(app);
        }
    });
}

void top_panel_closure(AppState& app, std::vector<Action>& actions, Layout& ui) {
    const ViewColors colors = ViewColors::for_theme(app.dark_theme);
    const float left = ui.max_rect().left;
    const float width = ui.available_width();
    // Automatic spacing is off, so the heights are exactly those written below: 6 + 28 + 6 for the
    // top bar and 6 + 34 + 6 for the transport bar.
    ui.set_spacing(0.0f);
    // Paints at the cursor without moving it, so a rule takes up no height of its own.
    const auto rule = [&] {
        const float y = ui.cursor().y;
        ui.painter().line({left, y}, {left + width, y}, colors.grid, 1.0f);
    };
    ui.add_space(6.0f);
    ui.row(28.0f, [&](Layout& row) { draw_top_bar(colors, app, actions, left, row); });
    ui.add_space(6.0f);
    rule();
    ui.add_space(6.0f);
    ui.row(34.0f, [&](Layout& row) { draw_transport_bar(colors, app, actions, left, row); });
    ui.add_space(6.0f);
    rule();
}

}  // namespace dz
