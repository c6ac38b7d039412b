// The Record options pop-up's body: where a recording comes from, how it starts, how long it
// may run, whether it is appended, where playback goes and which other window plays along. The
// frame layout draws it in the pop-up under the top bar's Record options button and closes the
// pop-up (Escape, a press outside) unless one of its drop-down lists is open.
//
// Usage:
//     hooks.record_options = [](AppState& app, Layout& ui) { draw_record_toolbar(app, ui, true); };
//     draw_record_toolbar(app, ui, false);   // the Preferences window: the input part only
//
// Like the device pickers it writes the user's choices into AppState at once (no Action).
//
// Main thread; the draw function inside a toolkit frame and window.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "toolbar/device_pickers.h"
#include "ui/layout.h"

namespace dz {

// With `full` the whole pop-up; without it only the input part (draw_record_options). Sets the
// area's vertical spacing to 6 points either way.
void draw_record_toolbar(AppState& app, Layout& ui, bool full);

// The toolkit ids of the pop-up's own value controls.
inline constexpr const char* kTriggerLevelId = "Trigger level";
inline constexpr const char* kMinutesId = "##rec_minutes";
inline constexpr const char* kMegabytesId = "##rec_megabytes";
inline constexpr const char* kLinkedPlaybackId = "Linked playback";
inline constexpr const char* kLinkedWindowComboId = "##rec_linked_window";

// --- Row models ----------------------------------------------------------------------------

// The description under the start mode choice.
std::string_view rec_mode_description(RecMode mode);
// The Trigger level slider serves the two modes that wait for sound.
bool trigger_level_enabled(RecMode mode);
// The start mode of a segment index (0 Now, 1 On input, 2 Input).
RecMode rec_mode_of_index(unsigned index);
// A click on the duration choice: another variant replaces the whole value (Minutes 5,
// Megabytes 100, Indefinite); the variant already set is kept with its number.
void choose_rec_duration(RecDuration& duration, unsigned index);

// Linked playback (shown only while another window runs). The checkbox follows the top bar's
// Linked playback button (click_linked_playback). While linked, one other window shows as the
// note "Plays {title} (window {pid})" (nothing when that window is not the linked one); two or
// more as the linked-window list, whose text is the linked window's (empty when it is not
// listed) and whose rows are every listed window, in process id order. Titles come from the
// other windows' peer files and are cut as linked_window_text cuts them.
std::optional<std::string> linked_window_note(const AppState& app);
std::string linked_window_list_text(const AppState& app);
std::vector<ChoiceRow> linked_window_rows(const AppState& app);

}  // namespace dz
