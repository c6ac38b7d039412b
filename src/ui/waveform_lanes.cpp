// Waveform lanes: bars, lines and dots of the lane summary and the samples.
#include "ui/waveform_lanes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/app_state.h"
#include "app/waveform_summary.h"
#include "base/numeric.h"

namespace dz {
namespace {

// The sample a zoomed-in lane shows at position j.
float lane_sample(const Doc& doc, WaveformMode mode, std::size_t lane, std::size_t j) {
    const std::size_t count = doc.channels.size();
    switch (mode) {
        case WaveformMode::Mono: {
            float sum = 0.0f;
            for (const Channel& c : doc.channels) sum += c[j];
            return sum / static_cast<float>(count);
        }
        case WaveformMode::Left:
            return doc.channels[0][j];
        case WaveformMode::Right:
            return doc.channels[count == 1 ? 0 : 1][j];
        default:
            return doc.channels[std::min(lane, count - 1)][j];
    }
}

}  // namespace

Color32 second_channel_color(const ViewColors& colors) {
    const Color32 a = colors.accent;
    const float grey = 0.587f * static_cast<float>(a.g) + 0.299f * static_cast<float>(a.r) + 0.114f * static_cast<float>(a.b);
    const std::uint8_t g = static_cast<std::uint8_t>(std::clamp(grey, 0.0f, 255.0f));
    return scale(mix(a, 0.55f, Color32{g, g, g, 255}, 0.45f), 0.75f);
}

Color32 overlay_lane_color(bool dark_theme, std::size_t lane, std::optional<Color32> override_color) {
    Color32 c = lane == 0 ? opaque(dark_theme ? 0xaebbdc : 0x4c5a7e) : opaque(dark_theme ? 0xd9a9be : 0xa85e80);
    if (override_color) c = mix(c, 0.6f, *override_color, 0.4f);
    return c;
}

void paint_waveform(AppState& app, Painter& painter, const ViewRect& rect, std::uint64_t bands,
                    const ViewColors& colors, std::optional<Color32> override_color, float band_height) {
    if (!app.doc || !app.doc->has_audio()) return;
    const Doc& doc = *app.doc;
    const float width = rect.width();
    const std::uint64_t columns = width > 0.0f ? to_u64(std::floor(width)) : 0;
    const float column_width = width / static_cast<float>(std::max<std::uint64_t>(columns, 1));
    const LaneSummaries& lanes = lane_columns(app, columns);
    if (lanes.empty()) return;

    const WaveformMode mode = app.wf_mode;
    const bool overlay = mode == WaveformMode::Overlay;
    Color32 base = colors.waveform;
    if (override_color) base = *override_color;
    else if (app.display == DisplayMode::Dual) base = app.dark_theme ? Color32{0xbd, 0xc0, 0xc8, 0xcc} : Color32{0x18, 0x1e, 0x2d, 0xcc};
    const Color32 lane_color = scale(base, mode == WaveformMode::Superimposed ? 0.65f : 1.0f);
    const Color32 second = second_channel_color(colors);
    const Color32 centre_color = scale(colors.grid, 0.45f);
    const double spc = app.view_len / static_cast<double>(width);
    const bool zoomed_out = spc >= 1.0;
    const float h_min = std::max(1.1f / painter.pixels_per_point(), 1.0f);
    const float fill = static_cast<float>(
        std::clamp((std::log2(std::max(spc, 1.0)) - 1.0) / 3.0, 0.0, 1.0) * 0.47 + 0.13);

    std::vector<PaintVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<Point> line_a, line_b;
    const std::size_t lane_count = lanes.size();
    for (std::size_t n = 0; n < lane_count; ++n) {
        const std::size_t k = overlay ? lane_count - 1 - n : n;
        const LaneSummary& lane = lanes[k];
        const float band = bands < 2 ? 0.0f : static_cast<float>(k);
        const float centre = rect.top + band * band_height + band_height / 2.0f;
        // Never negative: a band too short for its margins draws everything on the centre line.
        const float amplitude = std::max(band_height / 2.0f - 4.0f, 0.0f);
        auto y_of = [&](float value) { return centre - clamp_nan(value, -1.0f, 1.0f, 0.0f) * amplitude; };

        painter.line({rect.left, centre}, {rect.right, centre}, centre_color, 1.0f);

        Color32 color = lane_color;
        if (mode == WaveformMode::Superimposed && k == 1) color = second;
        if (overlay) color = overlay_lane_color(app.dark_theme, k, override_color);

        if (zoomed_out && !overlay) {
            vertices.clear();
            indices.clear();
            for (std::size_t m = 0; m < lane.size(); ++m) {
                const float x0 = rect.left + static_cast<float>(m) * column_width;
                float top = y_of(lane[m].second), bottom = y_of(lane[m].first);
                if (bottom - top < h_min) {
                    const float mid = (top + bottom) / 2.0f;
                    top = mid - h_min / 2.0f;
                    bottom = mid + h_min / 2.0f;
                }
                add_quad(vertices, indices, x0, x0 + column_width + 0.4f, top, bottom, color);
            }
            if (!vertices.empty()) painter.mesh(vertices, indices);
        } else if (zoomed_out) {
            vertices.clear();
            indices.clear();
            line_a.clear();
            line_b.clear();
            const Color32 fill_color = scale(color, fill);
            for (std::size_t m = 0; m < lane.size(); ++m) {
                const float x = rect.left + (static_cast<float>(m) + 0.5f) * column_width;
                const float top = y_of(lane[m].second);
                const float bottom = std::max(y_of(lane[m].first), top + h_min);
                add_quad(vertices, indices, x - column_width / 2.0f, x + column_width / 2.0f + 0.4f, top, bottom, fill_color);
                line_a.push_back({x, top});
                line_b.push_back({x, bottom});
            }
            if (vertices.empty()) continue;
            painter.mesh(vertices, indices);
            painter.polyline(line_a, color, 1.1f);
            painter.polyline(line_b, color, 1.1f);
        } else {
            const std::uint64_t length = doc.length();
            const std::uint64_t from = to_u64(std::floor(app.view_start));
            const std::uint64_t to = std::min(length, to_u64(std::ceil(app.view_start + app.view_len)) + 1);
            line_a.clear();
            for (std::uint64_t j = from; j < to; ++j) {
                const float fraction = static_cast<float>((static_cast<double>(j) - app.view_start) / app.view_len);
                line_a.push_back({fraction * width + rect.left, y_of(lane_sample(doc, mode, k, static_cast<std::size_t>(j)))});
            }
            painter.polyline(line_a, color, overlay ? 1.2f : 1.5f);
            if (spc < 0.1)
                for (const Point& p : line_a) painter.circle_filled(p, 2.5f, colors.accent);
        }
    }
}

}  // namespace dz
