// The spectrogram over the lanes (Spectrum and Dual displays) and the frequency labels of the
// Spectrum display: the drawing side of spectrum/spectrogram_cache.h.
//
// Main thread, inside a frame.
#pragma once
#include "app/view_colors.h"
#include "app/view_input.h"
#include "base/texture_upload.h"
#include "ui/painter.h"

namespace dz {

struct AppState;

// Brings the picture up to date for the lanes' size in physical pixels and paints it over the
// lanes, texture coordinates (0, 0) to (1, 1), untinted. Nothing without samples.
// `threads` 0 uses the processor count.
void render_spectrogram(AppState& app, Painter& painter, const ViewRect& lanes, TextureUpload& textures,
                        unsigned threads = 0);

// The frequency labels in the left margin: text size 13, weak text colour, left-aligned at
// panel left + 6, centred on their heights.
void paint_frequency_labels(const AppState& app, Painter& painter, const CentralLayout& layout,
                            const ViewColors& colors);

}  // namespace dz
