// The tempo field, the time-signature button, the speed knob and the Waveform/Spectrum switch.
//
// Index of this file:
//   [SECTION] Tempo field rules
//   [SECTION] Time signature, speed knob and view switch rules
//   [SECTION] Drawing
#include "toolbar/tempo_controls.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "app/app_state.h"
#include "base/numeric.h"
#include "toolbar/bar_widgets.h"
#include "toolbar/status_bar.h"
#include "ui/imgui_painter.h"
#include "ui/ui_colors.h"
#include "ui/widgets.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Tempo field rules
// ---------------------------------------------------------------------------------------------

TempoDisplayText tempo_display_text(float tempo) {
    // With 120 this is "120.000", split at the point into "120" and ".000". The point stays with
    // the second half, so the two halves drawn side by side read as one number.
    const std::string text = fmt::format("{:.3f}", tempo);
    const std::size_t point = text.find('.');
    // A NaN or infinite tempo is formatted without a point, and the split below needs one.
    if (point == std::string::npos) return {text, ".000"};
    return {text.substr(0, point), text.substr(point)};
}

std::string tempo_typing_text(float tempo) {
    std::string text = fmt::format("{:.3f}", tempo);
    // The point is what stops the loop below. Without it, the zeros of a whole number would be
    // stripped too.
    if (text.find('.') == std::string::npos) return text;
    while (text.back() == '0') text.pop_back();
    // 98.250 has become "98.25" by now and is left alone, while 120.000 has become "120." and
    // loses its point here.
    if (text.back() == '.') text.pop_back();
    return text;
}

std::optional<float> read_typed_tempo(std::string_view text) {
    std::string_view t = trim_white_space(text);
    // std::from_chars refuses a leading plus sign, so one is dropped first and "+98.5" reads as
    // 98.5.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The parse must use up the whole text: "120 bpm" stops at the space and is refused. The
    // finite check is needed because from_chars accepts "nan" and "inf"; a number too large for a
    // double, such as 1e999, already comes back as an error.
    if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
    // A huge but finite number stays finite in single precision; the tempo clamp does the rest.
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    // Casting a double outside the float range is undefined, so 1e300 is first brought down to the
    // largest float.
    return static_cast<float>(std::clamp(value, -kFloatMax, kFloatMax));
}

TempoTyping tempo_typing_outcome(bool enter, bool escape, bool lost_focus) {
    // Escape is looked at inside this branch because it can fall in the same frame as the loss of
    // the focus, and the loss alone would commit the text.
    if (enter || lost_focus) return escape ? TempoTyping::Cancel : TempoTyping::Commit;
    return escape ? TempoTyping::Cancel : TempoTyping::Keep;
}

// Filling `tempo_edit_text` is itself the switch to typing mode: `draw_tempo_field` shows the text
// field for as long as the optional holds a value. The pending flag is used up by the first frame
// that draws the field.
void start_tempo_typing(AppState& app, float tempo) {
    app.tempo_edit_text = tempo_typing_text(tempo);
    app.tempo_focus_pending = true;
}

// Called once in each frame of typing. `text` must not point into `app.tempo_edit_text`, because
// that string is destroyed below before a commit reads `text`; the drawing code passes its own
// copy.
void finish_tempo_typing(AppState& app, TempoTyping outcome, std::string_view text) {
    if (outcome == TempoTyping::Keep) {
        app.tempo_edit_text = std::string(text);
        return;
    }
    // Typing ends here for Commit and Cancel alike, even when the text turns out not to be a
    // number. In that case the tempo is simply left as it was.
    app.tempo_edit_text.reset();
    if (outcome != TempoTyping::Commit) return;
    if (const std::optional<float> bpm = read_typed_tempo(text)) app.edit_tempo_at_playhead(*bpm);
}

