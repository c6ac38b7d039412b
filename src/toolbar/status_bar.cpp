// The status bar and the ":" command line.
//
// Index of this file:
//   [SECTION] Texts of the left part
//   [SECTION] The command line
//   [SECTION] The zoom slider
//   [SECTION] Drawing
#include "toolbar/status_bar.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/app_state.h"
#include "app/status.h"
#include "toolbar/bar_widgets.h"
#include "ui/ui_colors.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Texts of the left part
// ---------------------------------------------------------------------------------------------

namespace {

// Draws the bottom bar each frame: document, selection and recording texts from the left, then a
// right-to-left child layout for the controls, with the status message in the room that remains.
// Drawing code gathers input and hands it to functions that need no toolkit: draw_command_line
// fills CommandLineKeys for step_command_line, which may call run_command_line, and the slider
// passes a fraction to zoom_from_slider. Commands touch no audio here; they set or clear a pending
// choice in AppState and report through the status text. Durations treat a sample rate of 0 as 1,
// so the division stays finite. Drawing needs app.doc to be set.
double rate_of(const Doc& doc) { return doc.sample_rate != 0 ? static_cast<double>(doc.sample_rate) : 1.0; }

}  // namespace

std::string format_label(const Doc& doc) {
    const char* depth = doc.depth == Depth::Float32 ? "32-bit float" : "16-bit int";
    const std::size_t n = doc.channels.size();
    // A six-channel file is not "Stereo": name the count, and say when there is no audio.
    std::string channels = n == 0   ? std::string("No audio")
                           : n == 1 ? std::string("Mono")
                           : n == 2 ? std::string("Stereo")
                                    : fmt::format("{} channels", n);
    return fmt::format("{} Hz \xC2\xB7 {} \xC2\xB7 {}", doc.sample_rate, depth, channels);
}

std::string size_label(const Doc& doc) {
    // A document without channels gives 0 seconds without asking for its length. 96000 frames at
    // 48000 Hz give 2.00 s.
    const double seconds = doc.channels.empty() ? 0.0 : static_cast<double>(doc.length()) / rate_of(doc);
    // One MB in this label is 1048576 bytes, so 10485760 bytes read as 10.0 MB.
    const double mib = static_cast<double>(doc_audio_bytes(doc)) / 1048576.0;
    return fmt::format("\xC2\xB7  {:.2f} s  \xC2\xB7  {:.1f} MB", seconds, mib);
}

std::optional<std::string> selection_label(const AppState& app) {
    // An empty or reversed range counts as no selection, which also keeps end - start below
    // positive.
    if (!app.selection || app.selection->first >= app.selection->second) return std::nullopt;
    const auto [start, end] = *app.selection;
    const double seconds = static_cast<double>(end - start) / rate_of(*app.doc);
    return fmt::format("Selection {}  ({:.3f} s)", app.format_position(static_cast<double>(start)), seconds);
}

