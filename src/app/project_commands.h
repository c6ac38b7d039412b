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
// file: choosing "S" in a folder already named S that holds S.dezoruv writes there; otherwise
// the project goes to a new folder S beside the choice, and another project already there is
// only replaced after the confirmation 'A project called "S" is already here. Replace it?'
// (its action is SaveProjectTo). Refused while recording or punching in.
FileCommandOutcome save_project_as(AppState& app, bool close);
// Gathers the takes, the shared markers (brought up to date first) and the settings, writes
// the folder, and on success clears every unsaved flag, remembers the path, reports
// "Saved project {}" and, with `close`, asks the window to close. A failure changes nothing
// and comes back as "Could not save the project: {}".
FileCommandOutcome write_project(AppState& app, std::string_view path, bool close);
// Reads a project file and replaces the window's document, takes, histories, shared markers
// and settings. Refused while a recording writes into the sample or a punch-in runs; unless
// `confirmed`, unsaved audio (the sample or any take) is first confirmed with New's question.
FileCommandOutcome open_project(AppState& app, std::string_view path, bool confirmed = false);

}  // namespace dz
