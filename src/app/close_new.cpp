// Close, New, Delete at cursor and the line-up's trim or pad. Main thread only.
#include "app/close_new.h"

#include <algorithm>
#include <limits>

#include "app/app_state.h"
#include "app/dispatch_dialog.h"
#include "app/sample_writes.h"
#include "app/takes_list.h"
#include "base/numeric.h"

namespace dz {

bool has_unsaved_audio(const AppState& app) { return has_unsaved_takes(app); }

void close_window(AppState& app) {
    if (has_unsaved_audio(app)) {
        set_pending_dialog(app, PendingDialog::ConfirmClose{});
        return;
    }
    app.closing = true;
    if (app.services.window) app.services.window->close();
}

void new_sample(AppState& app) {
    // The recorder writes into the current document: replacing it under a running capture
    // would lose the take and let the recorder write into a document nobody holds.
    if (app.edits_locked()) {
        app.set_status(kStopRecordingFirst);
        return;
    }
    EngineShared& e = *app.engine.shared;
    e.playing.store(false);  // at once, no ramp
    e.stopping.store(false);
    app.takes.clear();
    app.selected_takes.clear();
    app.selected_take.reset();
    app.current_take_no = 1;
    app.next_take_no = 1;
    app.project_path.reset();
    app.sample_path.reset();
    app.doc = std::make_shared<Doc>();
    app.undo_stack.clear();
    app.redo_stack.clear();
    app.selection.reset();
    // Indices into the replaced sample's markers mean nothing in the new one.
    app.selected_marker.reset();
    app.menu_marker.reset();
    app.dirty = false;
    e.play_pos.store(0.0);
    app.view_start = 0.0;
    app.view_len = 220500.0;
    app.publish_doc();
}

void delete_at_cursor(AppState& app) {
    const Doc& current = *app.doc;
    if (app.selected_marker) {
        const std::uint64_t index = *app.selected_marker;
        app.selected_marker.reset();
        if (index < current.markers.size()) {
            app.run_edit("Delete marker", [&](Doc& d) {
                d.markers.erase(d.markers.begin() + static_cast<std::ptrdiff_t>(index));
            });
            return;
        }
    }
    if (app.selection) {
        const Selection sel = *app.selection;
        const auto& loops = current.loops;
        const auto loop = std::find(loops.begin(), loops.end(), Loop{sel.first, sel.second});
        if (loop != loops.end()) {
            const auto index = static_cast<std::uint64_t>(loop - loops.begin());
            const bool ran = app.run_edit("Delete loop", [&](Doc& d) {
                d.loops.erase(d.loops.begin() + static_cast<std::ptrdiff_t>(index));
                d.take_revision();
            });
            if (ran) {
                if (index < app.current_loop) --app.current_loop;
                app.queued_loop.reset();
                app.engine.shared->range_changed.store(false);
            }
            return;
        }
        for (const MarkerSpan& span : current.spans()) {
            if (span.start == sel.first && span.end == sel.second) {
                const std::uint64_t index = span.index;
                app.run_edit("Delete region", [&](Doc& d) {
                    d.markers.erase(d.markers.begin() + static_cast<std::ptrdiff_t>(index));
                });
                return;
            }
        }
    }
    app.set_status("Select a marker or region to delete");
}

void trim_or_pad(AppState& app, std::uint64_t position, std::int64_t count) {
    Doc& d = make_doc_unique(app.doc);
    const std::uint64_t len = d.length();
    // Positions at or after `position` move by -count, never below `position`.
    std::uint64_t inserted = 0;
    if (count > 0) {
        const std::uint64_t start = std::min(position, len);
        const std::uint64_t end = std::min(add_saturate(start, static_cast<std::uint64_t>(count)), len);
        if (end > start) {
            note_samples_written(app, start, std::numeric_limits<std::uint64_t>::max());  // what follows moves
            for (Channel& c : d.channels) c.erase(start, end);
            take_revision_after_writes(app);
        }
    } else if (count < 0) {
        inserted = count == std::numeric_limits<std::int64_t>::min()
                       ? std::uint64_t{1} << 63
                       : static_cast<std::uint64_t>(-count);
        const std::uint64_t at = std::min(position, len);
        note_samples_written(app, at, std::numeric_limits<std::uint64_t>::max());
        for (Channel& c : d.channels) c.insert_zeros(at, inserted);
        take_revision_after_writes(app);
    }
    if (count != 0) {
        // Positions move by the count asked for, as the line-up measured it.
        const std::uint64_t back = count > 0 ? static_cast<std::uint64_t>(count) : 0;
        auto move = [&](std::uint64_t p) {
            if (p < position) return p;
            if (count > 0) return std::max(sub_saturate(p, back), position);
            return add_saturate(p, inserted);
        };
        std::vector<Marker> kept;
        kept.reserve(d.markers.size());
        for (Marker m : d.markers) {
            const bool was_region = m.is_region();
            m.pos = move(m.pos);
            if (m.end) m.end = move(*m.end);
            if (was_region && !m.is_region()) continue;  // nothing of the region is left
            kept.push_back(std::move(m));
        }
        if (kept.size() != d.markers.size()) {
            // Indices into the list shifted: nothing stays designated by a stale index.
            app.selected_marker.reset();
            app.menu_marker.reset();
        }
        d.markers = std::move(kept);
    }
    app.record_len_seen = d.length();
}

}  // namespace dz