namespace {

// Takes the whole part out of an accumulator (truncated toward zero). A non-finite
// accumulator starts again from 0.
int take_whole(float& acc) {
    // NaN or infinity would survive every later addition, and the control would stop responding
    // for good.
    if (!std::isfinite(acc)) {
        acc = 0.0f;
        return 0;
    }
    // The remainder keeps its sign: -1.7 gives -1 and leaves -0.7, so slow movement adds up the
    // same way in both directions.
    const float k = std::trunc(acc);
    acc -= k;
    return to_i32(k);
}

// Moves the rounded tempo by whole BPM.
void move_whole(AppState& app, float tempo, int k) {
    // Without this return, a movement too small for a whole step would still round the tempo,
    // turning 98.25 into 98.
    if (k == 0) return;
    // Rounding comes first, so one step up from 98.25 gives 99, and one step down from 98.6 gives
    // 98.
    app.edit_tempo_at_playhead(std::round(tempo) + static_cast<float>(k));
}

}  // namespace

// Drops the fraction left by the previous drag, so that a new one needs the full distance for its
// first step.
void start_tempo_drag(AppState& app) { app.tempo_drag_acc = 0.0f; }

void drag_tempo(AppState& app, float tempo, float dy, bool shift) {
    if (shift) {
        // Upward movement is negative, hence the minus: dy of -5 adds 0.05 BPM. The accumulator is
        // not touched, so a fraction gathered before Shift was pressed still counts after it is
        // released.
        if (dy != 0.0f) app.edit_tempo_at_playhead(tempo - dy * 0.01f);
        return;
    }
    // Three points make one BPM. An upward move of 7 points adds about 2.33, of which 2 are
    // applied and 0.33 waits for the next frame.
    app.tempo_drag_acc += -dy / 3.0f;
    move_whole(app, tempo, take_whole(app.tempo_drag_acc));
}

void scroll_tempo(AppState& app, float tempo, float s, bool shift) {
    // The field calls this in each frame it is hovered, so a still wheel must not cause an edit.
    if (s == 0.0f) return;
    if (shift) {
        app.edit_tempo_at_playhead(tempo + s * 0.005f);
        return;
    }
    // Twenty scroll points make one BPM: 30 points add 1.5, moving the tempo by 1 and keeping 0.5.
    // Unlike the drag accumulator, this one is not cleared by `start_tempo_drag`, so the remainder
    // carries over to the next scroll.
    app.tempo_scroll_acc += s * 0.05f;
    move_whole(app, tempo, take_whole(app.tempo_scroll_acc));
}

