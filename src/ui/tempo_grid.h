// The tempo grid (bar, beat and subdivision lines that follow the tempo map) and the time ruler
// above the lanes in bars and beats, seconds or samples; plus the two small pills drawn at
// tempo-change markers.
//
// Main thread, inside a frame. Draws only.
#pragma once
#include <cstdint>
#include <string>

#include "app/view_colors.h"
#include "app/view_input.h"
#include "ui/painter.h"

namespace dz {

struct AppState;

enum class GridStyle : std::uint8_t { Standard = 0, Bright = 1, Translucent = 2 };

// The grid over `grid` (the lanes or the spectrogram) and the ruler in `ruler`.
void draw_grid_and_ruler(const AppState& app, Painter& painter, const ViewRect& ruler, const ViewRect& grid,
                         const ViewColors& colors, GridStyle style);

// The tempo pill: note symbol, tempo and "accel" (ramp 1) or "rit" (ramp 0); 2 is no ramp.
// Returns its width.
float draw_tempo_change_label(Painter& painter, std::uint8_t ramp, Color32 text, Color32 background, float x,
                              float centre_y, float bpm);
// The time-signature pill "{}/4".
void draw_time_signature_pill(Painter& painter, std::uint32_t beats_per_bar, Color32 text, Color32 background,
                              float x, float centre_y);

// Texts of the ruler and the pills (exposed for tests).
std::string seconds_label(double seconds);
std::string tempo_text(float bpm);
// The Samples ruler's label step for d points per sample.
double samples_label_step(double points_per_sample);

}  // namespace dz
