// What the main view paints into the lanes from the state of the sample and the transport,
// below the marks: the visible spans of the selection and of the range a punch-in has
// recorded, the waveform pass with its colour overrides (a disinterleave recording while it
// runs and its result, the selection, the recording range) and the Amp dialog's live preview.
//
// Main thread, inside a frame; painted with the central panel's main painter.
#pragma once
#include <optional>
#include <utility>

#include "app/view_colors.h"
#include "app/view_input.h"
#include "ui/painter.h"

namespace dz {

struct AppState;

// The clamped x range of frames [a, b) over the lanes; nothing when no part of it is visible.
std::optional<std::pair<float, float>> visible_x_range(const AppState& app, const ViewRect& lanes, double a, double b);
// The same for the selection and for the recording range of a running punch-in.
std::optional<std::pair<float, float>> selection_x(const AppState& app, const ViewRect& lanes);
std::optional<std::pair<float, float>> recording_range_x(const AppState& app, const ViewRect& lanes);
// The fill of the recording range: #6e1f1c dark, #f2b4b4 light.
Color32 recording_range_color(bool dark_theme);
// `r` narrowed to an x range.
ViewRect narrowed(const ViewRect& r, std::pair<float, float> x);

// The waveform lanes of the Waveform and Dual displays with their overrides.
void paint_waveform_pass(AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors);

// The Amp dialog's preview (while it is open and the display is not Spectrum).
void paint_amp_preview(AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors);

}  // namespace dz
