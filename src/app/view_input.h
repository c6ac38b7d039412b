// The main view's geometry and its pointer rules: zoom and pan, what a press on the lanes
// drags, the drags themselves with their undo steps, clicks and double-clicks on the lanes and
// the ruler, the scroller, the strip under the spectrogram, the context-menu request and the
// pointer shape; plus the hit tests `region_at` and `marker_flag_at`.
//
// The drawing layer measures its areas with `central_layout`, asks its toolkit what the
// pointer did over each area this frame, fills the plain records below and calls
// `handle_view_input` before it draws anything that depends on the view. Nothing here sees
// the toolkit: tests build the records by hand.
//
// Unlike the edit commands, the drags change the document during the frame: one undo step at
// the press, the hand-over to the audio engine at the release. While input is captured or a
// punch-in runs, the drags that change the document are refused at the press like on a frozen
// document (the press falls through to the selection rules).
//
// Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/frame_input.h"
#include "prefs/settings.h"

namespace dz {

// A rectangle in points: left, top, right, bottom.
struct ViewRect {
    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
    bool contains(Point p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
    bool operator==(const ViewRect&) const = default;
};
// The same rectangle as AppState keeps it (left, top, width, height), and back.
inline ViewRect to_view_rect(const Rect& r) { return {r.x, r.y, r.x + r.w, r.y + r.h}; }
inline Rect to_rect(const ViewRect& r) { return {r.left, r.top, r.width(), r.height()}; }

// The drag kinds of a press on the lanes (values of AppState::drag_kind; kNoDrag when none).
namespace drag {
inline constexpr DragKind NewSelection = 0;
inline constexpr DragKind SelectionStart = 1;
inline constexpr DragKind SelectionEnd = 2;
inline constexpr DragKind MoveMarker = 3;
inline constexpr DragKind MoveRegionEdge = 4;
inline constexpr DragKind MoveRegion = 5;
inline constexpr DragKind MoveLoopPoint = 6;
inline constexpr DragKind SetDownbeat = 7;
inline constexpr DragKind DragTempo = 8;
}  // namespace drag

// Distances of the pointer rules, in points.
inline constexpr float kMarkerHit = 7.0f;       // markers, region edges, loop points
inline constexpr float kSelectionEdgeHit = 6.0f;
inline constexpr float kRegionStrip = 18.0f;    // the regions' top strip
inline constexpr float kAutoscrollEdge = 8.0f;
inline constexpr float kScrollerEdgeHit = 8.0f;
inline constexpr double kMinViewLen = 16.0;

// Marker names on their flags and pills are laid out at this text size; no glyph of the
// interface's fonts is wider than kEmsPerNameByte of it per byte of the text, which bounds how
// far a name can reach without measuring it.
inline constexpr float kFlagTextSize = 12.5f;
inline constexpr float kEmsPerNameByte = 1.2f;

// ---------------------------------------------------------------------------------------------
// Geometry of the central panel
// ---------------------------------------------------------------------------------------------

inline constexpr float kTakesColumnWidth = 232.0f;
inline constexpr float kTakesColumnMinPanel = 592.0f;  // the column shows on wider panels only
inline constexpr float kLabelMargin = 58.0f;
inline constexpr float kRightMargin = 36.0f;
inline constexpr float kScrollerHeight = 16.0f;
inline constexpr float kRulerHeight = 22.0f;
inline constexpr float kStripHeight = 52.0f;
inline constexpr float kStripMinArea = 132.0f;  // strictly more is needed for the strip
inline constexpr float kMinLanes = 40.0f;

struct CentralLayout {
    ViewRect region;                 // the whole layout region
    std::optional<ViewRect> takes;   // the takes column, when shown
    ViewRect panel;                  // the region without the takes column (x0, y0, x1, y1)
    ViewRect margin;                 // left label margin
    ViewRect lanes;                  // lanes (also the spectrogram)
    ViewRect right_margin;           // meters and the input-gain line
    ViewRect scroller;
    ViewRect ruler;
    ViewRect ruler_and_lanes;        // lanes' columns from the drawing area's top to lanes bottom
    std::optional<ViewRect> strip;   // strip under the spectrogram, when shown
    float area_top = 0.0f, area_bottom = 0.0f;
    // Lanes of at least 40 × 40 points: otherwise nothing but the takes column is drawn and
    // no pointer input is handled.
    bool usable = false;
};

CentralLayout central_layout(ViewRect region, bool show_takes, bool scroller_above, DisplayMode display);

// x of a sample position and the sample position under an x, for the view of `app`.
float sample_to_x(const AppState& app, const ViewRect& lanes, double position);
double x_to_sample(const AppState& app, const ViewRect& lanes, float x);

// ---------------------------------------------------------------------------------------------
// What the pointer did this frame
// ---------------------------------------------------------------------------------------------

// One interaction area's report. "Clicked" means the button went up without the pointer having
// passed the drag threshold since the press; "drag started" fires once, on the first frame past
// the threshold; "dragged" holds from then on while the button is down; "drag stopped" on the
// frame the button went up after a drag.
struct AreaResponse {
    bool hovered = false;
    bool clicked = false;         // primary button
    bool drag_started = false;
    bool dragged = false;
    bool drag_stopped = false;
    std::optional<Point> interact_pos;  // the pointer while the area is hovered or held
    ViewRect rect;
};

struct PointerButtonChange {
    PointerButton button = PointerButton::Primary;
    bool pressed = true;
    std::uint8_t click_count = 1;  // of a release: 2 ends a double click
};

// Measures laid-out text (width, height) in points at a text size.
using MeasureText = std::function<Point(std::string_view text, float size)>;

struct ViewPointerFrame {
    std::optional<Point> pointer;
    Point wheel;           // smoothed deltas in points (x horizontal, y vertical)
    float zoom = 1.0f;     // pinch zoom factor of the frame
    Modifiers modifiers;   // on Linux Ctrl sets `ctrl` and `command` together
    Point pointer_delta;   // movement of the frame
    std::optional<Point> press_origin;  // where the primary button went down
    bool primary_down = false;
    bool middle_down = false;
    std::vector<PointerButtonChange> buttons;  // presses and releases of the frame, in order
    std::span<const ViewRect> popup_rects;     // pop-ups on screen: wheel input over them is theirs
    MeasureText measure;                       // text size at a size (no measure: empty names)
};

// A mouse has no pinch: Ctrl+wheel stands in for it. Each notch of the vertical wheel (up
// zooms in) multiplies the frame's zoom factor by the same step, about the pointer; the wheel
// deltas are then used up, so the plain wheel rules (pan, horizontal zoom) see nothing.
inline constexpr double kCtrlWheelZoomStep = 1.25;
void apply_ctrl_wheel_zoom(ViewPointerFrame& frame);

enum class CursorShape : std::uint8_t { Default, PointingHand, ResizeHorizontal, Grabbing, OpenHand };

struct ViewInputResult {
    CursorShape cursor = CursorShape::Default;
    // A secondary press over the lanes asks for the marker context menu, anchored here. The
    // caller opens it (the menu module builds its rows); `menu_marker`, `selected_marker`, the
    // selection and `record_options_open` are already set.
    std::optional<Point> context_menu_at;
};

// The lanes' and the ruler's pointer rules for one frame (see the header comment).
ViewInputResult handle_view_input(AppState& app, const ViewPointerFrame& input,
                                  const AreaResponse& lanes_area, const AreaResponse& ruler_area,
                                  const ViewRect& lanes);

// The region under a sample position: (index, offset into it, its length). The selected region
// wins, else the shortest, else the first. Nothing for a negative position or with regions
// hidden.
struct RegionHit {
    std::uint64_t index = 0, offset = 0, length = 0;
    bool operator==(const RegionHit&) const = default;
};
std::optional<RegionHit> region_at(const AppState& app, double position);

// The marker whose label flag (or region top strip) lies under the pointer: the first in list
// order. Searched through the position-ordered marker index: only the names that can reach the
// pointer are measured.
std::optional<std::uint64_t> marker_flag_at(const AppState& app, const MeasureText& measure,
                                            const ViewRect& lanes, Point pointer);

// The scroller's thumb in x for the view of `app`: (left, right).
std::pair<float, float> scroller_thumb(const AppState& app, const ViewRect& lanes);

// The scroller's rules for one frame: grab at drag start, drag, centring click, clamp.
// Returns whether the pointer is near a thumb edge (for the resize shape).
bool handle_scroller_input(AppState& app, const AreaResponse& scroller, const ViewPointerFrame& input,
                           const ViewRect& lanes);

// The strip under the spectrogram: a primary click or a primary drag moves the playhead.
void handle_strip_input(AppState& app, const AreaResponse& strip, const ViewPointerFrame& input,
                        const ViewRect& lanes);

// The view clamp of the pointer rules: the usual clamp on a sample with frames; on an empty one
// the view only stays finite with a length of at least 16.
void clamp_view_for_pointer(AppState& app);

}  // namespace dz
