// The house-keeping phases of the per-frame update. Each compares before it acts, so an idle
// window sends no command and writes no file. Main thread only.
#include "app/frame_phases.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/load_path.h"
#include "app/drops.h"
#include "app/recording.h"
#include "app/shortcuts.h"
#include "app/takes_list.h"
#include "base/utf8.h"
#include "base/window_port.h"
#include "engine/engine.h"
#include "openfile/open_files.h"

namespace dz {

// The request is cleared as it is taken, so one request closes the window once. The closing flag
// is already set when the window is told to close.
void phase_quit_request(AppState& app) {
    if (!app.quit_requested) return;
    app.quit_requested = false;
    app.closing = true;
    if (app.services.window) app.services.window->close();
}

void phase_window_position(AppState& app, const WindowInfo& window) {
    app.viewport = window;
    // A scale that is zero, negative or NaN counts as 1, so the multiplications and divisions by
    // it below stay meaningful.
    const float ppp = window.pixels_per_point > 0.0f ? window.pixels_per_point : 1.0f;
    // The position is kept scaled: x = 100 at a scale of 1.5 is stored as 150. Without a reported
    // position the old one is dropped, not kept as stale; the peer file of linked playback is
    // compared against this value.
    if (window.outer_position)
        app.window_pos = std::pair(window.outer_position->x * ppp, window.outer_position->y * ppp);
    else
        app.window_pos.reset();
    if (app.first_frame_done) return;
    if (!app.placed_beside_peer) {
        app.first_frame_done = true;
        return;
    }
    // The first frame is not marked done until position, size and monitor are all known, so the
    // check is tried again on later frames. Once they are known it runs a single time, and a
    // window the user moves afterwards is left alone.
    if (!window.outer_position || !window.outer_size || !window.monitor_size) return;  // later
    app.first_frame_done = true;
    const float right = window.outer_position->x + window.outer_size->x;
    const float bottom = window.outer_position->y + window.outer_size->y;
    // The margins are 10 at the right and 80 at the bottom: on a 1920 by 1080 monitor, a right
    // edge past 1910 or a bottom edge past 1000 moves the window.
    if (right > window.monitor_size->x - 10.0f || bottom > window.monitor_size->y - 80.0f) {
        // Dividing by the scale keeps the corner at 60 scaled pixels: at a scale of 2 the call
        // gets 30.
        if (app.services.window) app.services.window->set_position(60.0f / ppp, 60.0f / ppp);
    }
}

void phase_open_files(AppState& app) {
    for (const std::string& path : pending_open_files().take_all())
        show_file_outcome(app, load_path(app, path));
}

void phase_recorded_input(AppState& app) {
    sync_shared_markers(app);
    drain_input(app);
}

void phase_punch(AppState& app) {
    if (punch_running(app)) punch_step(app);
}

// The result is the key under which line-up delays are remembered, so changing its form would
// orphan the stored ones. With nothing chosen and a buffer of 512 frames it ends in
// "default|default|512"; a disabled output reads "none" even if a device is still selected.
std::string device_label(const AppState& app) {
    const AudioEngine& e = app.engine;
    std::string host = e.host().name();
    if (host.empty()) host = "default";
    const std::string input = app.input_device ? *app.input_device : std::string("default");
    const std::string output =
        e.output_none ? std::string("none") : (e.output_device ? *e.output_device : std::string("default"));
    return fmt::format("{}|{}|{}|{}", host, input, output, e.buffer_frames);
}

void phase_device_label(AppState& app) {
    // The host reports removed devices here, a failed output stream is closed (Play then
    // refuses with its text), and documents the callbacks let go of are freed.
    app.engine.poll();
    std::string label = device_label(app);
    // On new devices the delay flows from the map to the app, with 0 for a label not seen before.
    // The early return keeps this apart from the opposite direction below.
    if (label != app.device_label) {
        const auto found = app.lineup_delays.find(label);
        app.lineup_delay_ms = found != app.lineup_delays.end() ? found->second : 0.0f;
        app.device_label = std::move(label);
        return;
    }
    // With the label unchanged, the delay flows from the app to the map, so a user's adjustment is
    // remembered for these devices. A NaN delay equals nothing and is stored again each frame.
    const auto found = app.lineup_delays.find(app.device_label);
    if (found == app.lineup_delays.end() || !(found->second == app.lineup_delay_ms))
        app.lineup_delays[app.device_label] = app.lineup_delay_ms;
}

void phase_audio_side(AppState& app) {
    EngineShared& e = *app.engine.shared;
    const Doc& doc = *app.doc;
    const bool punching = punch_running(app);

    e.metronome.store(app.metronome);
    if (!app.metronome || doc.has_audio()) e.free_click.store(false);
    // Set when a linked window starts playback here. While it stands, the next line holds the tape
    // effect off; otherwise that line would undo, in the same frame, the full-speed start asked
    // for in phase 9.
    if (app.link_play_at && elapsed_more_than(app.now(), *app.link_play_at, 1.5)) app.link_play_at.reset();
    e.tape.store(app.tape_effect && !app.link_play_at && !punching && !app.metronome);
    e.record_clock.store(app.recording && !app.record_paused && !app.record_stop_pending);
    e.punch_append.store(punching && app.punch_append);
    e.click_bpm.store(app.bpm);
    e.click_beats_per_bar.store(app.beats_per_bar == 0 ? 1 : app.beats_per_bar);
    // A document without a sample rate divides by 1 instead of 0. A downbeat at frame 24000 with a
    // rate of 48000 gives 0.5 seconds.
    const double rate = doc.sample_rate == 0 ? 1.0 : static_cast<double>(doc.sample_rate);
    e.first_beat_secs.store(doc.downbeat ? static_cast<double>(*doc.downbeat) / rate : 0.0);

    // The tempo map goes over only when a segment changed (exact comparison; NaN differs).
    TempoMap map = app.tempo_map();
    bool differs = true;
    {
        // The lock covers only the comparison and is released before a new map is published.
        std::lock_guard lock(e.tempo_map.mutex);
        differs = !e.tempo_map.value || !(*e.tempo_map.value == map);
    }
    if (differs) e.publish_tempo_map(std::make_shared<const TempoMap>(std::move(map)));

    publish_play_along(app);

    if (punching) return;  // the punch-in owns the play range and the loop flag
    e.looping.store(app.loop_on);
    const auto& loops = doc.loops;
    FrameRange range{0, 0};
    // A selection wins over the loop; an empty or reversed one is ignored. With neither, the range
    // stays empty at 0, 0.
    if (app.selection && app.selection->second > app.selection->first) {
        range = *app.selection;
    } else if (app.loop_on && !loops.empty()) {
        // Loops may have been removed since the index was set: with three left, index 5 becomes 2.
        // The check for an empty list above keeps the subtraction from wrapping around.
        app.current_loop = std::min<std::uint64_t>(app.current_loop, loops.size() - 1);
        range = loops[app.current_loop];
    }
    bool untouched = false;
    if (app.queued_loop) {
        const std::uint64_t queued = *app.queued_loop;
        // The exchange reads and clears the flag in one step, so one signal promotes one queued
        // loop. If the queued index is past the end of the list, the range chosen above stands.
        if (e.range_taken.exchange(false)) {
            app.queued_loop.reset();
            app.current_loop = queued;
            if (queued < loops.size()) range = loops[queued];
        } else if (!app.selection && app.loop_on && e.playing.load()) {
            untouched = true;  // the playing loop finishes first
        } else {
            // Nothing is left to wait for, because playback stopped, looping went off or a
            // selection took over. The queued loop is dropped, its signal withdrawn, and the range
            // chosen above is stored at once.
            app.queued_loop.reset();
            e.range_changed.store(false);
        }
    }
    if (!untouched) {
        e.play_start.store(range.first);
        e.play_end.store(range.second);
    }
}

void phase_monitoring(AppState& app) {
    EngineShared& e = *app.engine.shared;
    AudioEngine& engine = app.engine;
    // Suspended monitoring comes back by itself once playback has ended.
    if (app.monitoring_suspended && !e.playing.load()) {
        app.monitoring_suspended = false;
        app.monitoring = true;
    }
    const bool wanted = app.monitoring && !engine.output_none;
    e.monitoring.store(wanted);
    e.mono_input.store(app.record_mono);
    // Decibels become a linear factor: 0 gives 1, 20 gives 10, and -6 gives about 0.5. A gain that
    // is not finite mutes the input.
    e.input_gain.store(std::isfinite(app.input_gain_db) ? std::pow(10.0f, app.input_gain_db / 20.0f) : 0.0f);

    // The input is not reopened under a running recording or punch-in.
    if (app.recording || punch_running(app)) return;
    if (engine.has_input() && engine.input_device == app.input_device) return;
    // The three-second wait applies only to attempts in the background; a user who wants
    // monitoring gets an attempt at once.
    if (app.input_retry_at && !elapsed_more_than(app.now(), *app.input_retry_at, 3.0) && !wanted) return;
    const Status opened = engine.open_input(app.input_device, false);
    if (opened.ok()) {
        app.input_retry_at.reset();
        return;
    }
    app.input_retry_at = app.now();
    // Turning monitoring off also ends the exception to the wait above. Left on, it would retry
    // and raise this message on every frame.
    if (wanted) {
        app.monitoring = false;
        e.monitoring.store(false);
        set_pending_dialog(app, PendingDialog::Message{fmt::format("Cannot monitor the input: {}", opened.error())});
    }
}

void phase_meters(AppState& app) {
    EngineShared& e = *app.engine.shared;
    const std::array<float, 4> peaks = e.take_peaks();
    const bool playing = e.playing.load();
    bool show_output = false;
    // The meters show the input unless something plays without a recording, a capture or a
    // punch-in. Levels restart at zero when the source changes, so the fall of one source is not
    // shown as the level of the other.
    if (!playing || app.recording || app.capturing) {
        if (app.meters_show_output) {
            app.meters_show_output = false;
            app.meter_levels[0] = app.meter_levels[1] = 0.0f;
        }
    } else {
        show_output = !punch_running(app);
        if (show_output != app.meters_show_output) {
            app.meters_show_output = show_output;
            app.meter_levels[0] = app.meter_levels[1] = 0.0f;
        }
    }
    for (int i = 0; i < 2; ++i) {
        const float peak = show_output ? peaks[2 + i] : peaks[i];
        // A full level of 1.0 followed by silence drops below the shown limit after 75 frames.
        const float decayed = app.meter_levels[i] * 0.92f;
        // A NaN level is replaced by the new peak. Should the peak be NaN too, the negated test
        // below fails to find it above the limit and empties the meter.
        app.meter_levels[i] = std::isnan(decayed) ? peak : std::max(peak, decayed);
        // Below this the frames stop coming (phase 21): the last one draws the meter empty
        // rather than leave a stub standing.
        if (!(app.meter_levels[i] > kMeterShown)) app.meter_levels[i] = 0.0f;
    }

    const std::uint64_t len = app.doc->length();
    const double l = static_cast<double>(len);
    const double pos = e.play_pos.load();
    // When the playhead leaves the view on either side, the view jumps to put it a tenth of the
    // way in: position 5000 with a length of 1000 starts the view at 4900.
    if (playing && app.auto_scroll && (pos < app.view_start || pos > app.view_start + app.view_len)) {
        app.view_start = pos - 0.1 * app.view_len;
        app.clamp_view();
    }
    // Appending past the end keeps the document's end at nine tenths of the view, leaving room for
    // what is still coming in.
    if (punch_running(app) && app.punch_append && app.punch_mode == PunchPhase::AppendPastEnd &&
        app.auto_scroll && l > app.view_start + app.view_len) {
        app.view_start = l - 0.9 * app.view_len;
        app.clamp_view();
    }
    if (app.recording && app.auto_scroll) {
        const double rate = static_cast<double>(app.doc->sample_rate);
        // The view grows with the recording from 5 to 30 seconds, then slides along with the last
        // 30. The lower bound of zero on the start holds a shorter recording at the left edge.
        app.view_len = std::clamp(l, 5.0 * rate, 30.0 * rate);
        app.view_start = std::max(l - app.view_len, 0.0);
    }
    app.clamp_view();
    // A document without audio is not clamped; keep its view usable all the same.
    if (!std::isfinite(app.view_len) || app.view_len < 16.0) app.view_len = 16.0;
}

void phase_preferences(AppState& app) {
    app.save_prefs_if_changed();
    const bool has_markers = !app.doc->markers.empty();
    // Only the change from no markers to some turns the regions on, so a user who hides them is
    // not overruled while markers remain.
    if (has_markers && !app.had_markers) app.show_regions = true;
    app.had_markers = has_markers;
}

void phase_close_request(AppState& app, FrameInput& input) { handle_close_request(app, input); }

void phase_dropped_files(AppState& app, FrameInput& input) {
    // The mini window takes no drops.
    if (!app.mini_mode) handle_dropped_files(app, input);
    // Cleared in the mini window too, so refused drops do not travel on with the input to the
    // layout.
    input.dropped_files.clear();
}

std::string window_title(const AppState& app) {
    // Only what the window can show is formatted each frame; the document keeps its whole title.
    const std::string_view title = utf8_prefix(app.doc->title, kMaxWindowTitleBytes);
    return fmt::format("Dezoruv \xE2\x80\x93 {}", title.empty() ? std::string_view("Untitled") : title);
}

void phase_title(AppState& app) {
    std::string title = window_title(app);
    // The cut title is compared, so an edit beyond the visible part sends nothing.
    if (title == app.title_text) return;
    if (app.services.window) app.services.window->set_title(title);
    app.title_text = std::move(title);
}

void phase_min_size(AppState& app) {
    float a = app.top_bar_min_width, b = app.transport_min_width;
    // One NaN width takes the other's value; if both are NaN, the negated comparison below falls
    // back to 1167.
    if (std::isnan(a)) a = b;
    if (std::isnan(b)) b = a;
    float w = std::max(a, b);
    if (!(w >= 1167.0f)) w = 1167.0f;
    w = std::ceil(w);
    // Rounding up makes 1200.3 into 1201, so small changes in the measured bars rarely reach the
    // window. This runs after the layout in phase 19.
    if (std::fabs(w - app.min_size_sent.first) > 0.5f || std::fabs(345.0f - app.min_size_sent.second) > 0.5f) {
        if (app.services.window) app.services.window->set_min_inner_size(w, 345.0f);
        app.min_size_sent = {w, 345.0f};
    }
}

RepaintChoice repaint_choice(const AppState& app) {
    const EngineShared& e = *app.engine.shared;
    const bool active = e.playing.load() || e.free_click.load() || punch_running(app) || app.recording ||
                        app.monitoring;
    if (active || app.meter_levels[0] > kMeterShown || app.meter_levels[1] > kMeterShown)
        return app.mini_mode ? RepaintChoice::After50ms : RepaintChoice::Now;
    if (app.engine.has_input()) return RepaintChoice::After33ms;
    return RepaintChoice::None;
}

void phase_repaint(AppState& app, bool acted) {
    Repaint* repaint = app.services.repaint;
    if (!repaint) return;
    // The frame's actions ran after its drawing: the next frame shows what they did.
    if (acted) repaint->request_repaint();
    switch (repaint_choice(app)) {
    case RepaintChoice::Now: repaint->request_repaint(); break;
    case RepaintChoice::After50ms: repaint->request_repaint_after(0.05); break;
    case RepaintChoice::After33ms: repaint->request_poll_after(kInputLookSeconds); break;
    case RepaintChoice::None: break;
    }
}

bool paced_look_wants_frame(AppState& app) {
    const EngineShared& e = *app.engine.shared;
    // The peaks are only read here, not taken, so they are still there for the meters of the frame
    // this asks for.
    if (e.in_peak[0].load() > kMeterShown || e.in_peak[1].load() > kMeterShown) return true;
    const bool had_input = app.engine.has_input();
    const bool had_output = app.engine.output_stream != nullptr;
    app.engine.poll();
    // A stream that came or went needs a frame to show it. No further look is asked for on this
    // path, as that frame chooses its own pace in phase 21.
    if (had_input != app.engine.has_input() || had_output != (app.engine.output_stream != nullptr)) return true;
    // Nothing new: the window keeps sleeping, and looks again while the stream stays open.
    if (app.engine.has_input() && app.services.repaint) app.services.repaint->request_poll_after(kInputLookSeconds);
    return false;
}

}  // namespace dz
