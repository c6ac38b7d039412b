// The vector icons: lines, polygons, rings and arcs around a centre point.
#include <cmath>
#include <numbers>

#include "ui/widgets.h"

namespace dz {
namespace {

// Points per grid unit. With 12 as the middle, grid values from 0 to 24 land within 7.44 points of
// the icon's centre.
constexpr float kGridUnit = 0.62f;
// Sine and cosine of 45 degrees, for the turned grid in to_screen.
constexpr float kHalfSqrt2 = 0.70710677f;

// Bundles painter, colour and centre, so the icons below can be written as plain offsets from the
// centre, with y growing downwards. It keeps a reference to the painter and must not outlive it.
struct Shapes {
    Painter& p;
    Color32 color;
    Point c;

    Point at(float x, float y) const { return {c.x + x, c.y + y}; }
    void line(float x0, float y0, float x1, float y1, float width) const { p.line(at(x0, y0), at(x1, y1), color, width); }
    void triangle(Point a, Point b, Point d) const {
        const Point pts[] = {at(a.x, a.y), at(b.x, b.y), at(d.x, d.y)};
        p.convex_filled(pts, color);
    }
    // Takes both x values first and then both y values, unlike line(), which takes point by point.
    void rect(float x0, float x1, float y0, float y1, float rounding) const {
        p.rect_filled({c.x + x0, c.y + y0, c.x + x1, c.y + y1}, color, rounding);
    }
    void ring(float x, float y, float radius, float width) const { p.circle_stroke(at(x, y), radius, color, width); }
    // The offsets are taken by value because they are moved to screen positions in place.
    void polyline(std::vector<Point> offsets, float width) const {
        for (Point& o : offsets) o = at(o.x, o.y);
        p.polyline(offsets, color, width, false);
    }
};

// The polyline of the undo arrow's shaft, in offsets; `mirror` negates every x.
std::vector<Point> undo_shaft(float mirror) {
    // The shaft rises from the lower right to (6, 1), bends round (1, 1) with radius 5 and runs
    // left along y = -4. Eight steps of 11.25 degrees make the quarter turn, ending at (1, -4).
    // The loop starts at 1 because step 0 would repeat (6, 1), and the sine is subtracted because
    // y grows downwards.
    std::vector<Point> pts = {{6.0f, 6.0f}, {6.0f, 1.0f}};
    for (int k = 1; k <= 8; ++k) {
        const double theta = k * 11.25 * std::numbers::pi / 180.0;
        pts.push_back({1.0f + 5.0f * static_cast<float>(std::cos(theta)), 1.0f - 5.0f * static_cast<float>(std::sin(theta))});
    }
    pts.push_back({-5.0f, -4.0f});
    for (Point& p : pts) p.x *= mirror;
    return pts;
}

void paint_undo(const Shapes& s, float mirror) {
    s.polyline(undo_shaft(mirror), 1.6f);
    // The head's tip is at (-5.5, -4), on the end of the shaft. With `mirror` at -1 shaft and head
    // both flip, and the same code gives Redo.
    s.polyline({{-2.0f * mirror, -7.5f}, {-5.5f * mirror, -4.0f}, {-2.0f * mirror, -0.5f}}, 1.6f);
}

// A polyline of grid points and arcs, mapped through `grid`.
std::vector<Point> grid_path(const IconGrid& grid, std::initializer_list<Point> before, const std::vector<Point>& arc,
                             std::initializer_list<Point> after) {
    // The arc comes from arc_points and is already in screen positions. Mapping it here too would
    // scale and shift it twice, so only the points before and after it go through the grid.
    std::vector<Point> pts;
    for (Point g : before) pts.push_back(grid.to_screen(g));
    pts.insert(pts.end(), arc.begin(), arc.end());
    for (Point g : after) pts.push_back(grid.to_screen(g));
    return pts;
}

void paint_loop(Painter& p, Color32 color, Point centre) {
    const IconGrid g{centre, false};
    constexpr float kWidth = 1.7f;
    // The arc runs from (3, 10) to (7, 6), so it meets the straight pieces without a kink. The
    // lower arrow does the same from (21, 14) to (17, 18).
    p.polyline(grid_path(g, {{3, 11}}, arc_points(180, 270, {7, 10}, 4, 8, g), {{21, 6}}), color, kWidth, false);
    p.polyline(grid_path(g, {{17, 2}, {21, 6}, {17, 10}}, {}, {}), color, kWidth, false);
    p.polyline(grid_path(g, {{21, 13}}, arc_points(0, 90, {17, 14}, 4, 8, g), {{3, 18}}), color, kWidth, false);
    p.polyline(grid_path(g, {{7, 22}, {3, 18}, {7, 14}}, {}, {}), color, kWidth, false);
}

void paint_link(Painter& p, Color32 color, Point centre) {
    // Drawn lying level in the grid, which then turns the whole icon by 45 degrees.
    const IconGrid g{centre, true};
    constexpr float kWidth = 1.7f;
    // From 90 to 270 degrees the arc passes through (1, 12), the left end; the other half runs
    // from -90 to 90 through (23, 12). Swapped ranges would bend the halves inwards.
    p.polyline(grid_path(g, {{9, 17}, {6, 17}}, arc_points(90, 270, {6, 12}, 5, 10, g), {{9, 7}}), color, kWidth, false);
    p.polyline(grid_path(g, {{15, 7}, {18, 7}}, arc_points(-90, 90, {18, 12}, 5, 10, g), {{15, 17}}), color, kWidth,
               false);
    p.polyline(grid_path(g, {{8.5f, 12}, {15.5f, 12}}, {}, {}), color, kWidth, false);
}

}  // namespace

Point IconGrid::to_screen(Point grid) const {
    const float dx = kGridUnit * (grid.x - 12.0f), dy = kGridUnit * (grid.y - 12.0f);
    if (!rotate45) return {centre.x + dx, centre.y + dy};
    return {centre.x + kHalfSqrt2 * (dx + dy), centre.y + kHalfSqrt2 * (dy - dx)};
}

// Returns steps + 1 points, both ends included, already mapped to the screen. As y grows
// downwards, 0 degrees points right and 90 down, so rising angles run clockwise. A step count
// below 1 becomes 1, which avoids dividing by zero.
std::vector<Point> arc_points(float start_degrees, float end_degrees, Point arc_centre, float radius, int steps,
                              const IconGrid& grid) {
    std::vector<Point> pts;
    if (steps < 1) steps = 1;
    for (int k = 0; k <= steps; ++k) {
        const double degrees = start_degrees + (end_degrees - start_degrees) * static_cast<double>(k) / steps;
        const double theta = degrees * std::numbers::pi / 180.0;
        pts.push_back(grid.to_screen({arc_centre.x + radius * static_cast<float>(std::cos(theta)),
                                      arc_centre.y + radius * static_cast<float>(std::sin(theta))}));
    }
    return pts;
}

// Each icon is given as offsets of a few points around `centre`, so its size is fixed and does not
// follow that of the button it sits on.
void paint_icon(Painter& painter, IconKind icon, Color32 color, Point centre) {
    const Shapes s{painter, color, centre};
    switch (icon) {
        case IconKind::None: break;
        case IconKind::Menu:
            for (float d : {-5.0f, 0.0f, 5.0f}) s.line(-6.5f, d, 6.5f, d, 2.0f);
            break;
        case IconKind::Play: s.triangle({-5, -7}, {-5, 7}, {7, 0}); break;
        case IconKind::Pause:
            s.rect(-6, -2, -7, 7, 0);
            s.rect(2, 6, -7, 7, 0);
            break;
        case IconKind::Stop: s.rect(-5.5f, 5.5f, -5.5f, 5.5f, 0); break;
        case IconKind::Loop: paint_loop(painter, color, centre); break;
        case IconKind::ToEnd:
            s.triangle({-7, -7}, {-7, 7}, {3, 0});
            s.line(6.5f, -7, 6.5f, 7, 1.8f);
            break;
        case IconKind::Share:
            s.polyline({{-5, -1}, {0, -7}, {5, -1}}, 1.6f);
            s.line(0, -6, 0, 3, 1.6f);
            s.line(-6, 7, 6, 7, 1.6f);
            break;
        case IconKind::Magnifier:
            s.ring(-1.5f, -1.5f, 4, 1.6f);
            s.line(1.5f, 1.5f, 5.5f, 5.5f, 1.6f);
            break;
        case IconKind::Monitor: {
            std::vector<Point> arc;
            // Sixteen steps of 11.25 degrees make a half circle from (5, 0.5) over the top at (0,
            // -4.5) to (-5, 0.5). Its ends run into the two pads drawn below.
            for (int k = 0; k <= 16; ++k) {
                const double theta = k * 11.25 * std::numbers::pi / 180.0;
                arc.push_back({5.0f * static_cast<float>(std::cos(theta)), 0.5f - 5.0f * static_cast<float>(std::sin(theta))});
            }
            s.polyline(std::move(arc), 1.5f);
            s.rect(-6.8f, -3.6f, -0.5f, 5, 1);
            s.rect(3.6f, 6.8f, -0.5f, 5, 1);
            break;
        }
        case IconKind::Link: paint_link(painter, color, centre); break;
        case IconKind::Undo: paint_undo(s, 1.0f); break;
        case IconKind::Redo: paint_undo(s, -1.0f); break;
        case IconKind::ToStart:
            s.rect(-6, -4, -6, 6, 1);
            s.triangle({6.5f, -6}, {6.5f, 6}, {-3, 0});
            break;
        case IconKind::Options:
            // The line stops 2.6 points short of the ring's centre on either side (2.5 - 2.6 =
            // -0.1 and 2.5 + 2.6 = 5.1), so it touches the ring but leaves its middle open. The
            // lower row is the same turned half round.
            s.line(-6.5f, -3.5f, -0.1f, -3.5f, 1.6f);
            s.line(5.1f, -3.5f, 6.5f, -3.5f, 1.6f);
            s.ring(2.5f, -3.5f, 2.2f, 1.6f);
            s.line(-6.5f, 3.5f, -5.1f, 3.5f, 1.6f);
            s.line(0.1f, 3.5f, 6.5f, 3.5f, 1.6f);
            s.ring(-2.5f, 3.5f, 2.2f, 1.6f);
            break;
        case IconKind::TakesPanel:
            // The painter strokes inside a rectangle's edges: grow it by half the stroke so the
            // stroke is centred on the outline.
            painter.rect_stroke({centre.x - 7.8f, centre.y - 6.3f, centre.x + 7.8f, centre.y + 6.3f}, color, 3.0f, 1.6f);
            s.line(2.5f, -5.5f, 2.5f, 5.5f, 1.6f);
            break;
        case IconKind::Plus:
            s.line(-6, 0, 6, 0, 2.0f);
            s.line(0, -6, 0, 6, 2.0f);
            break;
    }
}

}  // namespace dz
