// The value controls of the transport bar: the tempo field (display, typing, drag, scroll and
// two step buttons), the time-signature button with its list, the speed knob (varispeed) and
// the Waveform/Spectrum switch.
//
// These controls act at once while they are drawn (no Action): the tempo goes through
// AppState::edit_tempo_at_playhead, the time signature through
// AppState::edit_time_signature_at_playhead, the knob and the switch write their AppState field.
// The rules are plain functions here, so tests call the same ones the drawing calls.
//
// Main thread only, inside a toolkit frame for the drawing functions.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/view_colors.h"
#include "prefs/settings.h"
#include "ui/layout.h"

namespace dz {

struct AppState;

// --- Tempo field -----------------------------------------------------------------------------

// The displayed tempo split for its two text sizes: "120" and ".000".
struct TempoDisplayText {
    std::string whole;
    std::string fraction;  // with its point
};
TempoDisplayText tempo_display_text(float tempo);
// The text typing starts with: three decimals, trailing zeros and point removed ("98.25").
std::string tempo_typing_text(float tempo);
// A typed tempo: the trimmed text as a finite number; nothing for any other text ("nan",
// "inf", letters, an empty field).
std::optional<float> read_typed_tempo(std::string_view text);

// How typing mode ends in a frame.
enum class TempoTyping : std::uint8_t { Keep, Commit, Cancel };
// Enter, or the loss of the focus, commits unless Escape was pressed; Escape alone cancels.
TempoTyping tempo_typing_outcome(bool enter, bool escape, bool lost_focus);
// Typing mode: the click that starts it, and its end with the edited text.
void start_tempo_typing(AppState& app, float tempo);
void finish_tempo_typing(AppState& app, TempoTyping outcome, std::string_view text);

// Drag (dy: downward movement this frame), scroll (s: this frame's scroll amount) and the step
// buttons, from the tempo shown this frame. Without Shift, drag and scroll collect fractions in
// their accumulators and move in whole BPM from the rounded tempo; with Shift they move by
// 0.01 BPM per point and 0.005 BPM per scroll point.
void start_tempo_drag(AppState& app);
void drag_tempo(AppState& app, float tempo, float dy, bool shift);
void scroll_tempo(AppState& app, float tempo, float s, bool shift);
void step_tempo(AppState& app, float tempo, bool faster, bool shift);

// --- Time signature --------------------------------------------------------------------------

// The beats per bar the list offers, in its order (8 is not offered).
inline constexpr std::array<std::uint32_t, 8> kTimeSignatureChoices{3, 4, 5, 6, 7, 9, 10, 11};
// "{}/4".
std::string time_signature_label(std::uint32_t beats_per_bar);
// The beats per bar of the tempo map segment at the playhead.
std::uint32_t beats_per_bar_at_playhead(const AppState& app);

// --- Speed knob ------------------------------------------------------------------------------

// "{:.2}x".
std::string varispeed_text(float varispeed);
// The knob's place: log2 of the speed, clamped to -1..1.
float speed_knob_value(float varispeed);
// What the pointer did to the knob this frame.
struct SpeedKnobInput {
    bool dragged = false;
    float drag_dy = 0.0f;     // downward movement
    float scroll_y = 0.0f;    // vertical scroll while hovered, 0 otherwise
    bool double_clicked = false;
};
// Moves the knob: 80 points of upward drag or 400 points of scroll per octave, a double click
// back to 1x; a place within 0.02 of the centre snaps to exactly 1x. Returns whether anything
// moved (AppState::varispeed is then rewritten).
bool move_speed_knob(AppState& app, const SpeedKnobInput& input);

// --- Waveform/Spectrum switch ----------------------------------------------------------------

// The display after a click on segment `index` (0 waveform, 1 spectrum): Shift on the segment
// not shown gives both.
DisplayMode display_after_click(DisplayMode current, unsigned index, bool shift);

// --- Drawing (inside the transport row) ------------------------------------------------------

void draw_tempo_field(AppState& app, const ViewColors& colors, Layout& row);
void draw_time_signature(AppState& app, const ViewColors& colors, Layout& row);
void draw_speed_knob(AppState& app, const ViewColors& colors, Layout& row);
void draw_view_switch(AppState& app, const ViewColors& colors, Layout& row);

}  // namespace dz
