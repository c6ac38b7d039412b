// View, selection, region and loop commands. Main thread only.
#include "app/view_commands.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fmt/format.h>

#include "app/app_state.h"
#include "app/frame_input.h"
#include "base/numeric.h"

namespace dz {

namespace {

// A view length no zoom goes beyond on a sample without audio (which the clamp leaves alone):
// large enough for any sample, small enough to stay an exact whole number of frames.
constexpr double kMaxViewLen = 9007199254740992.0;  // 2^53

// The view clamp, and for a sample without audio (which the clamp leaves alone) a view that
// is still finite and at least 16 frames long.
void clamp_view_always(AppState& app) {
    app.clamp_view();
    if (!(app.view_len >= 16.0)) app.view_len = 16.0;  // also NaN
    if (app.view_len > kMaxViewLen) app.view_len = kMaxViewLen;
    if (!std::isfinite(app.view_start)) app.view_start = 0.0;
}

std::uint64_t playhead_frame(const AppState& app) {
    const double p = app.engine.shared->play_pos.load();
    return p > 0.0 ? to_u64(p) : 0;
}

// The reference of the region steps: the selection start when a selection is present (also an
// empty one), else the playhead.
std::uint64_t reference_position(const AppState& app) {
    return app.selection ? app.selection->first : playhead_frame(app);
}

// Selects a span and its item and scrolls its start into view.
void select_span(AppState& app, const MarkerSpan& span) {
    app.selection = Selection{span.start, span.end};
    app.selected_marker = span.index;
    scroll_into_view(app, static_cast<double>(span.start));
}

std::string trim(std::string_view text) {
    std::size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return std::string(text.substr(a, b - a));
}

// Loop position of a Shift+digit key: 1..9 give 0..8, "!" gives 0.
std::optional<std::uint64_t> loop_key(Key key) {
    if (key == Key::Exclamation) return 0;
    if (key >= Key::Num1 && key <= Key::Num9)
        return static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(Key::Num1);
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Zoom and scroll
// ---------------------------------------------------------------------------------------------

void zoom_by(AppState& app, double factor) {
    const double old_len = app.view_len;
    const double new_len = old_len * factor;
    if (!std::isfinite(new_len)) return;  // a factor that is no number changes nothing
    app.view_start = app.view_start + old_len / 2.0 - new_len / 2.0;
    app.view_len = new_len;
    clamp_view_always(app);
}

void zoom_full(AppState& app) {
    const std::uint64_t len = app.doc->length();
    app.view_start = 0.0;
    app.view_len = len < 17 ? 16.0 : static_cast<double>(len);
    clamp_view_always(app);
}

void zoom_to_selection(AppState& app, std::uint64_t start, std::uint64_t end) {
    if (start >= end) return;
    app.view_start = static_cast<double>(start);
    app.view_len = static_cast<double>(end - start);
    clamp_view_always(app);
}

void zoom_selection_edge(AppState& app, bool end_edge) {
    if (!app.selection || app.selection->first >= app.selection->second) return;
    const double e = static_cast<double>(end_edge ? app.selection->second : app.selection->first);
    app.view_len = 16.0;
    app.view_start = e - 8.0;
    clamp_view_always(app);
}

void scroll_into_view(AppState& app, double p) {
    if (p < app.view_start || p > app.view_start + app.view_len) {
        app.view_start = p - 0.1 * app.view_len;
        clamp_view_always(app);
    }
}

// ---------------------------------------------------------------------------------------------
// Pointer
// ---------------------------------------------------------------------------------------------

std::uint64_t pointer_to_sample(const AppState& app, bool bypass_snapping, double position) {
    if (!bypass_snapping) return app.snap_position(position, app.lane_width_px);
    const std::uint64_t len = app.doc ? app.doc->length() : 0;
    return std::min(round_to_u64(position), len);  // NaN and negative positions give 0
}

// ---------------------------------------------------------------------------------------------
// Regions
// ---------------------------------------------------------------------------------------------

void select_adjacent_region(AppState& app, bool forward) {
    const std::vector<MarkerSpan> spans = app.doc->spans();
    if (spans.empty()) return;
    const std::uint64_t ref = reference_position(app);
    const MarkerSpan* chosen = nullptr;
    if (forward) {
        for (const MarkerSpan& s : spans)
            if (s.start > ref) {
                chosen = &s;
                break;
            }
        if (!chosen) chosen = &spans.back();
    } else {
        for (const MarkerSpan& s : spans)
            if (s.start < ref) chosen = &s;
        if (!chosen) chosen = &spans.front();
    }
    select_span(app, *chosen);
}

void goto_region(AppState& app, bool forward) {
    const std::vector<MarkerSpan> spans = app.doc->spans();
    if (spans.empty()) {
        app.set_status("Add some regions first");
        return;
    }
    const std::uint64_t ref = reference_position(app);
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (forward && spans[i].start > ref) {
            chosen = i;
            break;
        }
        if (!forward && spans[i].start < ref) chosen = i;
    }
    if (!chosen) {
        app.set_status(forward ? "No next region" : "No previous region");
        return;
    }
    select_span(app, spans[*chosen]);
    app.engine.shared->play_pos.store(static_cast<double>(spans[*chosen].start));
    app.publish_doc();
    app.set_status(fmt::format("Region {} of {}", *chosen + 1, spans.size()));
}

// ---------------------------------------------------------------------------------------------
// Loops
// ---------------------------------------------------------------------------------------------

void select_loop(AppState& app, std::uint64_t index) {
    const auto& loops = app.doc->loops;
    if (index >= loops.size()) {
        app.set_status(fmt::format("There is no loop {}", index + 1));
        return;
    }
    EngineShared& e = *app.engine.shared;
    if (e.playing.load() && app.loop_on && !app.selection) {
        // The output callback switches when the playing loop wraps; the next Play or the
        // per-frame update then makes the queued loop current.
        app.queued_loop = index;
        e.pending_start.store(loops[index].first);
        e.pending_end.store(loops[index].second);
        e.range_taken.store(false);
        e.range_changed.store(true);
        app.set_status(fmt::format("Loop {} next", index + 1));
        return;
    }
    app.current_loop = index;
    app.set_status(fmt::format("Loop {} selected", index + 1));
}

void step_loop(AppState& app, int step) {
    const auto& loops = app.doc->loops;
    if (loops.empty()) {
        app.set_status("Add a loop first (select a range, then Alt+L)");
        return;
    }
    const std::uint64_t base = app.queued_loop
                                   ? *app.queued_loop
                                   : std::min<std::uint64_t>(app.current_loop, loops.size() - 1);
    const std::int64_t target = static_cast<std::int64_t>(base) + step;
    if (target >= 0 && static_cast<std::uint64_t>(target) < loops.size()) {
        select_loop(app, static_cast<std::uint64_t>(target));
        return;
    }
    app.set_status(step <= 0 ? "No previous loop" : "No next loop");
}

std::string selection_export_name(const Doc& doc, std::uint64_t start, std::uint64_t end) {
    for (const MarkerSpan& span : doc.spans()) {
        if (span.start == start && span.end == end && span.index < doc.markers.size()) {
            std::string name = trim(doc.markers[span.index].name);
            if (!name.empty()) return name;
        }
    }
    return fmt::format("{} selection", doc.title.empty() ? std::string("Sample") : doc.title);
}

// ---------------------------------------------------------------------------------------------
// Shift+digit loop keys
// ---------------------------------------------------------------------------------------------

std::vector<std::uint64_t> shift_digit_keys(std::vector<InputEvent>& events) {
    std::vector<std::uint64_t> loops;
    for (InputEvent& event : events) {
        if (event.consumed) continue;
        const auto* key = std::get_if<KeyEvent>(&event.data);
        if (!key) continue;
        const Modifiers& m = key->modifiers;
        if (!m.shift || m.alt || m.command || m.mac_cmd) continue;
        std::optional<std::uint64_t> loop = loop_key(key->key);
        if (!loop) loop = loop_key(key->physical_key);
        if (!loop) continue;
        // Consumed whether counted or not: a held Shift+3 must not reach the snap key 3 by
        // its auto-repeat, and its release must not reach a text field.
        event.consumed = true;
        if (key->pressed && !key->repeat) loops.push_back(*loop);
    }
    return loops;
}

}  // namespace dz
