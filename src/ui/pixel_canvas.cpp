#include "ui/pixel_canvas.h"

#include <algorithm>
#include <cmath>

namespace dz {
namespace {

// `color` at `alpha` (1..254) over `n` opaque pixels.
inline void blend_run(std::uint32_t* pixels, int n, StraightColor color, unsigned alpha) {
    const unsigned keep = 255 - alpha;
    const unsigned r = color.r * alpha + 128u, g = color.g * alpha + 128u, b = color.b * alpha + 128u;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t p = pixels[i];
        // (v + (v >> 8)) >> 8 is (v - 128) / 255 rounded, for v - 128 up to 255 × 255.
        const unsigned vr = r + ((p >> 16) & 0xFFu) * keep, vg = g + ((p >> 8) & 0xFFu) * keep, vb = b + (p & 0xFFu) * keep;
        pixels[i] = 0xFF000000u | (((vr + (vr >> 8)) >> 8) << 16) | (((vg + (vg >> 8)) >> 8) << 8) | ((vb + (vb >> 8)) >> 8);
    }
}

std::uint32_t pack(StraightColor c) {
    return 0xFF000000u | (static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) | c.b;
}

// `color` at `alpha` (0..255) over the opaque pixel `pixel`, in 8-bit steps.
inline void blend(std::uint32_t& pixel, StraightColor color, unsigned alpha) {
    if (alpha == 0) return;
    if (alpha >= 255) {
        pixel = pack(color);
        return;
    }
    blend_run(&pixel, 1, color, alpha);
}

// An edge (pixels) on the renderer's sub-pixel grid, in 1/256 of a pixel, no further out than a
// billion pixels (fmax and fmin take one that is not a number to the far left).
double subpixel_steps(double edge) { return std::nearbyint(std::fmin(std::fmax(edge, -1e9), 1e9) * 256.0); }

// The indices [first, end) whose centres lie in [from, to), or for `rows` in (from, to] (the
// renderer's rows count upwards, so a centre on a shape's lower edge is inside it), cut to
// [lo, hi).
std::pair<long, long> centres_inside(double from, double to, long lo, long hi, bool rows = false) {
    if (!(from < to)) return {0, 0};
    const auto first_inside = [&](double edge) {
        if (!rows) return first_column_at_or_after(edge);
        return static_cast<long>(std::floor((subpixel_steps(edge) - 128.0) / 256.0)) + 1;  // the first centre after it
    };
    return {std::max(first_inside(from), lo), std::min(first_inside(to), hi)};
}

}  // namespace

long first_column_at_or_after(double edge) {
    return static_cast<long>(std::ceil((subpixel_steps(edge) - 128.0) / 256.0));
}

void PixelCanvas::reset(const PixelRect& rect, StraightColor fill) {
    rect_ = rect.empty() ? PixelRect{} : rect;
    image_.width = static_cast<std::uint64_t>(rect_.x1 - rect_.x0);
    image_.height = static_cast<std::uint64_t>(rect_.y1 - rect_.y0);
    reset_color_ = pack(fill);
    image_.pixels.assign(image_.width * image_.height, reset_color_);
    spans_.clear();
    alphas_.clear();
}

void PixelCanvas::fill(const PixelRect& clip, double x0, double y0, double x1, double y1, StraightColor color) {
    if (color.a == 0) return;
    const PixelRect c = intersect(clip, rect_);
    if (c.empty()) return;
    const auto [c0, c1] = centres_inside(x0, x1, c.x0, c.x1);
    const auto [r0, r1] = centres_inside(y0, y1, c.y0, c.y1, true);
    if (c0 >= c1 || r0 >= r1) return;
    spans_.push_back({static_cast<int>(c0), static_cast<int>(r0), static_cast<int>(c1), static_cast<int>(r1), color,
                      color.a, Span::Fill, 0, false, 0});
}

