// Takes: every earlier document of the window kept whole with its own undo and redo history,
// the takes column's overview, numbering, switching, deleting, exporting, the point markers
// the takes share, and which takes play along.
//
// Main thread only. Called by the dispatcher (new_take Ctrl+T, load_take, delete_take,
// export_takes), by the per-frame update (sync_shared_markers, publish_play_along), by New and
// the close check (has_unsaved_takes), and by the recorder.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "app/app_state.h"

namespace dz {

struct Take {
    std::vector<std::pair<float, float>> overview;  // 1024 (min, max) buckets of the channel mean
    std::vector<UndoStep> undo;
    std::vector<UndoStep> redo;
    DocPtr doc;
    std::uint32_t number = 0;  // unique in the window, never reused
    bool dirty = false;
};

// The overview of a document for the takes column (1024 buckets; empty without audio).
std::vector<std::pair<float, float>> doc_overview_peaks(const Doc& doc);

// Keeps the current document as a take and starts a fresh one; while recording, the recording
// becomes a take and records on into a fresh one.
void new_take(AppState& app);
// Swaps the take at `index` of AppState::takes in and the current document out.
void load_take(AppState& app, std::size_t index);
// Removes the take at `index` (its number is never given out again).
void delete_take(AppState& app, std::size_t index);
// Unsaved audio in the current document or in any take.
bool has_unsaved_takes(const AppState& app);
// Writes every take holding audio as "<title> - Take <n>.wav" into a chosen folder.
void export_takes(AppState& app);
// Reconciles the current document's point markers with the markers the takes share.
void sync_shared_markers(AppState& app);

}  // namespace dz
