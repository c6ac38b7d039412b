#include "ui/imgui_painter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <optional>

#include "platform/area_render.h"
#include "platform/gl_texture_upload.h"
#include "platform/ui_fonts.h"
#include "ui/pixel_canvas.h"

namespace dz {
namespace {

ImVec2 v(Point p) { return ImVec2(p.x, p.y); }

std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
    const unsigned value = (static_cast<unsigned>(c) * 255u + a / 2u) / a;
    return static_cast<std::uint8_t>(std::min(value, 255u));
}

ImFont* font_for(FontFamily family, float size) {
    ImFont* font = ui_font(family, size);
    return font ? font : ImGui::GetFont();
}

// Per-picture state kept from one frame to the next by the order the frame asks for it, in
// slots at stable addresses. Slots hold textures, which belong to one OpenGL context, and
// pictures of the frames of one toolkit: either changing starts afresh.
template <class Slot>
class FrameSlots {
public:
    Slot& next(const void* gl) {
        if (gl != gl_ || ImGui::GetCurrentContext() != imgui_) {
            slots_.clear();
            gl_ = gl;
            imgui_ = ImGui::GetCurrentContext();
        }
        if (ImGui::GetFrameCount() != frame_) {
            frame_ = ImGui::GetFrameCount();
            next_ = 0;
        }
        if (next_ == slots_.size()) slots_.emplace_back();
        return slots_[next_++];
    }

private:
    std::deque<Slot> slots_;
    std::size_t next_ = 0;
    int frame_ = -1;
    const void* gl_ = nullptr;
    const ImGuiContext* imgui_ = nullptr;
};

// The frame's bar pictures, kept from one frame to the next by the order the frame draws them:
// a row of bars drawn as the frame before drew it is shown again as it was, without making its
// picture again. A picture that changed goes into its slot's other texture: the texture on
// screen is never written, and the frame comparison, which sees texture ids, sees the change.
class BarPictures {
public:
    static constexpr std::size_t kLeastColumns = 32;

    struct Shown {
        std::uint64_t texture = 0;
        BarsPicture picture;          // where it lies and its strips (and its pixels)
        std::vector<PaintBar> rest;   // what it leaves to rectangles
    };

    // The picture of `bars` on `grid` in `color`, made or kept; nothing when no texture can be
    // made or the bars cover fewer than kLeastColumns pixel columns, leaving column_bars's
    // columns and loose bars in `columns` and `loose`.
    const Shown* show(std::span<const PaintBar> bars, const PixelGrid& grid, Color32 color,
                      std::vector<PaintBar>& columns, std::vector<PaintBar>& loose) {
        const void* gl = current_gl_context();
        Slot* slot = gl ? &slots_.next(gl) : nullptr;
        if (slot && slot->shown >= 0 && slot->grid == grid && slot->color == color &&
            std::equal(bars.begin(), bars.end(), slot->bars.begin(), slot->bars.end()))
            return &slot->now;
        columns.clear();
        loose.clear();
        column_bars(bars, grid, columns, loose);
        if (!slot || columns.size() < kLeastColumns) return forget(slot);
        made_.rest = loose;
        if (!bars_picture(columns, grid, color, made_.picture, made_.rest)) return forget(slot);
        const RgbaImage& image = made_.picture.image;
        const RgbaImage& last = slot->now.picture.image;
        const bool same = slot->shown >= 0 && last.width == image.width && last.height == image.height &&
                          last.pixels == image.pixels;
        if (!same) {
            const int other = slot->shown == 0 ? 1 : 0;
            std::uint64_t& texture = slot->texture[other];
            if (texture == 0) {
                const std::optional<std::uint64_t> made = gl_texture_upload().create_pixel_exact(image);
                if (!made) return forget(slot);
                texture = *made;
            } else {
                gl_texture_upload().replace_pixel_exact(texture, image);
            }
            slot->shown = other;
        }
        made_.texture = slot->texture[slot->shown];
        std::swap(slot->now, made_);
        slot->bars.assign(bars.begin(), bars.end());
        slot->grid = grid;
        slot->color = color;
        return &slot->now;
    }

private:
    struct Slot {
        std::uint64_t texture[2] = {0, 0};
        int shown = -1;  // which texture holds `now`
        Shown now;
        // What `now` shows.
        std::vector<PaintBar> bars;
        PixelGrid grid;
        Color32 color;
    };

