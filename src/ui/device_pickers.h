// The device pickers of the record options: the input part (input device, input route, the
// monitoring delay, buffer size, click line-up delay, record as mono) and the output picker
// (output device with Refresh, output route, the state of the output). The Record options
// pop-up and the Preferences window both draw them.
//
// They draw from the current state and write the user's choices at once into AppState and the
// audio engine; they queue no action. Stream reopening after a device change is the per-frame
// update's (the input) or the engine's (the output, the buffer size).
//
// Usage (inside a toolkit window, `ui` a Layout over its content region):
//     draw_record_options(app, ui, ViewColors::for_theme(app.dark_theme));
//     draw_output_picker(app, ui, "pref_output", 260.0f);
//     ui.submit_to_toolkit();
//
// Main thread, inside a toolkit frame and window.
#pragma once
#include <string>
#include <string_view>

#include "app/view_colors.h"
#include "engine/engine_shared.h"
#include "ui/layout.h"

namespace dz {

struct AppState;

// The input part of the record options.
void draw_record_options(AppState& app, Layout& ui, const ViewColors& colors);
// The output device choice, `width` points wide (below 240 the short texts), its combo boxes'
// ids made from `id`.
void draw_output_picker(AppState& app, Layout& ui, std::string_view id, float width);

// --- Texts, for the pickers and their tests ---------------------------------------------------
// "Inputs 1 & 2", "Input 3", "Outputs 3 & 4", "Output 1" from the word and a route.
std::string route_label(std::string_view word, ChannelRoute route);
// A stored route that no longer fits `channels` shows as channels 1 and 2.
ChannelRoute fitted_route(ChannelRoute route, std::size_t channels);
// "128 samples (2.7 ms)" at the output rate.
std::string buffer_size_label(std::uint32_t frames, std::uint32_t output_rate);
// The text the output combo box shows for the current choice at `width`; `default_name` is the
// system default device's name when it could be read.
std::string output_choice_text(const OutputChoice& choice, float width, const std::optional<std::string>& default_name);
// "Monitoring · about 7.3 ms delay" (or "Monitoring, also during playback · …").
std::string monitoring_line(const AppState& app);

}  // namespace dz
