// Running out of memory in a frame: the guard's recovery and the fixed status texts.
// Main thread only; see app/memory_guard.h.
#include "app/memory_guard.h"

#include <string>

#include "app/app_state.h"
#include "app/recorder_shared.h"

namespace dz {

void recover_from_memory_failure(AppState& app) noexcept {
    const bool ended = end_recorder_for_memory(app);
    if (ended) app.recorder_ended_in_frame = true;
    // The failure may have come between a change of the document and its hand-over to the
    // engine: it is handed over again (a document swapped whole is always there to hand).
    if (app.doc && !app.recording && !punch_running(app)) {
        try {
            app.publish_doc();
        } catch (...) {
            // Not even that: the engine plays the document it has until the next hand-over.
        }
    }
    if (!ended && !app.memory_failure_reported) show_fixed_status(app, kNotEnoughMemoryForCommand);
    app.memory_failure_reported = true;
}

void show_fixed_status(AppState& app, std::string_view text) noexcept {
    std::string& status = app.status.text;
    if (status.capacity() < text.size() && app.status_room.capacity() > status.capacity()) status.swap(app.status_room);
    // Within the string's capacity, assign copies in place and allocates nothing.
    status.assign(text.substr(0, status.capacity()));
    app.status.set_at = app.now();
}

void show_message_or_status(AppState& app, std::string_view text) noexcept {
    try {
        show_message(app, std::string(text));
    } catch (const std::bad_alloc&) {
        show_fixed_status(app, text);
    }
}

void begin_guarded_frame(AppState& app) noexcept {
    app.memory_failure_reported = false;
    if (app.status_room.capacity() >= kStatusRoomBytes) return;
    try {
        app.status_room.reserve(kStatusRoomBytes);
    } catch (const std::bad_alloc&) {
        // Kept again at a later frame.
    }
}

}  // namespace dz