void step_tempo(AppState& app, float tempo, bool faster, bool shift) {
    const float step = shift ? 0.1f : 1.0f;
    // The step is added to the unrounded tempo, so the decimals survive: 98.25 becomes 99.25,
    // where a drag would give 99.
    app.edit_tempo_at_playhead(faster ? tempo + step : tempo - step);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Time signature, speed knob and view switch rules
// ---------------------------------------------------------------------------------------------

std::string time_signature_label(std::uint32_t beats_per_bar) { return fmt::format("{}/4", beats_per_bar); }

std::uint32_t beats_per_bar_at_playhead(const AppState& app) {
    return app.tempo_map().segment_at(app.playhead()).beats_per_bar;
}

std::string varispeed_text(float varispeed) { return fmt::format("{:.2f}x", varispeed); }

// Working in octaves makes the knob symmetrical: 0.5x is -1, 1x is exactly 0 and 2x is 1.
float speed_knob_value(float varispeed) { return clamp_nan(std::log2(varispeed), -1.0f, 1.0f, 0.0f); }

// The knob's place is worked out anew from `app.varispeed` on each call, so the speed is the only
// state. Drag, scroll and double click are applied in that order within one frame.
bool move_speed_knob(AppState& app, const SpeedKnobInput& input) {
    float v = speed_knob_value(app.varispeed);
    bool moved = false;
    if (input.dragged && std::isfinite(input.drag_dy)) {
        // Dragging up by 40 points adds 0.5, which takes 1x to about 1.41x. Clamping at each step
        // means that movement past the end is not saved up and does not have to be undone on the
        // way back.
        v = std::clamp(v + input.drag_dy / -80.0f, -1.0f, 1.0f);
        moved = true;
    }
    if (input.scroll_y != 0.0f && std::isfinite(input.scroll_y)) {
        v = std::clamp(v + input.scroll_y / 400.0f, -1.0f, 1.0f);
        moved = true;
    }
    // Handled last so that the reset wins over any drag or scroll reported in the same frame.
    if (input.double_clicked) {
        v = 0.0f;
        moved = true;
    }
    // An untouched knob must not write the speed back, since the trip through log2 and exp2 could
    // alter it slightly.
    if (!moved) return false;
    if (std::fabs(v) < 0.02f) v = 0.0f;
    // exp2(0) is exactly 1, which the drawing code relies on when it compares the speed with 1.0f.
    app.varispeed = std::exp2(v);
    return true;
}

DisplayMode display_after_click(DisplayMode current, unsigned index, bool shift) {
    // Comparing the enum with the segment index relies on Waveform being 0 and Spectrum 1. Shift
    // on the view already shown alone falls through to the plain choice and changes nothing; a
    // plain click in dual view leaves only the clicked one.
    if (shift && static_cast<unsigned>(current) != index) return DisplayMode::Dual;
    return index == 0 ? DisplayMode::Waveform : DisplayMode::Spectrum;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float kControlHeight = 32.0f;
// Counted twice in `draw_tempo_field`: added to the field's width, and taken off again when the
// number is centred.
constexpr float kStepWidth = 24.0f;

ViewRect inset(const ViewRect& r, float x, float y) { return {r.left + x, r.top + y, r.right - x, r.bottom - y}; }
Point centre_of(const ViewRect& r) { return {(r.left + r.right) / 2.0f, (r.top + r.bottom) / 2.0f}; }

// Text with its left edge at x, centred vertically on y.
void text_left_centred(Painter& painter, float x, float y, std::string_view text, float size, Color32 color) {
    const Point s = painter.measure_text(text, size);
    painter.text({x, y - s.y / 2.0f}, text, size, color);
}

void text_centred(Painter& painter, Point c, std::string_view text, float size, Color32 color) {
    const Point s = painter.measure_text(text, size);
    painter.text({c.x - s.x / 2.0f, c.y - s.y / 2.0f}, text, size, color);
}

// The two step buttons in the right 24 points of the field: the upper one faster, the lower
// one slower. They sense the pointer before the field does, so their presses are theirs, and
// are painted after the field's frame.
struct TempoSteps {
    // Index 0 is the upper half. The sensing and the drawing function both depend on this order.
    std::array<Response, 2> halves;
    bool hovered() const { return halves[0].hovered || halves[1].hovered; }
};

TempoSteps sense_tempo_steps(Layout& row, const ViewRect& field) {
    const float cy = (field.top + field.bottom) / 2.0f;
    const UiId ids = ui_id(row.id(), "bpm_step");
    TempoSteps steps;
    for (std::uint64_t half = 0; half < 2; ++half) {
        // The halves meet at the middle line without a gap; in a field 32 points high each is 24
        // by 16.
        const ViewRect rect{field.right - kStepWidth, half == 0 ? field.top : cy, field.right,
                            half == 0 ? cy : field.bottom};
        steps.halves[half] = interact(rect, ui_id(ids, half), Sense::Click, row.enabled());
    }
    return steps;
}

void draw_tempo_steps(AppState& app, const ViewColors& colors, Painter& painter, const TempoSteps& steps, float tempo,
                      bool shift) {
    for (std::size_t half = 0; half < 2; ++half) {
        const Response& r = steps.halves[half];
        const bool upper = half == 0;
        const Point c = centre_of(r.rect);
        // The upper (Faster) chevron points down, the lower one up.
        const float tip = upper ? 2.0f : -2.0f;
        const Point chevron[] = {{c.x - 4.0f, c.y - tip}, {c.x, c.y + tip}, {c.x + 4.0f, c.y - tip}};
        painter.polyline(chevron, r.hovered ? colors.accent : colors.weak_text, 1.6f, false);
        hover_text(r, upper ? "Faster (+1 BPM, Shift for 0.1)" : "Slower (-1 BPM, Shift for 0.1)");
        if (r.clicked) step_tempo(app, tempo, upper, shift);
    }
}

}  // namespace

void draw_tempo_field(AppState& app, const ViewColors& colors, Layout& row) {
    Painter& painter = row.painter();
    // Measured from a fixed sample text, not from the current tempo, so the controls beside the
    // field do not shift as the number changes.
    const float width = std::ceil(painter.measure_text("999", 15.5f).x + painter.measure_text(".999", 11.5f).x + 14.0f +
                                  kStepWidth);
    const ViewRect rect = row.allocate_rect({width, kControlHeight});
    const FrameKeys keys = frame_keys();
    const float tempo = app.tempo_at_playhead();

    const TempoSteps steps = sense_tempo_steps(row, rect);
    // While typing, presses in the field belong to the text field.
    const Sense sense = app.tempo_edit_text ? Sense::Hover : Sense::ClickAndDrag;
    const Response field = interact(rect, row.id_of("tempo_field"), sense, row.enabled());
    const Point c = centre_of(rect);

    if (!app.tempo_edit_text) {
        // The reset has to come before the drag below, which may already report movement in the
        // same frame.
        if (field.drag_started) start_tempo_drag(app);
        if (field.dragged) drag_tempo(app, tempo, field.drag_delta.y, keys.shift);
        const Point scroll = scroll_points();
        // Both axes are added, so sideways scrolling works too: 12 and 8 points count as 20, or
        // one BPM.
        if (field.hovered) scroll_tempo(app, tempo, scroll.x + scroll.y, keys.shift);
        // Typing starts in this very frame, so the field holds the keyboard focus before the
        // next key arrives (a digit would otherwise reach the shortcut table).
        if (field.clicked) start_tempo_typing(app, tempo);
    }
    // Tested again instead of using an else, because the click just above may have switched to
    // typing.
    if (!app.tempo_edit_text) {
        button_frame(row, colors, rect, field.hovered);
        const TempoDisplayText text = tempo_display_text(tempo);
        const Point whole = painter.measure_text(text.whole, 15.5f);
        const Point fraction = painter.measure_text(text.fraction, 11.5f);
        // Centres both parts as one block in the space left of the step buttons. With a width of
        // 100 and texts of 30 and 20, the margin is (100 - 24 - 50) / 2 = 13.
        const float x = rect.left + (rect.width() - kStepWidth - whole.x - fraction.x) / 2.0f;
        painter.text({x, c.y - whole.y / 2.0f}, text.whole, 15.5f, colors.text);
        painter.text({x + whole.x, c.y - fraction.y / 2.0f + 2.0f}, text.fraction, 11.5f, colors.weak_text);
    } else {
        painter.rect_filled(rect, colors.panel, 8.0f);
        painter.rect_stroke(rect, scale(colors.accent, 0.7f), 8.0f, 1.0f);
        std::string text = *app.tempo_edit_text;
        // The request is taken exactly once. Asking for the focus in every frame would keep the
        // user from ever leaving the field.
        const bool focus = std::exchange(app.tempo_focus_pending, false);
        const TextFieldResult typed =
            text_field(inset(rect, 8.0f, 4.0f), row.id_of("tempo_typing"), text, 15.0f, colors.text, focus);
        // Must follow `text_field`, which puts this frame's typing into `text`; an earlier call
        // would commit text that is one frame old.
        finish_tempo_typing(app, tempo_typing_outcome(keys.enter, keys.escape, typed.lost_focus), text);
    }
    draw_tempo_steps(app, colors, painter, steps, tempo, keys.shift);
    // The step buttons lie inside the field and have hints of their own, so the field's hint gives
    // way to theirs.
    if (!steps.hovered())
        hover_text(field, "Tempo in BPM. Click to type. Drag or scroll for whole numbers; hold Shift for decimals.");
}

void draw_time_signature(AppState& app, const ViewColors& colors, Layout& row) {
    Painter& painter = row.painter();
    const std::uint32_t current = beats_per_bar_at_playhead(app);
    const std::string label = time_signature_label(current);
    // Sized for a two-digit entry, so the button keeps its width whichever signature is shown.
    const float width = std::ceil(painter.measure_text("10/4", 15.0f).x + 22.0f);
    const Response r = row.allocate({width, kControlHeight}, Sense::Click);
    const char* list_id = "time_signature_list";
    const bool open = ImGui::IsPopupOpen(list_id);
    // A press on the button while its list is open closes the list (the toolkit closes it on
    // any press outside it); the click that follows must not open it again.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The press and the click arrive in different frames, so the state is kept in the toolkit's
    // storage under the button's id.
    if (r.pressed) storage->SetBool(r.id, open);
    button_frame(row, colors, r.rect, r.hovered || open);
    text_centred(painter, centre_of(r.rect), label, 15.0f, colors.text);
    hover_text(r, "Time signature");
    // The exchange clears the note as it is read, so the next click can open the list again. A
    // press released elsewhere leaves the note behind, but the next press overwrites it.
    if (r.clicked && !std::exchange(*storage->GetBoolRef(r.id, false), false) && !open) ImGui::OpenPopup(list_id);

    ImGui::SetNextWindowPos(ImVec2(r.rect.left, r.rect.bottom));
    if (begin_bar_popup(list_id, r.rect.width())) {
        // The chosen entry stands on the selection colour in the accent colour; the toolkit's
        // own header colours are the pop-up's fill and would hide it and the hovered one.
        ImGui::PushStyleColor(ImGuiCol_Header, to_imgui_color(colors.selection));
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, to_imgui_color(menu_hover_fill(colors)));
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, to_imgui_color(menu_hover_fill(colors)));
        for (const std::uint32_t n : kTimeSignatureChoices) {
            const bool chosen = n == current;
            // Pushed for the chosen entry only, and popped under the same condition, so that the
            // toolkit's style stack stays balanced.
            if (chosen) ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_color(colors.accent));
            const bool picked = ImGui::Selectable(time_signature_label(n).c_str(), chosen);
            if (chosen) ImGui::PopStyleColor();
            if (picked) app.edit_time_signature_at_playhead(n);
        }
        // Must match the three header colours pushed above the loop.
        ImGui::PopStyleColor(3);
        end_bar_popup();
    }
}

