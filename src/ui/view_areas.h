// Interaction areas of the main view over the toolkit: what the pointer did over a rectangle
// this frame, and the frame's pointer input, in the plain records of app/view_input.h.
//
// "Clicked" is a primary release without the pointer having passed the drag threshold since
// the press (the toolkit's own click fires on the press); "drag started" fires once, on the
// first frame past the threshold. The state between frames lives in the toolkit's per-window
// storage under the area's identifier.
//
// Main thread, inside a toolkit window.
#pragma once
#include <imgui.h>

#include "app/view_input.h"

namespace dz {

// An invisible button over `rect` sensing the three buttons; the response of this frame.
AreaResponse sense_area(const char* id, const ViewRect& rect);

// The frame's pointer input as the view rules read it. `double_click_id` names the storage
// slot that carries a double click from its press to its release.
ViewPointerFrame pointer_frame_from_toolkit(ImGuiID double_click_id);

}  // namespace dz