    // No picture in this slot: the next one is made afresh.
    const Shown* forget(Slot* slot) {
        if (slot) slot->shown = -1;
        return nullptr;
    }

    FrameSlots<Slot> slots_;
    Shown made_;  // the picture being made, its buffers kept for the next
};

BarPictures& bar_pictures() {
    static BarPictures pictures;
    return pictures;
}

// The frame's pictures in memory (ImDrawListPainter::begin_picture), each copied by a command
// of the frame: a slot per picture, in the order the frame makes them, keeps its texture and
// what it holds from one frame to the next, so that a picture that holds what it held before
// is neither painted nor uploaded again.
class CanvasPictures {
public:
    struct Slot {
        std::uint64_t texture[2] = {0, 0};
        std::uint64_t width = 0, height = 0;  // the textures' size
        int shown = 0;  // which texture holds `content`
        std::uint64_t content = 0;
        bool painted = false;
        PictureBlit blit;  // the copying command's data: lives until the frame is rendered
    };

    // The slot of the frame's next picture, its textures made at `width` × `height`; null when
    // none can be.
    Slot* next_slot(std::uint64_t width, std::uint64_t height) {
        const void* gl = current_gl_context();
        if (!gl) return nullptr;
        Slot& slot = slots_.next(gl);
        // Made at the picture's size: a texture given another size keeps its pixels apart from
        // its storage, and the renderer would copy them over at every use.
        if (slot.width != width || slot.height != height) {
            for (std::uint64_t& texture : slot.texture) {
                if (texture != 0) gl_texture_upload().remove(texture);
                texture = 0;
            }
            slot.width = width;
            slot.height = height;
            slot.painted = false;
        }
        for (std::uint64_t& texture : slot.texture) {
            if (texture != 0) continue;
            const std::optional<std::uint64_t> made =
                gl_texture_upload().create_copyable(RgbaImage{width, height, std::vector<std::uint32_t>(width * height)});
            if (!made) return nullptr;
            texture = *made;
            slot.painted = false;
        }
        return &slot;
    }
    PixelCanvas& canvas() { return canvas_; }

private:
    FrameSlots<Slot> slots_;  // stable addresses: commands point at their slots' data
    PixelCanvas canvas_;
};

CanvasPictures& canvas_pictures() {
    static CanvasPictures pictures;
    return pictures;
}

StraightColor straight(ImU32 c) {
    return {static_cast<std::uint8_t>((c >> IM_COL32_R_SHIFT) & 0xFF), static_cast<std::uint8_t>((c >> IM_COL32_G_SHIFT) & 0xFF),
            static_cast<std::uint8_t>((c >> IM_COL32_B_SHIFT) & 0xFF), static_cast<std::uint8_t>((c >> IM_COL32_A_SHIFT) & 0xFF)};
}

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) { return (hash ^ value) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull; }
std::uint64_t mix(std::uint64_t hash, double value) { return mix(hash, std::bit_cast<std::uint64_t>(value)); }
std::uint64_t mix(std::uint64_t hash, const PixelRect& r) {
    return mix(mix(mix(mix(hash, static_cast<std::uint64_t>(r.x0)), static_cast<std::uint64_t>(r.y0)),
                   static_cast<std::uint64_t>(r.x1)),
               static_cast<std::uint64_t>(r.y1));
}
std::uint64_t mix(std::uint64_t hash, StraightColor c) {
    return mix(hash, static_cast<std::uint64_t>(c.r | (c.g << 8) | (c.b << 16) | (static_cast<unsigned>(c.a) << 24)));
}

// The renderer's pixel grid: its framebuffer size over the display size, as it sets up its
// viewport and projection.
PixelGrid renderer_pixel_grid() {
    const ImGuiIO& io = ImGui::GetIO();
    const auto per_point = [](float display, float scale) {
        return display > 0.0f ? std::trunc(display * scale) / display : 0.0f;
    };
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    return PixelGrid{origin.x, origin.y, per_point(io.DisplaySize.x, io.DisplayFramebufferScale.x),
                     per_point(io.DisplaySize.y, io.DisplayFramebufferScale.y)};
}

