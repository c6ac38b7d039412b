// The waveform lanes: the current document's audio painted into a rectangle of the central
// panel, by lane mode and zoom (bars from the lane summary when a column covers a sample or
// more, a line through the samples themselves below that).
//
// What a frame draws is bounded by the pixels the lanes cover, whatever the channel count:
// Stacked bands thinner than a physical pixel are drawn as one band per pixel row (a band
// that short has no room for a waveform and shows its centre bar only), the dots of bands
// closer than a dot's radius merge into one capsule per sample, and lanes drawn over one
// another merge past kMaxOverlaidLanes (see lane_groups).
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

// Lanes drawn over one another beyond this count merge into envelope groups.
inline constexpr std::size_t kMaxOverlaidLanes = 16;

// The bands as drawn: `count` of them, `height` points each, from the lanes' top. Band r
// shows the channels [r × bands / count, (r + 1) × bands / count): one each, unless the
// bands are thinner than a physical pixel.
struct DrawnBands {
    std::uint64_t count = 1;
    float height = 0.0f;
    std::uint64_t first_channel(std::uint64_t r, std::uint64_t bands) const;
};
DrawnBands drawn_bands(std::uint64_t bands, float lanes_height, float pixels_per_point);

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
