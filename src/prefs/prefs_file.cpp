/*
 * Turns the text of settings.json into optional values and renders current values back into text.
 * Parsing finds each key's index in a field table, and a switch on that index fills the matching
 * member, so table order and case numbers must agree. Parsed numbers stay as read; the range
 * functions are separate steps for the caller to apply. Rendering does not clamp either: it only
 * replaces non-finite numbers.
 */
#include "prefs/prefs_file.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "json/json_writer.h"

namespace dz {
namespace {

using json::FieldSpec;
using json::JsonReader;
using json::JsonWriter;
using json::Presence;
using json::RecordShape;

// An entry's position is its index in the switch of parse_prefs: tape_effect is 0, snap is 17,
// dark_theme is 18. It is also the value's place in the array form, so moving an entry changes how
// such files are read.
constexpr FieldSpec kPrefsFields[] = {
    {"tape_effect", Presence::Defaulted},    {"check_updates", Presence::Defaulted},
    {"last_update_check", Presence::Defaulted}, {"input_device", Presence::Defaulted},
    {"output_device", Presence::Defaulted},  {"output_none", Presence::Defaulted},
    {"output_route", Presence::Defaulted},   {"input_route", Presence::Defaulted},
    {"preroll_bars", Presence::Defaulted},   {"preroll_value", Presence::Defaulted},
    {"preroll_unit", Presence::Defaulted},   {"postroll_same", Presence::Defaulted},
    {"postroll_value", Presence::Defaulted}, {"postroll_unit", Presence::Defaulted},
    {"record_mono", Presence::Defaulted},    {"latency_ms", Presence::Defaulted},
    {"audio_system", Presence::Defaulted},   {"snap", Presence::Defaulted},
    {"dark_theme", Presence::Defaulted},
};
// Stops the build when a key is added or removed without updating this count; the switch's default
// case would silently read an extra index as dark_theme.
static_assert(std::size(kPrefsFields) == 19);
// Every key may be missing, so the array form has no length error and no array-form text.
constexpr RecordShape kPrefsShape{"struct Prefs", "struct Prefs", kPrefsFields};

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

// The switch has no default, so compilers can warn about a unit without a case. A value outside
// the enumerators gets the limit for bars.
double largest_roll_length(TimeUnit unit) {
    switch (unit) {
        case TimeUnit::Bars: return 16.0;
        case TimeUnit::Beats: return 64.0;
        case TimeUnit::Seconds: return 60.0;
        case TimeUnit::Samples: return 10'000'000.0;
    }
    return 16.0;
}

double roll_length_in_range(double value, TimeUnit unit) {
    // Tested before the clamp, since NaN would pass through std::clamp. Infinity also gives 1.0,
    // not the largest length. Finite values are clamped: 100 beats become 64 and -3 becomes 0.
    if (!std::isfinite(value)) return 1.0;
    return std::clamp(value, 0.0, largest_roll_length(unit));
}

std::optional<float> lineup_delay_in_range(double milliseconds) {
    // Checked as a double first: a number beyond the f32 range must not be narrowed.
    if (!std::isfinite(milliseconds) ||
        std::fabs(milliseconds) > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::nullopt;
    }
    const float value = static_cast<float>(milliseconds);
    if (!std::isfinite(value)) return std::nullopt;  // rounds up to infinity at the very edge
    // For example, 250.0 gives 200 and -1000.0 gives -200, while 1e39 has already returned no
    // value above.
    return std::clamp(value, -kLineupDelayLimit, kLineupDelayLimit);
}

Result<Prefs> parse_prefs(std::string_view text) {
    Prefs p;
    Status s = json::parse_json(text, [&](JsonReader& r) {
        return r.read_record(kPrefsShape, [&](std::size_t f) -> Status {
            switch (f) {
                case 0: return r.read_optional(p.tape_effect, &JsonReader::read_bool);
                case 1: return r.read_optional(p.check_updates, &JsonReader::read_bool);
                case 2: return r.read_optional(p.last_update_check, &JsonReader::read_u64);
                case 3: return r.read_optional(p.input_device, &JsonReader::read_string);
                case 4: return r.read_optional(p.output_device, &JsonReader::read_string);
                case 5: return r.read_optional(p.output_none, &JsonReader::read_bool);
                case 6: return r.read_optional(p.output_route, &JsonReader::read_u64);
                case 7: return r.read_optional(p.input_route, &JsonReader::read_u64);
                case 8: return r.read_optional(p.preroll_bars, &JsonReader::read_u32);
                case 9: return r.read_optional(p.preroll_value, &JsonReader::read_f64);
                case 10:
                    return r.read_optional(p.preroll_unit,
                                           [&](TimeUnit& u) { return read_json(r, u); });
                case 11: return r.read_optional(p.postroll_same, &JsonReader::read_bool);
                case 12: return r.read_optional(p.postroll_value, &JsonReader::read_f64);
                case 13:
                    return r.read_optional(p.postroll_unit,
                                           [&](TimeUnit& u) { return read_json(r, u); });
                case 14: return r.read_optional(p.record_mono, &JsonReader::read_bool);
                case 15:
                    // Delays are read as doubles, because lineup_delay_in_range must see a number
                    // before it is narrowed to float.
                    return r.read_optional(p.latency_ms, [&](std::map<std::string, double>& map) {
                        return r.read_map(
                            [&](std::string&& label) { return r.read_f64(map[std::move(label)]); });
                    });
                case 16: return r.read_optional(p.audio_system, &JsonReader::read_string);
                case 17:
                    return r.read_optional(p.snap, [&](Snap& snap) { return read_json(r, snap); });
                default: return r.read_optional(p.dark_theme, &JsonReader::read_bool);
            }
        });
    });
    // Fields filled before the error are dropped with p, so no partial record gets out.
    if (!s) return Error{s.error()};
    return p;
}

void render_prefs(const PrefsValues& v, std::string& out) {
    // The string moves into the writer and comes back through take() at the end, which lets its
    // buffer survive from call to call. Until then out must not be used.
    JsonWriter w(std::move(out));
    w.begin_object();
    w.key("tape_effect").write_bool(v.tape_effect);
    w.key("check_updates").write_bool(v.check_updates);
    w.key("last_update_check").write_u64(v.last_update_check);
    w.key("input_device");
    // Either the pointer or the optional behind it can be empty; both give null, which reads back
    // as an absent value.
    if (v.input_device && v.input_device->has_value()) {
        w.write_string(**v.input_device);
    } else {
        w.write_null();
    }
    w.key("output_device");
    if (v.output_device && v.output_device->has_value()) {
        w.write_string(**v.output_device);
    } else {
        w.write_null();
    }
    w.key("output_none").write_bool(v.output_none);
    w.key("output_route").write_u64(v.output_route);
    w.key("input_route").write_u64(v.input_route);
    // JSON has no notation for NaN or infinity, hence the fallback. A finite length is written
    // unchanged, even beyond its unit's largest.
    w.key("preroll_value").write_f64(finite_or(v.preroll_value, 1.0));
    w.key("preroll_unit").write_variant(name_of(v.preroll_unit));
    w.key("postroll_same").write_bool(v.postroll_same);
    w.key("postroll_value").write_f64(finite_or(v.postroll_value, 1.0));
    w.key("postroll_unit").write_variant(name_of(v.postroll_unit));
    w.key("record_mono").write_bool(v.record_mono);
    w.key("latency_ms").begin_object();
    if (v.latency_ms) {
        // std::map orders its labels by byte (char_traits compares as unsigned bytes), so an
        // unchanged map always renders the same text.
        for (const auto& [label, ms] : *v.latency_ms) {
            w.key(label).write_f32(std::isfinite(ms) ? ms : 0.0f);
        }
    }
    w.end_object();
    // PrefsValues carries no audio system, so this key is null in each rendering.
    w.key("audio_system").write_null();
    w.key("snap");
    write_json(w, v.snap);
    // Leaving the key out keeps "no theme chosen" distinct from a choice of false.
    if (v.dark_theme) w.key("dark_theme").write_bool(*v.dark_theme);
    w.end_object();
    out = w.take();
}

std::string render_prefs(const PrefsValues& values) {
    std::string out;
    render_prefs(values, out);
    return out;
}

}  // namespace dz
