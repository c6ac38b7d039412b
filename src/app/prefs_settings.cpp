/*
 * Copies the project settings between the application state and a Settings record, one function
 * for each direction. The two field lists mirror each other: a setting missing from either one
 * would not survive saving and reopening. Values are written out as they stand, and limits are
 * applied only when a record is read back.
 */
#include "app/prefs_settings.h"

#include <cmath>

#include "app/app_state.h"

namespace dz {

Settings settings_from_state(const AppState& app) {
    Settings s;
    s.bpm = app.bpm;
    s.beats_per_bar = app.beats_per_bar;
    s.metronome = app.metronome;
    s.time_fmt = app.time_fmt;
    s.display = app.display;
    s.wf_mode = app.wf_mode;
    s.spec = app.spec;
    s.snap = app.snap;
    s.show_regions = app.show_regions;
    s.show_loop = app.show_loop;
    s.smooth = app.smooth;
    s.auto_scroll = app.auto_scroll;
    s.scroller_above = app.scroller_above;
    s.bg_gradient = app.bg_gradient;
    s.invert_grid = app.invert_grid;
    s.undo_large = app.undo_large;
    s.loop_on = app.loop_on;
    s.rec_append = app.rec_append;
    s.rec_mode = app.rec_mode;
    s.rec_duration = app.rec_duration;
    s.rec_threshold = app.rec_threshold;
    s.view_start = app.view_start;
    s.view_len = app.view_len;
    s.selection = app.selection;
    // The playhead lives in the engine's shared state, so during playback this takes the position
    // of that moment.
    s.playhead = app.engine.shared->play_pos.load();
    return s;
}

void apply_settings(AppState& app, const Settings& read) {
    // The limits depend on the length of the current document, or 0 without one, so the opened
    // document has to be in place before this call. Everything below reads the limited copy, never
    // the caller's record.
    const Settings s = settings_in_range(read, app.doc ? app.doc->length() : 0);
    app.bpm = s.bpm;
    app.beats_per_bar = s.beats_per_bar;
    app.metronome = s.metronome;
    app.time_fmt = s.time_fmt;
    app.display = s.display;
    app.wf_mode = s.wf_mode;
    app.spec = s.spec;
    app.snap = s.snap;
    app.show_regions = s.show_regions;
    app.show_loop = s.show_loop;
    app.smooth = s.smooth;
    app.auto_scroll = s.auto_scroll;
    app.scroller_above = s.scroller_above;
    app.bg_gradient = s.bg_gradient;
    app.invert_grid = s.invert_grid;
    app.undo_large = s.undo_large;
    app.loop_on = s.loop_on;
    app.rec_append = s.rec_append;
    app.rec_mode = s.rec_mode;
    app.rec_duration = s.rec_duration;
    app.rec_threshold = s.rec_threshold;
    app.view_start = s.view_start;
    app.view_len = s.view_len;
    app.selection = s.selection;
    // A playhead that is not a number would stall the render; it starts from 0 instead.
    app.engine.shared->play_pos.store(std::isfinite(s.playhead) ? s.playhead : 0.0);
}

}  // namespace dz
