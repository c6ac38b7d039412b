/*
 * Turns the view and recording settings into JSON and back, and brings values read from a file
 * into range. Enums and their names are tied together by position: a value is the index of its
 * name in a table. The record readers work the same way, since a key's place in its field table is
 * the number their callback dispatches on. They fill a local value and assign it to the output
 * only on success, so a failed read leaves the caller's value as it was. Reading replaces only
 * numbers that are not finite; limits are applied by settings_in_range, which has to run
 * afterwards because it needs the sample length.
 */
#include "prefs/settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "tempo/tempo_map.h"

namespace dz {
namespace {

using json::EnumShape;
using json::FieldSpec;
using json::JsonReader;
using json::JsonWriter;
using json::Presence;
using json::RecordShape;

// The enum value is used directly as an index, so the enumerators have to run from 0 without gaps
// in the order of their name table. The bound check keeps a value cast from a bad number from
// reading past the table.
template <typename E, std::size_t N>
std::string_view name_in(const std::string_view (&names)[N], E value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : std::string_view{};
}

// The inverse of name_in: the position of the match becomes the enum value, so "Beats" in
// kTimeUnitNames is found at 1 and gives TimeUnit::Beats. An unknown name gives no value instead
// of a default.
template <typename E, std::size_t N>
std::optional<E> from_name_in(const std::string_view (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

template <typename E, std::size_t N>
Status read_unit_enum(JsonReader& reader, const std::string_view (&names)[N], E& out) {
    std::size_t variant = 0;
    // `out` is written only after the name was accepted, so a caller's default survives a failed
    // read.
    if (Status s = reader.read_enum(EnumShape{names}, variant); !s) return s;
    out = static_cast<E>(variant);
    return Ok{};
}

// The order matters in three places: the pointer array in the Snap reader, the index
// snap_field_from_name returns, and the values of the array form.
constexpr FieldSpec kSnapFields[] = {{"grid"}, {"regions"}, {"samples"}, {"zero"}, {"pitch"}};
constexpr RecordShape kSnapShape{"struct Snap", "struct Snap with 5 elements", kSnapFields};

// This is file order, not the order of the struct: `gradient` is the second member of SpecSettings
// but index 5 here. The switch in the reader follows this table.
constexpr FieldSpec kSpecFields[] = {{"bands"},    {"natural_scale"}, {"natural_weight"},
                                     {"enhanced"}, {"draft"},         {"gradient"}};
constexpr RecordShape kSpecShape{"struct SpecSettings", "struct SpecSettings with 6 elements",
                                 kSpecFields};

// Each position is a case number in the Settings reader, so a key inserted in the middle shifts
// the cases after it. A missing `beats_per_bar` keeps the 4 the record starts with, and
// `selection` may be missing or null.
constexpr FieldSpec kSettingsFields[] = {
    {"bpm"},          {"beats_per_bar", Presence::Defaulted},
    {"metronome"},    {"time_fmt"},
    {"display"},      {"wf_mode"},
    {"spec"},         {"snap"},
    {"show_regions"}, {"show_loop"},
    {"smooth"},       {"auto_scroll"},
    {"scroller_above"}, {"bg_gradient"},
    {"invert_grid"},  {"undo_large"},
    {"loop_on"},      {"rec_append"},
    {"rec_mode"},     {"rec_duration"},
    {"rec_threshold"}, {"view_start"},
    {"view_len"},     {"selection", Presence::Optional},
    {"playhead"},
};
// Catches a key added or dropped without updating the text of the shape below. It does not notice
// two keys that changed places.
static_assert(std::size(kSettingsFields) == 25);
constexpr RecordShape kSettingsShape{"struct Settings", "struct Settings with 25 elements",
                                     kSettingsFields};

// A number read from a file that is not finite is replaced where it enters.
template <typename F>
F finite_or_default(F value, F fallback) {
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

std::string_view name_of(TimeFormat value) { return name_in(kTimeFormatNames, value); }
std::string_view name_of(TimeUnit value) { return name_in(kTimeUnitNames, value); }
std::string_view name_of(WaveformMode value) { return name_in(kWaveformModeNames, value); }
std::string_view name_of(DisplayMode value) { return name_in(kDisplayModeNames, value); }
std::string_view name_of(RecMode value) { return name_in(kRecModeNames, value); }
std::string_view name_of(SpecGradient value) { return name_in(kSpecGradientNames, value); }

std::optional<TimeUnit> time_unit_from_name(std::string_view name) {
    return from_name_in<TimeUnit>(kTimeUnitNames, name);
}
std::optional<WaveformMode> waveform_mode_from_name(std::string_view name) {
    return from_name_in<WaveformMode>(kWaveformModeNames, name);
}
std::optional<SpecGradient> spec_gradient_from_name(std::string_view name) {
    return from_name_in<SpecGradient>(kSpecGradientNames, name);
}
// Searches the same table the reader uses, so the index always agrees with the JSON field order.
std::optional<std::size_t> snap_field_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kSnapFields); ++i) {
        if (kSnapFields[i].name == name) return i;
    }
    return std::nullopt;
}

Status read_json(JsonReader& r, TimeFormat& out) { return read_unit_enum(r, kTimeFormatNames, out); }
Status read_json(JsonReader& r, TimeUnit& out) { return read_unit_enum(r, kTimeUnitNames, out); }
Status read_json(JsonReader& r, WaveformMode& out) {
    return read_unit_enum(r, kWaveformModeNames, out);
}
Status read_json(JsonReader& r, DisplayMode& out) {
    return read_unit_enum(r, kDisplayModeNames, out);
}
Status read_json(JsonReader& r, RecMode& out) { return read_unit_enum(r, kRecModeNames, out); }
Status read_json(JsonReader& r, SpecGradient& out) {
    return read_unit_enum(r, kSpecGradientNames, out);
}

Status read_json(JsonReader& r, RecDuration& out) {
    std::size_t variant = 0;
    float value = 0.0f;
    // The bits of the mask mark the variants that carry a value: 0b110 sets bits 1 and 2, Minutes
    // and Megabytes. Bit 0 is clear, so Indefinite comes without a number.
    Status s = r.read_enum(EnumShape{kRecDurationNames, 0b110}, variant,
                           [&](std::size_t) { return r.read_f32(value); });
    if (!s) return s;
    out.kind = static_cast<RecDuration::Kind>(variant);
    // Indefinite gets a fixed 0, so two unlimited durations compare equal under the defaulted
    // operator==.
    out.value = variant == 0 ? 0.0f : finite_or_default(value, 0.0f);
    return Ok{};
}

Status read_json(JsonReader& r, Snap& out) {
    Snap snap;
    // One pointer per field, in the order of kSnapFields, so the field index picks the target
    // without a switch.
    bool* fields[] = {&snap.grid, &snap.regions, &snap.samples, &snap.zero, &snap.pitch};
    Status s = r.read_record(kSnapShape, [&](std::size_t f) { return r.read_bool(*fields[f]); });
    if (!s) return s;
    out = snap;
    return Ok{};
}

Status read_json(JsonReader& r, SpecSettings& out) {
    SpecSettings spec;
    Status s = r.read_record(kSpecShape, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return r.read_u64(spec.bands);
            case 1: return r.read_bool(spec.natural_scale);
            case 2: return r.read_bool(spec.natural_weight);
            case 3: return r.read_bool(spec.enhanced);
            case 4: return r.read_bool(spec.draft);
            // Index 5, `gradient`, is the only one left of the six fields.
            default: return read_json(r, spec.gradient);
        }
    });
    if (!s) return s;
    out = spec;
    return Ok{};
}