std::optional<std::string> record_state_label(const AppState& app) {
    if (!app.recording) return std::nullopt;
    // Paused is tested first and wins even if capturing is still set.
    const char* state = app.record_paused ? "paused (Space to resume)"
                        : app.capturing   ? "recording"
                                          : "waiting for input";
    return fmt::format("\xE2\x97\x8F {}", state);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The command line
// ---------------------------------------------------------------------------------------------

namespace {

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    // Includes the no-break space (0xA0) and the ideographic space (0x3000), so pasted text is
    // trimmed as well. The zero-width space U+200B lacks the property and is kept.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point starting at `i` and its length in bytes. A byte that does not start a
// well-formed sequence counts as one code point of its own that is never white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) return {lead, 1};
    // The lead byte's high bits give the sequence length. Bytes 0x80 to 0xBF only continue a
    // sequence, so as a lead they get 0 and are rejected on the next line.
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // Checked before any following byte is read, so a sequence cut off at the end of the text
    // never reads past it. A length of 1, not 0, keeps the callers' loops moving.
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    // Strips the length bits from the lead: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four. The bytes E3 80 80 start as 3, become 0xC0 and end as 0x3000.
    char32_t c = lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        // Only the lead byte is given up, so the byte that broke the sequence is decoded on its
        // own next. In C3 20 the space is still recognised as a space.
        if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    return {c, len};
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
    std::size_t first = 0;
    while (first < s.size()) {
        const auto [c, len] = decode_at(s, first);
        if (!is_white_space(c)) break;
        first += len;
    }
    // One forward pass finds the end: last_end moves only past code points that are not white
    // space, so inner spaces stay and trailing ones drop. For two spaces, "half x" and two more
    // spaces, first is 2 and last_end is 8. Text that is all white space gives an empty view.
    std::size_t end = first, last_end = first;
    while (end < s.size()) {
        const auto [c, len] = decode_at(s, end);
        end += len;
        if (!is_white_space(c)) last_end = end;
    }
    return s.substr(first, last_end - first);
}

// Expects trimmed text: a leading space would make the word empty. The result is a view into the
// argument and lives no longer than it.
std::string_view first_word(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto [c, len] = decode_at(s, i);
        if (is_white_space(c)) break;
        i += len;
    }
    return s.substr(0, i);
}

namespace {

bool doc_has_audio(const AppState& app) { return app.doc && app.doc->length() > 0; }

void run_disinterleave(AppState& app) {
    // Happens on every path, so a pending speed change is dropped even when the command cancels or
    // is refused.
    app.record_speed.reset();
    // Tested first, so an armed disinterleave can be cancelled even while recording.
    if (app.disinterleave_armed) {
        app.disinterleave_armed = false;
        app.set_status("Disinterleave cancelled");
    } else if (!doc_has_audio(app)) {
        app.set_status("Disinterleave needs something already recorded to splice with");
    } else if (app.recording) {
        app.set_status("Stop recording first, then enter :disinterleave");
    } else {
        app.disinterleave_armed = true;
        app.set_status(disinterleave_armed_text());
    }
}

void run_speed(AppState& app, std::string_view word, double factor, std::string_view name) {
    // An empty record_speed equals no factor, so this is true only when the same command is
    // repeated. The exact comparison works because the stored value is the very constant passed
    // in. Entering the other speed command replaces the factor instead of cancelling it.
    if (app.record_speed == factor) {
        app.record_speed.reset();
        app.set_status(fmt::format("{} cancelled", word));
    } else if (app.recording) {
        app.set_status(fmt::format("Stop recording first, then enter :{}", word));
    } else {
        // Only one of the two pending treatments may be armed, so accepting a speed clears the
        // other. A cancelled or refused speed command leaves that flag alone.
        app.disinterleave_armed = false;
        app.record_speed = factor;
        app.set_status(fmt::format("Press Record: the take is turned into {} speed when you stop", name));
    }
}

}  // namespace

std::string disinterleave_armed_text() {
    return "Disinterleave: press Record, and the new audio is interleaved with the sample when you stop";
}

void run_command_line(AppState& app, std::string_view text) {
    // Closes the line first, so empty, unknown and refused commands all close it too.
    app.command_open = false;
    const std::string_view line = trim_white_space(text);
    if (line.empty()) return;
    const std::string_view word = first_word(line);
    // Only the first word selects the command and the rest is ignored, so "halfspeed now" runs
    // halfspeed. An unknown command is reported with its whole line.
    if (word == "disinterleave") {
        run_disinterleave(app);
    } else if (word == "halfspeed") {
        // The factor is the inverse of the speed: 2.0 for half speed, 0.5 for double.
        run_speed(app, word, 2.0, "half");
    } else if (word == "doublespeed") {
        run_speed(app, word, 0.5, "double");
    } else {
        app.set_status(fmt::format("Unknown command: {}", line));
    }
}

