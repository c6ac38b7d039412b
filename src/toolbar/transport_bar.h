// The transport bar: the second row of the top panel. Left to right: the transport strip (To
// start, Play/pause, Stop, Loop), the position clock, the tempo field, the time-signature
// button, the metronome switch, the Snap button and the speed knob; at the right edge
// Auto-scroll, Takes and the Waveform/Spectrum switch.
//
// Playback commands are appended as Actions; Loop, the metronome, Takes, Auto-scroll and the
// value controls (tempo_controls.h) write AppState directly. Every frame the row also hands the
// speed factor to the engine (EngineShared::rate_factor) and reports the width it needs
// (AppState::transport_min_width).
//
// Main thread only, inside a toolkit frame for the drawing functions.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "app/action.h"
#include "app/view_colors.h"
#include "prefs/settings.h"
#include "ui/layout.h"

namespace dz {

struct AppState;

// "Snap: Off", "Snap: Grid", ... "Snap: Pitch", or "Snap: Multiple" with two or more targets.
std::string snap_label(const Snap& snap);
// The text the clock is measured with in a time format: "00:00:00.000", "00000000" or
// "000.0.000".
std::string_view clock_template(TimeFormat format);

// The speed factor playback runs at: 1.0 while recording or punching, else the knob's speed
// clamped to 0.5..2.
float playback_rate_factor(const AppState& app);
// Writes it into the engine's shared record (an atomic the output callback reads).
void publish_rate_factor(AppState& app);

// The transport strip's clicks. To start: playhead, selection and view to the beginning, and
// Action::ToStart for a linked window. Play/pause: Action::PlayHalfSpeed with Shift, else
// Action::PlayPause.
void click_to_start(AppState& app, std::vector<Action>& actions);
Action play_click_action(bool shift);

// The clock's right-click menu: its buttons and their actions, in order.
struct ClockMenuEntry {
    const char* label;
    Action::Kind action;
};
inline constexpr ClockMenuEntry kClockMenu[] = {
    {"Deselect", Action::Deselect},
    {"Select before current selection", Action::SelectBefore},
    {"Select after current selection", Action::SelectAfter},
    {"Select zoomed part", Action::SelectZoomed},
    {"Select previous region", Action::SelectPrevRegion},
    {"Select next region", Action::SelectNextRegion},
};

// The width the row needs: `used` (from the panel's left edge to the speed knob's right edge)
// plus the right-hand group with the widths of "Auto-scroll" and "Takes" at 13.5 points.
float transport_needed_width(float used, float auto_scroll_text, float takes_text);

// --- Drawing -----------------------------------------------------------------------------------

// The row, inside a horizontal layout made by the top panel.
void draw_transport_bar(const ViewColors& colors, AppState& app, std::vector<Action>& actions, float panel_left,
                        Layout& row);

}  // namespace dz
