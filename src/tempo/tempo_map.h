// Tempo map: turns sample positions into beats and bars and back.
//
// A map is a value, built on demand from the window's base tempo and beats per bar, the
// document's rate and first downbeat, and the tempo and time-signature changes that the
// document's point markers carry. It is never stored with the document; the per-frame update
// builds one and hands a copy to the audio engine, which only reads it.
//
// Thread: built and used on the main thread; a published copy is immutable and may be read by
// the output callback.
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace dz {

// Tempo limits of everything that stores or reads a tempo.
inline constexpr float kMinBpm = 20.0f;
inline constexpr float kMaxBpm = 999.999f;

// Clamps a tempo to 20 .. 999.999 (NaN gives 20).
float clamp_bpm(float bpm);
// The stored form of a typed, detected or read tempo: clamped, rounded half away from zero to
// three decimals, clamped again.
float round_bpm(float bpm);

struct TempoSegment {
    double start = -std::numeric_limits<double>::infinity();  // first position held
    double origin = 0.0;            // bar line where counting starts
    double origin_beat = 0.0;       // beat number at the origin
    double samples_per_beat = 0.0;  // on a ramp: at the average of start and end tempo
    double origin_bar = 0.0;        // bar number at the origin
    double ramp_len = std::numeric_limits<double>::infinity();  // +inf when constant
    float start_bpm = 120.0f;
    std::uint32_t beats_per_bar = 4;  // at least 1
    float end_bpm = 120.0f;           // equals start_bpm without ramp

    // A finite ramp length and end and start tempo at least 1e-4 BPM apart.
    bool is_ramp() const;
    // Beats over d samples from the origin (the integral of the tempo on a ramp).
    double beats(double d, double rate) const;
    // Samples from the origin to b beats after it (the inverse of beats()).
    double samples(double b, double rate) const;
    // Tempo at position x on a ramp (start tempo when constant); single precision as stored.
    float bpm_at(double x) const;

    bool operator==(const TempoSegment&) const = default;
};

// One input entry of the builder, gathered from a point marker.
struct TempoChange {
    std::optional<float> bpm;
    std::optional<std::uint32_t> beats_per_bar;
    double pos = 0.0;
    bool ramp = false;
};

// One line of the tempo grid.
struct GridLine {
    double pos = 0.0;   // sample position
    double beat = 0.0;  // beat number
    bool operator==(const GridLine&) const = default;
};

struct TempoMap {
    std::vector<TempoSegment> segments;  // position order, never empty; the first starts at -inf
    double sample_rate = 44100.0;        // 1 when the document's rate is 0

    // The map of a rate, base beats per bar, changes (any order), base tempo and first downbeat.
    static TempoMap build(std::uint32_t sample_rate, std::uint32_t beats_per_bar,
                          std::vector<TempoChange> changes, float base_bpm, double downbeat);
    // The map of a window before any document is loaded: 44100 Hz, 4/4, 120 BPM, downbeat 0.
    static TempoMap initial();

    // Index of the last segment whose start is at or below pos (0 when none).
    std::size_t segment_index_at(double pos) const;
    const TempoSegment& segment_at(double pos) const { return segments[segment_index_at(pos)]; }

    std::uint32_t beats_per_bar_at(double pos) const;
    // Samples per beat at pos (60 / bpm(x) × rate on a ramp).
    double tempo_at(double pos) const;
    // Beat number of pos: origin beat of its segment plus the beats since the origin.
    double beat_at(double pos) const;
    // Beat number at sample 0.
    double beat_at_zero() const { return beat_at(0.0); }
    // Sample position of a beat number, never past the next segment's start.
    double beat_to_sample(double beat) const;
    // Nearest grid line of `step` beats, or the segment edges when they are nearer. A step that
    // is not positive and finite returns pos.
    double snap(double pos, double step) const;
    // Grid lines of `step` beats from `from` to `to`; none for a step that is not positive and
    // finite.
    std::vector<GridLine> grid_lines(double from, double to, double step) const;

    bool operator==(const TempoMap&) const = default;
};

}  // namespace dz
