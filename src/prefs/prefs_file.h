// The preferences file settings.json: the record `Prefs` as read (every key optional), the
// values the writer renders (17 keys), and the rules that bring read values into range.
//
// The application state reads the file once at start (AppState::load_prefs) and the per-frame
// update writes it whenever the rendered text changes (src/app/prefs_state.cpp). This file is
// pure text and data. Main thread (or any single thread).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "prefs/settings.h"

namespace dz {

// Largest pre-roll or post-roll length of each unit.
double largest_roll_length(TimeUnit unit);
// A read pre-roll or post-roll value: clamped into [0, largest length of the unit] when
// finite, else 1.0.
double roll_length_in_range(double value, TimeUnit unit);
// The older "preroll_bars" key: min(n, 8) bars.
inline double preroll_from_bars(std::uint32_t bars) { return bars < 8 ? bars : 8.0; }

// Limits of a click line-up delay in milliseconds.
inline constexpr float kLineupDelayLimit = 200.0f;
// A read line-up delay: none when the number does not fit an f32 (checked before narrowing),
// else clamped into [-200, 200].
std::optional<float> lineup_delay_in_range(double milliseconds);

// The record as read: a missing key and null both mean "keep the current value".
struct Prefs {
    std::optional<bool> tape_effect;
    std::optional<bool> check_updates;
    std::optional<std::uint64_t> last_update_check;
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    std::optional<bool> output_none;
    std::optional<std::uint64_t> output_route;
    std::optional<std::uint64_t> input_route;
    std::optional<std::uint32_t> preroll_bars;  // older form, never written
    std::optional<double> preroll_value;
    std::optional<TimeUnit> preroll_unit;
    std::optional<bool> postroll_same;
    std::optional<double> postroll_value;
    std::optional<TimeUnit> postroll_unit;
    std::optional<bool> record_mono;
    std::optional<std::map<std::string, double>> latency_ms;  // as read, before narrowing
    std::optional<std::string> audio_system;
    std::optional<Snap> snap;
    // The theme the user chose (Preferences, View menu); absent until one was chosen.
    std::optional<bool> dark_theme;
};

// Parses settings.json: an object, or an array of up to 19 values in declaration order
// (missing trailing values are absent). Any error rejects the whole file.
Result<Prefs> parse_prefs(std::string_view text);

// What the writer renders, from the state and the engine.
struct PrefsValues {
    bool tape_effect = true;
    bool check_updates = true;
    std::uint64_t last_update_check = 0;
    const std::optional<std::string>* input_device = nullptr;   // null pointer: null
    const std::optional<std::string>* output_device = nullptr;  // null pointer: null
    bool output_none = false;
    std::uint64_t output_route = 1;
    std::uint64_t input_route = 1;
    double preroll_value = 1.0;
    TimeUnit preroll_unit = TimeUnit::Bars;
    bool postroll_same = true;
    double postroll_value = 1.0;
    TimeUnit postroll_unit = TimeUnit::Bars;
    bool record_mono = false;
    const std::map<std::string, float>* latency_ms = nullptr;  // null pointer: {}
    Snap snap;
    std::optional<bool> dark_theme;  // written only once the user chose a theme
};

// Renders the 17 keys (and `dark_theme` after them once a theme was chosen) into `out` (cleared first; its buffer is reused, so a caller that keeps
// one string renders every frame without allocating). Non-finite numbers are written as their
// defaults (roll lengths 1.0, delays 0.0), never as null.
void render_prefs(const PrefsValues& values, std::string& out);
std::string render_prefs(const PrefsValues& values);

}  // namespace dz