// The rectangle around `points`, grown by `margin`.
ViewRect bounds_of(std::span<const Point> points, float margin) {
    ViewRect r{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point& p : points)
        r = {std::min(r.left, p.x), std::min(r.top, p.y), std::max(r.right, p.x), std::max(r.bottom, p.y)};
    return expanded(r, margin);
}

// Layers of a shadow band: enough that each step is below a pixel's worth of alpha change.
constexpr int kShadowLayers = 12;

}  // namespace

// A picture being made: the shapes it holds, in pixels, painted when it ends.
struct ImDrawListPainter::Picture {
    struct Shape {
        bool is_line = false, vertical = false;
        PixelRect clip;
        double a = 0, b = 0, c = 0, d = 0;  // a fill's x0, y0, x1, y1; a line's centre, from, to, half width
        double pixels_per_point = 1;
        StraightColor color;
    };
    ImDrawData frame;  // the display and its framebuffer, for the renderer's scissors
    int height = 0;
    PixelGrid grid;
    PixelRect rect;
    ImVec4 clip;  // a clip rectangle the renderer turns into exactly `rect`
    StraightColor clear;
    CanvasPictures::Slot* slot = nullptr;
    std::vector<Shape> shapes;

    // The shapes' storage, kept from one picture to the next.
    static std::vector<Shape>& spare_shapes() {
        static std::vector<Shape> spare;
        return spare;
    }

    PixelRect scissor(const ImDrawList& list) const {
        return intersect(renderer_scissor(list._ClipRectStack.back(), frame, height), rect);
    }
    // The pixels a shape within `bounds` (points) may touch, `margin` more pixels on each side,
    // within the current clip. A fill covers pixels by their centres: none outside its bounds.
    PixelRect around(const ViewRect& bounds, const ImDrawList& list, int margin) const {
        const auto whole = [](double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); };
        const PixelRect pixels{whole(std::floor(grid.pixel_x(bounds.left))) - margin,
                               whole(std::floor(grid.pixel_y(bounds.top))) - margin,
                               whole(std::ceil(grid.pixel_x(bounds.right))) + margin,
                               whole(std::ceil(grid.pixel_y(bounds.bottom))) + margin};
        return intersect(pixels, renderer_scissor(list._ClipRectStack.back(), frame, height));
    }
};

ImU32 to_imgui_color(Color32 c) {
    if (c.a == 0) return IM_COL32(0, 0, 0, 0);
    return IM_COL32(unpremultiply(c.r, c.a), unpremultiply(c.g, c.a), unpremultiply(c.b, c.a), c.a);
}

Color32 from_imgui_color(ImU32 c) {
    const unsigned r = (c >> IM_COL32_R_SHIFT) & 0xFF, g = (c >> IM_COL32_G_SHIFT) & 0xFF,
                   b = (c >> IM_COL32_B_SHIFT) & 0xFF, a = (c >> IM_COL32_A_SHIFT) & 0xFF;
    const auto pre = [a](unsigned v) { return static_cast<std::uint8_t>((v * a + 127u) / 255u); };
    return {pre(r), pre(g), pre(b), static_cast<std::uint8_t>(a)};
}

std::vector<float> shadow_layer_alphas(float alpha, int layers) {
    std::vector<float> out;
    if (!(alpha > 0.0f) || layers <= 0) return out;
    alpha = std::min(alpha, 1.0f);
    // After k layers a point covered by all of them shows 1 - prod(1 - a_i); choosing
    // a_k = step / (1 - (k - 1) step) makes that k × step.
    const float step = alpha / static_cast<float>(layers);
    for (int k = 0; k < layers; ++k) out.push_back(step / (1.0f - static_cast<float>(k) * step));
    return out;
}

ImDrawListPainter::ImDrawListPainter(ImDrawList* draw_list) : list_(draw_list) {}

ImDrawListPainter::~ImDrawListPainter() {
    end_picture();
    while (pushed_ > 0) pop_clip();
}

