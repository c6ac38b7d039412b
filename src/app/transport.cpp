// Play / pause and Stop. Main thread only; everything the audio side must know goes through
// plain stores into EngineShared, which the output callback reads at its next block.
#include "app/transport.h"

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/recording.h"

namespace dz {

namespace {

bool selection_non_empty(const AppState& app) {
    return app.selection && app.selection->first < app.selection->second;
}

// The play range: the selection when non-empty, else the current loop while looping (the
// current loop limited to the last one), else the whole sample (0, 0).
FrameRange play_range(AppState& app) {
    if (selection_non_empty(app)) return *app.selection;
    const auto& loops = app.doc->loops;
    if (app.loop_on && !loops.empty()) {
        app.current_loop = std::min<std::uint64_t>(app.current_loop, loops.size() - 1);
        return loops[app.current_loop];
    }
    return {0, 0};
}

}  // namespace

void toggle_playback(AppState& app, float speed) {
    EngineShared& e = *app.engine.shared;
    if (punch_running(app)) {
        finish_punch_in(app, true);
        return;
    }
    if (app.recording) {
        stop_recording(app);
        return;
    }
    if (app.engine.output_none) {
        app.set_status(
            "The audio output is set to None, so there is nothing to play through. Choose an output "
            "in Record options.");
        return;
    }
    // No output stream (it failed to open or went away): nothing would ever play or finish a
    // stop ramp. Leave the engine stopped and say why instead of "playing" for ever.
    if (!app.engine.has_output()) {
        e.playing.store(false);
        e.stopping.store(false);
        e.free_click.store(false);
        app.set_status(app.engine.no_output_reason());
        return;
    }
    if (e.playing.load()) {
        if (e.stopping.load()) {
            e.stopping.store(false);  // a second press during the ramp carries on playing
        } else {
            e.seek_pending.store(false);  // pause: the playhead stays where playback stops
            e.stopping.store(true);
        }
        return;
    }
    const std::uint64_t len = app.doc->length();
    if (len == 0) {
        if (e.free_click.load()) {
            e.free_click.store(false);
        } else if (app.metronome) {
            e.free_click.store(true);
        } else {
            app.set_status("Turn on the metronome to preview its tempo");
        }
        return;
    }
    if (app.monitoring && !app.monitor_during_playback) {
        app.monitoring = false;
        app.monitoring_suspended = true;  // the per-frame update turns it back on afterwards
    }
    e.looping.store(app.loop_on);
    FrameRange range = play_range(app);
    if (app.queued_loop) {
        const std::uint64_t queued = *app.queued_loop;
        if (e.range_taken.exchange(false)) {
            app.current_loop = queued;
            if (queued < app.doc->loops.size()) range = app.doc->loops[queued];
        } else {
            e.range_changed.store(false);
        }
        app.queued_loop.reset();
    }
    e.play_start.store(range.first);
    e.play_end.store(range.second);
    const float x = std::isfinite(speed) ? std::clamp(speed, 0.05f, 4.0f) : 1.0f;
    e.speed.store(x);
    if (x < 1.0f) app.set_status("Playing at half speed");
    if (selection_non_empty(app)) {
        e.play_pos.store(static_cast<double>(app.selection->first));
    } else {
        const double pos = e.play_pos.load();
        // At (or past) the last frame, or a position that is no number: start over.
        if (!(pos < static_cast<double>(len) - 1.0)) e.play_pos.store(0.0);
    }
    e.playing.store(true);
}

void stop_transport(AppState& app) {
    EngineShared& e = *app.engine.shared;
    if (punch_running(app)) {
        finish_punch_in(app, true);
        return;
    }
    const double x = selection_non_empty(app) ? static_cast<double>(app.selection->first) : 0.0;
    if (e.free_click.exchange(false)) return;
    if (e.playing.load()) {
        if (e.stopping.load()) {
            // Stop pressed during the ramp: back to the very start.
            e.seek_after_stop.store(0.0);
            app.selection.reset();
            app.selected_marker.reset();
        } else {
            e.seek_after_stop.store(x);
        }
        e.seek_pending.store(true);
        e.stopping.store(true);
        // Without an output stream no callback ends the ramp: stop at once.
        if (!app.engine.has_output()) {
            e.playing.store(false);
            e.stopping.store(false);
            e.seek_pending.store(false);
            e.play_pos.store(e.seek_after_stop.load());
        }
        return;
    }
    if (std::fabs(e.play_pos.load() - x) < 1.0) {
        app.selection.reset();
        app.selected_marker.reset();
        e.play_pos.store(0.0);
    } else {
        e.play_pos.store(x);
    }
}

}  // namespace dz
