/*
 * Paints a compact control panel afresh each frame: four icon buttons, a clock, two level meters
 * and a strip of columns. Button clicks are appended to the action list for others to carry out,
 * whereas a click or drag on the strip stores the play position in the engine directly. The strip
 * shows live levels or the overview of the sample, depending on how a recording was started. Later
 * shapes cover earlier ones, so each background is painted before its contents, and the texts over
 * the strip come last.
 */
#include "mini/mini_window.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/app_state.h"
#include "app/mini_window.h"
#include "app/status.h"
#include "ui/tooltip.h"

namespace dz {

namespace {

// How long the strip shows a status message.
constexpr double kMiniStatusSeconds = 4.0;

// The strip's state word, or nothing.
struct StateWord {
    // Null means there is no word to paint, as when audio is loaded and nothing is being recorded.
    const char* text = nullptr;
    bool warning = false;
};

// The order of the tests sets the priority: a pause hides the capturing state, and "waiting for
// input" is what remains when a recording is neither paused nor capturing. A set record_start
// marks an appended recording.
StateWord state_word(const AppState& app, bool has_audio) {
    if (app.recording) {
        if (app.record_paused) return {"paused", true};
        if (app.capturing) return {app.record_start ? "recording (appending)" : "recording", true};
        return {"waiting for input", true};
    }
    if (!has_audio) return {"Press R to record", false};
    return {};
}

// The shapes are given as offsets from the centre `c`, with y growing downwards. `active` changes
// only the Record glyph's colour.
void paint_glyph(Painter& painter, const ViewColors& colors, Point c, MiniGlyph glyph, bool active) {
    switch (glyph) {
    case MiniGlyph::Record: {
        const Color32 color = active ? colors.warning : colors.text;
        painter.circle_stroke(c, 8.0f, color, 1.6f);
        painter.circle_filled(c, 4.0f, color);
        break;
    }
    case MiniGlyph::Stop: painter.rect_filled({c.x - 5.5f, c.y - 5.5f, c.x + 5.5f, c.y + 5.5f}, colors.text, 2.0f); break;
    // The triangle reaches 7 to the right but only 4.5 to the left: its centre of mass is then
    // about 0.7 left of `c`, which makes it look centred.
    case MiniGlyph::Play: {
        const std::array<Point, 3> triangle{Point{c.x - 4.5f, c.y - 7.0f}, Point{c.x - 4.5f, c.y + 7.0f},
                                            Point{c.x + 7.0f, c.y}};
        painter.convex_filled(triangle, colors.text);
        break;
    }
    case MiniGlyph::Pause:
        painter.rect_filled({c.x - 6.0f, c.y - 6.5f, c.x - 2.0f, c.y + 6.5f}, colors.text, 1.0f);
        painter.rect_filled({c.x + 2.0f, c.y - 6.5f, c.x + 6.0f, c.y + 6.5f}, colors.text, 1.0f);
        break;
    case MiniGlyph::Expand: {
        const auto segment = [&](float x0, float y0, float x1, float y1) {
            painter.line({c.x + x0, c.y + y0}, {c.x + x1, c.y + y1}, colors.text, 1.6f);
        };
        // The diagonal from lower left to upper right; the two pairs of short strokes after it
        // form an arrowhead at each end.
        segment(-6, 6, 6, -6);
        segment(0.5f, -6, 6, -6);
        segment(6, -6, 6, -0.5f);
        segment(-6, 0.5f, -6, 6);
        segment(-6, 6, -0.5f, 6);
        break;
    }
    }
}

// The strip's columns: values around the middle line, coloured by source and recording state.
void paint_strip(AppState& app, Painter& painter, const ViewColors& colors, const ViewRect& strip) {
    const Doc& doc = *app.doc;
    const std::uint64_t length = doc.channels.empty() ? 0 : doc.channels[0].size();
    // Live levels are shown for a new recording, or while the sample is still empty. Appending to
    // existing audio keeps the overview, so that the old part stays in sight.
    const bool show_levels = app.recording && (length == 0 || !app.record_start);
    std::vector<float> levels;
    const std::vector<float>* values = nullptr;
    if (show_levels) {
        // Starts as zeros over the full width, so columns without a level yet stay blank; the copy
        // is capped so that a longer list cannot run past the end.
        levels.assign(kMiniColumns, 0.0f);
        std::copy_n(app.mini_levels.begin(), std::min(app.mini_levels.size(), kMiniColumns), levels.begin());
        values = &levels;
    } else {
        values = &refresh_mini_overview(app);
    }
    const float width = strip.width(), height = strip.height();
    const float column = width / static_cast<float>(kMiniColumns);
    const float middle = strip.top + height / 2.0f;
    painter.line({strip.left, middle}, {strip.right, middle}, colors.faint, 1.0f);

    // Where an appended recording began, as a fraction of the sample.
    double start_fraction = 1.0;
    // True only when record_start is set and length is above 0, because show_levels would
    // otherwise be true. The dereference below relies on that.
    const bool appending = app.recording && !show_levels;
    if (appending && length > 0)
        start_fraction = std::min(static_cast<double>(*app.record_start) / static_cast<double>(length), 1.0);
    for (std::size_t k = 0; k < kMiniColumns && k < values->size(); ++k) {
        const float v = (*values)[k];
        // Written as a negation so that a NaN is skipped too.
        if (!(v > 0.0005f)) continue;
        const float x = strip.left + (static_cast<float>(k) + 0.5f) * column;
        // The power of 0.6 lifts quiet parts: in a strip 50 high, a value of 0.1 reaches about 5.5
        // from the middle instead of 2.2. Values above 1 are capped, and the 3 keeps full columns
        // off the strip's edges.
        const float h = std::max(1.0f, std::pow(std::min(v, 1.0f), 0.6f) * (height / 2.0f - 3.0f));
        // In an appended recording a column takes the warning colour when its centre lies at or
        // past the start fraction.
        Color32 color = colors.waveform;
        if (show_levels) color = colors.warning;
        else if (appending && (static_cast<double>(k) + 0.5) / kMiniColumns >= start_fraction) color = colors.warning;
        painter.line({x, middle - h}, {x, middle + h}, color, std::max(1.0f, 0.7f * column));
    }
    if (appending) {
        const float x = strip.left + static_cast<float>(start_fraction) * width;
        painter.line({x, strip.top + 2.0f}, {x, strip.bottom - 2.0f}, colors.accent, 1.0f);
    }
}

}  // namespace

// Handles input before painting, so the colours already reflect this frame's hover. The active
// look wins over the hover look. Nothing is triggered here; the caller acts on the returned
// response. Each button needs its own `id_name`, from which its id is derived.
Response mini_icon_button(Layout& ui, const ViewColors& colors, const ViewRect& rect, std::string_view id_name,
                          MiniGlyph glyph, bool active, std::string_view hover_text) {
    const Response r = interact(rect, ui.id_of(id_name), Sense::Click);
    Painter& painter = ui.painter();
    const Color32 fill = active ? colors.selection : r.hovered ? colors.panel : colors.background;
    painter.rect_filled(rect, fill, 4.0f);
    if (active) painter.rect_stroke(rect, colors.accent, 4.0f, 1.5f);
    else painter.rect_stroke(rect, r.hovered ? colors.weak_text : colors.grid, 4.0f, 1.2f);
    paint_glyph(painter, colors, {(rect.left + rect.right) / 2.0f, (rect.top + rect.bottom) / 2.0f}, glyph, active);
    if (r.hovered) show_tooltip(hover_text);
    return r;
}

// Needs app.doc and app.engine.shared to be set. Everything is placed from the corners of the
// layout's rectangle, so the Back button and the meters follow the right edge while the strip
// takes up the remaining width.
void draw_mini_window(AppState& app, std::vector<Action>& actions, Layout& ui) {
    Painter& painter = ui.painter();
    const ViewColors colors = ViewColors::for_theme(app.dark_theme);
    const ViewRect R = ui.max_rect();
    const float x0 = R.left, y0 = R.top, x1 = R.right, y1 = R.bottom;
    painter.rect_filled(R, colors.background);

    // Buttons.
    EngineShared& engine = *app.engine.shared;
    const bool playing = engine.playing.load();
    // Squares of 32; left edges at 8, 46 and 84 leave gaps of 6 between the first three.
    const auto button = [&](float left) { return ViewRect{left, y0 + 8.0f, left + 32.0f, y0 + 40.0f}; };
    const Response rec = mini_icon_button(
        ui, colors, button(x0 + 8.0f), "rec", MiniGlyph::Record, app.recording,
        "Record (R). Shift-click, or Shift+R, appends to the previous recording.");
    if (rec.clicked) actions.push_back(ImGui::GetIO().KeyShift ? Action::RecordAppend : Action::RecordToggle);
    const Response stop = mini_icon_button(ui, colors, button(x0 + 46.0f), "stop", MiniGlyph::Stop, false,
                                           app.recording ? "Stop recording" : "Stop and return to the start");
    // During a recording this button ends it through the same toggle as the Record button, and the
    // transport's Stop is not sent.
    if (stop.clicked) actions.push_back(app.recording ? Action::RecordToggle : Action::Stop);
    const Response play = mini_icon_button(ui, colors, button(x0 + 84.0f), "play",
                                           playing ? MiniGlyph::Pause : MiniGlyph::Play, playing, "Play / stop (Space)");
    if (play.clicked) actions.push_back(Action::PlayPause);
    const Response back = mini_icon_button(ui, colors, button(x1 - 40.0f), "expand", MiniGlyph::Expand, false,
                                           "Back to the full window (Esc, or Shift+Ctrl+M)");
    if (back.clicked) actions.push_back(Action::ToggleMiniWindow);

    // Clock, vertically centred on y0 + 24.
    const std::string clock = mini_clock_text(mini_clock_frames(app), app.doc->sample_rate);
    const Point clock_size = painter.measure_text(clock, 19.0f);
    painter.text({x0 + 128.0f, y0 + 24.0f - clock_size.y / 2.0f}, clock, 19.0f,
                 app.recording ? colors.warning : colors.text);

    // Meters, 10 points left of the Back button.
    const float meter_left = x1 - 106.0f;
    // Two bars 5 high with a gap of 3, from 17.5 to 30.5, so the pair is centred on the clock's
    // middle line at 24.
    for (int channel = 0; channel < 2; ++channel) {
        const float top = y0 + (channel == 0 ? 17.5f : 25.5f);
        painter.rect_filled({meter_left, top, meter_left + 56.0f, top + 5.0f}, colors.panel, 1.0f);
        const float level = app.meter_levels[channel];
        const float width = mini_meter_width(level, 56.0f);
        if (width > 0.0f)
            painter.rect_filled({meter_left, top, meter_left + width, top + 5.0f},
                                level >= 0.99f ? colors.warning : colors.accent, 1.0f);
    }

    // Strip.
    const ViewRect strip{x0 + 8.0f, y0 + 46.0f, x1 - 8.0f, y1 - 8.0f};
    // With less than 62 of height or 56 of width in all, everything from the strip on is left out,
    // including the seeking and both texts. It also keeps the width used as a divisor below at 40
    // or more.
    if (strip.height() < 8.0f || strip.width() < 40.0f) return;
    painter.rect_filled(strip, colors.panel, 3.0f);
    paint_strip(app, painter, colors, strip);

    const std::uint64_t length = app.doc->channels.empty() ? 0 : app.doc->channels[0].size();
    // While recording, the strip neither shows a play position nor takes clicks. The test for
    // length also guards the division and the unsigned length - 1 below.
    if (!app.recording && length > 0) {
        const double position = std::clamp(engine.play_pos.load() / static_cast<double>(length), 0.0, 1.0);
        const float x = strip.left + static_cast<float>(position) * strip.width();
        painter.line({x, strip.top + 2.0f}, {x, strip.bottom - 2.0f}, colors.accent, 1.5f);
        const Response seek = interact(strip, ui.id_of("strip"), Sense::ClickAndDrag);
        if (seek.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if ((seek.clicked || seek.dragged) && seek.interact_pos) {
            // Clamped because a drag may leave the strip; beyond an edge it holds the first or the
            // last position.
            const double fraction = std::clamp((seek.interact_pos->x - strip.left) / strip.width(), 0.0f, 1.0f);
            // The right edge would give `length` itself, one past the last frame: with 48000
            // frames the position stops at 47999.
            engine.play_pos.store(std::min(static_cast<double>(length) * fraction, static_cast<double>(length - 1)));
            // The position line of this frame is already painted at the old place, so another
            // frame is needed to show the new one.
            if (app.services.repaint) app.services.repaint->request_repaint();
        }
    }

    const StateWord word = state_word(app, length > 0);
    if (word.text) painter.text({strip.left + 6.0f, strip.top + 4.0f}, word.text, 11.0f,
                                word.warning ? colors.warning : colors.weak_text);

    const double now = app.now();
    // A message stamped at 10 shows until just before 14. At 12.5 the next frame is asked for in 1
    // second, not 1.5, and at 13.5 in 0.5. A clock reading earlier than the stamp counts as still
    // showing.
    if (!app.status.text.empty() && (now - app.status.set_at < kMiniStatusSeconds || now < app.status.set_at)) {
        const Point size = painter.measure_text(app.status.text, 11.0f);
        painter.text({strip.right - 6.0f - size.x, strip.top + 4.0f}, app.status.text, 11.0f, colors.weak_text);
        // The frame that hides the message comes without waiting for input (a second at most
        // ahead, so a clock that reads earlier than the stamp is looked at again).
        if (app.services.repaint)
            app.services.repaint->request_repaint_after(
                std::clamp(app.status.set_at + kMiniStatusSeconds - now, 0.0, 1.0));
    }
}

}  // namespace dz