void ImDrawListPainter::begin_picture(const ViewRect& rect) {
    end_picture();
    if (!current_gl_context()) return;
    auto picture = std::make_unique<Picture>();
    const ImGuiIO& io = ImGui::GetIO();
    picture->frame.DisplayPos = ImGui::GetMainViewport()->Pos;
    picture->frame.DisplaySize = io.DisplaySize;
    picture->frame.FramebufferScale = io.DisplayFramebufferScale;
    picture->height = renderer_framebuffer_height(picture->frame);
    picture->grid = renderer_pixel_grid();
    // Every pixel the rectangle reaches into, as far as the current clip lets shapes draw.
    const PixelRect framebuffer{0, 0, renderer_framebuffer_width(picture->frame), picture->height};
    picture->rect = picture->around(rect, *list_, 0);
    picture->rect = intersect(picture->rect, framebuffer);
    if (picture->rect.empty()) return;
    const std::optional<ImVec4> exact = clip_for_scissor(picture->rect, picture->frame, picture->height);
    if (!exact) return;
    picture->clip = *exact;
    picture->clear = straight(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]));
    picture->clear.a = 255;
    picture->slot = canvas_pictures().next_slot(static_cast<std::uint64_t>(picture->rect.x1 - picture->rect.x0),
                                                static_cast<std::uint64_t>(picture->rect.y1 - picture->rect.y0));
    if (!picture->slot) return;
    picture->shapes.swap(Picture::spare_shapes());
    picture->shapes.clear();
    picture_ = std::move(picture);
}

void ImDrawListPainter::end_picture() {
    if (!picture_) return;
    const std::unique_ptr<Picture> picture = std::move(picture_);
    std::uint64_t content = mix(mix(0xcbf29ce484222325ull, picture->rect), picture->clear);
    for (const Picture::Shape& shape : picture->shapes) {
        content = mix(mix(content, static_cast<std::uint64_t>(shape.is_line + 2 * shape.vertical)), shape.clip);
        content = mix(mix(mix(mix(content, shape.a), shape.b), shape.c), shape.d);
        content = mix(mix(content, shape.pixels_per_point), shape.color);
    }
    CanvasPictures::Slot& slot = *picture->slot;
    if (!slot.painted || slot.content != content) {
        PixelCanvas& canvas = canvas_pictures().canvas();
        canvas.reset(picture->rect, picture->clear);
        for (const Picture::Shape& shape : picture->shapes) {
            if (shape.is_line)
                canvas.line(shape.clip, shape.vertical, shape.a, shape.b, shape.c, shape.d, shape.pixels_per_point,
                            shape.color);
            else
                canvas.fill(shape.clip, shape.a, shape.b, shape.c, shape.d, shape.color);
        }
        canvas.paint();
        // Into the texture the last frame did not copy from: the renderer may not be done with it.
        slot.shown = 1 - slot.shown;
        gl_texture_upload().replace_copyable(slot.texture[slot.shown], canvas.bgra());
        slot.content = content;
        slot.painted = true;
    }
    slot.blit = PictureBlit{picture->rect, slot.texture[slot.shown], content};
    picture->shapes.swap(Picture::spare_shapes());
    list_->PushClipRect(ImVec2(picture->clip.x, picture->clip.y), ImVec2(picture->clip.z, picture->clip.w), false);
    list_->AddCallback(blit_picture, &slot.blit);
    list_->PopClipRect();
}

void ImDrawListPainter::before_toolkit(const ViewRect& bounds) {
    if (picture_ && !intersect(picture_->around(bounds, *list_, 2), picture_->rect).empty()) end_picture();
}

bool ImDrawListPainter::into_picture(const ViewRect& bounds, int margin, std::vector<ImVec4>& outside) {
    if (!picture_) return false;
    const PixelRect shape = picture_->around(bounds, *list_, margin);
    const PixelRect& p = picture_->rect;
    if (intersect(shape, p).empty()) return false;
    outside.clear();
    const PixelRect pieces[] = {{shape.x0, shape.y0, shape.x1, std::min(shape.y1, p.y0)},
                                {shape.x0, std::max(shape.y0, p.y1), shape.x1, shape.y1},
                                {shape.x0, std::max(shape.y0, p.y0), std::min(shape.x1, p.x0), std::min(shape.y1, p.y1)},
                                {std::max(shape.x0, p.x1), std::max(shape.y0, p.y0), shape.x1, std::min(shape.y1, p.y1)}};
    for (const PixelRect& piece : pieces) {
        if (piece.empty()) continue;
        const std::optional<ImVec4> clip = clip_for_scissor(piece, picture_->frame, picture_->height);
        if (!clip) {
            end_picture();
            return false;
        }
        outside.push_back(*clip);
    }
    return true;
}

