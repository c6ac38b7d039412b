// Snapping, pre-roll and position text: the services that turn sample positions into something
// musical or readable. Main thread only; the document is only read.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "app/app_state.h"
#include "base/numeric.h"

namespace dz {
namespace {

// Snapped edge of the grid rule shared by Snap to grid and its "already on the grid" test.
std::uint64_t grid_snapped(const TempoMap& map, double x, double step, std::uint64_t length) {
    return std::min(length, round_to_u64(map.snap(x, step)));
}

// Samples [from, from + count) of the document's mono mix, computed exactly as the whole mix
// (each sample divided by the channel count, then added in channel order) but only over the
// window that a snap reads.
std::vector<float> mono_window(const Doc& doc, std::size_t from, std::size_t count) {
    std::vector<float> out(count, 0.0f);
    const float channels = static_cast<float>(doc.channels.size());
    const std::size_t n = doc.length();
    for (const Channel& ch : doc.channels) {
        const std::size_t avail = std::min(ch.size(), n);
        const float* s = ch.data();
        for (std::size_t i = 0; i < count && from + i < avail; ++i) out[i] += s[from + i] / channels;
    }
    return out;
}

// Pitch-period snapping: the strongest autocorrelation lag of a window around p, then p to a
// whole number of periods from the origin. Gives up silently on silence or no lag range.
double snap_to_pitch(const AppState& app, const Doc& doc, double p, double len) {
    const std::size_t n = doc.length();
    const std::size_t window = std::min<std::size_t>(n, 2048);
    const std::size_t half = window / 2;
    const std::int64_t centre = to_i64(p);
    const std::int64_t max_start = static_cast<std::int64_t>(n - window);
    const std::size_t start = static_cast<std::size_t>(
        std::clamp<std::int64_t>(centre - static_cast<std::int64_t>(half), 0, max_start));
    const std::vector<float> w = mono_window(doc, start, window);

    float energy = 0.0f;
    for (float v : w) energy += v * v;
    const std::size_t lag_lo = std::max<std::size_t>(8, doc.sample_rate / 2000);
    const std::size_t lag_hi = std::min<std::size_t>(half, doc.sample_rate / 60);
    if (energy < 0.000001f || lag_lo >= lag_hi) return p;

    // c(L) for every lag, each a sequential sum over k; blocks of 8 neighbouring lags are
    // summed side by side (independent sums, so the compiler can vectorise across lags without
    // changing any sum's order).
    std::vector<float> corr(lag_hi, 0.0f);
    constexpr std::size_t kBlock = 8;
    std::size_t lag = lag_lo;
    for (; lag + kBlock <= lag_hi; lag += kBlock) {
        float acc[kBlock] = {};
        const std::size_t common = window - (lag + kBlock - 1);  // k range valid for all 8
        for (std::size_t k = 0; k < common; ++k) {
            const float a = w[k];
            const float* b = &w[k + lag];
            for (std::size_t j = 0; j < kBlock; ++j) acc[j] += a * b[j];
        }
        for (std::size_t j = 0; j < kBlock; ++j) {
            for (std::size_t k = common; k < window - (lag + j); ++k) acc[j] += w[k] * w[k + lag + j];
            corr[lag + j] = acc[j];
        }
    }
    for (; lag < lag_hi; ++lag) {
        float acc = 0.0f;
        for (std::size_t k = 0; k + lag < window; ++k) acc += w[k] * w[k + lag];
        corr[lag] = acc;
    }
    float best_c = 0.0f;
    std::size_t best_lag = 0;
    for (std::size_t l = lag_lo; l < lag_hi; ++l) {
        if (corr[l] > best_c) {
            best_c = corr[l];
            best_lag = l;
        }
    }
    if (best_lag == 0 || !(best_c > 0.3f * energy)) return p;
    const double origin = app.selection ? static_cast<double>(app.selection->first) : 0.0;
    const double period = static_cast<double>(best_lag);
    return std::clamp(origin + period * std::round((p - origin) / period), 0.0, len);
}

// Zero-crossing snapping: the nearest pair of neighbouring samples of the mono mix where
// exactly one is at or below 0, searching up to 4096 samples either way, behind first.
double snap_to_zero(const Doc& doc, double p) {
    if (doc.channels.empty()) return std::trunc(p);
    const std::size_t n = doc.length();
    if (n < 2) return std::trunc(p);
    constexpr std::size_t kReach = 4096;
    const std::size_t idx = std::min<std::size_t>(n - 1, to_u64(p));
    const std::size_t lo = idx >= kReach ? idx - (kReach - 1) : 0;
    const std::size_t hi = std::min(n, idx + kReach + 1);  // exclusive
    const std::vector<float> m = mono_window(doc, lo, hi - lo);
    auto at = [&](std::size_t i) { return m[i - lo]; };
    auto crossing = [&](std::size_t a) { return (at(a) <= 0.0f) != (at(a + 1) <= 0.0f); };
    for (std::size_t k = 0; k < kReach; ++k) {
        if (k <= idx && idx - k + 1 < n && crossing(idx - k)) return static_cast<double>(idx - k);
        if (idx + k + 1 < n && crossing(idx + k)) return static_cast<double>(idx + k);
    }
    return static_cast<double>(idx);
}

}  // namespace

double visible_grid_step(double samples_per_beat, double samples_per_point) {
    double step = 1.0;
    // Both loops end: a product that turns NaN compares false.
    while (samples_per_beat * step / samples_per_point < 14.0) step *= 2.0;
    while (step > 0.0625 && samples_per_beat * step / samples_per_point > 60.0) step *= 0.5;
    return step;
}

Marker snap_marker_to_grid(const Marker& marker, const TempoMap& map, double step,
                           std::uint64_t length) {
    Marker m = marker;
    const std::uint64_t np = grid_snapped(map, static_cast<double>(m.pos), step, length);
    if (m.is_point()) {
        m.pos = np;
        return m;
    }
    std::uint64_t ne = grid_snapped(map, static_cast<double>(*m.end), step, length);
    if (ne <= np) {
        const double npd = static_cast<double>(np);
        ne = std::min(length, round_to_u64(npd + step * map.tempo_at(npd)));
    }
    if (ne > np) {
        m.pos = np;
        m.end = ne;
    }
    return m;
}

bool first_marker_off_grid(const std::vector<Marker>& markers, std::optional<std::uint64_t> only,
                           const TempoMap& map, double step, std::uint64_t length) {
    // Off the grid means: Snap to grid would move it. Comparing with the plain snapped edges
    // instead would call a region that cannot be placed (at the very end of the sample) off
    // the grid for ever, and the command could never answer "Already on the grid".
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (only && *only != i) continue;
        const Marker& m = markers[i];
        const Marker snapped = snap_marker_to_grid(m, map, step, length);
        if (snapped.pos != m.pos || snapped.end != m.end) return true;
    }
    return false;
}

