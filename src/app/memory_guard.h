// Running out of memory in a frame.
//
// Any allocation may fail: under an address-space limit, on a system that does not overcommit,
// or on a machine that is simply full. The code does not check each one. The frame runs each
// of its phases, and the dispatcher each action, under one guard (`guarded`): a std::bad_alloc
// (or a std::length_error, a size no allocation can meet) that leaves it is taken by
// recover_from_memory_failure, and the frame goes on with its next phase, so the window still
// draws and answers. The guard ends a running recording or punch-in keeping what was written
// (end_recorder_for_memory), hands the engine the document when nothing records, and says what
// happened in the status line; a text that cannot be allocated falls back to a fixed one,
// written into room kept for it.
//
// What the guard relies on below it:
//   - whatever swaps the document (undo, redo, a load, a take's merge or speed change, a
//     punch-in's speed change, a new take) allocates first and then only moves: it is done whole
//     or not at all, so the window always has a document, the old one or the new one;
//   - a release (a destructor, a buffer handed back to the pool, a retired document) never
//     allocates;
//   - the recorder makes room in every channel before it writes any, so they stay one length.
// Commands with a message of their own for running out of memory (an edit, a load, a save)
// keep it; the guard holds where they have none.
//
// Main thread only.
#pragma once
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace dz {

struct AppState;

// What the status line says when memory ran out where nothing more telling could be said.
inline constexpr std::string_view kNotEnoughMemoryForCommand = "Not enough memory to do that";
// What it says when memory ran out again while a recording or punch-in was being ended.
inline constexpr std::string_view kRecordingEndedOutOfMemory = "Recording stopped when memory ran out";
inline constexpr std::string_view kPunchEndedOutOfMemory = "Punch in stopped when memory ran out";

// After a failed allocation left a phase of the frame or an action: ends a running recording or
// punch-in keeping what was written (noted in AppState::recorder_ended_in_frame, so that a
// Stop later in the frame does nothing more), gives the engine the document when nothing
// records, and says so, unless the guard's own text stands from earlier in this frame: the
// first (a recording that ended, say) stays. Allocates only where it can do without.
void recover_from_memory_failure(AppState& app) noexcept;

// Runs `step`; running out of memory in it ends in `abandon` (what the step left half done is
// closed) and recover_from_memory_failure.
template <typename Step, typename Abandon>
void guarded(AppState& app, Step&& step, Abandon&& abandon) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        abandon();
        recover_from_memory_failure(app);
    } catch (const std::length_error&) {
        abandon();
        recover_from_memory_failure(app);
    }
}
template <typename Step>
void guarded(AppState& app, Step&& step) {
    guarded(app, std::forward<Step>(step), [] {});
}

// Shows `text` in the status line without allocating: in the status text's own room or in the
// room kept for it (begin_guarded_frame); cut to that room when longer.
void show_fixed_status(AppState& app, std::string_view text) noexcept;
// A message card with `text`, or, when even the card cannot be allocated, the text in the
// status line (show_fixed_status).
void show_message_or_status(AppState& app, std::string_view text) noexcept;

// The room kept for a fixed status text: enough for every fixed text the program shows.
inline constexpr std::size_t kStatusRoomBytes = 256;
// The frame calls it first: the guard has said nothing yet in this frame, and the room for a
// fixed text (AppState::status_room) is kept again once one has used it (quietly not, while
// memory is short).
void begin_guarded_frame(AppState& app) noexcept;

}  // namespace dz
