// The marks on the lanes, drawn with the central panel's marks painter (the lanes' columns from
// the ruler's top to the lanes' bottom): the selection tint over a spectrogram, the selection
// edges, loops with their labels and bands, the first downbeat, markers and regions with
// their name pills, tempo labels and time-signature pills, the base labels at position 0, and
// the playhead.
//
// Region tints and bands are drawn before every other shape of the markers, so a name pill is
// never crossed by a region's bar. They are drawn as one stack: each run of pixel columns under
// the same regions gets one tint, of the colour the regions' tints stack to in list order, and
// one band over it that gives what their bands and tints stack to along the top. Regions lying
// over one another, tens deep, cost the pixels they cover once.
//
// Only the marks that can be seen are drawn: a marker whose shapes and labels lie wholly
// outside the lanes (a generous label width on each side) is skipped, and the markers in view
// are found through the position-ordered marker index (app/marker_index.h), so thousands of
// regions, or a million markers, cost only what is in view.
//
// The markers in view are drawn each as it is, in list order, while that stays within a budget
// of vertices (150,000: a dashed line over the lanes is some hundreds). Past it they are dense
// marks: of the markers whose position falls in one physical pixel column only the first and
// last point marker, region starting there and region ending there are drawn (and the selected
// marker); their lines and circles are drawn in x order before every pill, so that touching
// ones merge whatever the order of the list, and each row's pills in x order, a run of pills
// each starting over the previous one's text as one pill with the last name. Dense lines and
// circles merge in groups only as much as their own budgets ask: a group of neighbours within
// the narrowest cell of the lanes that leaves few enough groups is one band of dashes, its
// colour thinned to the share of it the lines would cover (all bands are one mesh), or one
// capsule of circles; lines and circles further apart than that are drawn as they are.
//
// For a long list, what is drawn is worked out only when the document's identity or revision,
// the view, the lanes, the selected marker or the window's tempo changes; other frames (the
// playhead moving) cost only what they draw.
//
// Where marks lie closer together than a physical pixel, the shapes of one kind that touch
// each other are drawn as one also among the markers drawn each as it is: dashed lines side by
// side as one band of dashes, circles as one capsule, abutting tints as one rectangle, and of
// the name pills whose left edges share a pixel column only the ones not covered by a later
// one in their row. Between marks a pixel or more apart every shape is drawn as it is, in its
// order.
//
// Main thread, inside a frame. Changes nothing in `app` but what the tempo map needs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/view_colors.h"
#include "app/view_input.h"
#include "tempo/tempo_map.h"
#include "ui/painter.h"

namespace dz {

struct AppState;
struct Marker;

// The markers the marks draw for a view, in list order: every one with a shape in view while
// drawing each as it is stays within the marks' budget of vertices; past it (dense marks), of
// the markers whose position falls in one physical pixel column only the first and the last
// point marker, region starting there and region ending there, and the selected one.
struct PlannedMarks {
    std::vector<std::size_t> shown;
    bool dense = false;
};
PlannedMarks plan_marks(const AppState& app, const ViewRect& lanes, float pixels_per_point);

// All marks steps, in their order.
void draw_markers_and_regions(AppState& app, Painter& painter, const CentralLayout& layout, const ViewColors& colors);

// The markers' dashed lines over the strip under the spectrogram (`lanes` gives the x of a
// position): a line at each marker's position and each region's end within the strip's
// width, one per physical pixel column (the last marker's there), found through the index.
void draw_strip_marks(const AppState& app, Painter& painter, const ViewRect& lanes, const ViewRect& strip, Color32 color);

// "Loop" when the document has fewer than two loops, else "Loop {}" with the 1-based number.
std::string loop_label(std::size_t number, std::size_t loop_count);
// The ramp kind of a point marker's tempo label: 1 rising, 0 falling, 2 none.
std::uint8_t marker_ramp_kind(const Marker& marker, const TempoMap& map);
// The tempo the map gives at position 0.
float tempo_at_zero(const TempoMap& map);

}  // namespace dz