std::uint64_t AppState::snap_position(double position, float lanes_width) const {
    const std::uint64_t length = doc ? doc->length() : 0;
    const double len = static_cast<double>(length);
    const double spp = view_len / clamp_nan(static_cast<double>(lanes_width), 1.0,
                                            std::numeric_limits<double>::max());
    if (position != position) position = 0.0;  // a NaN pointer position counts as the start

    if (position >= len - 3.0 * spp) return length;
    if (position <= 3.0 * spp) return 0;

    if (snap.regions && doc && !doc->markers.empty()) {
        std::optional<std::uint64_t> best;
        double best_dist = 0.0;
        auto offer = [&](std::uint64_t c) {
            const double d = std::fabs(static_cast<double>(c) - position);
            if (d < 10.0 * spp && (!best || d < best_dist)) {
                best = c;
                best_dist = d;
            }
        };
        for (const Marker& m : doc->markers) {
            offer(m.pos);
            if (m.end) offer(*m.end);
        }
        if (best) return *best;
    }

    double p = std::clamp(std::round(position), 0.0, len);

    if (snap.grid) {
        const TempoMap map = tempo_map();
        const double spb = map.tempo_at(position);
        const double step = visible_grid_step(spb, spp);
        const double g = map.snap(position, step);
        if (std::fabs(g - position) < std::max(10.0 * spp, step * spb / 2.0))
            p = clamp_nan(g, 0.0, len, p);
    }
    if (snap.pitch && doc && !doc->channels.empty() && doc->length() >= 256) {
        p = snap_to_pitch(*this, *doc, p, len);
    }
    if (snap.zero && doc) p = snap_to_zero(*doc, p);
    return round_to_u64(p);
}

std::uint64_t AppState::preroll_start(std::uint64_t position) const {
    double v = preroll_value;
    if (!(v > 0.0)) return position;
    const double pos = static_cast<double>(position);
    const double rate = doc ? static_cast<double>(doc->sample_rate) : 44100.0;
    switch (preroll_unit) {
        case TimeUnit::Seconds:
            return std::min(position, round_to_u64(pos - v * rate));
        case TimeUnit::Samples:
            return std::min(position, round_to_u64(pos - v));
        case TimeUnit::Bars:
        case TimeUnit::Beats:
            break;
    }
    const TempoMap map = tempo_map();
    if (preroll_unit == TimeUnit::Bars) v *= map.beats_per_bar_at(pos);
    const double beat = map.beat_at(pos);
    const double target = std::floor(beat - v + 0.000000001);
    double t = map.beat_to_sample(target);
    if (t < 0.0) {
        t = map.beat_to_sample(std::ceil(map.beat_at_zero()));
        if (t > pos) t = 0.0;
    }
    return std::min(position, round_to_u64(t));
}

std::string AppState::format_position(double position) const {
    switch (time_fmt) {
        case TimeFormat::Seconds: {
            const double rate = doc && doc->sample_rate != 0 ? doc->sample_rate : 1.0;
            // Rounded to whole milliseconds before splitting, so 0.9996 s reads 00:00:01.000.
            const std::uint64_t ms = round_to_u64(std::max(position, 0.0) / rate * 1000.0);
            return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, (ms / 60'000) % 60,
                               (ms / 1000) % 60, ms % 1000);
        }
        case TimeFormat::Samples:
            return fmt::format("{}", to_u64(std::max(position, 0.0)));
        case TimeFormat::Bars:
            break;
    }
    const TempoMap map = tempo_map();
    const TempoSegment& seg = map.segment_at(position);
    const double g = seg.beats(position - seg.origin, map.sample_rate);
    const double t = std::floor(g);
    const double bpb = static_cast<double>(seg.beats_per_bar);
    const double u = std::floor(t / bpb);
    const std::int64_t bar = to_i64(seg.origin_bar + u + 1.0);
    const std::int64_t beat = to_i64(t - u * bpb + 1.0);
    const std::int64_t tick = std::clamp<std::int64_t>(to_i64(std::floor((g - t) * 960.0)), 0, 959);
    return fmt::format("{:03}.{}.{:03}", bar, beat, tick);
}

}  // namespace dz
