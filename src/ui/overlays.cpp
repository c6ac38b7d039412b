// Selection and recording-range spans, the waveform pass with its overrides, the Amp preview.
#include "ui/overlays.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_state.h"
#include "app/dispatch_dialog.h"
#include "app/waveform_summary.h"
#include "base/numeric.h"
#include "ui/central_panel.h"
#include "ui/waveform_lanes.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// Spans
// ---------------------------------------------------------------------------------------------

std::optional<std::pair<float, float>> visible_x_range(const AppState& app, const ViewRect& lanes, double a, double b) {
    // Written as a negated comparison so that a NaN end is turned away along with an empty or
    // reversed range.
    if (!(b > a)) return std::nullopt;
    const float x0 = std::max(sample_to_x(app, lanes, a), lanes.left);
    const float x1 = std::min(sample_to_x(app, lanes, b), lanes.right);
    // A span wholly outside the lanes crosses over when clamped: with lanes from 100 to 500, a
    // span at 520 to 600 gives x0 = 520 and x1 = 500, so nothing is returned.
    if (!(x1 > x0)) return std::nullopt;
    return std::pair{x0, x1};
}

std::optional<std::pair<float, float>> selection_x(const AppState& app, const ViewRect& lanes) {
    if (!app.selection) return std::nullopt;
    return visible_x_range(app, lanes, static_cast<double>(app.selection->first), static_cast<double>(app.selection->second));
}

std::optional<std::pair<float, float>> recording_range_x(const AppState& app, const ViewRect& lanes) {
    // Without punch audio the two punch positions are not read; with it, the range stays absent
    // until punch_written_to has passed punch_start.
    if (!app.punch_audio) return std::nullopt;
    return visible_x_range(app, lanes, static_cast<double>(app.punch_start), static_cast<double>(app.punch_written_to));
}

Color32 recording_range_color(bool dark_theme) { return opaque(dark_theme ? 0x6e1f1c : 0xf2b4b4); }

ViewRect narrowed(const ViewRect& r, std::pair<float, float> x) { return ViewRect{x.first, r.top, x.second, r.bottom}; }

// ---------------------------------------------------------------------------------------------
// Waveform pass
// ---------------------------------------------------------------------------------------------

namespace {

// The lanes of a document other than the current one (the sample as it was before a running
// disinterleave recording). Its summary lives in a cache of its own, so it never replaces the
// current document's and is not rebuilt every frame. Main thread only; the cache is keyed on
// the document it was made from like AppState::lane_cache.
void paint_other_document(AppState& app, const DocPtr& other, Painter& painter, const ViewRect& lanes,
                          std::uint64_t bands, const ViewColors& colors, Color32 override_color, float band_height) {
    // Kept between calls, so the other document's summary survives from one frame to the next
    // while app.lane_cache goes on serving the current document.
    static std::shared_ptr<LaneCache> other_cache;
    // paint_waveform reads its document and cache from the app state, so both are swapped for the
    // call and put back afterwards. `other` must not refer to app.doc itself, which this move
    // empties before `other` is assigned.
    DocPtr current = std::move(app.doc);
    std::shared_ptr<LaneCache> current_cache = std::move(app.lane_cache);
    app.doc = other;
    app.lane_cache = std::move(other_cache);
    paint_waveform(app, painter, lanes, bands, colors, override_color, band_height);
    // Take back whatever cache the call left in the app before the current one is restored; the
    // other way round, the current document would lose its cache to this one.
    other_cache = std::move(app.lane_cache);
    app.doc = std::move(current);
    app.lane_cache = std::move(current_cache);
}

}  // namespace

// Paints in layers, each over the last: the base waveform, then the same waveform again in another
// colour, clipped to the selection, then to the recording range. Where the two ranges overlap, the
// recording colour ends up on top.
void paint_waveform_pass(AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors) {
    const ViewRect& lanes = layout.lanes;
    const std::uint64_t bands = lane_band_count(app);
    const float band_height = lanes.height() / static_cast<float>(bands);
    const bool dark = app.dark_theme;
    auto paint = [&](std::optional<Color32> override_color) {
        paint_waveform(app, painter, lanes, bands, colors, override_color, band_height);
    };

    if (app.disinterleave_source) {
        // The earlier sample goes down first in a muted colour. The current document follows at
        // alpha 140 of 255, so a little under half of what lies beneath still shows through.
        paint_other_document(app, app.disinterleave_source, painter, lanes, bands, colors, scale(colors.weak_text, 0.8f),
                             band_height);
        paint(Color32{117, 23, 110, 140});
    } else if (app.doc && app.disinterleaved_revision && *app.disinterleaved_revision == app.doc->revision) {
        // The tint is tied to one revision: as soon as the document's revision differs from the
        // stored one, the plain colours return.
        paint(opaque(dark ? 0x6fb3aa : 0x2f8078));
    } else {
        paint(std::nullopt);
    }

    // The selection is recoloured in the Waveform display alone, and not while a disinterleave
    // source is set, since an opaque repaint would hide the two layers painted above.
    if (const auto sel = selection_x(app, lanes); sel && app.display == DisplayMode::Waveform && !app.disinterleave_source) {
        ClipScope clip(painter, narrowed(lanes, *sel));
        paint(opaque(dark ? 0xc4cce0 : 0x4a536b));
    }
    if (const auto rec = recording_range_x(app, lanes); rec && app.display != DisplayMode::Spectrum) {
        ClipScope clip(painter, narrowed(lanes, *rec));
        paint(opaque(dark ? 0xf4cfc8 : 0x8a2222));
    }
}

