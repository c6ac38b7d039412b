// Undo history and the edit frame: the undo and redo histories, how steps are pushed and
// trimmed, what undo and redo restore, and the frame every undoable edit runs in.
// Main thread only.
#include <algorithm>
#include <fmt/format.h>

#include "app/app_state.h"
#include "base/numeric.h"

namespace dz {

std::uint64_t doc_audio_bytes(const Doc& doc) {
    std::uint64_t bytes = 0;
    for (const Channel& c : doc.channels) bytes = add_saturate(bytes, std::uint64_t{c.size()} * 4);
    return bytes;
}

bool doc_is_large(const Doc& doc) {
    return !doc.channels.empty() && doc_audio_bytes(doc) > kLargeSampleBytes;
}

bool AppState::sample_is_large() const { return doc && doc_is_large(*doc); }

void trim_undo_history(std::vector<UndoStep>& steps, std::uint64_t (*audio_bytes)(const Doc&)) {
    for (;;) {
        if (steps.size() > kUndoMaxSteps) {
            steps.erase(steps.begin());
            continue;
        }
        if (steps.size() < 2) return;
        std::uint64_t total = 0;
        for (const UndoStep& step : steps) {
            if (step.doc) total = add_saturate(total, audio_bytes(*step.doc));
        }
        if (total <= kUndoMaxBytes) return;
        steps.erase(steps.begin());
    }
}

void AppState::push_undo(std::string label) {
    undo_stack.push_back(UndoStep{std::move(label), doc, selection});
    trim_undo_history(undo_stack);
}

void AppState::push_undo_unless_large(std::string label) {
    if (sample_is_large() && !undo_large) return;
    push_undo(std::move(label));
    redo_stack.clear();
}

namespace {

// Whether the view shows the whole of `current` (the document about to be replaced).
bool view_shows_whole(const AppState& app, const Doc& current) {
    if (current.channels.empty()) return true;
    const double n = static_cast<double>(current.length());
    if (n <= 16.0) return true;
    return app.view_start <= 0.5 && app.view_len >= 0.99 * n;
}

// Swaps the newest step of `from` in for the current document, which goes onto `to` under the
// step's label and selection, and returns the step (its document moved out). A view that
// showed the whole replaced document shows the whole new one.
UndoStep step_history(AppState& app, std::vector<UndoStep>& from, std::vector<UndoStep>& to) {
    UndoStep step = std::move(from.back());
    from.pop_back();
    const bool whole = !app.doc || view_shows_whole(app, *app.doc);
    to.push_back(UndoStep{step.label, std::move(app.doc), step.selection});
    app.doc = std::move(step.doc);
    // A fresh revision so every cache keyed on it rebuilds.
    make_doc_unique(app.doc).take_revision();
    if (whole) {
        app.view_start = 0.0;
        app.view_len = std::max(static_cast<double>(app.doc->length()), 16.0);
    }
    return step;
}

}  // namespace

void AppState::clamp_view() {
    const std::uint64_t len = doc ? doc->length() : 0;
    if (len == 0) return;
    const double n = static_cast<double>(len);
    // NaN view fields would survive std::min/max; treat them as the widest / first view.
    if (view_len != view_len) view_len = n;
    if (view_start != view_start) view_start = 0.0;
    // At least 16 frames even for a sample shorter than that (then exactly 16 from 0).
    view_len = std::min(std::max(view_len, 16.0), std::max(n, 16.0));
    view_start = std::min(std::max(n - view_len, 0.0), std::max(view_start, 0.0));
}

void AppState::publish_doc() {
    engine.publish_doc(doc);
}

void AppState::fit_to_doc() {
    dirty = true;
    const std::uint64_t len = doc ? doc->length() : 0;
    if (selection) {
        selection->second = std::min(selection->second, len);
        selection->first = std::min(selection->first, selection->second);
    }
    clamp_view();
    publish_doc();
}

void AppState::undo() {
    if (undo_stack.empty()) return;
    const UndoStep step = step_history(*this, undo_stack, redo_stack);
    const std::uint64_t len = doc->length();
    selection = step.selection;
    selected_marker.reset();
    if (selection) {
        if (!doc->channels.empty()) {
            selection->second = std::min(selection->second, len);
            selection->first = std::min(selection->first, selection->second);
            if (len > 0) clamp_view();
            const double start = static_cast<double>(selection->first);
            if (selection->first < selection->second &&
                (start < view_start || start > view_start + view_len)) {
                const double n = static_cast<double>(len);
                view_len = std::min(std::max(view_len, std::min(n, 16.0)), std::max(n, 16.0));
                view_start = std::clamp(start - 0.1 * view_len, 0.0, std::max(n - view_len, 0.0));
            }
        } else {
            *selection = {0, 0};
        }
    }
    fit_to_doc();
}

void AppState::redo() {
    if (redo_stack.empty()) return;
    step_history(*this, redo_stack, undo_stack);
    fit_to_doc();
}

// The history commands swap the document under the recorder, so they refuse while input is
// written into it or a punch-in runs.
void AppState::command_undo() {
    if (edits_locked()) {
        set_status(kStopRecordingFirst);
        return;
    }
    if (undo_stack.empty()) {
        set_status("Nothing to undo");
        return;
    }
    std::string label = undo_stack.back().label;
    undo();
    set_status(fmt::format("Undid {}", label));
}

void AppState::command_redo() {
    if (edits_locked()) {
        set_status(kStopRecordingFirst);
        return;
    }
    if (redo_stack.empty()) {
        set_status("Nothing to redo");
        return;
    }
    std::string label = redo_stack.back().label;
    redo();
    set_status(fmt::format("Redid {}", label));
}

void AppState::command_undo_to(std::uint64_t index) {
    if (edits_locked()) {
        set_status(kStopRecordingFirst);
        return;
    }
    const std::uint64_t len = undo_stack.size();
    for (std::uint64_t i = index; i < len; ++i) undo();
}

bool AppState::begin_edit(std::string_view label) {
    if (edits_locked()) return false;
    if (!sample_is_large() || undo_large) {
        push_undo(std::string(label));
    } else {
        undo_stack.clear();
        set_status(kUndoOffForLarge);
    }
    redo_stack.clear();
    // Documents the history just let go may still sit in the engine's retire list; releasing
    // them now hands their buffers to the recycling bin before this edit allocates new ones.
    engine.shared->release_retired();
    return true;
}

void AppState::end_edit() { fit_to_doc(); }

void AppState::abandon_edit(std::string_view label, DocPtr before, std::optional<Selection> selection_before) {
    if (!undo_stack.empty() && undo_stack.back().doc == before && undo_stack.back().label == label)
        undo_stack.pop_back();
    doc = std::move(before);
    selection = selection_before;
    set_status(fmt::format("Not enough memory for {}", label));
}

}  // namespace dz
