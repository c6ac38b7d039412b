// The program's own widgets and vector icons, drawn with the painter into space allocated from
// a Layout, in the theme's colours. Stateless: what they show comes from their arguments; what
// the user did comes back as a Response or a return value.
//
// Usage (inside a Layout `ui`, with `colors` = ViewColors::for_theme(app.dark_theme)):
//     if (icon_button(ui, colors, IconKind::Undo, "", 0.0f, false, false, true).clicked) ...
//     toolbar_caption(ui, colors.weak_text, "Input");
//     toggle_row(ui, colors, app.record_mono, "Record in mono");
//     if (auto c = segmented_choice(ui, colors, {"Now", "On input", "At time"}, index); c.changed) ...
//     button_frame(ui, colors, field_rect, editing);            // the caller lays the rect out
//     paint_icon(ui.painter(), IconKind::Play, colors.text, centre);
//
// Main thread, inside a toolkit frame and window.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/view_colors.h"
#include "ui/layout.h"

namespace dz {

enum class IconKind : std::uint8_t {
    None = 0,
    Menu = 1,
    Play = 2,
    Pause = 3,
    Stop = 4,
    Loop = 5,
    ToEnd = 6,
    Share = 7,
    Magnifier = 8,
    Monitor = 9,
    Link = 10,
    Undo = 11,
    Redo = 12,
    ToStart = 13,
    Options = 14,
    TakesPanel = 15,
    Plus = 16,
};
inline constexpr std::uint8_t kIconKindCount = 17;

// Sizes the widgets are built with, in points.
inline constexpr float kButtonHeight = 28.0f;
inline constexpr float kToggleRowHeight = 26.0f;
inline constexpr float kSegmentedHeight = 32.0f;

// 2 points of space, the text in capitals at size 10.5 in `color`, 2 points of space.
void toolbar_caption(Layout& ui, Color32 color, std::string_view text);

// The frame of a control the caller lays out itself: panel fill, corner radius 8, and a
// 1-point border inside (accent × 0.7 when active, else grid). No interaction.
void button_frame(Layout& ui, const ViewColors& colors, const ViewRect& rect, bool active);

// 8 points of space, a 1-point rule across the available width, 8 points of space.
void toolbar_separator(Layout& ui, Color32 color);

// A 28-point button with an icon, a text (may be empty) and an optional drop-down arrow. A NaN
// or smaller minimum width is ignored.
Response icon_button(Layout& ui, const ViewColors& colors, IconKind icon, std::string_view text, float min_width,
                     bool dropdown, bool active, bool quiet);

// A full-width row with a label and an on/off switch; a primary click flips `value` and marks
// the response changed.
Response toggle_row(Layout& ui, const ViewColors& colors, bool& value, std::string_view label);

// Three segments across the available width. `changed` with the clicked index; the caller
// stores it (the widget keeps no choice of its own).
struct SegmentedResult {
    bool changed = false;
    unsigned index = 0;
};
SegmentedResult segmented_choice(Layout& ui, const ViewColors& colors, const std::array<std::string_view, 3>& labels,
                                 unsigned current);

// The toolkit's check box with a square box: the style's frame rounding (8) would turn the
// small box into a ring that reads as a radio button. Returns true when clicked.
inline constexpr float kCheckboxRounding = 3.0f;
bool checkbox(const char* label, bool& value);

// One icon centred on `centre`; takes no layout space.
void paint_icon(Painter& painter, IconKind icon, Color32 color, Point centre);
inline void paint_icon(Layout& ui, IconKind icon, Color32 color, Point centre) {
    paint_icon(ui.painter(), icon, color, centre);
}

// The icons' 24 × 24 design grid: grid point (12, 12) lies on `centre`, one grid unit is 0.62
// points, and with `rotate45` the grid's +x axis points up and to the right on screen.
struct IconGrid {
    Point centre;
    bool rotate45 = false;
    Point to_screen(Point grid) const;
};

// The points of an arc on the design grid, `steps` + 1 of them: angle k = start + (end −
// start) × k / steps degrees (y grows downward, so 90° points down), at `radius` around
// `arc_centre`, each mapped to the screen by `grid`.
std::vector<Point> arc_points(float start_degrees, float end_degrees, Point arc_centre, float radius, int steps,
                              const IconGrid& grid);

}  // namespace dz