void step_command_line(AppState& app, const CommandLineKeys& keys) {
    // Backspace closes the line only if the field was already empty before the key, so deleting
    // the last character keeps it open. This branch comes first, so Escape wins over Enter in the
    // same frame.
    if (keys.had_focus && (keys.escape || (keys.backspace && keys.text_was_empty))) {
        app.command_open = false;
    } else if (keys.enter && keys.lost_focus) {
        // A copy, because run_command_line works with views into its text while it changes app.
        const std::string text = app.command_text;
        run_command_line(app, text);
    } else if (keys.lost_focus && !keys.focus_pending) {
        app.command_open = false;
    }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The zoom slider
// ---------------------------------------------------------------------------------------------

namespace {

// The slider's scale: ln of the widest zoom ratio, never 0.
double zoom_span(double length) { return std::log(std::max(length / 16.0, 1.0001)); }

}  // namespace

// An empty document counts as one sample, so the zoom arithmetic never starts from a length of 0.
double zoom_slider_length(const Doc& doc) {
    const std::uint64_t n = doc.length();
    return n == 0 ? 1.0 : static_cast<double>(n);
}

// The narrowest view is 16 samples, so 17 is the first length that leaves anything to zoom.
bool zoom_slider_active(const Doc& doc) { return doc.length() >= 17; }

// The position is logarithmic, so equal travel multiplies the zoom equally. For 1600 samples with
// 160 in view the ratio is 10, the widest ratio is 100, and ln 10 / ln 100 puts the knob at 0.5.
float zoom_slider_fraction(double length, double view_len) {
    // The inner limit avoids dividing by zero; the outer one puts a view longer than the sample at
    // the left end instead of before it.
    const double ratio = std::max(length / std::max(view_len, 1.0), 1.0);
    const double f = std::log(ratio) / zoom_span(length);
    // Only NaN differs from itself, and clamp would let it through, so it becomes 0 first.
    return static_cast<float>(std::clamp(f == f ? f : 0.0, 0.0, 1.0));
}

void zoom_from_slider(AppState& app, float fraction) {
    // An inert slider never zooms: below 17 samples the scale has no room to move in.
    if (!zoom_slider_active(*app.doc)) return;
    const double length = zoom_slider_length(*app.doc);
    const double f = std::clamp(fraction == fraction ? static_cast<double>(fraction) : 0.0, 0.0, 1.0);
    // The inverse of zoom_slider_fraction: for 1600 samples, 0 gives 1600 in view, 0.5 gives 160
    // and 1 gives 16.
    const double n = length * std::exp(-zoom_span(length) * f);
    const double p = app.playhead();
    // A playhead inside the view keeps its place on screen while zooming; otherwise the middle of
    // the view does.
    const double anchor = p >= app.view_start && p <= app.view_start + app.view_len && app.view_len > 0.0
                              ? (p - app.view_start) / app.view_len
                              : 0.5;
    // Uses the old view_len, so it must run before the next line replaces it. With a view of 0 to
    // 1600, the playhead at 400 and a new length of 160, the anchor is 0.25 and the start becomes
    // 400 - 40 = 360.
    app.view_start = app.view_start + app.view_len * anchor - anchor * n;
    app.view_len = n;
    const double c = static_cast<double>(app.doc->length());
    // The check at the top ensures c is at least 17, so the lower bound cannot exceed the upper
    // one, which clamp requires.
    app.view_len = std::clamp(app.view_len, 16.0, c);
    // Comes after the length is settled because the last allowed start depends on it. Near either
    // end of the sample this may shift the anchor on screen.
    app.view_start = std::clamp(app.view_start, 0.0, std::max(c - app.view_len, 0.0));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

namespace {

// A label laid out in the row: allocated at its measured size, drawn centred on the row.
void label(Layout& row, std::string_view text, float size, Color32 color, FontFamily family = FontFamily::Proportional) {
    // Measure with the same family and size as the drawing call, or the reserved space will not
    // fit the text.
    const Point s = row.painter().measure_in(family, text, size);
    const ViewRect rect = row.allocate_rect(s);
    row.painter().text_in(family, {rect.left, rect.top}, text, size, color);
}

void draw_markers_flag(AppState& app, const ViewColors& colors, Layout& row) {
    const Response r = row.allocate({22.0f, 22.0f}, Sense::Click);
    Color32 color = app.show_regions ? colors.accent : colors.weak_text;
    if (r.hovered) color = scale(color, 1.25f);
    const float cx = (r.rect.left + r.rect.right) / 2.0f, cy = (r.rect.top + r.rect.bottom) / 2.0f;
    row.painter().line({cx - 4.5f, cy - 7.0f}, {cx - 4.5f, cy + 7.0f}, color, 1.8f);
    const Point flag[] = {{cx - 3.5f, cy - 7.0f}, {cx + 6.0f, cy - 7.0f}, {cx + 6.0f, cy + 1.5f}, {cx - 3.5f, cy + 1.5f}};
    row.painter().convex_filled(flag, color);
    hover_text(r, app.show_regions ? "Hide markers and regions" : "Show markers and regions");
    // Flipped after drawing, so the new colour and tooltip appear in the next frame.
    if (r.clicked) app.show_regions = !app.show_regions;
}

void draw_zoom_slider(AppState& app, const ViewColors& colors, Layout& row) {
    const bool active = zoom_slider_active(*app.doc);
    // For a sample too short to zoom, the slider senses hovering only: it keeps its tooltip but
    // takes no clicks.
    const Response r = row.allocate({110.0f, 20.0f}, active ? Sense::ClickAndDrag : Sense::Hover);
    const double length = zoom_slider_length(*app.doc);
    const float cy = (r.rect.top + r.rect.bottom) / 2.0f;
    // The track is inset by the resting knob's radius of 6, so the knob stays inside the area at
    // both ends. A width of 110 leaves 98 points of travel.
    const float left = r.rect.left + 6.0f, right = r.rect.right - 6.0f, span = right - left;
    // A plain click jumps to its position as a drag does. The pointer may be beyond the track, and
    // zoom_from_slider limits the fraction.
    if ((r.dragged || r.clicked) && r.interact_pos && span > 0.0f)
        zoom_from_slider(app, (r.interact_pos->x - left) / span);
    // Read after the zoom was applied, so the knob follows the pointer in the same frame.
    const float f = zoom_slider_fraction(length, app.view_len);
    const Color32 a = active ? colors.accent : scale(colors.weak_text, 0.5f);
    Painter& painter = row.painter();
    painter.rect_filled({left, cy - 2.0f, right, cy + 2.0f}, colors.surface, 2.0f);
    const float knob = left + f * span;
    painter.rect_filled({left, cy - 2.0f, knob, cy + 2.0f}, scale(a, 0.55f), 2.0f);
    painter.circle_filled({knob, cy}, r.hovered || r.dragged ? 7.0f : 6.0f, a);
    hover_text(r, "Zoom: drag right to zoom in, left to see the whole sample");
}

// The ":" field and its label, right to left; runs or closes the command line.
void draw_command_line(AppState& app, const ViewColors& colors, Layout& row) {
    const float height = 21.0f;
    const ViewRect field = row.allocate_rect({90.0f, height});
    // This storage belongs to the toolkit window and outlasts the frame, which lets the pending
    // mark wait for the focus to arrive.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const UiId id = row.id_of("command_line");
    const UiId pending_key = ui_id(id, "focus_pending");
    // Takes the focus request and clears it in one step, so the field asks for focus once and not
    // in every frame.
    const bool take_focus = std::exchange(app.command_focus, false);
    if (take_focus) storage->SetBool(pending_key, true);
    const FrameKeys pressed = frame_keys();
    const TextFieldResult typed = text_field(field, id, app.command_text, 13.0f, colors.text, take_focus);
    // Cleared before it is read for keys.focus_pending below; once the field has had focus, losing
    // it closes the line.
    if (typed.had_focus) storage->SetBool(pending_key, false);
    CommandLineKeys keys;
    keys.had_focus = typed.had_focus;
    keys.lost_focus = typed.lost_focus;
    keys.enter = pressed.enter;
    keys.escape = pressed.escape;
    keys.backspace = pressed.backspace;
    keys.text_was_empty = typed.was_empty;
    keys.focus_pending = storage->GetBool(pending_key, false);
    step_command_line(app, keys);
    // White stands out on the dark bar only; on the light bar the prompt takes the text colour.
    label(row, ":", 13.0f, app.dark_theme ? kWhite : colors.text, FontFamily::Monospace);
}

}  // namespace

void draw_status_bar(AppState& app, const ViewColors& colors, Layout& row) {
    row.set_spacing(8.0f);
    row.add_space(14.0f);
    const Doc& doc = *app.doc;
    label(row, format_label(doc), 12.5f, colors.weak_text);
    label(row, size_label(doc), 12.0f, colors.weak_text);
    if (const auto selection = selection_label(app)) label(row, *selection, 13.0f, colors.accent);
    if (const auto recording = record_state_label(app)) label(row, *recording, 13.0f, colors.warning);

    // The right part starts where the left texts ended. The max keeps its width from going
    // negative when those texts overrun the bar.
    const ViewRect area{row.cursor().x, row.max_rect().top, std::max(row.max_rect().right, row.cursor().x),
                        row.max_rect().bottom};
    // Items are placed from the right edge inwards, so whatever is drawn first sits furthest right
    // and the status message, drawn last, gets the remaining gap.
    Layout right = row.child(area, Direction::RightToLeft, "right", CrossAlign::Centre);
    right.add_space(14.0f);
    draw_markers_flag(app, colors, right);
    right.add_space(10.0f);
    draw_zoom_slider(app, colors, right);
    label(right, "Zoom", 12.0f, colors.weak_text);
    right.add_space(12.0f);
    if (app.command_open) {
        draw_command_line(app, colors, right);
        right.add_space(12.0f);
    }
    right.set_spacing(0.0f);
    // One clock reading serves both the visibility test and the repaint request, so the two cannot
    // disagree.
    const double now = app.now();
    if (status_visible(app, now)) {
        // A message wider than the room left shows its beginning and is cut at the right, so it
        // never runs under the left part.
        const ViewRect room{area.left, area.top, right.cursor().x, area.bottom};
        Painter& painter = right.painter();
        const Point s = painter.measure_text(app.status.text, 13.0f);
        // A message that fits ends at the right of the room; a longer one gets exactly the room's
        // width, so its text starts at the left edge. For 500 points of text in a room of 300, the
        // rectangle is 300 wide.
        const ViewRect rect = right.allocate_rect({std::min(s.x, std::max(room.width(), 0.0f)), s.y});
        ClipScope clip(painter, room);
        painter.text({rect.left, rect.top}, app.status.text, 13.0f, colors.text);
        // Asks for a later frame so that the message can change or disappear without user input.
        // The repaint service is optional.
        if (app.services.repaint) app.services.repaint->request_repaint_after(status_repaint_within(app, now));
    }
    // The child layout keeps its own cursor, so the row has to be moved past what it used.
    row.advance_past(right.used_rect());
}

void bottom_panel_closure(AppState& app, Layout& ui) {
    const ViewColors colors = ViewColors::for_theme(app.dark_theme);
    const ViewRect panel = ui.max_rect();
    // Half a point down centres the 1-point line on the panel's first point, so it is not half
    // outside.
    ui.painter().line({panel.left, panel.top + 0.5f}, {panel.right, panel.top + 0.5f}, colors.grid, 1.0f);
    ui.set_spacing(0.0f);
    ui.add_space(6.0f);
    // At least 22 points, the height of the markers flag, and taller when the toolkit's frame
    // height is larger. With the gaps above and below, the panel's content is at least 32 points
    // high.
    ui.row(std::max(22.0f, ImGui::GetFrameHeight()), [&](Layout& row) { draw_status_bar(app, colors, row); });
    ui.add_space(4.0f);
}

}  // namespace dz
