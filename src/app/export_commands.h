// The export commands of the File menu: the selection as one WAV file, every marker span as its
// own WAV file in a chosen folder, and the picture of the display as PNG.
//
// Main thread, run by the dispatcher after the frame's drawing. Each shows its native panel
// through `AppState::services.file_panels` (no panels: a cancel) and blocks until the user
// chose. On success the status line is set here. A failure that stops the command is returned
// as the text of the message dialog (`PendingDialog::Message`), which the dispatcher shows;
// nothing is returned on success or cancel. Nothing else of the state changes: not the
// document, the undo history, the unsaved flag nor the sample path.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dz {

struct AppState;

// Exports [start, end) of every channel of the current document, at its rate and in its Depth.
// Shows the save panel "Export region" with the proposed name "{default_name}.wav"; a chosen
// name is ended in ".wav". Does nothing when start is not below end. Status "Exported {}";
// failure "Export failed: {}".
[[nodiscard]] std::optional<std::string> export_selection(AppState& app, std::uint64_t start, std::uint64_t end,
                                                          std::string_view default_name);

// Export regions (sampler = the note text is added to file names of regions with a trigger
// note). Without marker spans: status "Add markers or regions first" and no panel. Then the
// folder panel "Export regions to folder"; status "Exported {} regions"; failure: the text.
[[nodiscard]] std::optional<std::string> export_regions_command(AppState& app, bool sampler);

// Export display: the save panel "Export display" with the filter "PNG image" and the name
// "waveform.png"; the visible frames (view start and start + length, truncated) in the theme's
// colours. Status "Display exported"; failure: the text.
[[nodiscard]] std::optional<std::string> export_display_command(AppState& app);

}  // namespace dz
