// A Painter that keeps every shape instead of drawing it, for tests. Text is measured with
// fixed metrics (width 0.5 × size per byte, height = size, whatever the family) so layouts are
// predictable.
//
// Usage: RecordingPainter p; draw into it; then inspect `p.shapes` (or `of(kind)`, `texts()`).
#pragma once
#include <string>
#include <vector>

#include "ui/painter.h"

namespace dz {

struct PaintedShape {
    enum class Kind : std::uint8_t { Line, RectFilled, RectStroke, Circle, Polyline, Mesh, Text, Ring, Convex, Shadow, Image };
    Kind kind = Kind::Line;
    std::vector<Point> points;  // line: a, b; rect, shadow: top-left, bottom-right; circle, ring: centre
    Color32 color;
    float width = 0.0f;         // line and ring stroke; circle radius; text size; shadow blur
    float radius = 0.0f;        // circle and ring
    float rounding = 0.0f;
    bool closed = false;
    bool italic = false;
    FontFamily family = FontFamily::Proportional;
    std::string text;
    std::vector<PaintVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::uint64_t texture = 0;  // image: its texture; points: top-left, bottom-right, uv0, uv1
    ViewRect clip;
};

class RecordingPainter : public Painter {
public:
    explicit RecordingPainter(ViewRect clip = {-1e9f, -1e9f, 1e9f, 1e9f}, float pixels_per_point = 1.0f)
        : clips_{clip}, pixels_per_point_(pixels_per_point) {}

    void push_clip(const ViewRect& rect) override;
    void pop_clip() override;
    void line(Point a, Point b, Color32 color, float width) override;
    void rect_filled(const ViewRect& rect, Color32 color, float rounding) override;
    void rect_stroke(const ViewRect& rect, Color32 color, float rounding, float width) override;
    void circle_filled(Point centre, float radius, Color32 color) override;
    void circle_stroke(Point centre, float radius, Color32 color, float width) override;
    void convex_filled(std::span<const Point> points, Color32 color) override;
    void rect_shadow(const ViewRect& rect, float rounding, Color32 color, float blur) override;
    void polyline(std::span<const Point> points, Color32 color, float width, bool closed) override;
    void mesh(std::span<const PaintVertex> vertices, std::span<const std::uint32_t> indices) override;
    void text_in(FontFamily family, Point pos, std::string_view text, float size, Color32 color) override;
    Point measure_in(FontFamily family, std::string_view text, float size) const override;
    void image(const ViewRect& rect, std::uint64_t texture, Point uv0, Point uv1) override;
    float pixels_per_point() const override { return pixels_per_point_; }

    std::vector<PaintedShape> shapes;

    // Shapes of one kind, and texts, for assertions.
    std::vector<PaintedShape> of(PaintedShape::Kind kind) const;
    std::vector<std::string> texts() const;
    const PaintedShape* find_text(std::string_view text) const;

    // Paints every shape kept, each within its clip, into another painter: what a test drew
    // here then costs there what drawing it there directly would (vertices of the toolkit's
    // draw list, say).
    void replay(Painter& target) const;

private:
    PaintedShape& add(PaintedShape::Kind kind, Color32 color);
    std::vector<ViewRect> clips_;
    float pixels_per_point_;
};

}  // namespace dz
