/*
 * Turns painter calls into entries of `shapes`, in call order, so that a drawing can be inspected
 * or played into another painter afterwards. The drawing calls go through add(), which stamps the
 * clip in force, and then fill in the fields their kind uses. The clip stack begins with the
 * constructor's rectangle and never loses it, so there is a clip to stamp at any time. replay()
 * reads the same fields back by kind, so a change to what a drawing call stores needs the matching
 * change there.
 */
#include "ui/recording_painter.h"

#include <algorithm>

namespace dz {

void RecordingPainter::push_clip(const ViewRect& rect) {
    // The new clip is the overlap with the one in force, so a nested clip can only narrow: 0 to
    // 100 across, then 50 to 200, leaves 50 to 100. Rectangles that don't meet give one with right
    // below left or bottom below top, kept as it is.
    const ViewRect& c = clips_.back();
    clips_.push_back(ViewRect{std::max(c.left, rect.left), std::max(c.top, rect.top), std::min(c.right, rect.right),
                              std::min(c.bottom, rect.bottom)});
}

void RecordingPainter::pop_clip() {
    // The first clip stays even when pops outnumber pushes, because add() and push_clip() read
    // back() without testing for an empty stack.
    if (clips_.size() > 1) clips_.pop_back();
}

// The reference points into `shapes`, so it holds only until the next shape is added; callers fill
// it in at once.
PaintedShape& RecordingPainter::add(PaintedShape::Kind kind, Color32 color) {
    PaintedShape& s = shapes.emplace_back();
    s.kind = kind;
    s.color = color;
    s.clip = clips_.back();
    return s;
}

void RecordingPainter::line(Point a, Point b, Color32 color, float width) {
    PaintedShape& s = add(PaintedShape::Kind::Line, color);
    s.points = {a, b};
    s.width = width;
}

void RecordingPainter::rect_filled(const ViewRect& rect, Color32 color, float rounding) {
    PaintedShape& s = add(PaintedShape::Kind::RectFilled, color);
    s.points = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    s.rounding = rounding;
}

void RecordingPainter::rect_stroke(const ViewRect& rect, Color32 color, float rounding, float width) {
    PaintedShape& s = add(PaintedShape::Kind::RectStroke, color);
    s.points = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    s.rounding = rounding;
    s.width = width;
}

void RecordingPainter::circle_filled(Point centre, float radius, Color32 color) {
    PaintedShape& s = add(PaintedShape::Kind::Circle, color);
    s.points = {centre};
    s.radius = radius;
    s.width = radius;  // as before `radius` existed
}

void RecordingPainter::circle_stroke(Point centre, float radius, Color32 color, float width) {
    PaintedShape& s = add(PaintedShape::Kind::Ring, color);
    s.points = {centre};
    s.radius = radius;
    s.width = width;
}

void RecordingPainter::convex_filled(std::span<const Point> points, Color32 color) {
    PaintedShape& s = add(PaintedShape::Kind::Convex, color);
    s.points.assign(points.begin(), points.end());
}

void RecordingPainter::rect_shadow(const ViewRect& rect, float rounding, Color32 color, float blur) {
    PaintedShape& s = add(PaintedShape::Kind::Shadow, color);
    s.points = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    s.rounding = rounding;
    s.width = blur;
}

void RecordingPainter::polyline(std::span<const Point> points, Color32 color, float width, bool closed) {
    PaintedShape& s = add(PaintedShape::Kind::Polyline, color);
    s.points.assign(points.begin(), points.end());
    s.width = width;
    s.closed = closed;
}

void RecordingPainter::mesh(std::span<const PaintVertex> vertices, std::span<const std::uint32_t> indices) {
    // A mesh has its colours in its vertices; the first one stands for the whole shape when tests
    // look at `color`, and an empty mesh gets the default colour.
    PaintedShape& s = add(PaintedShape::Kind::Mesh, vertices.empty() ? Color32{} : vertices[0].color);
    s.vertices.assign(vertices.begin(), vertices.end());
    s.indices.assign(indices.begin(), indices.end());
}

void RecordingPainter::text_in(FontFamily family, Point pos, std::string_view text, float size, Color32 color) {
    PaintedShape& s = add(PaintedShape::Kind::Text, color);
    s.points = {pos};
    // Copied, because the view's characters may be gone by the time the shape is inspected.
    s.text = std::string(text);
    s.width = size;
    s.italic = family == FontFamily::Italic;
    s.family = family;
}

void RecordingPainter::image(const ViewRect& rect, std::uint64_t texture, Point uv0, Point uv1) {
    // The call has no colour of its own, so opaque white is recorded; replay() passes none on.
    PaintedShape& s = add(PaintedShape::Kind::Image, Color32{255, 255, 255, 255});
    s.points = {{rect.left, rect.top}, {rect.right, rect.bottom}, uv0, uv1};
    s.texture = texture;
}

Point RecordingPainter::measure_in(FontFamily, std::string_view text, float size) const {
    // Bytes count, not characters: "Take" at size 10 measures 20 by 10, and a two-byte UTF-8
    // letter counts twice.
    return {0.5f * size * static_cast<float>(text.size()), size};
}

std::vector<PaintedShape> RecordingPainter::of(PaintedShape::Kind kind) const {
    std::vector<PaintedShape> out;
    for (const PaintedShape& s : shapes)
        if (s.kind == kind) out.push_back(s);
    return out;
}

std::vector<std::string> RecordingPainter::texts() const {
    std::vector<std::string> out;
    for (const PaintedShape& s : shapes)
        if (s.kind == PaintedShape::Kind::Text) out.push_back(s.text);
    return out;
}

const PaintedShape* RecordingPainter::find_text(std::string_view text) const {
    // The first match in drawing order wins. The pointer goes stale as soon as another shape is
    // recorded, since `shapes` may move its elements.
    for (const PaintedShape& s : shapes)
        if (s.kind == PaintedShape::Kind::Text && s.text == text) return &s;
    return nullptr;
}

// `target` must not be this recorder: its calls would grow `shapes` while the loop walks it.
void RecordingPainter::replay(Painter& target) const {
    using Kind = PaintedShape::Kind;
    for (const PaintedShape& s : shapes) {
        ClipScope clip(target, s.clip);
        // Needs two points, so only the kinds that stored two corners may call it; a circle or
        // ring has just its centre.
        const auto rect = [&s] { return ViewRect{s.points[0].x, s.points[0].y, s.points[1].x, s.points[1].y}; };
        switch (s.kind) {
            case Kind::Line: target.line(s.points[0], s.points[1], s.color, s.width); break;
            case Kind::RectFilled: target.rect_filled(rect(), s.color, s.rounding); break;
            case Kind::RectStroke: target.rect_stroke(rect(), s.color, s.rounding, s.width); break;
            case Kind::Circle: target.circle_filled(s.points[0], s.radius, s.color); break;
            case Kind::Ring: target.circle_stroke(s.points[0], s.radius, s.color, s.width); break;
            case Kind::Convex: target.convex_filled(s.points, s.color); break;
            case Kind::Shadow: target.rect_shadow(rect(), s.rounding, s.color, s.width); break;
            case Kind::Polyline: target.polyline(s.points, s.color, s.width, s.closed); break;
            case Kind::Mesh: target.mesh(s.vertices, s.indices); break;
            case Kind::Text: target.text_in(s.family, s.points[0], s.text, s.width, s.color); break;
            case Kind::Image: target.image(rect(), s.texture, s.points[2], s.points[3]); break;
        }
    }
}

}  // namespace dz
