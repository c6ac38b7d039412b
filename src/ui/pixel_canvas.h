// A picture of framebuffer pixels painted in memory, shape by shape, the way the toolkit's
// OpenGL renderer paints the same shapes: filled rectangles by the pixel centres inside them
// (their edges snapped to 1/256 of a pixel, as the renderer snaps vertices), lines along a row
// or a column with the toolkit's anti-aliased edge (full strength within half the width of
// the centre line, falling to nothing over one more point), each blended over what lies below
// by its alpha in 8-bit steps. Small differences of rounding aside (a level of a colour
// channel, or a pixel whose centre lies exactly on an edge), the picture is the renderer's.
//
// The painter draws the lanes' bottom layers (background, selection and recording fills,
// grid, centre lines, bars) into one such picture and has it copied into the framebuffer:
// under a software renderer, every pixel the renderer draws costs about as much as a
// picture's whole copy.
//
// Pure code, any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/texture_upload.h"
#include "platform/frame_scissor.h"

namespace dz {

// A colour as the toolkit's renderer blends it: straight (not premultiplied) alpha.
struct StraightColor {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const StraightColor&) const = default;
};

// The renderer's rule for the pixels a fill's side starts or ends at: the side snapped to 1/256
// of a pixel (as the renderer snaps vertices), then the first pixel column whose centre lies at
// or right of it. A fill from x0 to x1 (pixels) covers the columns from the one x0 gives up to,
// not including, the one x1 gives. Code that works out a fill's columns ahead of the renderer
// asks this, so that a side a hair beside a pixel centre lands where the renderer puts it.
// Sides beyond a billion pixels count as lying there, and one that is not a number as lying
// far left.
long first_column_at_or_after(double edge);

// Usage: reset, add the shapes bottom to top, paint, then read bgra().
class PixelCanvas {
public:
    // Starts a picture over `rect` (framebuffer pixels), opaque `fill` everywhere, no shapes.
    void reset(const PixelRect& rect, StraightColor fill);
    const PixelRect& rect() const { return rect_; }

    // Fills the pixels inside `clip` whose centres lie in [x0, x1) × [y0, y1), in framebuffer
    // pixels.
    void fill(const PixelRect& clip, double x0, double y0, double x1, double y1, StraightColor color);

    // A line along a column (`vertical`) or a row: its centre line at `centre` across it, from
    // `from` to `to` along it (pixels, the ends as a fill's edges), `half_width` points on
    // each side at full strength, fading to nothing over the next point; `pixels_per_point`
    // across it.
    void line(const PixelRect& clip, bool vertical, double centre, double from, double to, double half_width,
              double pixels_per_point, StraightColor color);

    // Paints the shapes added since reset, in the order they came.
    void paint();

    // The picture, row by row from the top: B in the low byte, then G, R and A (opaque).
    const RgbaImage& bgra() const { return image_; }

private:
    // A shape on whole pixels: columns [x0, x1) and rows [y0, y1) at `alpha`, or for a line
    // the alphas across it, from `alphas[first]` on.
    struct Span {
        int x0, y0, x1, y1;
        StraightColor color;
        unsigned alpha;
        enum Kind : std::uint8_t { Fill, Vertical, Horizontal } kind;
        std::size_t first;
        bool on_reset;  // a fill whose pixels all hold the reset colour when it comes
        std::uint32_t on_reset_color;
    };
    void paint_band(const Span& span, int top, int bottom);

    PixelRect rect_;
    std::uint32_t reset_color_ = 0;
    RgbaImage image_;
    std::vector<Span> spans_;
    std::vector<std::uint8_t> alphas_;
};

}  // namespace dz
