// Waveform lanes: bars, lines and dots of the lane summary and the samples.
#include "ui/waveform_lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/waveform_summary.h"
#include "base/numeric.h"

namespace dz {
namespace {

constexpr float kDotRadius = 2.5f;

// What paint_waveform shares with its two passes.
struct LanePaint {
    const Doc& doc;
    const ViewRect& rect;
    WaveformMode mode;
    double view_start, view_len;
    float width, column_width;
    std::uint64_t columns;
    double spc;
    bool zoomed_out;
    float h_min, fill;
    Color32 centre_color, accent;
};

// The samples of the view: from the one at or before its start to one past its end.
std::pair<std::uint64_t, std::uint64_t> visible_samples(const LanePaint& lp) {
    const std::uint64_t length = lp.doc.length();
    const std::uint64_t from = to_u64(std::floor(lp.view_start));
    const std::uint64_t to = std::min(length, to_u64(std::ceil(lp.view_start + lp.view_len)) + 1);
    return {from, std::max(from, to)};
}

float sample_x(const LanePaint& lp, std::uint64_t j) {
    const float fraction = static_cast<float>((static_cast<double>(j) - lp.view_start) / lp.view_len);
    return fraction * lp.width + lp.rect.left;
}

// A lane's value at sample j: its channel's sample, or the mean of its channels (the sum in
// channel order divided by their count); an envelope group gives its lowest and highest.
std::pair<float, float> lane_sample(const Doc& doc, const LaneGroup& lane, std::size_t j) {
    if (lane.channels.size() == 1) {
        const float v = doc.channels[lane.channels[0]][j];
        return {v, v};
    }
    if (lane.envelope) {
        float lo = doc.channels[lane.channels[0]][j], hi = lo;
        for (std::size_t c : lane.channels) {
            const float v = doc.channels[c][j];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        return {lo, hi};
    }
    float sum = 0.0f;
    for (std::size_t c : lane.channels) sum += doc.channels[c][j];
    const float v = sum / static_cast<float>(lane.channels.size());
    return {v, v};
}

// Stacked bands too short for a waveform (amplitude 0): each shows its centre line and a bar
// h_min high along it (bars over the columns zoomed out, a line over the samples zoomed in,
// with the samples' dots below a tenth of a sample per point). Costs a few shapes per drawn
// band, and one capsule per sample for dots closer than their radius.
void paint_flat_bands(const LanePaint& lp, Painter& painter, const DrawnBands& drawn, Color32 color) {
    const auto [from, to] = visible_samples(lp);
    const bool dots = !lp.zoomed_out && lp.spc < 0.1;
    const bool merged_dots = dots && drawn.height <= kDotRadius;
    std::vector<PaintVertex> vertices;
    std::vector<std::uint32_t> indices;
    for (std::uint64_t r = 0; r < drawn.count; ++r) {
        const float centre = lp.rect.top + static_cast<float>(r) * drawn.height + drawn.height / 2.0f;
        painter.line({lp.rect.left, centre}, {lp.rect.right, centre}, lp.centre_color, 1.0f);
        if (lp.zoomed_out) {
            if (lp.columns == 0) continue;
            vertices.clear();
            indices.clear();
            const float right = lp.rect.left + static_cast<float>(lp.columns) * lp.column_width + 0.4f;
            add_quad(vertices, indices, lp.rect.left, right, centre - lp.h_min / 2.0f, centre + lp.h_min / 2.0f, color);
            painter.mesh(vertices, indices);
            continue;
        }
        if (to > from) {
            const Point ends[] = {{sample_x(lp, from), centre}, {sample_x(lp, to - 1), centre}};
            painter.polyline(std::span<const Point>(ends, to - from > 1 ? 2 : 1), color, 1.5f);
        }
        if (dots && !merged_dots)
            for (std::uint64_t j = from; j < to; ++j)
                painter.circle_filled({sample_x(lp, j), centre}, kDotRadius, lp.accent);
    }
    if (merged_dots) {
        const float first = lp.rect.top + drawn.height / 2.0f;
        const float last = lp.rect.top + (static_cast<float>(drawn.count) - 0.5f) * drawn.height;
        for (std::uint64_t j = from; j < to; ++j) {
            const float x = sample_x(lp, j);
            painter.rect_filled({x - kDotRadius, first - kDotRadius, x + kDotRadius, last + kDotRadius}, lp.accent,
                                kDotRadius);
        }
    }
}

// The bars of one lane as last built, kept while everything they are made of is the same, so
// that a frame where only the playhead moved copies them instead of building them again.
struct BarMesh {
    std::uint64_t generation = 0;  // of the lane summary
    std::size_t lane = 0;
    ViewRect rect;
    float centre = 0.0f, amplitude = 0.0f, h_min = 0.0f;
    Color32 color;
    std::vector<PaintBar> bars;

    bool same(const BarMesh& o) const {
        return generation == o.generation && lane == o.lane && rect == o.rect && centre == o.centre &&
               amplitude == o.amplitude && h_min == o.h_min && color == o.color;
    }
};

// The bars of a lane from the summary (main thread only): the kept mesh when there is one.
// A few lanes' meshes are kept (the lanes and their overlays of one frame).
const BarMesh& bar_mesh(const BarMesh& key, const LaneSummary& lane, float column_width) {
    static std::vector<BarMesh> kept;
    constexpr std::size_t kKept = 40;
    for (const BarMesh& m : kept)
        if (m.same(key)) return m;
    if (kept.size() >= kKept) kept.erase(kept.begin());
    BarMesh& mesh = kept.emplace_back(key);
    const float centre = key.centre, amplitude = key.amplitude, h_min = key.h_min;
    auto y_of = [&](float value) { return centre - clamp_nan(value, -1.0f, 1.0f, 0.0f) * amplitude; };
    for (std::size_t m = 0; m < lane.size(); ++m) {
        const float x0 = key.rect.left + static_cast<float>(m) * column_width;
        float top = y_of(lane[m].second), bottom = y_of(lane[m].first);
        if (bottom - top < h_min) {
            const float mid = (top + bottom) / 2.0f;
            top = mid - h_min / 2.0f;
            bottom = mid + h_min / 2.0f;
        }
        mesh.bars.push_back({x0, x0 + column_width + 0.4f, top, bottom});
    }
    return mesh;
}

}  // namespace

std::uint64_t DrawnBands::first_channel(std::uint64_t r, std::uint64_t bands) const {
    return count == 0 ? 0 : r * bands / count;
}

DrawnBands drawn_bands(std::uint64_t bands, float lanes_height, float pixels_per_point) {
    bands = std::max<std::uint64_t>(bands, 1);
    const float height = std::max(lanes_height, 0.0f);
    const float band = height / static_cast<float>(bands);
    const float pixel = 1.0f / std::max(pixels_per_point, 1e-3f);
    if (band >= pixel) return {bands, band};
    const std::uint64_t rows = std::clamp<std::uint64_t>(to_u64(std::floor(height / pixel)), 1, bands);
    return {rows, height / static_cast<float>(rows)};
}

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

