// Undo history and the edit frame: the undo and redo histories, how steps are pushed and
// trimmed, what undo and redo restore, and the frame every undoable edit runs in.
// Main thread only.
#include <algorithm>
#include <atomic>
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

// Room for the `count` newest steps of `from` to move onto `to`, and the document that comes
// back made unique, so it can take a fresh revision: all before anything moves, so that running
// out of memory (std::bad_alloc) leaves the document and both histories as they were. Returns
// the copy to put in place of the step's document, or null when that one is unique already.
DocPtr prepare_history_steps(std::vector<UndoStep>& from, std::vector<UndoStep>* to, std::size_t count) {
    if (to) to->reserve(to->size() + count);
    const DocPtr& back = from[from.size() - count].doc;
    if (!back) return std::make_shared<Doc>();
    if (back.use_count() != 1) return std::make_shared<Doc>(*back);
    return nullptr;
}

// Swaps the newest step of `from` in for the current document, which goes onto `to` (when
// given) under the step's label and selection; returns the step's selection. Allocates
// nothing once `to` has room. A view that showed the whole replaced document shows the whole
// new one.
std::optional<Selection> swap_history_step(AppState& app, std::vector<UndoStep>& from,
                                           std::vector<UndoStep>* to) noexcept {
    UndoStep& step = from.back();
    const std::optional<Selection> selection = step.selection;
    const bool whole = !app.doc || view_shows_whole(app, *app.doc);
    if (to) to->push_back(UndoStep{std::move(step.label), std::move(app.doc), selection});
    app.doc = std::move(step.doc);
    from.pop_back();
    if (whole && app.doc) {
        app.view_start = 0.0;
        app.view_len = std::max(static_cast<double>(app.doc->length()), 16.0);
    }
    return selection;
}

// The document that came back (or its copy) takes a fresh revision, so every cache keyed on it
// rebuilds.
void take_fresh_revision(AppState& app, DocPtr copy) noexcept {
    if (copy)
        app.doc = std::move(copy);
    else
        std::atomic_thread_fence(std::memory_order_acquire);  // as make_doc_unique does
    app.doc->take_revision();
}

}  // namespace

void AppState::clamp_view() noexcept {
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

void AppState::fit_view_to_doc() noexcept {
    dirty = true;
    const std::uint64_t len = doc ? doc->length() : 0;
    if (selection) {
        selection->second = std::min(selection->second, len);
        selection->first = std::min(selection->first, selection->second);
    }
    clamp_view();
}

void AppState::fit_to_doc() {
    fit_view_to_doc();
    publish_doc();
}

void AppState::undo_steps(std::size_t count, bool keep_redo) {
    count = std::min(count, undo_stack.size());
    if (count == 0) return;
    DocPtr copy = prepare_history_steps(undo_stack, keep_redo ? &redo_stack : nullptr, count);
    // Nothing from here on allocates but the hand-over to the engine, which comes last.
    for (std::size_t i = 0; i < count; ++i) {
        selection = swap_history_step(*this, undo_stack, keep_redo ? &redo_stack : nullptr);
        selected_marker.reset();
        const std::uint64_t len = doc ? doc->length() : 0;
        if (selection) {
            if (doc && !doc->channels.empty()) {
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
        fit_view_to_doc();
    }
    take_fresh_revision(*this, std::move(copy));
    publish_doc();
}

void AppState::undo() { undo_steps(1, true); }

void AppState::undo_discarding() { undo_steps(1, false); }

void AppState::redo() {
    if (redo_stack.empty()) return;
    DocPtr copy = prepare_history_steps(redo_stack, &undo_stack, 1);
    swap_history_step(*this, redo_stack, &undo_stack);
    take_fresh_revision(*this, std::move(copy));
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
    if (index < undo_stack.size()) undo_steps(undo_stack.size() - index, true);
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
