// The stand-in dialog host: a plain card for the pending dialog until the dialog windows are
// drawn by their own module. Messages, confirmations and the close question work; the other
// dialogs only show that they are not available yet.
//
// The close question keeps the close flow's rule: with kept takes or a known project the save
// button packages the project ("Package project…"), else it saves the sample ("Save sample…").
//
// Main thread, inside a toolkit frame.
#pragma once
#include <string>
#include <vector>

#include "app/action.h"

namespace dz {

struct AppState;

void draw_plain_dialog(AppState& app, std::vector<Action>& actions);

// --- The close question, for the card and its tests --------------------------------------------

// Saving on close goes by project when a project is open or the window holds takes.
bool close_saves_project(const AppState& app);
// "Package project…" or "Save sample…".
std::string close_save_label(const AppState& app);
// The card's body: "{} has changes that have not been saved. They will be lost if you don’t
// save them." with the project's stem or the sample's title in double quotes, else "this project".
std::string close_card_body(const AppState& app);
// The save button: packages the project, or saves the sample in its own precision, each with
// the window closing after a successful save; a failure shows its message card.
void close_card_save(AppState& app);

}  // namespace dz