void write_json(JsonWriter& w, const Snap& snap) {
    w.begin_object();
    w.key("grid").write_bool(snap.grid);
    w.key("regions").write_bool(snap.regions);
    w.key("samples").write_bool(snap.samples);
    w.key("zero").write_bool(snap.zero);
    w.key("pitch").write_bool(snap.pitch);
    w.end_object();
}

void write_json(JsonWriter& w, const SpecSettings& spec) {
    w.begin_object();
    w.key("bands").write_u64(spec.bands);
    w.key("natural_scale").write_bool(spec.natural_scale);
    w.key("natural_weight").write_bool(spec.natural_weight);
    w.key("enhanced").write_bool(spec.enhanced);
    w.key("draft").write_bool(spec.draft);
    w.key("gradient").write_variant(name_of(spec.gradient));
    w.end_object();
}

void write_json(JsonWriter& w, const RecDuration& duration) {
    const auto kind = static_cast<std::size_t>(duration.kind);
    // A kind outside the enum is written as "Indefinite", which also keeps the lookup below within
    // the name table. Minutes with a value of 5 becomes {"Minutes": 5}, the form the reader takes
    // back.
    if (kind == 0 || kind >= std::size(kRecDurationNames)) {
        w.write_variant(kRecDurationNames[0]);
        return;
    }
    w.begin_object();
    w.key(kRecDurationNames[kind]).write_f32(finite_or_default(duration.value, 0.0f));
    w.end_object();
}

