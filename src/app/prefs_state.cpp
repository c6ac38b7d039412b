// The preferences file and the recent list seen from the application state: reading both at
// start, rendering the preferences every frame and writing them when they change, and
// remembering a path in the recent list. Main thread only.
#include <algorithm>
#include <variant>

#include "app/app_state.h"
#include "base/utf8.h"
#include "prefs/file_text.h"
#include "prefs/prefs_file.h"
#include "prefs/program_folder.h"
#include "prefs/recent_list.h"

namespace dz {
namespace {

std::string config_dir_of(const AppState& app) {
    return app.services.paths ? app.services.paths->config_dir() : std::string{};
}

// The route written: the one in use when the device has the channels for it, else the first
// channel alone (devices of 0 or 1 channels) or the first two.
std::uint64_t route_that_fits(ChannelRoute route, std::uint32_t device_channels) {
    if (static_cast<std::uint64_t>(route.first) + route.count <= device_channels) {
        return encode_route(route);
    }
    return device_channels <= 1 ? 0 : 1;
}

ChannelRoute route_from_code(std::uint64_t code) {
    const std::uint64_t first = code / 2;
    return ChannelRoute{static_cast<std::uint32_t>(std::min<std::uint64_t>(first, UINT32_MAX)),
                        static_cast<std::uint32_t>(code % 2 + 1)};
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string AppState::prefs_json() const {
    PrefsValues v;
    v.tape_effect = tape_effect;
    v.check_updates = check_updates;
    v.last_update_check = last_update_check;
    v.input_device = &input_device;
    v.output_none = engine.output_none;
    v.output_device = engine.output_none ? nullptr : &engine.output_device;
    v.output_route = route_that_fits(engine.current_output_route(), engine.output_channels);
    v.input_route = route_that_fits(engine.input_route, engine.input_channels);
    v.preroll_value = preroll_value;
    v.preroll_unit = preroll_unit;
    v.postroll_same = postroll_same;
    v.postroll_value = postroll_value;
    v.postroll_unit = postroll_unit;
    v.record_mono = record_mono;
    v.latency_ms = &lineup_delays;
    v.snap = snap;
    if (theme_chosen) v.dark_theme = dark_theme;
    return render_prefs(v);
}

void AppState::load_prefs() {
    // Whatever happens below, the text of the state as it then is becomes the text last
    // written, so the first frames write nothing.
    struct Seed {
        AppState& app;
        ~Seed() { app.last_prefs_json = app.prefs_json(); }
    } seed{*this};

    const auto path = prefs_path(config_dir_of(*this));
    if (!path) return;
    auto text = read_file_bytes(*path, 1u << 20);
    if (!text || !is_valid_utf8(*text)) return;
    auto parsed = parse_prefs(*text);
    if (!parsed) return;  // nothing of a damaged file is applied
    const Prefs& p = *parsed;

    if (p.dark_theme) {
        dark_theme = *p.dark_theme;
        theme_chosen = true;
    }
    if (p.tape_effect) tape_effect = *p.tape_effect;
    if (p.check_updates) check_updates = *p.check_updates;
    if (p.last_update_check) last_update_check = *p.last_update_check;
    if (p.preroll_bars) {
        preroll_value = preroll_from_bars(*p.preroll_bars);
        preroll_unit = TimeUnit::Bars;
    }
    if (p.preroll_unit && p.preroll_value) {
        preroll_unit = *p.preroll_unit;
        preroll_value = roll_length_in_range(*p.preroll_value, *p.preroll_unit);
    }
    if (p.postroll_same) postroll_same = *p.postroll_same;
    if (p.postroll_unit && p.postroll_value) {
        postroll_unit = *p.postroll_unit;
        postroll_value = roll_length_in_range(*p.postroll_value, *p.postroll_unit);
    }
    if (p.record_mono) record_mono = *p.record_mono;
    if (p.snap) snap = *p.snap;
    if (p.latency_ms) {
        std::map<std::string, float> delays;
        for (const auto& [label, ms] : *p.latency_ms) {
            if (auto value = lineup_delay_in_range(ms)) delays.emplace(label, *value);
        }
        lineup_delays = std::move(delays);
    }

    AudioHost& host = engine.host();
    if (p.audio_system && *p.audio_system == "asio") {
        input_device = engine.output_none ? std::nullopt : engine.output_device;
        input_devices = input_device_names(host);
        output_devices = output_device_names(host);
    }
    if (p.input_device && contains(input_devices, *p.input_device)) input_device = *p.input_device;
    if (p.output_route) engine.output_route->store(static_cast<std::size_t>(*p.output_route));
    if (p.input_route) {
        const ChannelRoute route = route_from_code(*p.input_route);
        engine.set_input_route(route.first, route.count);
    }
    if (p.output_none.value_or(false)) {
        engine.set_output_device(NoOutput{});
    } else if (p.output_device) {
        output_devices = output_device_names(host);
        if (contains(output_devices, *p.output_device)) {
            engine.set_output_device(NamedOutput{*p.output_device});
        }
    }
}

void AppState::save_prefs_if_changed() {
    std::string text = prefs_json();
    if (text == last_prefs_json) return;
    if (const auto path = prefs_path(config_dir_of(*this))) {
        create_folders(config_dir_of(*this));
        (void)write_file_replacing(*path, text);  // a failure is shown nowhere
    }
    // Also after a failed write: it is tried again only when the preferences change.
    last_prefs_json = std::move(text);
}

void AppState::load_recent_list() { recent = read_recent_list(recent_list_path(config_dir_of(*this))); }

void AppState::remember_recent(std::string_view path) {
    remember_recent_path(recent, path, recent_list_path(config_dir_of(*this)));
}

RecentChange AppState::prepare_recent(std::string_view path) const {
    return prepare_recent_change(recent, path, recent_list_path(config_dir_of(*this)));
}

}  // namespace dz
