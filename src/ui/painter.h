// Painter: the shapes the views draw, behind one interface.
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

#include "app/view_colors.h"
#include "app/view_input.h"

namespace dz {

struct PaintVertex {
    Point pos;
    Color32 color;
};

class Painter {
public:
    virtual ~Painter() = default;

    // Clipping: the new clip is the current one intersected with `rect`.
    virtual void push_clip(const ViewRect& rect) = 0;
    virtual void pop_clip() = 0;

    virtual void line(Point a, Point b, Color32 color, float width) = 0;
    virtual void rect_filled(const ViewRect& rect, Color32 color, float rounding = 0.0f) = 0;
    // A rectangle outline drawn inside its edges.
    virtual void rect_stroke(const ViewRect& rect, Color32 color, float rounding, float width) = 0;
    virtual void circle_filled(Point centre, float radius, Color32 color) = 0;
    virtual void polyline(std::span<const Point> points, Color32 color, float width, bool closed = false) = 0;
    // Coloured triangles: every three indices name one.
    virtual void mesh(std::span<const PaintVertex> vertices, std::span<const std::uint32_t> indices) = 0;
    // Text with its top-left corner at `pos`, at `size` points.
    virtual void text(Point pos, std::string_view text, float size, Color32 color, bool italic = false) = 0;
    virtual Point measure_text(std::string_view text, float size, bool italic = false) const = 0;
    // A texture of the texture seam (base/texture_upload.h) stretched over `rect`, texture
    // coordinates uv0 to uv1, untinted. A painter that cannot show textures draws nothing.
    virtual void image(const ViewRect& rect, std::uint64_t texture, Point uv0, Point uv1) {
        (void)rect, (void)texture, (void)uv0, (void)uv1;
    }
    // Physical pixels per point of the screen drawn on.
    virtual float pixels_per_point() const = 0;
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

// A dashed vertical line from `top` to `bottom`: dashes of `dash` points, gaps of `gap`.
void dashed_vline(Painter& painter, float x, float top, float bottom, float dash, float gap, Color32 color,
                  float width);

}  // namespace dz
