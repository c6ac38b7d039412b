// Painter: the shapes the views draw, behind one interface.
//
// Usage: take the painter your caller hands you (a Layout's `painter()`, or an
// ImDrawListPainter over a window's draw list) and call its shapes with premultiplied colours:
//     painter.rect_filled(rect, colors.surface, 8.0f);
//     painter.text_in(FontFamily::SemiBold, {x, y}, "Record", 13.5f, kWhite);
//     painter.rect_shadow(shifted(rect, 0, 8), 12.0f, kPanelShadow, 24.0f);
//
// Views paint through a Painter and never through the toolkit's draw list directly: the
// program uses ImDrawListPainter (imgui_painter.h), tests use RecordingPainter
// (recording_painter.h), which keeps every shape with its clip rectangle. Colours are the
// palette's premultiplied Color32; converting them to the toolkit's form happens inside the
// ImDrawList painter and nowhere else.
//
// Main thread only. Positions and sizes are in points.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/view_colors.h"
#include "app/view_input.h"
#include "base/texture_upload.h"
#include "platform/font_family.h"

namespace dz {

struct PaintVertex {
    Point pos;
    Color32 color;
};

// One bar of a row of bars: the rectangle from (x0, top) to (x1, bottom).
struct PaintBar {
    float x0, x1, top, bottom;
    bool operator==(const PaintBar&) const = default;
};

// One layer of a stack of translucent fills (Painter::stacked_fills): from x0 to x1 (in either
// order), a rectangle over the stack's whole height in `body`, then one along its top in `cap`.
struct StackedFill {
    float x0, x1;
    Color32 body, cap;
};

class Painter {
public:
    virtual ~Painter() = default;

    // Clipping: the new clip is the current one intersected with `rect`.
    virtual void push_clip(const ViewRect& rect) = 0;
    virtual void pop_clip() = 0;

