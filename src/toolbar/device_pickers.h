// The device pickers: the input part of the record options (input device, input route, the
// monitoring line, buffer size, click delay, Record as mono) and the output device picker
// (device with Refresh, output route, the output's state). The Record options pop-up and the
// Preferences window both draw them, each with its own id text and width for the output.
//
// Usage (inside a toolkit window, `ui` a top-down Layout of it):
//     const ViewColors colors = ViewColors::for_theme(app.dark_theme);
//     draw_record_options(app, ui, colors);
//     toolbar_caption(ui, colors.weak_text, "Output");
//     draw_output_picker(app, ui, "rec_output", 196.0f);   // "pref_output", 260 in Preferences
//
// They draw from the current state and write the user's choices into AppState and the audio
// engine at once; they queue no Action. A change made in one frame shows in the next.
//
// The rows that reopen the input stream or change what it delivers (input route, buffer size,
// Record as mono) are disabled while a recording or a punch-in runs: the running take keeps
// one device width and one block size from start to end. The device lists stay enabled; the
// per-frame update reopens the input only once neither runs.
//
// The row models below (texts, list rows and what choosing a row does) are plain functions
// so that every text and every effect can be checked without drawing.
//
// Main thread; the draw functions inside a toolkit frame and window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/view_colors.h"
#include "ui/layout.h"

namespace dz {

// --- Drawing ---------------------------------------------------------------------------------

// The input part: caption, input device, input route, monitoring line, Buffer row, Click delay
// row and Record as mono.
void draw_record_options(AppState& app, Layout& ui, const ViewColors& colors);

// The output device picker. `id` names its two combo boxes ("{id}" and "{id}_route");
// `width` is the width of both and switches between the short and the long texts (below 240
// the short ones).
void draw_output_picker(AppState& app, Layout& ui, std::string_view id, float width);

// The fixed toolkit ids of the input part's combo boxes (hidden labels).
inline constexpr const char* kInputDeviceComboId = "##rec_input_device";
inline constexpr const char* kInputRouteComboId = "##rec_input_route";
inline constexpr const char* kBufferSizeComboId = "##rec_buffer_size";
inline constexpr const char* kClickDelayId = "##rec_click_delay";
// The toolkit id of an output picker's combo box for its id text ("##{id}", "##{id}_route").
std::string output_combo_id(std::string_view id);
std::string output_route_combo_id(std::string_view id);

// Widths from which the output picker shows its long texts.
inline constexpr float kLongOutputTextsFrom = 240.0f;

// --- Row models ----------------------------------------------------------------------------

// One row of a drop-down list.
struct ChoiceRow {
    std::string label;
    bool selected = false;
    bool operator==(const ChoiceRow&) const = default;
};

// Whether the rows that reopen the input are locked: a recording or a punch-in runs.
bool input_rows_locked(const AppState& app);

// A route's label: "Inputs 1 & 2" for two channels from 0 with the word "Input", "Output 3"
// for one channel at 2 with "Output".
std::string route_label(std::string_view word, ChannelRoute route);
// The route shown for a stored one on a device with `channels` channels: the stored one when
// first + count fits, else channels 1 and 2.
ChannelRoute fitted_route(ChannelRoute route, std::size_t channels);
// The rows of a route list: every route of the device (stereo pairs, then single channels).
std::vector<ChoiceRow> route_rows(std::string_view word, std::size_t channels, ChannelRoute current);

// Input device: the shown text, the rows ("Default input", then every input device) and the
// choice of a row (row 0 is the default input). Choosing only sets AppState::input_device.
std::string input_device_text(const AppState& app);
std::vector<ChoiceRow> input_device_rows(const AppState& app);
void choose_input_device(AppState& app, std::size_t row);
// Whether the input route list shows: an input stream is open on a device of 2+ channels.
bool input_route_shown(const AudioEngine& engine);

// The monitoring line ("Monitoring · about 12.3 ms delay"), while monitoring with an open input.
std::optional<std::string> monitoring_line(const AppState& app);

// Buffer row. The buffer is fixed when the output runs with the requested size and so does the
// input, when one is open.
bool buffer_is_fixed(const AudioEngine& engine);
bool buffer_row_enabled(const AppState& app);
// "{} samples ({:.1f} ms)" for `frames` at `rate` (a rate of 0 counts as 1).
std::string buffer_size_text(std::uint32_t frames, std::uint32_t rate);
// The combo box's text, the list rows (32 to 512 samples) and the row tooltip.
std::string buffer_combo_text(const AudioEngine& engine);
std::vector<ChoiceRow> buffer_size_rows(const AudioEngine& engine);
std::string_view buffer_row_tooltip(const AudioEngine& engine);

// Output device: the shown text for the choice at a width (`default_name` is the system default
// output's name, used from kLongOutputTextsFrom on), the rows ("System default", "None (not
// connected to an output)", then every output device) and the choice a row stands for.
std::string output_device_text(const OutputChoice& choice, float width,
                               const std::optional<std::string>& default_name);
std::vector<ChoiceRow> output_device_rows(const AppState& app);
OutputChoice output_choice_of_row(const AppState& app, std::size_t row);
// Refresh: the output list as the audio system lists it now. Reopens nothing, keeps the choice.
void refresh_output_devices(AppState& app);
// Whether the output route list shows: the choice is not None and the device has 2+ channels.
bool output_route_shown(const AudioEngine& engine);

// --- Pieces the record options share --------------------------------------------------------

// The toolkit's weak text colour (the notes).
Color32 toolkit_weak_text();
// A note wrapped to the available width at `size` points; returns the rectangle it took.
ViewRect paint_note(Layout& ui, std::string_view text, float size, Color32 color);
// A row of `height` points at the layout's cursor, `indent` points in from the left edge and
// disabled unless `enabled`, filled by `fill`; the layout moves past it.
void indented_row(Layout& ui, float indent, float height, std::string_view id, bool enabled,
                  const std::function<void(Layout&)>& fill);
// A stock toolkit widget drawn by `widget` at the layout's cursor, disabled unless `enabled`;
// the layout moves past it.
void toolkit_item(Layout& ui, bool enabled, const std::function<void()>& widget);
// A toolkit combo box at the toolkit's cursor listing `rows`; the row chosen in this frame.
std::optional<std::size_t> combo_rows(const char* id, float width, const std::string& text,
                                      const std::vector<ChoiceRow>& rows);
// The same at the layout's cursor, disabled unless `enabled`; the layout moves past it.
std::optional<std::size_t> combo_box(Layout& ui, const char* id, float width, const std::string& text,
                                     const std::vector<ChoiceRow>& rows, bool enabled);

}  // namespace dz
