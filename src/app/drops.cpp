// Dropped files. Main thread only.
#include "app/drops.h"

#include <algorithm>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "app/dispatch_dialog.h"
#include "app/load_path.h"
#include "base/numeric.h"
#include "io/audio_file.h"

namespace dz {

namespace {

void open_path(AppState& app, const std::string& path) {
    show_file_outcome(app, load_path(app, path));
}

}  // namespace

void drop_into_sample(AppState& app, const std::string& path, bool append) {
    // The recorder writes into this document: a splice now would be overwritten or shift the
    // take. Say so rather than drop the file silently (and before decoding it for nothing).
    if (app.edits_locked()) {
        app.set_status(kStopRecordingFirst);
        return;
    }
    Result<Doc> read = load_audio_file(path);
    if (!read) {
        set_pending_dialog(app, PendingDialog::Message{read.error()});
        return;
    }
    Doc& dropped = read.value();
    if (dropped.sample_rate != app.doc->sample_rate) dropped.set_sample_rate(app.doc->sample_rate);

    const std::uint64_t len = app.doc->length();
    std::uint64_t position = len;
    if (!append) {
        if (app.selection) {
            position = app.selection->first;
        } else {
            const double playhead = app.engine.shared->play_pos.load();
            position = playhead > 0.0 ? to_u64(playhead) : 0;
        }
        position = std::min(position, len);  // the splice lands inside the sample
    }
    const std::uint64_t frames = dropped.length();
    const std::string name = dropped.title.empty() ? std::string("Sample") : dropped.title;

    if (!app.begin_edit("Drop sample")) return;
    Doc& d = make_doc_unique(app.doc);
    if (!append) {
        // Overwrite: only frames that exist are removed.
        const std::uint64_t end = std::min(add_saturate(position, frames), len);
        if (end > position) d.delete_range(position, end, false);
    }
    d.insert_audio(position, dropped.channels, false);
    Marker marker;
    marker.pos = position;
    marker.name = name;
    d.markers.push_back(std::move(marker));
    app.end_edit();
}

void handle_dropped_files(AppState& app, const FrameInput& input) {
    if (app.mini_mode || input.dropped_files.empty()) return;
    const bool shift = input.modifiers.shift;
    const bool modified = shift || input.modifiers.alt;
    for (const std::string& path : input.dropped_files) {
        if (!modified || !app.doc->has_audio())
            open_path(app, path);
        else
            drop_into_sample(app, path, shift);
    }
}

}  // namespace dz