template <class Draw>
void ImDrawListPainter::draw_clipped(const std::vector<ImVec4>& clips, Draw draw) {
    for (const ImVec4& clip : clips) {
        list_->PushClipRect(ImVec2(clip.x, clip.y), ImVec2(clip.z, clip.w), false);
        draw();
        list_->PopClipRect();
    }
}

void ImDrawListPainter::push_clip(const ViewRect& rect) {
    list_->PushClipRect(ImVec2(rect.left, rect.top), ImVec2(rect.right, rect.bottom), true);
    ++pushed_;
}

void ImDrawListPainter::pop_clip() {
    if (pushed_ == 0) return;
    list_->PopClipRect();
    --pushed_;
}

void ImDrawListPainter::line(Point a, Point b, Color32 color, float width) {
    const ImU32 col = to_imgui_color(color);
    if (picture_ && (a.x == b.x || a.y == b.y) && width > 0.0f && (col & IM_COL32_A_MASK) != 0) {
        // The toolkit draws a line half a point right of and below its ends, at full strength
        // half its width (at least half a point) each side of that, fading over one more point.
        const bool vertical = a.x == b.x;
        const float half = std::max(width, 1.0f) * 0.5f;
        const float centre = (vertical ? a.x : a.y) + 0.5f;
        const float from = std::min(vertical ? a.y : a.x, vertical ? b.y : b.x) + 0.5f;
        const float to = std::max(vertical ? a.y : a.x, vertical ? b.y : b.x) + 0.5f;
        const float reach = half + 1.0f;
        const ViewRect bounds = vertical ? ViewRect{centre - reach, from, centre + reach, to}
                                         : ViewRect{from, centre - reach, to, centre + reach};
        if (into_picture(bounds, 1, outside_)) {
            const PixelGrid& grid = picture_->grid;
            Picture::Shape shape;
            shape.is_line = true;
            shape.vertical = vertical;
            shape.clip = picture_->scissor(*list_);
            shape.a = vertical ? grid.pixel_x(centre) : grid.pixel_y(centre);
            shape.b = vertical ? grid.pixel_y(from) : grid.pixel_x(from);
            shape.c = vertical ? grid.pixel_y(to) : grid.pixel_x(to);
            shape.d = half;
            shape.pixels_per_point = vertical ? grid.x_scale : grid.y_scale;
            shape.color = straight(col);
            picture_->shapes.push_back(shape);
            draw_clipped(outside_, [&] { list_->AddLine(v(a), v(b), col, width); });
            return;
        }
    } else {
        const float reach = width + 1.0f;
        before_toolkit({std::min(a.x, b.x) - reach, std::min(a.y, b.y) - reach, std::max(a.x, b.x) + reach,
                        std::max(a.y, b.y) + reach});
    }
    list_->AddLine(v(a), v(b), col, width);
}

void ImDrawListPainter::rect_filled(const ViewRect& r, Color32 color, float rounding) {
    const ImU32 col = to_imgui_color(color);
    if (picture_ && rounding <= 0.0f && (col & IM_COL32_A_MASK) != 0) {
        if (into_picture(r, 0, outside_)) {
            const PixelGrid& grid = picture_->grid;
            Picture::Shape shape;
            shape.clip = picture_->scissor(*list_);
            shape.a = grid.pixel_x(r.left);
            shape.b = grid.pixel_y(r.top);
            shape.c = grid.pixel_x(r.right);
            shape.d = grid.pixel_y(r.bottom);
            shape.color = straight(col);
            picture_->shapes.push_back(shape);
            draw_clipped(outside_, [&] { list_->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), col); });
            return;
        }
    } else {
        before_toolkit(r);
    }
    list_->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), col, rounding);
}

void ImDrawListPainter::rect_filled_on_clear(const ViewRect& r, Color32 color) {
    // The shell clears the window to the style's window colour before it draws a frame (see
    // frame.cpp): an opaque fill of that colour over nothing leaves every pixel as it is. The
    // lanes' background is such a fill, and under a software renderer covering the lanes once
    // more would cost as much as everything drawn on them.
    const ImU32 clear = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
    if (color.a == 255 && to_imgui_color(color) == clear) return;
    rect_filled(r, color, 0.0f);
}

