// The project commands: Package project (save_project), Package project as...
// (save_project_as), writing the window's takes as a project folder (write_project), and
// opening a project file of either form (open_project).
//
// Main thread only: the dispatcher runs them after the frame's drawing (SaveProject,
// SaveProjectAs, SaveProjectTo, and LoadPath through load_path), the close confirmation runs
// save_project with `close` set. Files are written and read inside the call. Success is
// reported on the status line here; a failure or a question comes back as a
// `FileCommandOutcome` (app/load_path.h) for the pending dialog.
#pragma once
#include <string_view>

#include "app/load_path.h"
#include "app/prefs_settings.h"

namespace dz {

struct AppState;

// Writes to the known project file (even while recording), else runs save_project_as.
FileCommandOutcome save_project(AppState& app, bool close);
// Asks for a place with the save panel "Package project" and derives the project folder and
// file: choosing "S" in a folder already named S that holds the name S.dezoruv (a link whose end
// is gone too) writes there; otherwise the project goes to a new folder S beside the choice.
// Unless that is the window's own project file (the path it opened or last saved, a link as it
// was opened), the save first looks at what it would replace (project_save_target) and asks
// (action SaveProjectTo, which writes that path without asking again):
//   another project there, or what a crash cut off of a save of one (project_already_here),
//     not picked in its own folder: 'A project called "S" is already here. Replace it?';
//   a file that is no project: '"S.dezoruv" is already here, and it is not a project. Replace it?';
//   a link, naming where it ends in full: '… is a link to "/home/u/notes.txt", which is not a
//     project. Replace it?', '…, which is another project's file. Replace it?', or where nothing
//     is: '…, which is not there. Save the project file there?'.
// A folder, a FIFO, a socket or a device under the name or at the link's end is never written:
// "Could not save the project: "S.dezoruv" is a FIFO, not a file" ('is a link to "…", which is
// a folder, not a file'). Refused while recording or punching in.
FileCommandOutcome save_project_as(AppState& app, bool close);
// How the questions of save_project_as open or end, for the confirmation card to tell them apart
// (app/dialog_texts.h, confirm_card): one that replaces a project opens with the first, one that
// creates a file where a link leads ends with the second, and every other one replaces a file
// that is no project.
inline constexpr std::string_view kProjectAlreadyHereOpening = "A project called ";
inline constexpr std::string_view kSaveThroughLinkQuestion = "Save the project file there?";
// Gathers the takes, the shared markers (brought up to date first) and the settings, writes
// the folder, and on success clears the unsaved flags of what it wrote, remembers the path,
// reports "Saved project {}" and, with `close`, asks the window to close. A failure changes
// nothing and comes back as "Could not save the project: {}". Where another window holds the
// project, the window waits (app/project_wait.h): before anything is written, or at the switch
// with its files written; work made while it waits stays unsaved, and a save with `close` that
// leaves unsaved work, or finds a recording running, saves and leaves the window open, saying why.
FileCommandOutcome write_project(AppState& app, std::string_view path, bool close);
// What the status line adds to "Saved project {}" when a save that was to close the window leaves
// it open.
inline constexpr std::string_view kLeftOpenWithUnsavedWork =
    ". The window stays open: it holds changes made while the save waited, which are not saved";
inline constexpr std::string_view kLeftOpenWhileRecording = ". The window stays open while it records";
// The save that waits at its switch (AppState::project_wait's `at_switch`) tries it again: it
// switches and the window takes over what it wrote, or it waits on, or once the wait has passed it
// fails with what runs and its files are removed. Phase 4 calls it at each look.
void switch_waiting_save(AppState& app);
// Reads a project file and replaces the window's document, takes, histories, shared markers
// and settings. Refused while a recording writes into the sample or a punch-in runs; unless
// `confirmed`, unsaved audio (the sample or any take) is first confirmed with New's question.
// Where another window holds the project, the window waits (app/project_wait.h); work made in the
// window meanwhile is asked about again before the open drops it.
FileCommandOutcome open_project(AppState& app, std::string_view path, bool confirmed = false);

}  // namespace dz
