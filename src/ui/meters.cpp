/*
 * Converts gains to heights and back, paints the meters and applies drags of the gain line.
 * Levels, line and drag share one scale, so the line can be read against the bars. The caller
 * keeps the drag offset between frames, as it is set at the drag's start and read while dragging.
 */
#include "ui/meters.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app_state.h"
#include "base/numeric.h"

namespace dz {

namespace {
constexpr float kZeroDb = 0.22f;       // 0 dB
// Follows from the other constants: 0.22 + 6 / 68 * 0.765 = 0.2875. It must change with them.
constexpr float kMinusSixDb = 0.2875f;  // -6 dB
constexpr float kFloorDb = -68.0f;
constexpr float kFloorSpan = 0.765f;    // 0 dB .. -68 dB
constexpr float kSilence = 0.985f;
}  // namespace

// Two straight pieces meet at 0 dB: +3 dB gives 0.11 and -34 dB gives 0.6025. Gains above +6 dB
// stay at the top.
float input_gain_to_y(float g) {
    if (g >= 0.0f) return std::max(0.0f, (1.0f - std::min(g, 6.0f) / 6.0f) * kZeroDb);
    if (g > kFloorDb) return kZeroDb + (g / kFloorDb) * kFloorSpan;
    return 1.0f;  // at or below -68 dB, minus infinity, NaN
}

// Undoes input_gain_to_y except near 0 dB, where the snap makes exactly 0 easy to hit: 0.225 would
// be about -0.44 dB and becomes 0.
float input_gain_from_y(float f) {
    f = clamp_nan(f, 0.0f, 1.0f);
    if (f >= kSilence) return -std::numeric_limits<float>::infinity();
    const float g = f <= kZeroDb ? (1.0f - f / kZeroDb) * 6.0f : (f - kZeroDb) * kFloorDb / kFloorSpan;
    return std::fabs(g) < 0.6f ? 0.0f : g;
}

std::string input_gain_text(float g) {
    if (std::isinf(g) && g < 0.0f) return "-inf dB";
    if (std::fabs(g) < 0.05f) return "0 dB";
    return fmt::format("{:+.1f} dB", g);
}

std::string input_gain_tooltip(float g) {
    return fmt::format("Input gain: {}. Drag the line to change it, double-click to return to 0 dB.", input_gain_text(g));
}

MeterZone meter_zone(const CentralLayout& layout) {
    return {(layout.panel.right + layout.lanes.right) / 2.0f, layout.lanes.top + 6.0f, layout.lanes.bottom - 6.0f};
}

ViewRect gain_line_area(const AppState& app, const MeterZone& zone) {
    const float y = zone.y(input_gain_to_y(app.input_gain_db));
    return {zone.cx - 18.0f, y - 7.0f, zone.cx + 18.0f, y + 7.0f};
}

void paint_meters(const AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors) {
    const MeterZone zone = meter_zone(layout);
    const bool active = app.capturing || app.recording || app.monitoring || app.engine.shared->playing.load() ||
                        app.engine.shared->free_click.load();
    const float k = active ? 1.0f : 0.45f;
    const float bars[2][2] = {{zone.cx - 9.0f, zone.cx - 1.0f}, {zone.cx + 1.0f, zone.cx + 9.0f}};

    struct Band {
        float top, bottom;
        Color32 color;
    };
    // The bands abut and run from the bottom up. Each is filled from the level or its own top,
    // whichever is lower, so at exactly 0 dB the topmost band stays empty.
    Band bands[3];
    std::size_t band_count = 0;
    if (app.meters_show_output) {
        bands[band_count++] = {zone.y(kMinusSixDb), zone.bottom, opaque(0x46be64)};
        bands[band_count++] = {zone.y(kZeroDb), zone.y(kMinusSixDb), opaque(0xebc83c)};
        bands[band_count++] = {zone.top, zone.y(kZeroDb), opaque(0xe64137)};
    } else {
        bands[band_count++] = {zone.y(kZeroDb), zone.bottom, colors.accent};
        bands[band_count++] = {zone.top, zone.y(kZeroDb), colors.warning};
    }

    for (int b = 0; b < 2; ++b) {
        const float left = bars[b][0], right = bars[b][1];
        painter.rect_filled({left, zone.top, right, zone.bottom}, colors.panel, 1.0f);
        const float v = std::min(app.meter_levels[b], 2.0f);
        // Written as a negation so that NaN is skipped too. The limit is about -70 dB, already
        // under the scale's floor, and it keeps zero away from the logarithm.
        if (!(v > 0.0003f)) continue;
        const float level_top = zone.y(input_gain_to_y(20.0f * std::log10(v)));
        for (std::size_t i = 0; i < band_count; ++i) {
            const float top = std::max(level_top, bands[i].top);
            if (top < bands[i].bottom) painter.rect_filled({left, top, right, bands[i].bottom}, scale(bands[i].color, k));
        }
    }

    if (app.meters_show_output) return;
    const float y = zone.y(input_gain_to_y(app.input_gain_db));
    painter.line({zone.cx - 14.0f, y}, {zone.cx + 14.0f, y}, colors.text, 2.0f);
    painter.rect_filled({zone.cx - 15.0f, y - 4.5f, zone.cx - 12.0f, y + 4.5f}, colors.text, 1.0f);
    painter.rect_filled({zone.cx + 12.0f, y - 4.5f, zone.cx + 15.0f, y + 4.5f}, colors.text, 1.0f);
}

// If the line is at 100 and is grabbed at 103, the offset is 3, and moving the pointer to 113 puts
// the line at 110 without a jump. The offset is set before the drag is applied, so both may come
// in one frame. A double click returns early so that a drag in the same frame cannot overwrite the
// 0 dB.
void apply_gain_line_input(AppState& app, const MeterZone& zone, const GainLineInput& input, float& offset) {
    const float line_y = zone.y(input_gain_to_y(app.input_gain_db));
    if (input.drag_started) offset = input.pointer_y ? *input.pointer_y - line_y : 0.0f;
    if (input.double_clicked) {
        app.input_gain_db = 0.0f;
        return;
    }
    if (input.dragged && input.pointer_y)
        app.input_gain_db = input_gain_from_y((*input.pointer_y - offset - zone.top) / (zone.bottom - zone.top));
}

}  // namespace dz
