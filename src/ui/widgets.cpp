// The own widgets: caption, button frame, separator, icon button, toggle row, segmented choice.
// The icons are in icons.cpp.
#include "ui/widgets.h"

#include <imgui.h>

#include <cmath>

#include "ui/text.h"
#include "ui/ui_colors.h"

namespace dz {
namespace {

// Shared by button_frame and icon_button, so a control the caller lays out itself has the same
// corners as the real buttons beside it.
constexpr float kButtonRounding = 8.0f;

Point centre_of(const ViewRect& r) { return {(r.left + r.right) / 2.0f, (r.top + r.bottom) / 2.0f}; }

}  // namespace

void toolbar_caption(Layout& ui, Color32 color, std::string_view text) {
    constexpr float kSize = 10.5f;
    // The capitals are made before measuring because they are usually wider than the text passed
    // in; the allocated rectangle then fits what is drawn.
    const std::string caption = upper_case(text);
    ui.add_space(2.0f);
    const Point size = ui.painter().measure_text(caption, kSize);
    const ViewRect rect = ui.allocate_rect(size);
    ui.painter().text({rect.left, rect.top}, caption, kSize, color);
    ui.add_space(2.0f);
}

void button_frame(Layout& ui, const ViewColors& colors, const ViewRect& rect, bool active) {
    Painter& p = ui.painter();
    p.rect_filled(rect, colors.panel, kButtonRounding);
    // Drawn after the fill, which would otherwise cover the inner border.
    p.rect_stroke(rect, active ? scale(colors.accent, 0.7f) : colors.grid, kButtonRounding, 1.0f);
}

void toolbar_separator(Layout& ui, Color32 color) {
    ui.add_space(8.0f);
    const Response strip = ui.allocate({ui.available_width(), 1.0f}, Sense::Hover);
    // The strip is 1 point high, so a 1-point line through its middle covers exactly the space
    // allocated, with 8 points clear on both sides.
    const float y = (strip.rect.top + strip.rect.bottom) / 2.0f;
    ui.painter().line({strip.rect.left, y}, {strip.rect.right, y}, color, 1.0f);
    ui.add_space(8.0f);
}

// Measures the content, allocates the space, then paints: the colours depend on the hover state
// that only the allocation returns.
Response icon_button(Layout& ui, const ViewColors& colors, IconKind icon, std::string_view text, float min_width,
                     bool dropdown, bool active, bool quiet) {
    constexpr float kTextSize = 13.5f;
    constexpr float kArrow = 13.0f;
    Painter& p = ui.painter();
    const bool has_text = !text.empty();
    const bool has_icon = icon != IconKind::None;
    const Point text_size = has_text ? p.measure_text(text, kTextSize) : Point{0.0f, 0.0f};
    // The slot is the width kept for the icon, gap to the text included. An icon alone takes 6 +
    // 16 + 6 = 28 points, as wide as the button is high; an icon with a 40-point text takes 11 +
    // 22 + 40 + 11 = 84.
    const float slot = has_text ? 22.0f : 16.0f;
    const float margin = has_text ? 11.0f : 6.0f;
    const float content = (has_icon ? slot : 0.0f) + text_size.x + (dropdown ? kArrow : 0.0f);
    float width = margin + content + margin;
    if (min_width > width) width = min_width;  // false for NaN
    const Response r = ui.allocate({width, kButtonHeight}, Sense::Click);

    Color32 fill = colors.surface, border = colors.grid, content_color = colors.text;
    bool has_fill = true, has_border = true;
    // The order sets the precedence: an active button looks the same under the pointer, and a
    // quiet one has no fill or border until it is hovered.
    if (active) {
        fill = colors.selection;
        border = scale(colors.accent, 0.6f);
        content_color = colors.accent;
    } else if (r.hovered) {
        fill = hover_surface(colors);
        has_border = false;
    } else if (quiet) {
        has_fill = has_border = false;
        content_color = colors.weak_text;
    }
    if (has_fill) p.rect_filled(r.rect, fill, kButtonRounding);
    if (has_border) p.rect_stroke(r.rect, border, kButtonRounding, 1.0f);

    const Point c = centre_of(r.rect);
    // Centres the content as one block, so a larger minimum width adds equal space on both sides:
    // 62 points of content in a 100-point button start 19 points in.
    const float left = r.rect.left + (r.rect.width() - content) / 2.0f;
    // Without a text the icon's centre is the middle of its 16-point slot. With one it sits 7
    // points into the 22, which leaves the spare room on the text's side.
    if (has_icon) paint_icon(p, icon, content_color, {left + (has_text ? 7.0f : 8.0f), c.y});
    const float text_x = left + (has_icon ? slot : 0.0f);
    if (has_text) p.text({text_x, c.y - text_size.y / 2.0f}, text, kTextSize, content_color);
    if (dropdown) {
        // The middle of the chevron, which reaches 3 points to either side. After a text it covers
        // points 5 to 11 of the 13 reserved by kArrow.
        const float x = text_x + text_size.x + (has_text ? 8.0f : 6.0f);
        const Point chevron[] = {{x - 3.0f, c.y - 1.5f}, {x, c.y + 1.5f}, {x + 3.0f, c.y - 1.5f}};
        p.polyline(chevron, colors.weak_text, 1.5f, false);
    }
    return r;
}

Response toggle_row(Layout& ui, const ViewColors& colors, bool& value, std::string_view label) {
    constexpr float kTextSize = 13.5f;
    Response r = ui.allocate({ui.available_width(), kToggleRowHeight}, Sense::Click);
    Painter& p = ui.painter();
    const bool enabled = ui.enabled();
    const Point c = centre_of(r.rect);
    const Point text_size = p.measure_text(label, kTextSize);
    p.text({r.rect.left, c.y - text_size.y / 2.0f}, label, kTextSize,
           enabled ? colors.text : scale(colors.weak_text, 0.6f));

    // Flipped before the switch is painted, so the track and knob below already show the new value
    // in the frame of the click.
    if (r.clicked) {
        value = !value;
        r.mark_changed();
    }
    // The middle of a track 36 points wide and 20 high, whose right end meets the row's. The
    // corner radius of 10 is half the height, giving round ends; the knob of radius 7 sits 10
    // points from either end, leaving a 3-point rim.
    const float track_x = r.rect.right - 18.0f;
    const ViewRect track{track_x - 18.0f, c.y - 10.0f, track_x + 18.0f, c.y + 10.0f};
    Color32 track_fill = value ? colors.accent : hover_surface(colors);
    if (!enabled) track_fill = scale(track_fill, 0.5f);
    p.rect_filled(track, track_fill, 10.0f);
    p.circle_filled({value ? track.right - 10.0f : track.left + 10.0f, c.y}, 7.0f, value ? kWhite : colors.weak_text);
    return r;
}

// The strip itself only takes space and shows the frame; each segment senses its own clicks. The
// highlight follows `current`, so a new choice shows once the caller has stored it and calls
// again. A click on the segment already chosen is reported too, and a `current` above 2 highlights
// none.
SegmentedResult segmented_choice(Layout& ui, const ViewColors& colors, const std::array<std::string_view, 3>& labels,
                                 unsigned current) {
    constexpr float kTextSize = 12.5f;
    const Response strip = ui.allocate({ui.available_width(), kSegmentedHeight}, Sense::Hover);
    Painter& p = ui.painter();
    p.rect_filled(strip.rect, colors.panel, 9.0f);
    p.rect_stroke(strip.rect, colors.grid, 9.0f, 1.0f);
    const ViewRect inner = expanded(strip.rect, -3.0f);
    const float w = inner.width() / 3.0f;
    const Sense sense = ui.enabled() ? Sense::Click : Sense::Hover;
    SegmentedResult result;
    for (unsigned i = 0; i < 3; ++i) {
        // The right edge uses the same expression as the next segment's left edge, so neighbours
        // meet without gap or overlap: an inner width of 300 gives 0 to 100, 100 to 200 and 200 to
        // 300.
        const ViewRect seg{inner.left + w * static_cast<float>(i), inner.top, inner.left + w * static_cast<float>(i + 1),
                           inner.bottom};
        // The index is mixed in after the label so that two segments with equal labels still get
        // different identifiers.
        const Response r = interact(seg, ui_id(ui_id(ui.id(), labels[i]), i), sense, ui.enabled());
        Color32 label = colors.weak_text;
        if (i == current) {
            p.rect_filled(seg, hover_surface(colors), 7.0f);
            label = colors.text;
        } else if (r.hovered) {
            p.rect_filled(seg, colors.surface, 7.0f);
        }
        const Point size = p.measure_text(labels[i], kTextSize);
        const Point c = centre_of(seg);
        p.text({c.x - size.x / 2.0f, c.y - size.y / 2.0f}, labels[i], kTextSize, label);
        if (r.clicked) result = {true, i};
    }
    return result;
}

bool checkbox(const char* label, bool& value) {
    // The toolkit's style stack must be balanced: without the pop, the smaller rounding would
    // reach every later widget. The result is therefore kept in a local until the pop has run.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kCheckboxRounding);
    const bool clicked = ImGui::Checkbox(label, &value);
    ImGui::PopStyleVar();
    return clicked;
}

}  // namespace dz