    const WaveformMode mode = app.wf_mode;
    const bool overlay = mode == WaveformMode::Overlay;
    Color32 base = colors.waveform;
    if (override_color) base = *override_color;
    else if (app.display == DisplayMode::Dual) base = app.dark_theme ? Color32{0xbd, 0xc0, 0xc8, 0xcc} : Color32{0x18, 0x1e, 0x2d, 0xcc};
    const Color32 lane_color = scale(base, mode == WaveformMode::Superimposed ? 0.65f : 1.0f);
    const Color32 second = second_channel_color(colors);
    const double spc = app.view_len / static_cast<double>(width);
    const double fill = std::clamp((std::log2(std::max(spc, 1.0)) - 1.0) / 3.0, 0.0, 1.0) * 0.47 + 0.13;
    const LanePaint lp{doc,
                       rect,
                       mode,
                       app.view_start,
                       app.view_len,
                       width,
                       column_width,
                       columns,
                       spc,
                       spc >= 1.0,
                       std::max(1.1f / painter.pixels_per_point(), 1.0f),
                       static_cast<float>(fill),
                       scale(colors.grid, 0.45f),
                       colors.accent};

    // Stacked bands: those too short for a waveform never need the summary.
    std::vector<LaneGroup> groups;
    DrawnBands drawn{1, band_height};
    if (bands >= 2) {
        drawn = drawn_bands(bands, band_height * static_cast<float>(bands), painter.pixels_per_point());
        if (drawn.count < bands || drawn.height / 2.0f - 4.0f <= 0.0f) {
            paint_flat_bands(lp, painter, drawn, lane_color);
            return;
        }
        groups = lane_groups(doc.channels.size(), mode);
    } else {
        groups = lane_groups(doc.channels.size(), mode, kMaxOverlaidLanes);
    }
    const LaneSummaries& lanes = lane_columns(app, columns, bands >= 2 ? std::numeric_limits<std::size_t>::max()
                                                                        : kMaxOverlaidLanes);
    if (lanes.empty() || lanes.size() != groups.size()) return;