void ImDrawListPainter::rect_stroke(const ViewRect& r, Color32 color, float rounding, float width) {
    before_toolkit(expanded(r, width + 1.0f));
    const float h = width * 0.5f;
    list_->AddRect(ImVec2(r.left + h, r.top + h), ImVec2(r.right - h, r.bottom - h), to_imgui_color(color), rounding, 0,
                   width);
}

void ImDrawListPainter::circle_filled(Point centre, float radius, Color32 color) {
    before_toolkit(expanded({centre.x, centre.y, centre.x, centre.y}, radius + 1.0f));
    list_->AddCircleFilled(v(centre), radius, to_imgui_color(color));
}

void ImDrawListPainter::circle_stroke(Point centre, float radius, Color32 color, float width) {
    before_toolkit(expanded({centre.x, centre.y, centre.x, centre.y}, radius + width + 1.0f));
    list_->AddCircle(v(centre), radius, to_imgui_color(color), 0, width);
}

void ImDrawListPainter::convex_filled(std::span<const Point> points, Color32 color) {
    if (points.size() < 3) return;
    before_toolkit(bounds_of(points, 1.0f));
    scratch_.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) scratch_[i] = v(points[i]);
    list_->AddConvexPolyFilled(scratch_.data(), static_cast<int>(scratch_.size()), to_imgui_color(color));
}

void ImDrawListPainter::rect_shadow(const ViewRect& r, float rounding, Color32 color, float blur) {
    if (color.a == 0) return;
    before_toolkit(expanded(r, blur + 1.0f));
    if (!(blur > 0.5f)) {
        rect_filled(r, color, rounding);
        return;
    }
    // The look of translucent rounded rectangles stacked from the outside in (each the
    // rectangle grown by its distance inside the blur band, so the alpha ramps across the band
    // like a box blur), drawn as one mesh of nested rings that covers every pixel once: each
    // ring takes the alpha the stack shows there, the innermost rectangle the full alpha.
    // Stacked fills would cover the whole panel a dozen times over.
    const ImU32 rgb = to_imgui_color(color) & ~IM_COL32_A_MASK;  // the straight hue
    const std::vector<float> alphas = shadow_layer_alphas(static_cast<float>(color.a) / 255.0f, kShadowLayers);
    constexpr int kCornerSteps = 6;
    constexpr int kOutline = 4 * (kCornerSteps + 1);
    const float cx = (r.left + r.right) * 0.5f, cy = (r.top + r.bottom) * 0.5f;
    // The outline of layer k, clockwise from the top-right corner; a layer narrower than
    // nothing shrinks to the centre line.
    const auto outline = [&](int k, std::array<ImVec2, kOutline>& out) {
        const float grow = blur * 0.5f - blur * (static_cast<float>(k) + 0.5f) / static_cast<float>(kShadowLayers);
        const ViewRect e = expanded(r, grow);
        const float left = std::min(e.left, cx), right = std::max(e.right, cx);
        const float top = std::min(e.top, cy), bottom = std::max(e.bottom, cy);
        const float radius = std::clamp(rounding + grow, 0.0f, std::min(right - left, bottom - top) * 0.5f);
        const std::array<ImVec2, 4> centres = {ImVec2(right - radius, top + radius), ImVec2(right - radius, bottom - radius),
                                               ImVec2(left + radius, bottom - radius), ImVec2(left + radius, top + radius)};
        int n = 0;
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i <= kCornerSteps; ++i) {
                const float angle = static_cast<float>(M_PI) * (0.5f * static_cast<float>(c) - 0.5f +
                                                                0.5f * static_cast<float>(i) / kCornerSteps);
                out[static_cast<std::size_t>(n++)] =
                    ImVec2(centres[static_cast<std::size_t>(c)].x + std::cos(angle) * radius,
                           centres[static_cast<std::size_t>(c)].y + std::sin(angle) * radius);
            }
    };
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    std::array<ImVec2, kOutline> outer{}, inner{};
    outline(0, outer);
    float clear = 1.0f;  // what the stack lets through at the current depth
    for (int k = 0; k < kShadowLayers; ++k) {
        clear *= 1.0f - alphas[static_cast<std::size_t>(k)];
        const auto a = static_cast<ImU32>(std::clamp((1.0f - clear) * 255.0f + 0.5f, 0.0f, 255.0f));
        const ImU32 col = rgb | (a << IM_COL32_A_SHIFT);
        if (k + 1 < kShadowLayers) {
            // The ring between this layer's outline and the next one's.
            outline(k + 1, inner);
            list_->PrimReserve(kOutline * 6, kOutline * 2);
            const auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
            for (int i = 0; i < kOutline; ++i) {
                list_->PrimWriteVtx(outer[static_cast<std::size_t>(i)], uv, col);
                list_->PrimWriteVtx(inner[static_cast<std::size_t>(i)], uv, col);
            }
            for (int i = 0; i < kOutline; ++i) {
                const int j = (i + 1) % kOutline;
                const auto o0 = static_cast<ImDrawIdx>(base + 2 * i), i0 = static_cast<ImDrawIdx>(base + 2 * i + 1);
                const auto o1 = static_cast<ImDrawIdx>(base + 2 * j), i1 = static_cast<ImDrawIdx>(base + 2 * j + 1);
                list_->PrimWriteIdx(o0), list_->PrimWriteIdx(o1), list_->PrimWriteIdx(i1);
                list_->PrimWriteIdx(o0), list_->PrimWriteIdx(i1), list_->PrimWriteIdx(i0);
            }
            outer = inner;
        } else {
            // The innermost rectangle, at the full alpha: a fan from its centre.
            list_->PrimReserve(kOutline * 3, kOutline + 1);
            const auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
            list_->PrimWriteVtx(ImVec2(cx, cy), uv, col);
            for (int i = 0; i < kOutline; ++i) list_->PrimWriteVtx(outer[static_cast<std::size_t>(i)], uv, col);
            for (int i = 0; i < kOutline; ++i) {
                list_->PrimWriteIdx(base);
                list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1 + i));
                list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1 + (i + 1) % kOutline));
            }
        }
    }
}