// ---------------------------------------------------------------------------------------------
// Amp preview
// ---------------------------------------------------------------------------------------------

namespace {

// What one preview lane draws: the mean of the listed channels, multiplied by a single gain.
struct LaneSource {
    std::vector<std::size_t> channels;  // averaged when several
    float gain = 1.0f;
};

// Which channels a preview lane shows and with which gain.
LaneSource preview_source(WaveformMode mode, std::size_t lane, std::size_t channel_count, float gain_left,
                          float gain_right) {
    switch (mode) {
        case WaveformMode::Left:
            return {{0}, gain_left};
        case WaveformMode::Right:
            // A one-channel document has no channel 1 to index, so Right falls back to channel 0
            // with the left gain.
            if (channel_count == 1) return {{0}, gain_left};
            return {{1}, gain_right};
        case WaveformMode::Mono: {
            LaneSource all;
            for (std::size_t c = 0; c < channel_count; ++c) all.channels.push_back(c);
            // The mixed lane has one gain for all channels, the mean of the two: 0.5 left and 1.0
            // right give 0.75.
            all.gain = channel_count >= 2 ? (gain_left + gain_right) / 2.0f : gain_left;
            return all;
        }
        default: {
            // Needs at least one channel, as channel_count - 1 would wrap at zero. A lane number
            // past the end shows the last channel, and every channel after the first takes the
            // right gain.
            const std::size_t c = std::min(lane, channel_count - 1);
            return {{c}, c == 0 ? gain_left : gain_right};
        }
    }
}

}  // namespace

