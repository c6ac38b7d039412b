// Takes of the window: new, load, delete, export, shared point markers and play-along.
// Main thread only; see app/takes_list.h.
#include "app/takes_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/recording.h"
#include "io/file_panels.h"
#include "io/wav_writer.h"
#include "takes/overview.h"
#include "takes/take_export.h"

namespace dz {

namespace {

// A null document counts as one without audio. The list can contain empty takes, because load_take
// puts the current document away even when nothing was recorded into it, so code that walks the
// takes has to ask this first.
bool holds_audio(const DocPtr& d) { return d && d->has_audio(); }

// A take put away is appended and may carry a lower number than those before it: with takes 2 and
// 3 in the list and take 1 current, loading 2 leaves 3, 1, which this turns into 1, 3.
void sort_takes(AppState& app) {
    std::stable_sort(app.takes.begin(), app.takes.end(),
                     [](const auto& a, const auto& b) { return a->number < b->number; });
}

// Puts the current document away as a take, with the window's histories. Whole or not at all:
// the take and the room for it in the list are made before anything moves.
void put_current_away(AppState& app) {
    auto take = std::make_shared<Take>();
    take->overview = doc_overview_peaks(*app.doc);
    // With the room reserved here, the push_back below cannot fail for lack of memory after the
    // histories have moved out of the window.
    app.takes.reserve(app.takes.size() + 1);
    take->undo = std::move(app.undo_stack);
    take->redo = std::move(app.redo_stack);
    app.undo_stack.clear();
    app.redo_stack.clear();
    // Shared, not moved: app.doc still points to the same document until the caller replaces it.
    take->doc = app.doc;
    take->number = app.current_take_no;
    take->dirty = app.dirty;
    app.takes.push_back(std::move(take));
    sort_takes(app);
}

// Ticks are kept by take number, not by list index, so they stay right when the list shifts. A
// number that is not ticked changes nothing.
void remove_selected(AppState& app, std::uint32_t number) {
    auto& sel = app.selected_takes;
    sel.erase(std::remove(sel.begin(), sel.end(), number), sel.end());
}

}  // namespace

std::vector<std::pair<float, float>> doc_overview_peaks(const Doc& doc) {
    return overview_peaks(doc.channels);
}

void new_take(AppState& app) {
    if (app.recording && !punch_running(app)) {
        stop_recording(app);
        if (app.record_stop_pending) {
            // The take is complete once the copies of its sample are made: the stop's end
            // starts the new take and its recording then.
            recorder_state(app).new_take_after_stop = true;
            return;
        }
        // With the recording stopped, the second call takes the idle path below and puts the
        // finished recording away. If the recording left no audio there is nothing to keep, and
        // the same document is recorded into again.
        if (holds_audio(app.doc)) new_take(app);
        start_recording(app);
        return;
    }
    // A running punch-in skips the branch above and is refused here, unlike a plain recording.
    if (punch_running(app) || app.capturing) {
        app.set_status(kStopRecordingFirst);
        return;
    }
    if (!holds_audio(app.doc)) {
        app.set_status("Record or load something first, then start a new take");
        return;
    }
    app.engine.shared->playing = false;
    sync_shared_markers(app);
    // The current document becomes the first take, so its point markers found the shared set. The
    // sync above does nothing while the list is empty. The rate is kept along with them because
    // marker positions count frames of that document.
    if (app.takes.empty()) {
        app.shared_markers = point_markers(app.doc->markers);
        app.shared_markers_rate = app.doc->sample_rate;
    }
    // The new take's document and text are made before the current one is put away, so that
    // running out of memory leaves the window as it was.
    const std::uint32_t number = app.next_take_no + 1;
    auto fresh = std::make_shared<Doc>();
    fresh->title = fmt::format("Recording {:02}", number);
    std::string status = fmt::format(
        "Take {}: the earlier takes are in the panel on the right. Double-click one to load it", number);
    put_current_away(app);
    app.selected_take.reset();
    app.show_takes = true;
    // next_take_no holds the last number given out: 1 here means the new take is 2, and 2 is
    // stored. Counting from it and not from the list's size keeps the numbers of deleted takes
    // from coming back.
    app.next_take_no = number;
    app.current_take_no = number;
    app.doc = std::move(fresh);
    app.selection.reset();
    app.selected_marker.reset();
    app.dirty = false;
    // Matches the fresh document's empty marker list. Once it holds audio, sync_shared_markers
    // then sees no edit and merges the shared markers in, instead of taking the missing markers
    // for a deletion by the user.
    app.markers_seen.clear();
    app.engine.shared->play_pos = 0.0;
    app.view_start = 0.0;
    app.view_len = 220500.0;
    app.set_status(std::move(status));
    app.engine.publish_doc(app.doc);
}

void load_take(AppState& app, std::size_t index) {
    if (index >= app.takes.size()) return;
    if (app.recording || app.capturing || punch_running(app)) {
        app.set_status(kStopRecordingFirst);
        return;
    }
    EngineShared& sh = *app.engine.shared;
    const bool was_playing = sh.playing.load();
    const double old_rate = std::max<std::uint32_t>(app.doc->sample_rate, 1);
    double view_start = app.view_start;
    double view_len = app.view_len;
    const double position = app.selection && app.selection->first < app.selection->second
                                ? static_cast<double>(app.selection->first)
                                : sh.play_pos.load();

    // Must run before the erase below: with a single take the list would then be empty, the sync
    // would return at once, and marker edits in the outgoing document would not reach the shared
    // set.
    sync_shared_markers(app);
    // This pointer keeps the take alive once it leaves the list. The index is of no use after
    // put_current_away, which sorts the list again.
    std::shared_ptr<Take> take = app.takes[index];
    app.takes.erase(app.takes.begin() + static_cast<std::ptrdiff_t>(index));
    remove_selected(app, take->number);
    app.selected_take.reset();
    put_current_away(app);
    // Set only after put_current_away, which files the outgoing document under the old number.
    app.current_take_no = take->number;

    std::vector<Marker> m = merge_shared_markers(app.shared_markers, app.shared_markers_rate,
                                                 take->doc->length(), take->doc->sample_rate,
                                                 take->doc->markers);
    if (m != take->doc->markers) {
        Doc& d = make_doc_unique(take->doc);
        d.markers = m;
        d.take_revision();
    }
    // Records the merged list as already seen, so the next sync does not mistake markers that came
    // from the merge for the user's edits.
    app.markers_seen = m;

    app.doc = take->doc;
    app.undo_stack = std::move(take->undo);
    app.redo_stack = std::move(take->redo);
    app.dirty = take->dirty;
    app.selection.reset();
    app.selected_marker.reset();
    app.engine.publish_doc(app.doc);

    // The same stretch of time stays in view.
    const double new_rate = std::max<std::uint32_t>(app.doc->sample_rate, 1);
    // Frames go through seconds: a view starting at frame 48000 of a 48 kHz document starts at
    // 96000 in a 96 kHz one. Both rates are at least 1, so a rate of 0 cannot divide by zero.
    view_start = view_start / old_rate * new_rate;
    view_len = view_len / old_rate * new_rate;
    const std::uint64_t length = app.doc->length();
    const double l = static_cast<double>(length);
    if (holds_audio(app.doc)) {
        if (!std::isfinite(view_len)) view_len = l;
        if (!std::isfinite(view_start)) view_start = 0.0;
        // The bounds stay in order for short samples too: 10 frames allow 10 to 16, 100000 frames
        // allow 16 to 100000. The start is then limited so that the view ends within the sample,
        // or is 0 when the view is longer than the sample.
        view_len = std::clamp(view_len, std::min(l, 16.0), std::max(l, 16.0));
        view_start = std::clamp(view_start, 0.0, std::max(l - view_len, 0.0));
    }
    app.view_start = view_start;
    app.view_len = std::max(view_len, 16.0);
    const double pos = position * new_rate / old_rate;
    sh.play_pos = std::min(l, std::max(0.0, std::isnan(pos) ? 0.0 : pos));

    // Playback carries on in the loaded take. The selection is gone by now, so the range is the
    // current loop, limited to this document's last one (index 4 with two loops becomes 1), or 0,
    // 0 for the whole sample.
    if (was_playing && holds_audio(app.doc)) {
        sh.looping = app.loop_on;
        const auto& loops = app.doc->loops;
        std::pair<std::uint64_t, std::uint64_t> range{0, 0};
        if (app.loop_on && !loops.empty()) {
            app.current_loop = std::min<std::uint64_t>(app.current_loop, loops.size() - 1);
            range = loops[app.current_loop];
        }
        bool set_range = true;
        // A loop may still be queued from before the switch. If the output has taken it, it
        // becomes current, and its range is used if this document has a loop of that index. If it
        // is still waiting while looping playback runs, the queue and the play range are left
        // alone. Otherwise the request is withdrawn.
        if (app.queued_loop) {
            if (sh.range_taken.exchange(false)) {
                const std::uint64_t idx = *app.queued_loop;
                app.queued_loop.reset();
                app.current_loop = idx;
                if (idx < loops.size()) range = loops[idx];
            } else if (app.loop_on && sh.playing.load()) {
                set_range = false;
            } else {
                app.queued_loop.reset();
                sh.range_changed = false;
            }
        }
        if (set_range) {
            sh.play_start = range.first;
            sh.play_end = range.second;
        }
    } else {
        sh.playing = false;
    }
    app.set_status(fmt::format("Loaded take {}", take->number));
}

void delete_take(AppState& app, std::size_t index) {
    if (index >= app.takes.size()) return;
    const std::uint32_t number = app.takes[index]->number;
    app.takes.erase(app.takes.begin() + static_cast<std::ptrdiff_t>(index));
    remove_selected(app, number);
    app.selected_take.reset();
    app.set_status(fmt::format("Deleted take {}", number));
}

// A dirty document without audio does not count, so an edited but empty one raises no alarm.
bool has_unsaved_takes(const AppState& app) {
    if (app.dirty && holds_audio(app.doc)) return true;
    return std::any_of(app.takes.begin(), app.takes.end(),
                       [](const auto& t) { return t->dirty && holds_audio(t->doc); });
}

void export_takes(AppState& app) {
    if (app.takes.empty()) {
        app.set_status("There are no takes to export yet");
        return;
    }
    if (!app.services.file_panels) return;
    FilePanel panel;
    panel.set_title("Export takes to folder");
    const auto folder = app.services.file_panels->pick_folder(panel);
    if (!folder) return;

    std::vector<std::pair<std::uint32_t, DocPtr>> list;
    for (const auto& t : app.takes) list.emplace_back(t->number, t->doc);
    // The current document is not in app.takes, so it is added by hand, and the sort puts it in
    // its place by number.
    list.emplace_back(app.current_take_no, app.doc);
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::size_t count = 0;
    for (const auto& [number, doc] : list) {
        if (!holds_audio(doc)) continue;
        const auto path = free_take_path(*folder, take_export_base(doc->title), number);
        // A failure to find a path becomes a Status too, so one branch reports both kinds. The
        // first failure ends the export, and files already written stay.
        Status written = path ? write_wav(*path, doc->sample_rate, std::span<const Channel>(doc->channels),
                                          WavFormat::of(doc->depth))
                              : Status(path.failure());
        if (!written) {
            show_message(app, fmt::format("Could not export take {}: {}", number, written.error()));
            return;
        }
        ++count;
    }
    app.set_status(fmt::format("Exported {} take{}", count, count == 1 ? "" : "s"));
}

// Compares three lists: the document's markers, those last seen in it, and the shared ones. A
// difference between the first two is an edit made here and wins; otherwise the shared markers are
// merged into the document. Only point markers are compared, so a region edit does not replace the
// shared set.
void sync_shared_markers(AppState& app) {
    if (app.takes.empty() || app.recording || app.capturing || punch_running(app) ||
        !holds_audio(app.doc))
        return;
    const Doc& doc = *app.doc;
    std::vector<Marker> p = point_markers(doc.markers);
    if (p != point_markers(app.markers_seen)) {
        // The user changed point markers here: they become the shared ones.
        app.shared_markers = std::move(p);
        app.shared_markers_rate = doc.sample_rate;
        app.markers_seen = doc.markers;
        return;
    }
    std::vector<Marker> m = merge_shared_markers(app.shared_markers, app.shared_markers_rate,
                                                 doc.length(), doc.sample_rate, doc.markers);
    // Nothing to change, so no new revision and no publishing; markers_seen only catches up, for
    // instance after a region edit.
    if (m == doc.markers) {
        if (app.markers_seen != m) app.markers_seen = std::move(m);
        return;
    }
    // The document may be replaced here, so the reference `doc` must not be used from this point
    // on.
    Doc& d = make_doc_unique(app.doc);
    d.markers = m;
    d.take_revision();
    app.markers_seen = std::move(m);
    app.engine.publish_doc(app.doc);
}

// The result follows the order of app.takes, not the order of ticking, so the same ticks give an
// equal list and publish_play_along does not publish it again.
std::vector<DocPtr> play_along_docs(const AppState& app) {
    std::vector<DocPtr> docs;
    for (const auto& t : app.takes) {
        const bool ticked = std::find(app.selected_takes.begin(), app.selected_takes.end(),
                                      t->number) != app.selected_takes.end();
        if (ticked && holds_audio(t->doc)) docs.push_back(t->doc);
    }
    return docs;
}

void publish_play_along(AppState& app) {
    std::vector<DocPtr> docs = play_along_docs(app);
    if (docs != app.published_takes) {
        auto list = std::make_shared<VoiceList>(docs.begin(), docs.end());
        app.engine.shared->publish_voices(std::move(list));
        app.published_takes = std::move(docs);
    }
    // Worked out on every call, outside the comparison above, because recording can start or stop
    // while the list of documents stays the same.
    app.engine.shared->play_along_recording = app.recording && !app.record_stop_pending &&
                                              app.rec_mode == RecMode::Now && !app.linked_peer &&
                                              !app.published_takes.empty();
}

}  // namespace dz
