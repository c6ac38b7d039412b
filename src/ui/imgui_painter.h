// The program's Painter: draws into an ImDrawList with the UI fonts.
//
// Colours arrive premultiplied (the palette's form); the draw list blends straight alpha, so
// every colour is converted here, at this one boundary: each colour byte divided by alpha.
//
// Usage: ImDrawListPainter painter(ImGui::GetWindowDrawList()); then draw through the Painter
// interface. Clips pushed through it are popped when it goes.
//
// Main thread, inside a toolkit frame; the draw list must outlive the painter.
#pragma once
#include <imgui.h>

#include <memory>
#include <vector>

#include "platform/frame_scissor.h"
#include "ui/painter.h"

namespace dz {

// The toolkit's colour of a premultiplied colour (transparent for alpha 0).
ImU32 to_imgui_color(Color32 color);

// The premultiplied colour of a toolkit colour (the inverse, up to rounding).
Color32 from_imgui_color(ImU32 color);

// The alphas of the stacked layers that draw a shadow of alpha `alpha` (0..1) blurred over a
// band: `layers` outlines from the outer edge of the band inwards, each covering the ones
// before it, so that the covered alpha rises in equal steps to `alpha` across the band.
std::vector<float> shadow_layer_alphas(float alpha, int layers);

class ImDrawListPainter : public Painter {
public:
    explicit ImDrawListPainter(ImDrawList* draw_list);
    ~ImDrawListPainter() override;

    void push_clip(const ViewRect& rect) override;
    void pop_clip() override;
    void line(Point a, Point b, Color32 color, float width) override;
    void rect_filled(const ViewRect& rect, Color32 color, float rounding) override;
    void rect_filled_on_clear(const ViewRect& rect, Color32 color) override;
    void rect_stroke(const ViewRect& rect, Color32 color, float rounding, float width) override;
    void circle_filled(Point centre, float radius, Color32 color) override;
    void circle_stroke(Point centre, float radius, Color32 color, float width) override;
    void convex_filled(std::span<const Point> points, Color32 color) override;
    void rect_shadow(const ViewRect& rect, float rounding, Color32 color, float blur) override;
    void polyline(std::span<const Point> points, Color32 color, float width, bool closed) override;
    void mesh(std::span<const PaintVertex> vertices, std::span<const std::uint32_t> indices) override;
    // An opaque row of bars on the renderer's pixel columns (column_bars): many columns as a
    // picture drawn texel for texel (bars_picture), few as cover_bars gives them. The same
    // pixels, at a fraction of the cost under a software renderer.
    void bars(std::span<const PaintBar> bars, Color32 color) override;
    void text_in(FontFamily family, Point pos, std::string_view text, float size, Color32 color) override;
    Point measure_in(FontFamily family, std::string_view text, float size) const override;
    void image(const ViewRect& rect, std::uint64_t texture, Point uv0, Point uv1) override;
    ImDrawList* draw_list() const { return list_; }
    float pixels_per_point() const override;
    // Filled rectangles, lines along a row or a column and opaque bars over the picture's
    // rectangle go into a picture in memory (a PixelCanvas), copied into the framebuffer at
    // end_picture; what reaches outside the rectangle is drawn there by the toolkit. Any other
    // shape over the rectangle ends the picture first. Needs an OpenGL context.
    void begin_picture(const ViewRect& rect) override;
    void end_picture() override;

private:
    struct Picture;
    // Called before the toolkit draws a shape within `bounds` (points): a picture under it
    // ends first.
    void before_toolkit(const ViewRect& bounds);
    // Where a shape within `bounds` (points, and `margin` pixels around) lands: in the open
    // picture (true, with clips for the pieces outside it, which the toolkit draws, in
    // `outside`), or not there (false: the picture has ended or the shape does not touch it).
    bool into_picture(const ViewRect& bounds, int margin, std::vector<ImVec4>& outside);
    // Draws `draw` once within each clip rectangle of `clips` (exact scissors).
    template <class Draw>
    void draw_clipped(const std::vector<ImVec4>& clips, Draw draw);

    ImDrawList* list_;
    std::unique_ptr<Picture> picture_;
    std::vector<ImVec4> outside_;
    int pushed_ = 0;
    std::vector<ImVec2> scratch_;
    std::vector<int> remap_;
    std::vector<PaintBar> columns_, covered_;
};

}  // namespace dz