    std::vector<PaintVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<Point> line_a, line_b;
    const std::size_t lane_count = lanes.size();
    for (std::size_t n = 0; n < lane_count; ++n) {
        const std::size_t k = overlay ? lane_count - 1 - n : n;
        const LaneSummary& lane = lanes[k];
        const LaneGroup& group = groups[k];
        const float band = bands < 2 ? 0.0f : static_cast<float>(k);
        const float centre = rect.top + band * band_height + band_height / 2.0f;
        // Never negative: a band too short for its margins draws everything on the centre line.
        const float amplitude = std::max(band_height / 2.0f - 4.0f, 0.0f);
        auto y_of = [&](float value) { return centre - clamp_nan(value, -1.0f, 1.0f, 0.0f) * amplitude; };

        painter.line({rect.left, centre}, {rect.right, centre}, lp.centre_color, 1.0f);

        Color32 color = lane_color;
        if (mode == WaveformMode::Superimposed && k == 1) color = second;
        if (overlay) color = overlay_lane_color(app.dark_theme, k, override_color);

        if (lp.zoomed_out && !overlay) {
            BarMesh key;
            key.generation = app.lane_cache->generation;
            key.lane = k;
            key.rect = rect;
            key.centre = centre;
            key.amplitude = amplitude;
            key.h_min = lp.h_min;
            key.color = color;
            const BarMesh& mesh = bar_mesh(key, lane, column_width);
            if (!mesh.bars.empty()) painter.bars(mesh.bars, color);
        } else if (lp.zoomed_out) {
            vertices.clear();
            indices.clear();
            line_a.clear();
            line_b.clear();
            const Color32 fill_color = scale(color, lp.fill);
            for (std::size_t m = 0; m < lane.size(); ++m) {
                const float x = rect.left + (static_cast<float>(m) + 0.5f) * column_width;
                const float top = y_of(lane[m].second);
                const float bottom = std::max(y_of(lane[m].first), top + lp.h_min);
                add_quad(vertices, indices, x - column_width / 2.0f, x + column_width / 2.0f + 0.4f, top, bottom, fill_color);
                line_a.push_back({x, top});
                line_b.push_back({x, bottom});
            }
            if (vertices.empty()) continue;
            painter.mesh(vertices, indices);
            painter.polyline(line_a, color, 1.1f);
            painter.polyline(line_b, color, 1.1f);
        } else {
            // Zoomed in: a line through the samples; a merged group, its lowest and highest
            // samples with the space between filled and each sample's dots as one capsule.
            const auto [from, to] = visible_samples(lp);
            const bool envelope = group.envelope && group.channels.size() > 1;
            line_a.clear();
            line_b.clear();
            for (std::uint64_t j = from; j < to; ++j) {
                const auto [lo, hi] = lane_sample(doc, group, static_cast<std::size_t>(j));
                const float x = sample_x(lp, j);
                line_a.push_back({x, y_of(hi)});
                if (envelope) line_b.push_back({x, y_of(lo)});
            }
            const float line_width = overlay ? 1.2f : 1.5f;
            if (envelope) {
                vertices.clear();
                indices.clear();
                for (std::size_t m = 0; m + 1 < line_a.size(); ++m) {
                    const auto base_index = static_cast<std::uint32_t>(vertices.size());
                    vertices.push_back({line_a[m], color});
                    vertices.push_back({line_a[m + 1], color});
                    vertices.push_back({line_b[m], color});
                    vertices.push_back({line_b[m + 1], color});
                    for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) indices.push_back(base_index + i);
                }
                if (!vertices.empty()) painter.mesh(vertices, indices);
                painter.polyline(line_b, color, line_width);
            }
            painter.polyline(line_a, color, line_width);
            if (spc < 0.1) {
                for (std::size_t m = 0; m < line_a.size(); ++m) {
                    if (!envelope) {
                        painter.circle_filled(line_a[m], kDotRadius, colors.accent);
                        continue;
                    }
                    const Point a = line_a[m], b = line_b[m];
                    painter.rect_filled({a.x - kDotRadius, a.y - kDotRadius, a.x + kDotRadius, b.y + kDotRadius},
                                        colors.accent, kDotRadius);
                }
            }
        }
    }
}

}  // namespace dz
