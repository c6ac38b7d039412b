// The tempo field, the time-signature button, the speed knob and the Waveform/Spectrum switch.
//
// Index of this file:
//   [SECTION] Tempo field rules
//   [SECTION] Time signature, speed knob and view switch rules
//   [SECTION] Drawing
#include "toolbar/tempo_controls.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "app/app_state.h"
#include "base/numeric.h"
#include "toolbar/status_bar.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Tempo field rules
// ---------------------------------------------------------------------------------------------

TempoDisplayText tempo_display_text(float tempo) {
    const std::string text = fmt::format("{:.3f}", tempo);
    const std::size_t point = text.find('.');
    if (point == std::string::npos) return {text, ".000"};
    return {text.substr(0, point), text.substr(point)};
}

std::string tempo_typing_text(float tempo) {
    std::string text = fmt::format("{:.3f}", tempo);
    if (text.find('.') == std::string::npos) return text;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

std::optional<float> read_typed_tempo(std::string_view text) {
    std::string_view t = trim_white_space(text);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
    // A huge but finite number stays finite in single precision; the tempo clamp does the rest.
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -kFloatMax, kFloatMax));
}

TempoTyping tempo_typing_outcome(bool enter, bool escape, bool lost_focus) {
    if (enter || lost_focus) return escape ? TempoTyping::Cancel : TempoTyping::Commit;
    return escape ? TempoTyping::Cancel : TempoTyping::Keep;
}

void start_tempo_typing(AppState& app, float tempo) {
    app.tempo_edit_text = tempo_typing_text(tempo);
    app.tempo_focus_pending = true;
}

void finish_tempo_typing(AppState& app, TempoTyping outcome, std::string_view text) {
    if (outcome == TempoTyping::Keep) {
        app.tempo_edit_text = std::string(text);
        return;
    }
    app.tempo_edit_text.reset();
    if (outcome != TempoTyping::Commit) return;
    if (const std::optional<float> bpm = read_typed_tempo(text)) app.edit_tempo_at_playhead(*bpm);
}

namespace {

// Takes the whole part out of an accumulator (truncated toward zero). A non-finite
// accumulator starts again from 0.
int take_whole(float& acc) {
    if (!std::isfinite(acc)) {
        acc = 0.0f;
        return 0;
    }
    const float k = std::trunc(acc);
    acc -= k;
    return to_i32(k);
}

// Moves the rounded tempo by whole BPM.
void move_whole(AppState& app, float tempo, int k) {
    if (k == 0) return;
    app.edit_tempo_at_playhead(std::round(tempo) + static_cast<float>(k));
}

}  // namespace

void start_tempo_drag(AppState& app) { app.tempo_drag_acc = 0.0f; }

void drag_tempo(AppState& app, float tempo, float dy, bool shift) {
    if (shift) {
        if (dy != 0.0f) app.edit_tempo_at_playhead(tempo - dy * 0.01f);
        return;
    }
    app.tempo_drag_acc += -dy / 3.0f;
    move_whole(app, tempo, take_whole(app.tempo_drag_acc));
}

void scroll_tempo(AppState& app, float tempo, float s, bool shift) {
    if (s == 0.0f) return;
    if (shift) {
        app.edit_tempo_at_playhead(tempo + s * 0.005f);
        return;
    }
    app.tempo_scroll_acc += s * 0.05f;
    move_whole(app, tempo, take_whole(app.tempo_scroll_acc));
}

void step_tempo(AppState& app, float tempo, bool faster, bool shift) {
    const float step = shift ? 0.1f : 1.0f;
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

float speed_knob_value(float varispeed) { return clamp_nan(std::log2(varispeed), -1.0f, 1.0f, 0.0f); }

bool move_speed_knob(AppState& app, const SpeedKnobInput& input) {
    float v = speed_knob_value(app.varispeed);
    bool moved = false;
    if (input.dragged && std::isfinite(input.drag_dy)) {
        v = std::clamp(v + input.drag_dy / -80.0f, -1.0f, 1.0f);
        moved = true;
    }
    if (input.scroll_y != 0.0f && std::isfinite(input.scroll_y)) {
        v = std::clamp(v + input.scroll_y / 400.0f, -1.0f, 1.0f);
        moved = true;
    }
    if (input.double_clicked) {
        v = 0.0f;
        moved = true;
    }
    if (!moved) return false;
    if (std::fabs(v) < 0.02f) v = 0.0f;
    app.varispeed = std::exp2(v);
    return true;
}

DisplayMode display_after_click(DisplayMode current, unsigned index, bool shift) {
    if (shift && static_cast<unsigned>(current) != index) return DisplayMode::Dual;
    return index == 0 ? DisplayMode::Waveform : DisplayMode::Spectrum;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

}  // namespace dz
