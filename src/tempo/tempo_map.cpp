/*
 * Turns scattered tempo and time-signature changes into an ordered list of segments and answers
 * position and beat questions from that list. build() lays down one base segment that reaches back
 * to minus infinity, then appends a segment for each change that alters something, storing the
 * beat and bar number at its origin. A query therefore picks one segment and applies that
 * segment's beats() or samples() formula relative to the origin, without adding up earlier
 * segments. The lookups rely on the position order that build() sets up by sorting.
 */
#include "tempo/tempo_map.h"

#include <algorithm>
#include <cmath>

namespace dz {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Tempi closer than this count as one tempo.
constexpr float kSameTempo = 1e-4f;
// A guard against a grid request that would list more lines than any screen or slice needs
// (a tiny step over an unbounded range); never reached by the commands.
constexpr std::size_t kMaxGridLines = std::size_t{1} << 24;

// Casting a double outside the integer's range is undefined in C++, so the ends are tested first.
// The upper test uses >= because 2^63 is itself one above the largest value. grid_lines() needs
// this when its range is unbounded.
std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

float clamp_bpm(float bpm) {
    // std::clamp would hand a NaN straight back, because both of its comparisons are false for it.
    if (std::isnan(bpm)) return kMinBpm;
    return std::clamp(bpm, kMinBpm, kMaxBpm);
}

float round_bpm(float bpm) {
    float t = clamp_bpm(bpm);
    t = static_cast<float>(std::round(t * 1000.0f) / 1000.0f);
    return clamp_bpm(t);
}

bool TempoSegment::is_ramp() const {
    return std::isfinite(ramp_len) && std::fabs(end_bpm - start_bpm) >= kSameTempo;
}

double TempoSegment::beats(double d, double rate) const {
    if (!is_ramp()) return d / samples_per_beat;
    const double s = start_bpm;
    const double e = end_bpm;
    // On a ramp the tempo runs linearly over samples, so this is its integral from the origin.
    // From 60 to 120 BPM over 88200 samples at 44100 Hz, the whole ramp gives 3 beats: two seconds
    // at an average of 90 BPM.
    return ((e - s) * d * d / (2.0 * ramp_len) + s * d) / (60.0 * rate);
}

double TempoSegment::samples(double b, double rate) const {
    if (!is_ramp()) return b * samples_per_beat;
    const double s = start_bpm;
    const double e = end_bpm;
    const double l = b * 60.0 * rate;
    // Root of the quadratic in beats(), written with the sum in the denominator so that nothing is
    // divided by end minus start tempo, which may be tiny. For the 60 to 120 ramp of 88200
    // samples, 3 beats give a root of 120 and 2 * 7938000 / 180 = 88200. The max() keeps the
    // square root real when a falling ramp is asked for more beats than it can ever reach.
    return 2.0 * l / (std::sqrt(std::max((e - s) * 2.0 / ramp_len * l + s * s, 0.0)) + s);
}

float TempoSegment::bpm_at(double x) const {
    if (!is_ramp()) return start_bpm;
    const float f = static_cast<float>(std::clamp((x - origin) / ramp_len, 0.0, 1.0));
    return start_bpm + (end_bpm - start_bpm) * f;
}

TempoMap TempoMap::initial() { return build(44100, 4, {}, 120.0f, 0.0); }

TempoMap TempoMap::build(std::uint32_t sample_rate, std::uint32_t beats_per_bar,
                         std::vector<TempoChange> changes, float base_bpm, double downbeat) {
    TempoMap map;
    const double rate = sample_rate == 0 ? 1.0 : static_cast<double>(sample_rate);
    map.sample_rate = rate;
    const float base = clamp_bpm(base_bpm);

    TempoSegment first;
    // Start and origin differ here only: the segment holds every position before the first change,
    // while beats count from the downbeat, so positions before it get negative beat numbers.
    first.start = -kInf;
    first.origin = downbeat;
    first.origin_beat = 0.0;
    first.samples_per_beat = 60.0 / base * rate;
    first.origin_bar = 0.0;
    first.ramp_len = kInf;
    first.start_bpm = base;
    first.beats_per_bar = std::max<std::uint32_t>(beats_per_bar, 1);
    first.end_bpm = base;
    map.segments.push_back(first);

    // Usable changes in position order, equal positions merged into the first of them.
    std::erase_if(changes, [](const TempoChange& c) {
        // A NaN position would break the ordering the sort needs. An entry with a non-finite tempo
        // is dropped whole, its time signature included.
        return !std::isfinite(c.pos) || c.pos < 0.0 || (c.bpm && !std::isfinite(*c.bpm));
    });
    // Stability matters for the merge below: among equal positions the entry given last supplies
    // the value that stays.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.pos < b.pos; });
    std::vector<TempoChange> merged;
    merged.reserve(changes.size());
    for (const TempoChange& c : changes) {
        if (!merged.empty() && merged.back().pos == c.pos) {
            TempoChange& m = merged.back();
            if (c.bpm) m.bpm = c.bpm;
            if (c.beats_per_bar) m.beats_per_bar = c.beats_per_bar;
            m.ramp = m.ramp || c.ramp;
        } else {
            merged.push_back(c);
        }
    }
    const std::size_t n = merged.size();

    // Ramp targets: the next change with a tempo, when the two tempi differ.
    std::vector<std::optional<std::size_t>> target(n);
    {
        std::optional<std::size_t> next_with_tempo;
        // Walking backwards keeps the nearest later change with a tempo at hand. It is updated
        // after its use, so a change never becomes its own target.
        for (std::size_t i = n; i-- > 0;) {
            if (merged[i].bpm && merged[i].ramp && next_with_tempo) {
                const float a = clamp_bpm(*merged[i].bpm);
                const float b = clamp_bpm(*merged[*next_with_tempo].bpm);
                if (!(std::fabs(a - b) < kSameTempo)) target[i] = next_with_tempo;
            }
            if (merged[i].bpm) next_with_tempo = i;
        }
    }

    bool inside_ramp = false;
    double ramp_end = 0.0;
    std::optional<std::uint32_t> pending_bpb;
    for (std::size_t i = 0; i < n; ++i) {
        const TempoChange& c = merged[i];
        // Refers into the vector, so it must not be read after the push_back at the end of the
        // loop, which may move the elements.
        const TempoSegment& last = map.segments.back();
        if (inside_ramp && c.pos < ramp_end) {
            // A change covered by a ramp opens no segment; its time signature waits here for the
            // first change at or after the ramp's end.
            if (c.beats_per_bar) pending_bpb = c.beats_per_bar;
            continue;
        }
        const float j = c.bpm ? clamp_bpm(*c.bpm) : last.end_bpm;
        const std::uint32_t bpb = std::max<std::uint32_t>(
            c.beats_per_bar.value_or(pending_bpb.value_or(last.beats_per_bar)), 1);

        // A change that alters nothing adds no segment and so does not restart the bar. After a
        // ramp a segment is needed even at the same tempo, because the ramp's formula would go on
        // bending past its end.
        if (!target[i] && !last.is_ramp() && std::fabs(j - last.end_bpm) < kSameTempo &&
            bpb == last.beats_per_bar) {
            pending_bpb.reset();
            inside_ramp = false;
            continue;
        }

        // The change starts a new bar; the beats of a partly filled bar are skipped.
        const double p = c.pos;
        const double bars = last.beats(p - last.origin, rate) / last.beats_per_bar;
        const double nearest = std::round(bars);
        // At 120 BPM, 4/4 and 44100 Hz a bar is 88200 samples, so a change at 200000 lies at 2.27
        // bars and opens bar 3 with beat 12, though only 9.07 beats have passed. The tolerance
        // stops a rounding error just above a bar line from costing a whole bar.
        const double bar_count = std::fabs(nearest - bars) <= 1e-6 ? nearest : std::ceil(bars);

        double ramp_len = kInf;
        float end_bpm = j;
        float mean_bpm = j;
        if (target[i]) {
            const std::size_t k = *target[i];
            const float kb = clamp_bpm(*merged[k].bpm);
            // The ramp lasts whole bars at the average tempo, passes every change it covers and
            // ends no later than the change after its target.
            const double bar_len = bpb * 120.0 * rate / static_cast<double>(j + kb);
            const double q = k > i + 1 ? merged[k - 1].pos : p;
            const double after = k + 1 < n ? merged[k + 1].pos : kInf;
            const double lo = std::max(std::ceil((q - p) / bar_len), 1.0);
            const double hi = std::floor((after - p) / bar_len);
            if (lo <= hi) {
                const double whole = std::clamp(std::round((merged[k].pos - p) / bar_len), lo, hi);
                // A target 200000 samples away with 88200-sample bars moves to 176400, two bars.
                // The new position is written back so that the loop starts the target's own
                // segment there; when no whole number of bars fits between the limits, the target
                // stays where it was.
                merged[k].pos = p + bar_len * whole;
            }
            ramp_len = merged[k].pos - p;
            end_bpm = kb;
            mean_bpm = (j + kb) * 0.5f;
        }

        TempoSegment seg;
        seg.start = p;
        seg.origin = p;
        seg.origin_beat = last.origin_beat + bar_count * last.beats_per_bar;
        seg.samples_per_beat = 60.0 / static_cast<double>(mean_bpm) * rate;
        seg.origin_bar = last.origin_bar + bar_count;
        seg.ramp_len = ramp_len;
        seg.start_bpm = j;
        seg.beats_per_bar = bpb;
        seg.end_bpm = end_bpm;
        pending_bpb.reset();
        inside_ramp = target[i].has_value() && seg.is_ramp();
        ramp_end = p + ramp_len;
        map.segments.push_back(seg);
    }
    return map;
}

std::size_t TempoMap::segment_index_at(double pos) const {
    // Index 0 needs no test because it starts at minus infinity. On a boundary the later segment
    // wins.
    for (std::size_t i = segments.size(); i-- > 1;) {
        if (segments[i].start <= pos) return i;
    }
    return 0;
}

std::uint32_t TempoMap::beats_per_bar_at(double pos) const {
    return segment_at(pos).beats_per_bar;
}

double TempoMap::tempo_at(double pos) const {
    const TempoSegment& s = segment_at(pos);
    if (s.is_ramp()) return 60.0 / static_cast<double>(s.bpm_at(pos)) * sample_rate;
    return s.samples_per_beat;
}

double TempoMap::beat_at(double pos) const {
    const TempoSegment& s = segment_at(pos);
    return s.origin_beat + s.beats(pos - s.origin, sample_rate);
}

double TempoMap::beat_to_sample(double beat) const {
    std::size_t i = 0;
    for (std::size_t k = segments.size(); k-- > 1;) {
        if (segments[k].origin_beat <= beat) {
            i = k;
            break;
        }
    }
    const TempoSegment& s = segments[i];
    double pos = s.origin + s.samples(beat - s.origin_beat, sample_rate);
    // Beats skipped by a cut-off bar have no position of their own. If the next segment starts at
    // 200000 with beat 12, beat 10 would fall at 220500 and is pinned to 200000.
    if (i + 1 < segments.size()) pos = std::min(pos, segments[i + 1].start);
    return pos;
}

double TempoMap::snap(double x, double step) const {
    if (!positive_finite(step)) return x;
    const std::size_t i = segment_index_at(x);
    const TempoSegment& s = segments[i];
    const double next = i + 1 < segments.size() ? segments[i + 1].start : kInf;
    double g;
    if (s.is_ramp()) {
        g = s.origin + s.samples(std::round(s.beats(x - s.origin, sample_rate) / step) * step,
                                 sample_rate);
    } else {
        const double width = s.samples_per_beat * step;
        g = s.origin + std::round((x - s.origin) / width) * width;
    }
    std::optional<double> best;
    double best_dist = 0.0;
    auto offer = [&](double c) {
        const double d = std::fabs(c - x);
        // The strict comparison keeps the earlier offer on a tie, so a grid line wins over an
        // equally near edge.
        if (!best || d < best_dist) {
            best = c;
            best_dist = d;
        }
    };
    // Rounding can leave the segment: with 22050 samples per beat and the next start at 215000, x
    // = 210000 rounds to 220500, which is not a line of this segment, so only the edges compete.
    if (s.start <= g && g < next) offer(g);
    if (std::isfinite(s.start)) offer(s.start);
    if (std::isfinite(next)) offer(next);
    return best ? *best : x;
}

std::vector<GridLine> TempoMap::grid_lines(double from, double to, double step) const {
    std::vector<GridLine> lines;
    if (!positive_finite(step)) return lines;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const TempoSegment& s = segments[i];
        const double next = i + 1 < segments.size() ? segments[i + 1].start : kInf;
        const double lo = std::max(from, s.start);
        const double hi = std::min(to, next);
        if (lo > hi) continue;
        // Steps are counted from the segment's origin, so the grid restarts at every segment.
        const std::int64_t j0 = saturate_i64(std::ceil(s.beats(lo - s.origin, sample_rate) / step));
        const std::int64_t j1 =
            saturate_i64(std::floor(s.beats(hi - s.origin, sample_rate) / step));
        for (std::int64_t j = j0; j <= j1; ++j) {
            const double b = static_cast<double>(j) * step;
            const double pos = s.origin + s.samples(b, sample_rate);
            // A line exactly on the boundary is left to the next segment, which lists it as its
            // own step 0; otherwise it would appear twice.
            if (pos >= next) break;
            if (lines.size() >= kMaxGridLines) return lines;
            lines.push_back({pos, s.origin_beat + b});
            // Incrementing past the largest value would be signed overflow, which is undefined.
            if (j == std::numeric_limits<std::int64_t>::max()) break;
        }
    }
    return lines;
}

}  // namespace dz
