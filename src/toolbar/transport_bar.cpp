// The transport bar.
//
// Index of this file:
//   [SECTION] Rules
//   [SECTION] Drawing
#include "toolbar/transport_bar.h"

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "base/numeric.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Rules
// ---------------------------------------------------------------------------------------------

std::string snap_label(const Snap& snap) {
    const std::pair<bool, const char*> targets[] = {
        {snap.grid, "Grid"}, {snap.regions, "Regions"}, {snap.samples, "Samples"}, {snap.zero, "Zero"}, {snap.pitch, "Pitch"}};
    const char* name = "Off";
    int count = 0;
    for (const auto& [on, target] : targets) {
        if (!on) continue;
        name = ++count == 1 ? target : "Multiple";
    }
    return std::string("Snap: ") + name;
}

std::string_view clock_template(TimeFormat format) {
    switch (format) {
    case TimeFormat::Seconds: return "00:00:00.000";
    case TimeFormat::Samples: return "00000000";
    case TimeFormat::Bars: break;
    }
    return "000.0.000";
}

float playback_rate_factor(const AppState& app) {
    if (app.recording || app.punch_audio) return 1.0f;
    return clamp_nan(app.varispeed, 0.5f, 2.0f, 1.0f);
}

void publish_rate_factor(AppState& app) { app.engine.shared->rate_factor.store(playback_rate_factor(app)); }

void click_to_start(AppState& app, std::vector<Action>& actions) {
    app.engine.shared->play_pos.store(0.0);
    app.selection.reset();
    actions.push_back(Action::ToStart);
    if (!(app.view_start > 0.0)) return;
    app.view_start = 0.0;
    const std::uint64_t length = app.doc->length();
    if (length == 0) return;
    const double l = static_cast<double>(length);
    app.view_len = std::clamp(app.view_len, std::min(16.0, l), std::max(16.0, l));
}

Action play_click_action(bool shift) { return shift ? Action::PlayHalfSpeed : Action::PlayPause; }

float transport_needed_width(float used, float auto_scroll_text, float takes_text) {
    return used + 8.0f + (auto_scroll_text + 22.0f) + 8.0f + (takes_text + 44.0f) + 8.0f + 176.0f + 10.0f + 12.0f;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

}  // namespace dz