void draw_speed_knob(AppState& app, const ViewColors& colors, Layout& row) {
    Painter& painter = row.painter();
    const float width = painter.measure_text("2.00x", 12.5f).x + 40.0f + 10.0f;
    const Response r = row.allocate({width, kControlHeight}, Sense::ClickAndDrag);
    hover_text(r,
               "Varispeed: speeds playback up to 2x or slows it to 0.5x, pitch and tempo with it. Double-click to "
               "reset. Playback only; recording stays at 1x.");
    SpeedKnobInput input;
    input.dragged = r.dragged;
    input.drag_dy = r.drag_delta.y;
    // Scrolling counts only over the knob, whereas a drag goes on after the pointer has left it.
    input.scroll_y = r.hovered ? scroll_points().y : 0.0f;
    input.double_clicked = r.double_clicked;
    // Runs before anything is painted, so the arc, needle and text show this frame's speed.
    move_speed_knob(app, input);

    button_frame(row, colors, r.rect, r.hovered || r.dragged || app.varispeed != 1.0f);
    const float v = speed_knob_value(app.varispeed);
    const float cy = (r.rect.top + r.rect.bottom) / 2.0f;
    const Point c{r.rect.left + 20.0f, cy};
    constexpr float kDegrees = 3.14159265f / 180.0f;
    // Angles start at straight up and grow clockwise; the cosine is subtracted because y grows
    // downward. 90 degrees lies to the right of the centre.
    const auto at = [&](float degrees, float radius) {
        const float a = degrees * kDegrees;
        return Point{c.x + radius * std::sin(a), c.y - radius * std::cos(a)};
    };
    std::array<Point, 81> track;
    // 80 segments cover -135 to 135 degrees in steps of 3.375, with point 40 at the top.
    for (int i = 0; i <= 80; ++i) track[static_cast<std::size_t>(i)] = at((2.0f * static_cast<float>(i) / 80.0f - 1.0f) * 135.0f, 12.5f);
    painter.polyline(track, colors.weak_text, 2.5f, false);
    if (v != 0.0f) {
        // Uses the track's spacing of 40 segments per side: at 0.5 the arc has 20 segments over
        // 67.5 degrees. As |v| is at most 1, n + 1 never exceeds the 41 places of `arc`.
        const int n = std::max(static_cast<int>(std::ceil(std::fabs(v) * 40.0f)), 2);
        std::array<Point, 41> arc;
        for (int i = 0; i <= n; ++i)
            arc[static_cast<std::size_t>(i)] = at(v * 135.0f * static_cast<float>(i) / static_cast<float>(n), 12.5f);
        // Only the first n + 1 points have been filled, so the span must leave out the rest.
        painter.polyline(std::span<const Point>(arc.data(), static_cast<std::size_t>(n) + 1), colors.accent, 2.5f, false);
    }
    painter.line(at(v * 135.0f, 3.0f), at(v * 135.0f, 11.5f), colors.text, 2.5f);
    text_left_centred(painter, r.rect.left + 40.0f, cy - 7.0f, "Speed", 10.0f, colors.weak_text);
    text_left_centred(painter, r.rect.left + 40.0f, cy + 6.0f, varispeed_text(app.varispeed), 12.5f,
                      app.varispeed == 1.0f ? colors.text : colors.accent);
}