void ImDrawListPainter::polyline(std::span<const Point> points, Color32 color, float width, bool closed) {
    if (points.size() < 2) return;
    before_toolkit(bounds_of(points, width + 1.0f));
    scratch_.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) scratch_[i] = v(points[i]);
    list_->AddPolyline(scratch_.data(), static_cast<int>(scratch_.size()), to_imgui_color(color),
                       closed ? ImDrawFlags_Closed : ImDrawFlags_None, width);
}

void ImDrawListPainter::mesh(std::span<const PaintVertex> vertices, std::span<const std::uint32_t> indices) {
    // The draw list indexes with 16 bits: long meshes go out in pieces of at most 60000
    // vertices, each triangle whole within its piece.
    constexpr std::size_t kPiece = 60000;
    if (picture_) {
        ViewRect bounds{0, 0, 0, 0};
        bool first = true;
        for (const PaintVertex& vertex : vertices) {
            const ViewRect at{vertex.pos.x, vertex.pos.y, vertex.pos.x, vertex.pos.y};
            bounds = first ? at : ViewRect{std::min(bounds.left, at.left), std::min(bounds.top, at.top),
                                          std::max(bounds.right, at.right), std::max(bounds.bottom, at.bottom)};
            first = false;
        }
        if (!first) before_toolkit(expanded(bounds, 1.0f));
    }
    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    remap_.assign(vertices.size(), -1);
    std::vector<std::uint32_t> used;
    std::vector<ImDrawIdx> local;
    auto flush = [&] {
        if (local.empty()) return;
        list_->PrimReserve(static_cast<int>(local.size()), static_cast<int>(used.size()));
        const ImDrawIdx base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
        for (std::uint32_t vi : used) {
            const PaintVertex& pv = vertices[vi];
            list_->PrimWriteVtx(v(pv.pos), uv, to_imgui_color(pv.color));
            remap_[vi] = -1;
        }
        for (ImDrawIdx i : local) list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
        used.clear();
        local.clear();
    };
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        if (used.size() + 3 > kPiece) flush();
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t vi = indices[t + k];
            if (vi >= vertices.size()) return;  // a broken mesh draws no further
            if (remap_[vi] < 0) {
                remap_[vi] = static_cast<int>(used.size());
                used.push_back(vi);
            }
            local.push_back(static_cast<ImDrawIdx>(remap_[vi]));
        }
    }
    flush();
}

