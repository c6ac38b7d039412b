// A project command that meets another window holding the project: the window waits for it without
// ever waiting inside a frame. Every try takes the project's lock without waiting (LockWaiting::
// NotAtAll, file_switch/switch_lock.h); one that finds it held leaves the window drawing and
// answering, the status line saying what it waits for, and the command is tried again at the next
// look, 50 ms on, until it runs or until the lock's wait (switch_lock_wait) has passed, when it fails
// with the message that says what runs. An open waits before it reads anything, and again where its
// settle would change files while another window reads the project; a save waits before it settles,
// and again at its switch, where it keeps the files it has written (StagedProjectSave) and switches
// as soon as the other window lets go.
//
// A command runs only on what the user confirmed: an open that waited while work was made in the
// window (an edit, a take) asks again before it drops it; a recording started while a command waits
// cancels the command, and the status line says so; a save that waited clears the unsaved marks of
// what it wrote alone, and closes the window (quit with Package project) only where nothing is left
// unsaved and nothing records. A project command given while another one waits takes its place.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/action.h"
#include "app/load_path.h"
#include "base/result.h"
#include "doc/doc.h"
#include "file_switch/switch_lock.h"

namespace dz {

struct AppState;
struct SaveAtSwitch;  // app/project_commands.cpp

// The work a window holds, by identity: each take's document (the current one's among them) with its
// unsaved mark. Holding it keeps those documents as they are: an edit copies a document that another
// holder sees (make_doc_unique), so any edit made since shows as another document.
struct WindowWork {
    struct Slot {
        std::uint32_t number = 0;
        DocPtr doc;
        bool dirty = false;
        bool operator==(const Slot&) const = default;
    };
    std::vector<Slot> slots;  // by take number
    bool operator==(const WindowWork&) const = default;
};
WindowWork window_work(const AppState& app);

// What the window waits for.
struct ProjectWait {
    Action again;  // the command, given again at the next look (not for a save at its switch)
    std::string path;  // the project it is for
    LockPurpose purpose = LockPurpose::Open;
    double until = 0.0;      // monotonic seconds: a try after it that meets the other window fails
    double next_look = 0.0;  // monotonic seconds
    FolderActivity held_for = FolderActivity::None;  // what the other window held the project for
    WindowWork work;         // the window's work when the command was given
    std::shared_ptr<SaveAtSwitch> at_switch;  // a save whose files are written, waiting at its switch
};

// How often a command that waits looks again, in seconds of the monotonic clock.
inline constexpr double kProjectWaitLook = 0.05;

// What the status line says while the window waits.
inline constexpr std::string_view kWaitingForASave = "Waiting for a save of this project in another window…";
inline constexpr std::string_view kWaitingForAnOpen = "Waiting for another window to finish opening this project…";
// What it says when a recording started while a command waited, which drops the command.
inline constexpr std::string_view kOpenStoppedByRecording =
    "The project was not opened: a recording started while it waited for another window";
inline constexpr std::string_view kSaveStoppedByRecording =
    "The project was not saved: a recording started while it waited for another window";

// Takes out the wait of a command given now for the project at `path`: a wait of the same command
// (the same path and purpose) comes back, to go on with; any other wait is dropped, its command
// with it (a save waiting at its switch removes the files it wrote).
std::shared_ptr<ProjectWait> take_project_wait(AppState& app, std::string_view path, LockPurpose purpose);

// A command's try that met another window (`busy`, Error::busy): the window waits on, `again` to be
// given at the next look (or the save `at_switch` to be switched), going on with `earlier` (what
// take_project_wait gave back) where there was one. Once the wait has passed, nothing waits and the
// outcome is the message "`failed`<what runs>".
FileCommandOutcome wait_for_project(AppState& app, std::string_view path, LockPurpose purpose, Action again,
                                    const Error& busy, std::string_view failed,
                                    std::shared_ptr<ProjectWait> earlier,
                                    std::shared_ptr<SaveAtSwitch> at_switch = nullptr);

// Part of phase 4: at each look where the other window no longer holds the project as it did (or
// once the wait has passed), the command that waits is given again (appended to the frame's
// `actions`), or the save at its switch tries to switch; a recording that started drops the command.
// A look that finds the project held as before costs a look at its lock, and no frame more.
void phase_project_wait(AppState& app, std::vector<Action>& actions);

}  // namespace dz