void PixelCanvas::line(const PixelRect& clip, bool vertical, double centre, double from, double to, double half_width,
                       double pixels_per_point, StraightColor color) {
    if (color.a == 0 || !(pixels_per_point > 0.0) || !(half_width >= 0.0)) return;
    const PixelRect c = intersect(clip, rect_);
    if (c.empty()) return;
    // Along the line: the centres between its ends. Across it: every centre the fading edge
    // reaches.
    const auto [a0, a1] = vertical ? centres_inside(from, to, c.y0, c.y1, true) : centres_inside(from, to, c.x0, c.x1);
    const double reach = (half_width + 1.0) * pixels_per_point;
    const auto [b0, b1] = vertical ? centres_inside(centre - reach, centre + reach, c.x0, c.x1)
                                   : centres_inside(centre - reach, centre + reach, c.y0, c.y1, true);
    if (a0 >= a1 || b0 >= b1) return;
    const std::size_t first = alphas_.size();
    for (long across = b0; across < b1; ++across) {
        const double distance = std::fabs(static_cast<double>(across) + 0.5 - centre) / pixels_per_point;
        const double strength = std::clamp(half_width + 0.5 - distance, 0.0, 1.0);
        // The edge's strength in 8 bits (as a texel or an interpolated colour holds it), times
        // the colour's alpha.
        const auto level = static_cast<unsigned>(std::lround(strength * 255.0));
        alphas_.push_back(static_cast<std::uint8_t>((level * color.a + 127u) / 255u));
    }
    const auto [x0, x1] = vertical ? std::pair{b0, b1} : std::pair{a0, a1};
    const auto [y0, y1] = vertical ? std::pair{a0, a1} : std::pair{b0, b1};
    spans_.push_back({static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1), color, 0,
                      vertical ? Span::Vertical : Span::Horizontal, first, false, 0});
}

void PixelCanvas::paint() {
    // Band by band of rows, every shape in order: each pixel still gets the shapes in the
    // order they came, and the rows being painted stay in the processor's cache (lines and
    // bars run down the columns).
    constexpr int kBand = 32;
    // A translucent fill over pixels nothing has painted yet gives one colour: the reset
    // colour blended once.
    PixelRect painted{};
    for (Span& span : spans_) {
        const PixelRect area{span.x0, span.y0, span.x1, span.y1};
        span.on_reset = span.kind == Span::Fill && span.alpha < 255 && intersect(area, painted).empty();
        if (span.on_reset) {
            span.on_reset_color = reset_color_;
            blend(span.on_reset_color, span.color, span.alpha);
        }
        painted = painted.empty() ? area
                                  : PixelRect{std::min(painted.x0, area.x0), std::min(painted.y0, area.y0),
                                              std::max(painted.x1, area.x1), std::max(painted.y1, area.y1)};
    }
    for (int top = rect_.y0; top < rect_.y1; top += kBand) {
        const int bottom = std::min(top + kBand, rect_.y1);
        for (const Span& span : spans_)
            if (span.y0 < bottom && span.y1 > top) paint_band(span, std::max(span.y0, top), std::min(span.y1, bottom));
    }
}

void PixelCanvas::paint_band(const Span& span, int top, int bottom) {
    const std::uint32_t solid = span.on_reset ? span.on_reset_color : pack(span.color);
    // Indices into the pixels (the span lies inside the picture, which need not start at
    // x = 0): a pointer is formed only at a pixel of the span.
    std::uint32_t* const pixels = image_.pixels.data();
    const std::size_t stride = image_.width;
    const int width = span.x1 - span.x0;
    // The span's first pixel in the band's first row.
    std::size_t row = static_cast<std::size_t>(top - rect_.y0) * stride + static_cast<std::size_t>(span.x0 - rect_.x0);
    switch (span.kind) {
    case Span::Fill:
        for (int y = top; y < bottom; ++y, row += stride) {
            if (span.alpha >= 255 || span.on_reset) std::fill_n(pixels + row, width, solid);
            else blend_run(pixels + row, width, span.color, span.alpha);
        }
        break;
    case Span::Vertical:
        // Column by column down the band: each column has one alpha.
        for (int column = 0; column < width; ++column) {
            const unsigned alpha = alphas_[span.first + static_cast<std::size_t>(column)];
            if (alpha == 0) continue;
            std::size_t at = row + static_cast<std::size_t>(column);
            for (int y = top; y < bottom; ++y, at += stride) {
                if (alpha >= 255) pixels[at] = solid;
                else blend(pixels[at], span.color, alpha);
            }
        }
        break;
    case Span::Horizontal:
        for (int y = top; y < bottom; ++y, row += stride) {
            const unsigned alpha = alphas_[span.first + static_cast<std::size_t>(y - span.y0)];
            if (alpha >= 255) std::fill_n(pixels + row, width, solid);
            else if (alpha > 0) blend_run(pixels + row, width, span.color, alpha);
        }
        break;
    }
}

}  // namespace dz