void draw_view_switch(AppState& app, const ViewColors& colors, Layout& row) {
    Painter& painter = row.painter();
    // The whole area only takes up space and senses hovering; clicks are sensed by the two
    // segments below under their own ids.
    const ViewRect rect = row.allocate({176.0f, kControlHeight}, Sense::Hover).rect;
    painter.rect_filled(rect, colors.panel, 9.0f);
    painter.rect_stroke(rect, colors.grid, 9.0f, 1.0f);
    const ViewRect inner = inset(rect, 3.0f, 3.0f);
    const float half = inner.width() / 2.0f;
    const UiId ids = ui_id(row.id(), "view_toggle");
    const bool shift = frame_keys().shift;
    static constexpr const char* kLabels[] = {"Waveform", "Spectrum"};
    for (unsigned i = 0; i < 2; ++i) {
        const ViewRect seg{inner.left + half * static_cast<float>(i), inner.top, inner.left + half * static_cast<float>(i + 1),
                           inner.bottom};
        const Response r = interact(seg, ui_id(ids, std::uint64_t{i}), Sense::Click, row.enabled());
        // Dual view lights both segments; otherwise the enum value is compared with the segment's
        // index.
        const bool selected = app.display == DisplayMode::Dual || static_cast<unsigned>(app.display) == i;
        if (selected) {
            painter.rect_filled(seg, hover_surface(colors), 7.0f);
        } else if (r.hovered) {
            painter.rect_filled(seg, colors.surface, 7.0f);
        }
        text_centred(painter, centre_of(seg), kLabels[i], 13.0f, selected ? colors.text : colors.weak_text);
        hover_text(r, "Switch the display (S). Shift-click the other view for dual view.");
        if (r.clicked) app.display = display_after_click(app.display, i, shift);
    }
}

}  // namespace dz