    virtual void line(Point a, Point b, Color32 color, float width) = 0;
    virtual void rect_filled(const ViewRect& rect, Color32 color, float rounding = 0.0f) = 0;
    // A rectangle filled where nothing has been drawn yet in this frame, straight over the
    // window's clear colour: a painter whose window is cleared to `color` leaves it out.
    virtual void rect_filled_on_clear(const ViewRect& rect, Color32 color) { rect_filled(rect, color); }
    // A rectangle outline drawn inside its edges.
    virtual void rect_stroke(const ViewRect& rect, Color32 color, float rounding, float width) = 0;
    virtual void circle_filled(Point centre, float radius, Color32 color) = 0;
    // A ring: the circle's outline, the stroke centred on the radius.
    virtual void circle_stroke(Point centre, float radius, Color32 color, float width) = 0;
    // A filled convex polygon without stroke (a triangle, an arrowhead).
    virtual void convex_filled(std::span<const Point> points, Color32 color) = 0;
    // A soft shadow: the rounded rectangle filled with `color`, its edges blurred over `blur`
    // points (the blur band is centred on the edge). Move the rectangle for an offset shadow.
    virtual void rect_shadow(const ViewRect& rect, float rounding, Color32 color, float blur) = 0;
    virtual void polyline(std::span<const Point> points, Color32 color, float width, bool closed = false) = 0;
    // Coloured triangles: every three indices name one.
    virtual void mesh(std::span<const PaintVertex> vertices, std::span<const std::uint32_t> indices) = 0;
    // A row of bars in one colour, left to right: the mesh of their rectangles (see add_quad).
    // A painter may cover exactly the same pixels with fewer, larger triangles where that
    // gives the same picture.
    virtual void bars(std::span<const PaintBar> bars, Color32 color);
    // Translucent layers in drawing order over the rows top..bottom: each its body there, then
    // its cap over top..cap_bottom. This draws them as stack_fills gives them, each pixel
    // column showing what the layers over its centre stack to, so that any number of
    // overlapping layers costs the pixels they cover, once. A painter that must draw every
    // layer as given (a reference picture) overrides it.
    virtual void stacked_fills(std::span<const StackedFill> layers, float top, float cap_bottom, float bottom);
    // Text in a font family with its top-left corner at `pos`, at `size` points.
    virtual void text_in(FontFamily family, Point pos, std::string_view text, float size, Color32 color) = 0;
    // The laid-out size (width, line height) of a text in a family at `size` points.
    virtual Point measure_in(FontFamily family, std::string_view text, float size) const = 0;
    // The same in the proportional family (or its italic).
    void text(Point pos, std::string_view text, float size, Color32 color, bool italic = false) {
        text_in(italic ? FontFamily::Italic : FontFamily::Proportional, pos, text, size, color);
    }
    Point measure_text(std::string_view text, float size, bool italic = false) const {
        return measure_in(italic ? FontFamily::Italic : FontFamily::Proportional, text, size);
    }
    // A texture of the texture seam (base/texture_upload.h) stretched over `rect`, texture
    // coordinates uv0 to uv1, untinted. A painter that cannot show textures draws nothing.
    virtual void image(const ViewRect& rect, std::uint64_t texture, Point uv0, Point uv1) {
        (void)rect, (void)texture, (void)uv0, (void)uv1;
    }
    // Physical pixels per point of the screen drawn on.
    virtual float pixels_per_point() const = 0;
    // The shapes drawn from here on over `rect`, up to end_picture (or the first shape there
    // that a picture cannot hold), may be painted as one picture: the same pixels up to
    // rounding, with `rect` holding only the window's clear colour when it starts. Other
    // painters draw them one by one.
    virtual void begin_picture(const ViewRect& rect) { (void)rect; }
    virtual void end_picture() {}
};

// Keeps a clip for a scope.
class ClipScope {
public:
    ClipScope(Painter& painter, const ViewRect& rect) : painter_(painter) { painter_.push_clip(rect); }
    ~ClipScope() { painter_.pop_clip(); }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

private:
    Painter& painter_;
};

// `rect` moved by (dx, dy).
inline ViewRect shifted(const ViewRect& rect, float dx, float dy) {
    return {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

// `rect` grown by `amount` on every side (shrunk when negative).
inline ViewRect expanded(const ViewRect& rect, float amount) {
    return {rect.left - amount, rect.top - amount, rect.right + amount, rect.bottom + amount};
}

// The floating panels' shadow (menus, the Record options pop-up): the panel's rounded
// rectangle (radius 12) moved 8 points down, black at alpha 110, blurred over 24 points.
inline constexpr float kPanelRounding = 12.0f;
inline constexpr Color32 kPanelShadowColor{0, 0, 0, 110};
void paint_panel_shadow(Painter& painter, const ViewRect& panel);

// Appends a rectangle to a mesh: vertices top-left, top-right, bottom-left, bottom-right, and
// the triangles 0-1-2 and 2-1-3 of them.
void add_quad(std::vector<PaintVertex>& vertices, std::vector<std::uint32_t>& indices, float x0, float x1, float top,
              float bottom, Color32 color);

// The same pixels as the mesh of `bars` (a row left to right) in an opaque colour, as fewer
// and larger rectangles, appended to `out`. A run of bars each reaching at least to the next
// one's left edge is cut into stretches, and a stretch becomes the rectangle that all its bars
// cover (from the lowest top to the highest bottom, over the whole stretch) plus, for each
// bar, the parts above and below it. Every edge is an edge of a given bar, so a rasterizer
// that fills a rectangle by the pixel centres inside it, on one side of each edge (as OpenGL
// does), fills exactly the pixels the bars fill, whatever its precision. A software
// rasterizer pays for a thin triangle along its whole length (it shades pixels in square
// blocks), so tall bars a pixel wide cost several times their area; a stretch's common
// rectangle costs about its area.
void cover_bars(std::span<const PaintBar> bars, std::vector<PaintBar>& out);

// Where the renderer's pixels lie: the left edge of pixel column c at x = left + c / x_scale
// points, the top of pixel row r at y = top + r / y_scale.
struct PixelGrid {
    float left = 0.0f, top = 0.0f, x_scale = 1.0f, y_scale = 1.0f;
    bool operator==(const PixelGrid&) const = default;

    // A point's distance from the grid's origin, in pixels: pixel column c's centre lies at
    // c + 0.5, and so does row r's.
    double pixel_x(float x) const { return (static_cast<double>(x) - left) * x_scale; }
    double pixel_y(float y) const { return (static_cast<double>(y) - top) * y_scale; }
    // The left edge of pixel column c and the top of pixel row r, in points.
    float column_edge(long c) const { return static_cast<float>(left + static_cast<double>(c) / x_scale); }
    float row_edge(long r) const { return static_cast<float>(top + static_cast<double>(r) / y_scale); }
};

// The pixels of a row of bars (as cover_bars takes them), on the renderer's pixel columns.
// Each column whose centre lies inside bars gets one rectangle over the rows those bars cover
// (from the highest top to the lowest bottom, where they join), and neighbouring columns
// covering the same rows become one rectangle, appended left to right to `columns`. A bar with
// a side within a small margin of a pixel centre (where the renderer's rounding decides), or
// whose rows do not join the others' in a column, is appended to `loose` as it is; a bar
// between two centres covers no pixel and is left out. Drawn in one opaque colour, `columns`
// and `loose` fill exactly the pixels the bars fill, with fewer rectangles where several bars
// share a pixel column (narrower than a pixel, as under the interface zoom) or neighbouring
// columns end on the same rows.
void column_bars(std::span<const PaintBar> bars, const PixelGrid& grid, std::vector<PaintBar>& columns,
                 std::vector<PaintBar>& loose);

// The pixels of bar columns (as column_bars gives them, their sides on pixel edges) as a
// picture: `image` covers the rectangle of pixels around them, from pixel column `left` and
// row `top` of the grid, and holds `color` (opaque) where a column's rows surely are and is
// transparent elsewhere; `strip_rows` gives, for each strip of kStrip pixel columns, the rows
// that hold its pixels, so that a renderer need shade no more than those. A column end near a
// pixel centre (where the renderer's rounding decides) leaves that one row out of the picture
// and is appended to `slivers` as the rectangle from the end to the row's other edge (a column
// whose two ends share the row goes there whole). The picture drawn texel for texel over the
// grid's pixels, and the slivers as rectangles, fill exactly the pixels the columns fill: a
// software renderer then shades each strip's area once, instead of paying for every thin
// column along its length. Nothing is made (false) when the columns cover no sure pixel or
// would make a picture too large.
struct BarsPicture {
    static constexpr long kStrip = 16;
    long left = 0, top = 0;
    RgbaImage image;
    std::vector<std::pair<long, long>> strip_rows;  // [first, end) rows of the picture
};
bool bars_picture(std::span<const PaintBar> columns, const PixelGrid& grid, Color32 color, BarsPicture& picture,
                  std::vector<PaintBar>& slivers);

// `layers` (drawn in order as Painter::stacked_fills says) as layers that do not overlap,
// appended left to right to `out`: one for each run of pixel columns (`pixels_per_point` a
// point, the first one's left edge at x = 0) that the renderer covers with layers stacking to
// the same colours. Its body is the colour their bodies stack to, and its cap the colour that,
// drawn over that body, gives what bodies and caps stack to in their order. Each edge lands in
// the column the renderer gives it (first_column_at_or_after: the edge snapped to the
// renderer's sub-pixel grid), and a run's sides are edges of given layers, so the renderer
// fills each run over exactly the columns of its layers, even where an edge lies a hair beside
// a pixel centre. A layer lying between two centres covers none and is left out, and where the
// layers give a run transparent colours (alpha 0) it is left out too. A layer alone in its
// columns keeps its colours exactly; deeper stacks are blended exactly and rounded to bytes
// once, where layers drawn one by one are rounded at each (a few levels apart at the most
// under tens of faint layers).
void stack_fills(std::span<const StackedFill> layers, float pixels_per_point, std::vector<StackedFill>& out);

// A dashed vertical line from `top` to `bottom`: dashes of `dash` points, gaps of `gap`.
void dashed_vline(Painter& painter, float x, float top, float bottom, float dash, float gap, Color32 color,
                  float width);

}  // namespace dz
