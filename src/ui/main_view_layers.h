// The main view's own layers for the central panel's hooks: the spectrogram (uploaded through
// the OpenGL texture service), the frequency labels, the marks, the meters with the input-gain
// line and the takes column's rows. The marker context menu stays with whoever gives it.
//
// Main thread, inside a toolkit frame.
#pragma once
#include "ui/central_panel.h"

namespace dz {

// `hooks` with every empty layer filled by the main view's own.
CentralPanelHooks with_standard_layers(CentralPanelHooks hooks);

// The meters layer on the toolkit: paints the right margin and runs the gain line's pointer
// rules (its area, pointer shape, tooltip, drag offset in the toolkit's per-identifier memory).
void show_meters(AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors);

}  // namespace dz
