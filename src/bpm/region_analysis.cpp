/*
 * Measures short mono signals mostly by counting sign changes, from which both the frame pitch and
 * the drum class are derived. frame_pitches yields one value per frame, and pitch_change_positions
 * turns these into sample positions, so it must be given the same frame length. The crossing
 * search shares the sign test, while the cycle splitter uses its own, stricter one for rising
 * edges. The note sequence is independent of any signal.
 */
#include "bpm/region_analysis.h"

#include <algorithm>
#include <cmath>

namespace dz {

namespace {
// Zero sides with the negative values, so a signal that falls to exact silence and stays there
// adds one crossing at most.
bool low(float x) { return x <= 0.0f; }
bool crossing(float a, float b) { return low(a) != low(b); }

std::uint64_t count_crossings(std::span<const float> x) {
    std::uint64_t c = 0;
    for (std::size_t i = 1; i < x.size(); ++i) c += crossing(x[i - 1], x[i]) ? 1 : 0;
    return c;
}

float mean_square(std::span<const float> x) {
    float sum = 0.0f;
    for (float v : x) sum += v * v;
    return x.empty() ? 0.0f : sum / static_cast<float>(x.size());
}

bool is_black_key(unsigned note) {
    switch (note % 12) {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}
}  // namespace

std::uint64_t pitch_frame_length(std::uint32_t rate) {
    // 20 ms: 882 samples at 44100 Hz. The minimum of 64 takes over below 3200 Hz.
    return std::max<std::uint64_t>(64, rate / 50);
}

std::vector<float> frame_pitches(std::span<const float> mono, std::uint32_t rate) {
    const std::uint64_t f = pitch_frame_length(rate);
    const std::uint64_t count = mono.size() / f;
    std::vector<float> out(count, 0.0f);
    for (std::uint64_t k = 0; k < count; ++k) {
        auto frame = mono.subspan(k * f, f);
        if (mean_square(frame) < 0.000001f) continue;
        // A cycle has two crossings, hence the 2: 18 crossings in 882 samples at 44100 Hz give 450
        // Hz, and one crossing more or less shifts the result by 25 Hz.
        out[k] = static_cast<float>(count_crossings(frame)) * static_cast<float>(rate) /
                 (2.0f * static_cast<float>(f));
    }
    return out;
}

std::vector<std::uint64_t> pitch_change_positions(std::span<const float> pitches,
                                                  std::uint64_t frame_length) {
    std::vector<std::uint64_t> out;
    if (pitches.empty()) return out;
    out.push_back(0);
    float reference = pitches[0];
    for (std::size_t k = 1; k < pitches.size(); ++k) {
        const float p = pitches[k];
        // A loud frame without any crossing also has pitch 0 and is passed over like a silent one.
        if (p == 0.0f) continue;
        if (reference == 0.0f) {
            reference = p;
            continue;
        }
        // A quarter octave is a ratio of about 1.19: from 200 Hz, 237 is still the same note and
        // 238 is a change.
        if (reference > 0.0f && p > 0.0f && std::abs(std::log2(p / reference)) > 0.25f) {
            out.push_back(k * frame_length);
            // The reference moves only with a marker, so a slow glide adds up until it passes the
            // limit.
            reference = p;
        }
    }
    return out;
}

std::uint64_t zero_crossing_near(std::span<const float> x, std::uint64_t value,
                                 std::uint32_t steps) {
    const std::uint64_t n = x.size();
    if (n < 2) return value;
    const std::uint64_t idx = std::min(value, n - 1);
    for (std::uint64_t k = 0; k < steps; ++k) {
        // Keeps the unsigned idx - k from wrapping below 0.
        if (k <= idx) {
            const std::uint64_t left = idx - k;  // pair (left, left + 1)
            if (left + 1 < n && crossing(x[left], x[left + 1])) return left;
        }
        const std::uint64_t left = idx + k;
        if (left + 1 < n && crossing(x[left], x[left + 1])) return left;
        if (k > idx && left + 1 >= n) break;  // both directions have run out of signal
    }
    return idx;
}

const char* classify_hit(std::span<const float> x, std::uint32_t rate) {
    const std::uint64_t l = x.size();
    if (l < 32) return "Hit";
    const std::uint64_t w = std::min<std::uint64_t>(rate / 10, l);
    // Reached only for rates below 10; it also keeps a rate of 0 away from the divisions below.
    if (w == 0) return "Kick";
    auto head = x.first(w);
    if (mean_square(head) < 0.000001f) return "Kick";
    // At 48000 Hz, 40 crossings in 4800 samples give 200, a kick.
    const float z = static_cast<float>(count_crossings(head)) * static_cast<float>(rate) /
                    (2.0f * static_cast<float>(w));
    if (z < 250.0f) return "Kick";
    if (z < 2500.0f) return "Snare";
    return static_cast<double>(l) / static_cast<double>(rate) < 0.25 ? "Hat" : "Cymbal";
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> rising_zero_crossings(
    std::span<const float> x) {
    const std::uint64_t n = x.size();
    std::vector<std::uint64_t> bounds{0};
    for (std::uint64_t j = 1; j < n; ++j)
        if (x[j - 1] < 0.0f && x[j] >= 0.0f) bounds.push_back(j);
    bounds.push_back(n);
    // Only an empty signal has a repeat here, 0 and 0, which shrinks to one bound and so to no
    // cycles.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) out.emplace_back(bounds[i], bounds[i + 1]);
    return out;
}

std::vector<std::optional<std::uint8_t>> trigger_note_sequence(std::size_t count, int mode) {
    std::vector<std::optional<std::uint8_t>> out(count);
    if (mode == 3) return out;
    unsigned n = 60;
    // Mode 1 gives 60, 62, 64, 65. The limit of 127 ends the key search and then repeats, so the
    // value stays a valid MIDI note.
    for (std::size_t i = 0; i < count; ++i) {
        if (mode == 1)
            while (n < 127 && is_black_key(n)) ++n;
        else if (mode == 2)
            while (n < 127 && !is_black_key(n)) ++n;
        out[i] = static_cast<std::uint8_t>(n);
        n = std::min(n + 1, 127u);
    }
    return out;
}

}  // namespace dz
