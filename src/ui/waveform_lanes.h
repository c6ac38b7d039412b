// The waveform lanes: the current document's audio painted into a rectangle of the central
// panel, by lane mode and zoom (bars from the lane summary when a column covers a sample or
// more, a line through the samples themselves below that).
//
// Main thread, inside a frame.
#pragma once
#include <cstdint>
#include <optional>

#include "app/view_colors.h"
#include "app/view_input.h"
#include "ui/painter.h"

namespace dz {

struct AppState;

// Paints the lanes into `rect`, divided into `bands` horizontal bands of `band_height` (the
// central panel passes the channel count and lanes height / count in Stacked mode, else 1 and
// the whole height). `override_color` replaces the lane colour for the panel's overlays.
// Changes nothing in `app` but the lane cache.
void paint_waveform(AppState& app, Painter& painter, const ViewRect& rect, std::uint64_t bands,
                    const ViewColors& colors, std::optional<Color32> override_color, float band_height);

// The colours paint_waveform derives (exposed for tests).
Color32 second_channel_color(const ViewColors& colors);
Color32 overlay_lane_color(bool dark_theme, std::size_t lane, std::optional<Color32> override_color);

}  // namespace dz