// The switch numbers are positions in kSettingsFields. Nested records and enums go to their own
// readers, whose errors end the whole read.
Status read_json(JsonReader& r, Settings& out) {
    Settings v;
    Status s = r.read_record(kSettingsShape, [&](std::size_t f) -> Status {
        switch (f) {
            case 0: return r.read_f32(v.bpm);
            case 1: return r.read_u32(v.beats_per_bar);
            case 2: return r.read_bool(v.metronome);
            case 3: return read_json(r, v.time_fmt);
            case 4: return read_json(r, v.display);
            case 5: return read_json(r, v.wf_mode);
            case 6: return read_json(r, v.spec);
            case 7: return read_json(r, v.snap);
            case 8: return r.read_bool(v.show_regions);
            case 9: return r.read_bool(v.show_loop);
            case 10: return r.read_bool(v.smooth);
            case 11: return r.read_bool(v.auto_scroll);
            case 12: return r.read_bool(v.scroller_above);
            case 13: return r.read_bool(v.bg_gradient);
            case 14: return r.read_bool(v.invert_grid);
            case 15: return r.read_bool(v.undo_large);
            case 16: return r.read_bool(v.loop_on);
            case 17: return r.read_bool(v.rec_append);
            case 18: return read_json(r, v.rec_mode);
            case 19: return read_json(r, v.rec_duration);
            case 20: return r.read_f32(v.rec_threshold);
            case 21: return r.read_f64(v.view_start);
            case 22: return r.read_f64(v.view_len);
            case 23:
                return r.read_optional(v.selection, [&](FrameSpan& span) {
                    return r.read_pair(span.first, span.second);
                });
            default: return r.read_f64(v.playhead);
        }
    });
    if (!s) return s;
    // These fallbacks equal the member initializers of Settings and are used again by
    // write_settings_json; change them together. The recording limit is missing here because its
    // own reader has already replaced such a value.
    v.bpm = finite_or_default(v.bpm, 120.0f);
    v.rec_threshold = finite_or_default(v.rec_threshold, 0.05f);
    v.view_start = finite_or_default(v.view_start, 0.0);
    v.view_len = finite_or_default(v.view_len, 220500.0);
    v.playhead = finite_or_default(v.playhead, 0.0);
    out = v;
    return Ok{};
}

// Keys are written by hand in the order of kSettingsFields, and a name spelled differently here
// would not be found on reading. The finite checks are repeated because a Settings can be filled
// by code that never went through the reader.
void write_settings_json(JsonWriter& w, const Settings& v) {
    w.key("settings").begin_object();
    w.key("bpm").write_f32(finite_or_default(v.bpm, 120.0f));
    w.key("beats_per_bar").write_u64(v.beats_per_bar);
    w.key("metronome").write_bool(v.metronome);
    w.key("time_fmt").write_variant(name_of(v.time_fmt));
    w.key("display").write_variant(name_of(v.display));
    w.key("wf_mode").write_variant(name_of(v.wf_mode));
    // The nested writers emit only a value, so the key has to be written directly before the call.
    w.key("spec");
    write_json(w, v.spec);
    w.key("snap");
    write_json(w, v.snap);
    w.key("show_regions").write_bool(v.show_regions);
    w.key("show_loop").write_bool(v.show_loop);
    w.key("smooth").write_bool(v.smooth);
    w.key("auto_scroll").write_bool(v.auto_scroll);
    w.key("scroller_above").write_bool(v.scroller_above);
    w.key("bg_gradient").write_bool(v.bg_gradient);
    w.key("invert_grid").write_bool(v.invert_grid);
    w.key("undo_large").write_bool(v.undo_large);
    w.key("loop_on").write_bool(v.loop_on);
    w.key("rec_append").write_bool(v.rec_append);
    w.key("rec_mode").write_variant(name_of(v.rec_mode));
    w.key("rec_duration");
    write_json(w, v.rec_duration);
    w.key("rec_threshold").write_f32(finite_or_default(v.rec_threshold, 0.05f));
    w.key("view_start").write_f64(finite_or_default(v.view_start, 0.0));
    w.key("view_len").write_f64(finite_or_default(v.view_len, 220500.0));
    // The key is written even without a selection, with null as its value.
    w.key("selection");
    if (v.selection) {
        w.write_pair(v.selection->first, v.selection->second);
    } else {
        w.write_null();
    }
    w.key("playhead").write_f64(finite_or_default(v.playhead, 0.0));
    w.end_object();
}

Settings settings_in_range(Settings v, std::uint64_t length) {
    v.bpm = round_bpm(v.bpm);
    v.beats_per_bar = std::clamp<std::uint32_t>(v.beats_per_bar, 1, 32);
    // The finite test has to come first: std::max(NaN, 16.0) returns the NaN, since every
    // comparison with it is false, and infinity would pass as well.
    v.view_len = std::isfinite(v.view_len) ? std::max(v.view_len, 16.0) : 220500.0;
    v.view_start = std::isfinite(v.view_start) ? std::max(v.view_start, 0.0) : 0.0;
    if (v.selection) {
        // The end is cut first and then limits the start, which keeps start at most end. With a
        // length of 1000, (500, 2000) becomes (500, 1000) and a reversed (950, 900) becomes the
        // empty (900, 900). A length of 0 gives (0, 0).
        const std::uint64_t end = std::min(v.selection->second, length);
        v.selection = FrameSpan{std::min(v.selection->first, end), end};
    }
    // Without frames there is nothing to fit the view to, so it keeps the limits set above.
    if (length > 0) {
        const double n = static_cast<double>(length);
        // std::clamp needs its lower bound at most the upper one, and min and max order them even
        // for samples shorter than 16 frames. A length of 10 gives bounds 10 and 16, so the view
        // stays 16 long.
        v.view_len = std::clamp(v.view_len, std::min(n, 16.0), std::max(n, 16.0));
        // Uses the view length just limited, so the order of these two lines matters. With 44100
        // frames and a view of 10000, a start of 40000 moves back to 34100, where the view ends
        // with the sample.
        v.view_start = std::clamp(v.view_start, 0.0, std::max(n - v.view_len, 0.0));
    }
    return v;
}

}  // namespace dz
