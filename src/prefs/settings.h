// The view and recording settings of a window that travel with its files: the enums of the
// view, spectrogram and recorder (one byte each, written by variant name), the spectrogram
// options `SpecSettings`, the snap targets `Snap`, the recording limit `RecDuration`, and the
// 25-key `Settings` record of the project file with its JSON reader and writer.
//
// `Settings` exists only while a project is written or opened; the values live in AppState.
// Main thread (or any single thread): pure data and text.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace dz {

// Unit of the time display and ruler.
enum class TimeFormat : std::uint8_t { Seconds = 0, Samples = 1, Bars = 2 };
// Unit of the punch-in pre-roll and post-roll (a distinct type from TimeFormat).
enum class TimeUnit : std::uint8_t { Bars = 0, Beats = 1, Seconds = 2, Samples = 3 };
enum class WaveformMode : std::uint8_t { Stacked, Mono, Superimposed, Left, Right, Overlay };
enum class DisplayMode : std::uint8_t { Waveform, Spectrum, Dual };
enum class RecMode : std::uint8_t { Now, OnInput, Input };
enum class SpecGradient : std::uint8_t {
    VioletHeat, Steps12dB, Charcoal, Furnace, DeeperFurnace, Glacier, Temperature, Matrix
};

// Recording length limit: a kind and a value that counts for Minutes and Megabytes only.
struct RecDuration {
    enum class Kind : std::uint32_t { Indefinite = 0, Minutes = 1, Megabytes = 2 };
    Kind kind = Kind::Indefinite;
    float value = 0.0f;
    bool operator==(const RecDuration&) const = default;
};

// Spectrogram options.
struct SpecSettings {
    std::uint64_t bands = 1024;
    SpecGradient gradient = SpecGradient::VioletHeat;
    bool natural_scale = false;
    bool natural_weight = false;
    bool enhanced = false;
    bool draft = false;
    bool operator==(const SpecSettings&) const = default;
};

// Snap targets, in this order.
struct Snap {
    bool grid = false;
    bool regions = false;
    bool samples = false;
    bool zero = false;
    bool pitch = false;
    bool operator==(const Snap&) const = default;
};

// --- Variant names, in declaration order ----------------------------------------------------
inline constexpr std::string_view kTimeFormatNames[] = {"Seconds", "Samples", "Bars"};
inline constexpr std::string_view kTimeUnitNames[] = {"Bars", "Beats", "Seconds", "Samples"};
inline constexpr std::string_view kWaveformModeNames[] = {"Stacked", "Mono",  "Superimposed",
                                                          "Left",    "Right", "Overlay"};
inline constexpr std::string_view kDisplayModeNames[] = {"Waveform", "Spectrum", "Dual"};
inline constexpr std::string_view kRecModeNames[] = {"Now", "OnInput", "Input"};
inline constexpr std::string_view kRecDurationNames[] = {"Indefinite", "Minutes", "Megabytes"};
inline constexpr std::string_view kSpecGradientNames[] = {
    "VioletHeat", "Steps12dB", "Charcoal", "Furnace", "DeeperFurnace", "Glacier", "Temperature",
    "Matrix"};

// The variant's name (empty for a value outside the enum).
std::string_view name_of(TimeFormat value);
std::string_view name_of(TimeUnit value);
std::string_view name_of(WaveformMode value);
std::string_view name_of(DisplayMode value);
std::string_view name_of(RecMode value);
std::string_view name_of(SpecGradient value);

// Exact, case-sensitive name matchers.
std::optional<TimeUnit> time_unit_from_name(std::string_view name);
std::optional<WaveformMode> waveform_mode_from_name(std::string_view name);
std::optional<SpecGradient> spec_gradient_from_name(std::string_view name);
// The field of `Snap` a key names: grid 0, regions 1, samples 2, zero 3, pitch 4.
std::optional<std::size_t> snap_field_from_name(std::string_view name);

// --- JSON -------------------------------------------------------------------------------------
// Each enum reader takes the variant name as a string, or an object with the name as its only
// key and null as its value.
Status read_json(json::JsonReader& reader, TimeFormat& out);
Status read_json(json::JsonReader& reader, TimeUnit& out);
Status read_json(json::JsonReader& reader, WaveformMode& out);
Status read_json(json::JsonReader& reader, DisplayMode& out);
Status read_json(json::JsonReader& reader, RecMode& out);
Status read_json(json::JsonReader& reader, SpecGradient& out);
// "Indefinite" as a string (or {"Indefinite": null}); {"Minutes": n} and {"Megabytes": n}.
Status read_json(json::JsonReader& reader, RecDuration& out);
// All keys required in both forms; unknown keys skipped.
Status read_json(json::JsonReader& reader, SpecSettings& out);
Status read_json(json::JsonReader& reader, Snap& out);

// Values (the caller writes the key).
void write_json(json::JsonWriter& writer, const Snap& snap);
void write_json(json::JsonWriter& writer, const SpecSettings& spec);
void write_json(json::JsonWriter& writer, const RecDuration& duration);

// --- Settings ---------------------------------------------------------------------------------

using FrameSpan = std::pair<std::uint64_t, std::uint64_t>;

// The 25 keys of the `settings` member of a project, in declaration order.
struct Settings {
    float bpm = 120.0f;
    std::uint32_t beats_per_bar = 4;  // defaults to 4 when the key is missing
    bool metronome = false;
    TimeFormat time_fmt = TimeFormat::Bars;
    DisplayMode display = DisplayMode::Waveform;
    WaveformMode wf_mode = WaveformMode::Stacked;
    SpecSettings spec;
    Snap snap;
    bool show_regions = false;
    bool show_loop = true;
    bool smooth = true;
    bool auto_scroll = true;
    bool scroller_above = false;
    bool bg_gradient = false;
    bool invert_grid = false;
    bool undo_large = true;
    bool loop_on = false;
    bool rec_append = false;
    RecMode rec_mode = RecMode::Now;
    RecDuration rec_duration;
    float rec_threshold = 0.05f;
    double view_start = 0.0;
    double view_len = 220500.0;
    std::optional<FrameSpan> selection;  // may be missing or null
    double playhead = 0.0;

    bool operator==(const Settings&) const = default;
};

// Reads a `Settings` (object or 25-element array). Numbers that are not finite (a value too
// large for an f32 narrows to infinity) are replaced where they enter: bpm 120, threshold
// 0.05, view start 0, view length 220500, playhead 0; so the record always writes back
// without null.
Status read_json(json::JsonReader& reader, Settings& out);
// Writes the member "settings" and its object into the open object.
void write_settings_json(json::JsonWriter& writer, const Settings& settings);

// The values of a read `Settings` brought into range for a sample of `length` frames (0 when
// the opened take has no channels): tempo clamped and rounded to three decimals, beats per bar
// limited to 1..32, a selection cut to the length (start at most end), the view length finite
// and at least 16, the view start at least 0, and with a length above 0 the view clamped to
// the sample. Applying the result copies each value into its AppState field.
Settings settings_in_range(Settings settings, std::uint64_t length);

}  // namespace dz
