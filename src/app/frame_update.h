// The per-frame update: the program's main loop body. The window shell calls `update_frame`
// once per frame on the main thread with the window's state and the frame's input. It runs 21
// phases in a fixed order:
//    1 quit request             8 Started answer (link)       15 close request
//    2 theme                    9 peer file and link messages 16 keys
//    3 window position         10 audio side                  17 dropped files
//    4 files handed over*      11 monitoring and input        18 window title
//    5 shared markers, input   12 meters, view following      19 layout (the UI layer)
//    6 punch-in supervision    13 update check at start       20 the frame's actions
//    7 device label, line-up   14 preferences, regions switch 21 repaint policy
// (* and a project command that waited for another window, appended to the frame's actions:
// app/project_wait.h)
// Nothing executes an action before phase 20; the actions run through `dispatch` in the order
// they were appended. Running out of memory in a phase or an action never leaves the frame:
// each runs under the guard of app/memory_guard.h. In a frame in which the recording or
// punch-in ended by itself (AppState::recorder_ended_in_frame), a command that would have
// stopped it (Record, Stop, Play, Punch in) meant that one and is not run.
//
// Core draws nothing: the toolkit side comes in through `FrameUi`, which the program's main
// implements over the window shell and tests implement with a recorder.
//
// Main thread only; never blocks except on the engine's short locks.
#pragma once
#include <vector>

#include "app/action.h"
#include "app/frame_input.h"

namespace dz {

struct AppState;

// The user-interface side of a frame.
class FrameUi {
public:
    virtual ~FrameUi() = default;
    // Phase 2: rebuild the toolkit's visuals for the light or dark theme.
    virtual void apply_theme(bool /*dark*/) {}
    // Before phase 19: hand the events no phase consumed to the toolkit and start its frame.
    virtual void begin_ui(FrameInput& /*input*/) {}
    // Phase 19: lay out the mini window, or the panels, pop-up, record options and pending
    // dialog, appending the frame's actions.
    virtual void layout(AppState& /*app*/, FrameInput& /*input*/, std::vector<Action>& /*actions*/) {}
    // Told as each phase starts (1 to 21), so tests can see the order.
    virtual void phase_started(int /*phase*/) {}
    // Phase 19 ran out of memory halfway (begin_ui or layout threw std::bad_alloc): closes
    // whatever of the toolkit's frame it left open, so the frame can still be drawn.
    virtual void abandon_layout() {}
};

// Runs one frame.
void update_frame(AppState& app, FrameInput& input, FrameUi& ui);

}  // namespace dz
