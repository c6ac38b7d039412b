// The right margin of the main view: the two level meters and the input-gain line that sets
// AppState::input_gain_db by dragging. The gain scale maps +6 dB to the top of the meter zone,
// 0 dB to 0.22 of its height and -68 dB to 0.985; below that is silence.
//
// Main thread, inside a frame; painted with the central panel's meter painter.
#pragma once
#include <optional>
#include <string>

#include "app/view_colors.h"
#include "app/view_input.h"
#include "ui/painter.h"

namespace dz {

struct AppState;

// Height in the meter zone (0 top, 1 bottom) of a gain in dB (minus infinity: 1).
float input_gain_to_y(float gain_db);
// The gain at a height (clamped to 0..1); minus infinity in the bottom 1.5 %; a result within
// 0.6 dB of 0 is 0.
float input_gain_from_y(float fraction);
// "-inf dB", "0 dB" within 0.05 dB of 0, else "{:+.1} dB".
std::string input_gain_text(float gain_db);
// The tooltip of the gain line.
std::string input_gain_tooltip(float gain_db);

// The meter zone and its columns.
struct MeterZone {
    float cx = 0.0f;   // between the lanes' and the panel's right edges
    float top = 0.0f;  // lanes top + 6
    float bottom = 0.0f;
    float y(float fraction) const { return top + fraction * (bottom - top); }
};
MeterZone meter_zone(const CentralLayout& layout);

// The rectangle of the gain line's interaction area at the current gain.
ViewRect gain_line_area(const AppState& app, const MeterZone& zone);

// The meter tracks and levels, and the gain line while the meters show the input.
void paint_meters(const AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors);

// What the pointer did over the gain line this frame.
struct GainLineInput {
    bool drag_started = false;
    bool dragged = false;
    bool double_clicked = false;
    std::optional<float> pointer_y{};
};
// Applies it: a double click returns to 0 dB; a drag start keeps the grab offset (pointer y -
// line y, 0 without a pointer) in `offset`; a drag moves the gain with the pointer.
void apply_gain_line_input(AppState& app, const MeterZone& zone, const GainLineInput& input, float& offset);

}  // namespace dz