void ImDrawListPainter::bars(std::span<const PaintBar> bars, Color32 color) {
    // Only an opaque colour leaves the same pixels however the bars are cut and however often
    // a pixel is covered.
    if (bars.empty()) return;
    if (picture_) {
        ViewRect bounds{bars.front().x0, bars.front().top, bars.front().x1, bars.front().bottom};
        for (const PaintBar& bar : bars)
            bounds = {std::min(bounds.left, bar.x0), std::min(bounds.top, bar.top), std::max(bounds.right, bar.x1),
                      std::max(bounds.bottom, bar.bottom)};
        // Bars wholly inside the picture are filled there; any others end it.
        if (color.a == 255 && into_picture(bounds, 0, outside_) && outside_.empty()) {
            const PixelGrid& grid = picture_->grid;
            const PixelRect clip = picture_->scissor(*list_);
            const StraightColor solid = straight(to_imgui_color(color));
            for (const PaintBar& bar : bars) {
                Picture::Shape shape;
                shape.clip = clip;
                shape.a = grid.pixel_x(bar.x0);
                shape.b = grid.pixel_y(bar.top);
                shape.c = grid.pixel_x(bar.x1);
                shape.d = grid.pixel_y(bar.bottom);
                shape.color = solid;
                picture_->shapes.push_back(shape);
            }
            return;
        }
        before_toolkit(bounds);
    }
    if (color.a != 255) {
        Painter::bars(bars, color);
        return;
    }
    const PixelGrid grid = renderer_pixel_grid();
    // Many columns (a waveform's) as one picture, drawn texel for texel in strips that reach
    // only as far up and down as their columns; the slivers and the bars left loose as
    // rectangles.
    if (const BarPictures::Shown* shown = bar_pictures().show(bars, grid, color, columns_, covered_)) {
        const BarsPicture& picture = shown->picture;
        const auto x = [&](long c) { return grid.column_edge(picture.left + c); };
        const auto y = [&](long r) { return grid.row_edge(picture.top + r); };
        const auto width = static_cast<long>(picture.image.width);
        const auto w = static_cast<float>(picture.image.width), h = static_cast<float>(picture.image.height);
        for (std::size_t s = 0; s < picture.strip_rows.size(); ++s) {
            const auto [r0, r1] = picture.strip_rows[s];
            if (r0 >= r1) continue;
            const long c0 = static_cast<long>(s) * BarsPicture::kStrip;
            const long c1 = std::min(c0 + BarsPicture::kStrip, width);
            const Point uv0{static_cast<float>(c0) / w, static_cast<float>(r0) / h};
            const Point uv1{static_cast<float>(c1) / w, static_cast<float>(r1) / h};
            image({x(c0), y(r0), x(c1), y(r1)}, shown->texture, uv0, uv1);
        }
        Painter::bars(shown->rest, color);
        return;
    }
    cover_bars(columns_, covered_);
    Painter::bars(covered_, color);
}

void ImDrawListPainter::text_in(FontFamily family, Point pos, std::string_view text, float size, Color32 color) {
    if (picture_) {
        const Point extent = measure_in(family, text, size);
        before_toolkit(expanded({pos.x, pos.y, pos.x + extent.x, pos.y + extent.y}, 2.0f));
    }
    list_->AddText(font_for(family, size), size, v(pos), to_imgui_color(color), text.data(), text.data() + text.size());
}

Point ImDrawListPainter::measure_in(FontFamily family, std::string_view text, float size) const {
    const ImVec2 s = font_for(family, size)->CalcTextSizeA(size, 1e30f, 0.0f, text.data(), text.data() + text.size());
    return {s.x, s.y};
}

void ImDrawListPainter::image(const ViewRect& r, std::uint64_t texture, Point uv0, Point uv1) {
    before_toolkit(r);
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
    list_->AddImage(id, ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), v(uv0), v(uv1), IM_COL32_WHITE);
}

float ImDrawListPainter::pixels_per_point() const {
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    return scale > 0.0f ? scale : 1.0f;
}

}  // namespace dz