void paint_amp_preview(AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors) {
    if (!app.pending_dialog || app.display == DisplayMode::Spectrum || !app.doc || !app.doc->has_audio()) return;
    const auto* amp = app.pending_dialog->get<PendingDialog::Amp>();
    if (!amp) return;
    const Doc& doc = *app.doc;
    const std::uint64_t length = doc.length();
    // The preview covers the whole document unless a non-empty selection narrows it.
    std::uint64_t span_start = 0, span_end = length;
    if (app.selection && app.selection->first < app.selection->second) {
        span_start = app.selection->first;
        span_end = app.selection->second;
    }
    const ViewRect& lanes = layout.lanes;
    const auto span_x = visible_x_range(app, lanes, static_cast<double>(span_start), static_cast<double>(span_end));
    if (!span_x) return;
    // Holds until the function returns. The columns below are kept whole when they merely touch
    // the span, and this clip cuts them at its exact edges.
    ClipScope clip(painter, narrowed(lanes, *span_x));

    // The common gain multiplies each side's own: left 0.5 with both 2.0 leaves the left at 1.0.
    const float gain_left = amp->left * amp->both;
    const float gain_right = amp->right * amp->both;
    const float width = lanes.width();
    const std::uint64_t columns = width > 0.0f ? to_u64(std::floor(width)) : 0;
    const std::uint64_t bands = lane_band_count(app);
    const float band_height = lanes.height() / static_cast<float>(bands);
    const std::size_t channel_count = doc.channels.size();
    const Color32 line_color = scale(colors.accent, 0.9f);
    const Color32 body_color = scale(colors.accent, 0.5f);
    // Less than one frame per point, such as 500 frames over 1000 points, draws a line through
    // single samples; otherwise min/max columns are drawn.
    const bool zoomed_in = app.view_len / static_cast<double>(width) < 1.0;

    // Stacked bands too short for a waveform, as the lanes draw them: one flat line per drawn
    // band (one per pixel row when they are thinner than a pixel).
    if (bands >= 2) {
        const DrawnBands drawn = drawn_bands(bands, lanes.height(), painter.pixels_per_point());
        // Flat lines are used when bands had to be merged, or when half a band leaves nothing
        // beyond its 4 point margin, meaning bands of 8 points or less: 100 bands in 600 points
        // get 6 each.
        if (drawn.count < bands || drawn.height / 2.0f - 4.0f <= 0.0f) {
            const std::uint64_t from = std::max(to_u64(std::floor(app.view_start)), span_start);
            // One frame past the view is included so the line runs on to the right edge. A view
            // from 10.5 with length 20 ends at 30.5, rounds up to 31 and gives 32, so frames 10 to
            // 31 are used, within the span.
            const std::uint64_t to =
                std::min({add_saturate(to_u64(std::ceil(app.view_start + app.view_len)), 1), length, span_end});
            const float w = width / static_cast<float>(std::max<std::uint64_t>(columns, 1));
            // The columns that reach into the span.
            std::optional<std::pair<float, float>> bars;
            for (std::uint64_t m = 0; m < columns; ++m) {
                const float x = lanes.left + static_cast<float>(m) * w;
                if (!(x <= span_x->second && x + w >= span_x->first)) continue;
                // The first matching column fixes the left side and each later one moves the right
                // side, so a single rectangle covers them all.
                bars = std::pair{bars ? bars->first : x, x + w + 0.5f};
            }
            std::vector<PaintVertex> vertices;
            std::vector<std::uint32_t> indices;
            for (std::uint64_t r = 0; r < drawn.count; ++r) {
                const float cy = lanes.top + (static_cast<float>(r) + 0.5f) * drawn.height;
                if (zoomed_in) {
                    // A line needs two frames. The test adds to `from` because `to` can be
                    // smaller, and an unsigned difference would wrap.
                    if (to < from + 2) continue;
                    const Point ends[] = {{sample_to_x(app, lanes, static_cast<double>(from)), cy},
                                          {sample_to_x(app, lanes, static_cast<double>(to - 1)), cy}};
                    painter.polyline(ends, line_color, 1.8f);
                } else if (bars) {
                    vertices.clear();
                    indices.clear();
                    add_quad(vertices, indices, bars->first, bars->second, cy, cy + 1.0f, body_color);
                    add_quad(vertices, indices, bars->first, bars->second, cy, cy + 1.0f, line_color);
                    painter.mesh(vertices, indices);
                }
            }
            return;
        }
    }
    // Lanes over one another merge as the lanes do.
    const std::size_t max_lanes = bands >= 2 ? std::numeric_limits<std::size_t>::max() : kMaxOverlaidLanes;
    const LaneSummaries& summary = lane_columns(app, columns, max_lanes);
    const std::vector<LaneGroup> groups = lane_groups(channel_count, app.wf_mode, max_lanes);
    // The loop indexes both lists with k, so a mismatch in length draws nothing.
    if (groups.size() != summary.size()) return;

    for (std::size_t k = 0; k < summary.size(); ++k) {
        const float band = bands >= 2 ? static_cast<float>(k) : 0.0f;
        const float cy = lanes.top + band * band_height + band_height / 2.0f;
        // Never negative: a band too short for its margins draws on its centre line.
        const float a = std::max(band_height / 2.0f - 4.0f, 0.0f);
        LaneSource source = preview_source(app.wf_mode, k, channel_count, gain_left, gain_right);
        if (groups[k].envelope) source.channels = groups[k].channels;
        // The gain is applied before the clamp, so the preview flattens where the result would
        // exceed full scale: 0.8 at gain 2 becomes 1.6 and is drawn at 1.0.
        auto y_of = [&](float v) { return cy - a * clamp_nan(v * source.gain, -1.0f, 1.0f, 0.0f); };

        if (zoomed_in) {
            const std::uint64_t from = std::max(to_u64(std::floor(app.view_start)), span_start);
            const std::uint64_t to =
                std::min({add_saturate(to_u64(std::ceil(app.view_start + app.view_len)), 1), length, span_end});
            std::vector<Point> line;
            for (std::uint64_t p = from; p < to; ++p) {
                float sum = 0.0f;
                for (std::size_t c : source.channels) sum += doc.channels[c][static_cast<std::size_t>(p)];
                const float v = sum / static_cast<float>(source.channels.size());
                line.push_back({sample_to_x(app, lanes, static_cast<double>(p)), y_of(v)});
            }
            if (line.size() >= 2) painter.polyline(line, line_color, 1.8f);
            continue;
        }

        const float w = width / static_cast<float>(std::max<std::uint64_t>(columns, 1));
        std::vector<PaintVertex> vertices;
        std::vector<std::uint32_t> indices;
        const LaneSummary& lane = summary[k];
        for (std::size_t m = 0; m < lane.size(); ++m) {
            const float x = lanes.left + static_cast<float>(m) * w;
            // The comparisons are inclusive, so a column that only touches the span is kept.
            if (!(x <= span_x->second && x + w >= span_x->first)) continue;
            const float lo = clamp_nan(lane[m].first * source.gain, -1.0f, 1.0f, 0.0f);
            const float hi = clamp_nan(lane[m].second * source.gain, -1.0f, 1.0f, 0.0f);
            // The larger value is picked after the gain because a negative gain swaps the two:
            // -0.5 and 0.25 at gain -2 become 1.0 and -0.5.
            const float top = cy - a * std::max(lo, hi);
            // At least one point high, so a silent column still shows as a line.
            const float bottom = std::max(cy - a * std::min(lo, hi), top + 1.0f);
            // Each column reaches half a point into the next, leaving no gap between neighbours.
            // The edge lines follow the body so that they lie over it.
            add_quad(vertices, indices, x, x + w + 0.5f, top, bottom, body_color);
            add_quad(vertices, indices, x, x + w + 0.5f, top, top + 1.0f, line_color);
            add_quad(vertices, indices, x, x + w + 0.5f, bottom - 1.0f, bottom, line_color);
        }
        if (!vertices.empty()) painter.mesh(vertices, indices);
    }
}

}  // namespace dz
