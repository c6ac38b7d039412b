// Fuzz target: the preferences file. Whatever the bytes, parse_prefs gives a record or an
// error, never a crash; a record, brought into range as the program applies it and rendered
// again, parses back to the values rendered (the written file always reads again).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "prefs/prefs_file.h"

namespace {

// The values the program would render after applying `p` over the defaults.
struct Applied {
    std::optional<std::string> input_device;
    std::optional<std::string> output_device;
    std::map<std::string, float> latency;
    dz::PrefsValues values;
};

void apply(const dz::Prefs& p, Applied& a) {
    dz::PrefsValues& v = a.values;
    if (p.tape_effect) v.tape_effect = *p.tape_effect;
    if (p.check_updates) v.check_updates = *p.check_updates;
    if (p.last_update_check) v.last_update_check = *p.last_update_check;
    if (p.preroll_bars) v.preroll_value = dz::preroll_from_bars(*p.preroll_bars);
    if (p.preroll_unit && p.preroll_value) {
        v.preroll_unit = *p.preroll_unit;
        v.preroll_value = dz::roll_length_in_range(*p.preroll_value, *p.preroll_unit);
    }
    if (p.postroll_same) v.postroll_same = *p.postroll_same;
    if (p.postroll_unit && p.postroll_value) {
        v.postroll_unit = *p.postroll_unit;
        v.postroll_value = dz::roll_length_in_range(*p.postroll_value, *p.postroll_unit);
    }
    if (p.record_mono) v.record_mono = *p.record_mono;
    if (p.snap) v.snap = *p.snap;
    if (p.latency_ms) {
        for (const auto& [label, ms] : *p.latency_ms) {
            if (auto delay = dz::lineup_delay_in_range(ms)) a.latency[label] = *delay;
        }
    }
    if (p.output_route) v.output_route = *p.output_route;
    if (p.input_route) v.input_route = *p.input_route;
    a.input_device = p.input_device;
    a.output_device = p.output_none.value_or(false) ? std::nullopt : p.output_device;
    v.output_none = p.output_none.value_or(false);
    v.input_device = &a.input_device;
    v.output_device = &a.output_device;
    v.latency_ms = &a.latency;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = dz::parse_prefs(text);
    if (!parsed) {
        if (parsed.error().empty()) __builtin_trap();
        return 0;
    }
    Applied applied;
    apply(*parsed, applied);
    const std::string rendered = dz::render_prefs(applied.values);
    auto again = dz::parse_prefs(rendered);
    if (!again) __builtin_trap();
    Applied reapplied;
    apply(*again, reapplied);
    if (dz::render_prefs(reapplied.values) != rendered) __builtin_trap();
    return 0;
}
