// The `Settings` record of a project seen from the application state: built from the state
// when a project is written, and applied back when one is opened. Main thread only.
#pragma once
#include "prefs/settings.h"

namespace dz {

struct AppState;

// The 25 values from their AppState fields and the engine's play position.
Settings settings_from_state(const AppState& app);

// Copies a read `Settings` into its AppState fields once the opened take's document is
// current: the tempo clamped and rounded, beats per bar limited to 1..32, the selection cut to
// the document's length, the view brought onto the sample (length finite and at least 16,
// start at least 0), the playhead stored as the engine's play position (0 when not finite).
// Used by the preferences and by the project files alike.
void apply_settings(AppState& app, const Settings& settings);

}  // namespace dz
