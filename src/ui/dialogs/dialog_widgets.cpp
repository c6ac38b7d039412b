// The widgets the dialogs share.
//
// Index:
//   [SECTION] Keys, named items, text wrapping
//   [SECTION] Cards
//   [SECTION] Dialog windows, button rows, combo boxes, length-and-unit rows
#include "ui/dialogs/dialog_widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "app/dialog_texts.h"
#include "prefs/prefs_file.h"
#include "ui/imgui_painter.h"
#include "ui/tooltip.h"
#include "ui/ui_colors.h"

namespace dz {

// ---------------------------------------------------------------------------------------------
// [SECTION] Keys, named items, text wrapping
// ---------------------------------------------------------------------------------------------

DialogKeys dialog_keys_from_toolkit() {
    DialogKeys keys;
    // Enter on either the main keyboard or the keypad counts, and the true lets a held key report
    // again at the toolkit's repeat rate. Escape below passes false, so holding it counts once and
    // cannot close a second dialog that opens after the first.
    keys.enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), true) ||
                 ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), true);
    // The key is looked up through the toolkit's key map, so this has to run before
    // EscapeHiddenFromWidgets unmaps it. The short draw_dialogs overload does so by reading the
    // keys as an argument, and the dialogs then get the stored result.
    keys.escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    return keys;
}

namespace {

// The named controls of the dialog drawn this frame. Main thread only, like the toolkit.
std::vector<std::pair<std::string, ViewRect>>& items() {
    // Built on first use and kept between frames: draw_dialogs empties it at its start, so the
    // names and rectangles of the last drawn dialog can still be read after the frame.
    static std::vector<std::pair<std::string, ViewRect>> list;
    return list;
}

// Rounds to the nearest 1/32 of a unit, for example 10.05 * 32 = 321.6, which rounds to 322 and
// gives 10.0625.
float round_to_32nd(float value) { return std::round(value * 32.0f) / 32.0f; }

// Where the character starting at byte `at` ends: past its UTF-8 continuation bytes, so a cut
// there never splits a character.
std::size_t next_character(std::string_view text, std::size_t at) {
    // The first byte is passed without a look, so the result is always larger than `at` and loops
    // built on it end. For a two-byte character C3 A9 at 0, the step reaches 1, A9 is a
    // continuation byte, and the result is 2. `at` must lie inside the text.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0u) == 0x80u) ++at;
    return at;
}

// The length of the first line of `word` when the word is wider than `width`: the longest start
// that fits, cut just after its last '/' past the first character where it has one (paths
// break between folders), else after its last whole character that fits; at least one
// character. The whole word's length when it fits.
std::size_t word_piece(const Painter& painter, FontFamily family, std::string_view word, float size, float width) {
    if (painter.measure_in(family, word, size).x <= width) return word.size();
    std::size_t fits = 0;
    // Tries ever longer starts, one whole character at a time, and stops at the first that is too
    // wide. The full word is left out because it was already found not to fit.
    for (std::size_t end = next_character(word, 0); end < word.size(); end = next_character(word, end)) {
        if (painter.measure_in(family, word.substr(0, end), size).x > width) break;
        fits = end;
    }
    // Not even one character fits. One is handed out all the same, since a length of 0 would keep
    // the loop in wrap_text from ever moving on.
    if (fits == 0) return next_character(word, 0);
    // Only the part that fits is searched. With "/home/user/samples" and room for 12 characters,
    // that part is "/home/user/s", its last slash is at 10, and the piece is the 11 characters
    // "/home/user/". A slash at 0 is passed over, as it would leave a lone "/" on the line.
    const std::size_t slash = word.substr(0, fits).rfind('/');
    if (slash != std::string_view::npos && slash > 0) return slash + 1;
    return fits;
}

}  // namespace

// draw_dialogs calls this even when no dialog is pending, so the names of a closed dialog do not
// linger.
void clear_dialog_items() { items().clear(); }

// Copies the name, so the caller's text may go away afterwards. Repeated names are all kept, and
// dialog_item_rect then finds the first of them.
void note_dialog_item(std::string_view name, const ViewRect& rect) { items().emplace_back(std::string(name), rect); }

// Reads the rectangle of the item the toolkit handled last, so it must directly follow the widget
// it names. Any item submitted in between would be recorded instead.
void note_toolkit_item(std::string_view name) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    note_dialog_item(name, ViewRect{a.x, a.y, b.x, b.y});
}

std::vector<std::string> dialog_item_names() {
    std::vector<std::string> names;
    for (const auto& item : items()) names.push_back(item.first);
    return names;
}

// The first entry with this name wins; nullopt means that nothing of that name was noted since the
// last clear_dialog_items.
std::optional<ViewRect> dialog_item_rect(std::string_view name) {
    for (const auto& [n, rect] : items())
        if (n == name) return rect;
    return std::nullopt;
}

// Splits at newlines first, then fills each line word by word. Every newline starts a new line, so
// an empty text gives one empty line and "a\n" gives "a" and an empty one. Callers multiply the
// number of lines by a line height, so empty lines take up room too.
std::vector<std::string> wrap_text(const Painter& painter, FontFamily family, std::string_view text, float size,
                                   float width) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t newline = text.find('\n', from);
        const std::string_view paragraph =
            text.substr(from, newline == std::string_view::npos ? std::string_view::npos : newline - from);
        std::string line;
        std::size_t at = 0;
        // The bound includes the end itself: after a trailing space `at` equals the size, and one
        // last empty word is handled. Empty words also keep double spaces inside a line, while a
        // space at the start of a paragraph is lost because the line is still empty.
        while (at <= paragraph.size()) {
            const std::size_t space = paragraph.find(' ', at);
            const std::string_view word =
                paragraph.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
            const std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
            // The whole candidate line is measured rather than the widths of its words added up,
            // so the spaces between them are counted as well.
            if (painter.measure_in(family, candidate, size).x <= width) {
                line = candidate;
            } else {
                // The word starts a line of its own; one wider than the line is cut into pieces
                // that fit, its last piece left open for the words after it.
                if (!line.empty()) lines.push_back(std::move(line));
                std::string_view rest = word;
                // word_piece returns the full length once the rest fits, which ends the loop. It
                // also does so for a single last character that is too wide, so that one stays on
                // a line of its own.
                for (std::size_t piece = word_piece(painter, family, rest, size, width); piece < rest.size();
                     piece = word_piece(painter, family, rest, size, width)) {
                    lines.emplace_back(rest.substr(0, piece));
                    rest.remove_prefix(piece);
                }
                line = std::string(rest);
            }
            if (space == std::string_view::npos) break;
            at = space + 1;
        }
        lines.push_back(std::move(line));
        if (newline == std::string_view::npos) break;
        from = newline + 1;
    }
    return lines;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Cards
// ---------------------------------------------------------------------------------------------

namespace {

// Text sizes and distances shared by measuring and painting. measure_card_text and
// dialog_card_body must use the same ones, or the card's height no longer matches what is drawn in
// it.
constexpr float kTitleSize = 15.5f;
constexpr float kBodySize = 13.0f;
constexpr float kDetailSize = 11.5f;
constexpr float kButtonTextSize = 13.5f;
constexpr float kTextSpacing = 6.0f;
constexpr float kCardMarginSide = 22.0f, kCardMarginTop = 22.0f, kCardMarginBottom = 18.0f;
constexpr float kCardRounding = 16.0f;
constexpr float kCardButtonHeight = 32.0f;
constexpr Color32 kBackdrop{0, 0, 0, 150};
constexpr Color32 kCardShadow{0, 0, 0, 120};
constexpr Color32 kInfoSymbol = opaque(0x8fb0ff);  // (143, 176, 255) in both themes

// Each byte × f + add, as the hovered button colours are made.
Color32 lighten(Color32 c, float f, float add) {
    // With the factors used by card_button this mixes in white: 0.88 and 30.6 (12% of 255) keep a
    // byte of 255 at 255 and raise 100 to 118.6. Alpha goes through the same sum, so an opaque
    // colour stays opaque.
    return {scale_byte(static_cast<float>(c.r) * f + add), scale_byte(static_cast<float>(c.g) * f + add),
            scale_byte(static_cast<float>(c.b) * f + add), scale_byte(static_cast<float>(c.a) * f + add)};
}

Point centre_of(const ViewRect& r) { return {(r.left + r.right) / 2.0f, (r.top + r.bottom) / 2.0f}; }

// The text column's lines, measured: wrapped title, wrapped body, wrapped detail box.
struct CardText {
    // `height` is the sum of the parts that are present, with kTextSpacing before the body and
    // before the detail box. It does not include the 40 minimum set by the symbol. The 16 in
    // detail_box_height is 8 above and 8 below the lines, so three lines of 14 need a box of 58.
    std::vector<std::string> title;
    float title_height = 0.0f;
    std::vector<std::string> body;
    float body_line = 0.0f;
    std::vector<std::string> detail;
    float detail_line = 0.0f;
    float height = 0.0f;
    float detail_box_height() const { return static_cast<float>(detail.size()) * detail_line + 16.0f; }
};

// The only place where the card's text is wrapped and measured. dialog_card_body_height uses it to
// size the card and dialog_card_body to draw it, so both work from the same line breaks.
CardText measure_card_text(const Painter& p, const CardContent& content) {
    CardText t;
    // A title that fits stays one text, drawn as it is given.
    if (p.measure_in(FontFamily::SemiBold, content.title, kTitleSize).x <= kCardTextWidth)
        t.title = {content.title};
    else
        t.title = wrap_text(p, FontFamily::SemiBold, content.title, kTitleSize, kCardTextWidth);
    // Title lines are measured one by one, and dialog_card_body steps down by the same per-line
    // heights.
    for (const std::string& line : t.title) t.title_height += p.measure_in(FontFamily::SemiBold, line, kTitleSize).y;
    t.height = t.title_height;
    if (!content.body.empty()) {
        t.body = wrap_text(p, FontFamily::Proportional, content.body, kBodySize, kCardTextWidth);
        // One sample with a tall letter and a descender sets the step for all body lines, so an
        // empty line is as high as a full one.
        t.body_line = p.measure_in(FontFamily::Proportional, "Ag", kBodySize).y;
        t.height += kTextSpacing + static_cast<float>(t.body.size()) * t.body_line;
    }
    if (content.detail) {
        // The lines are 20 narrower than the column because the box insets them by 10 on each
        // side.
        t.detail = wrap_text(p, FontFamily::Monospace, *content.detail, kDetailSize, kCardTextWidth - 20.0f);
        t.detail_line = p.measure_in(FontFamily::Monospace, "Ag", kDetailSize).y;
        t.height += kTextSpacing + t.detail_box_height();
    }
    return t;
}

void paint_card_symbol(Painter& p, CardIcon icon, Point c, Color32 color) {
    // Offsets are from the symbol's centre with y growing downwards: the Info dot at -3.8 sits
    // above its stroke, the Warning dot at 4.8 below it.
    const auto at = [c](float x, float y) { return Point{c.x + x, c.y + y}; };
    switch (icon) {
    case CardIcon::Info:
        p.circle_stroke(c, 9.0f, color, 2.0f);
        p.line(at(0.0f, -0.5f), at(0.0f, 4.5f), color, 2.0f);
        p.circle_filled(at(0.0f, -3.8f), 1.2f, color);
        break;
    case CardIcon::Error:
        p.circle_stroke(c, 9.0f, color, 2.0f);
        p.line(at(-3.5f, -3.5f), at(3.5f, 3.5f), color, 2.0f);
        p.line(at(3.5f, -3.5f), at(-3.5f, 3.5f), color, 2.0f);
        break;
    case CardIcon::Warning: {
        const Point triangle[] = {at(0.0f, -8.5f), at(9.5f, 7.5f), at(-9.5f, 7.5f)};
        p.polyline(triangle, color, 2.0f, true);
        p.line(at(0.0f, -3.0f), at(0.0f, 2.0f), color, 2.0f);
        p.circle_filled(at(0.0f, 4.8f), 1.2f, color);
        break;
    }
    }
}

// The label plus 16 on each side. dialog_card_buttons adds up these widths before it draws the
// right-hand buttons, so card_button has to allocate exactly this width.
float card_button_width(const Painter& p, std::string_view label) {
    return p.measure_in(FontFamily::SemiBold, label, kButtonTextSize).x + 32.0f;
}

}  // namespace

Color32 card_symbol_color(const DialogPalette& palette, CardIcon icon) {
    switch (icon) {
    case CardIcon::Warning: return palette.accent;
    case CardIcon::Error: return palette.danger;
    case CardIcon::Info: return kInfoSymbol;
    }
    // Reached only for a value that is none of the three icons, and gives it the Info colour.
    return kInfoSymbol;
}

Color32 card_icon_fill(const DialogPalette& palette, CardIcon icon) {
    return scale(card_symbol_color(palette, icon), 0.16f);
}

// Never less than 40, the side of the symbol square, so a card with one short title still has room
// for its symbol. dialog_card_body applies the same minimum.
float dialog_card_body_height(const Painter& painter, const CardContent& content) {
    return std::max(40.0f, measure_card_text(painter, content).height);
}

void dialog_card_body(Layout& ui, const DialogPalette& palette, const CardContent& content) {
    Painter& p = ui.painter();
    const CardText text = measure_card_text(p, content);
    const float height = std::max(40.0f, text.height);
    const Point at = ui.cursor();
    // Asks for at least the square, the gap and the full text column, even where the layout offers
    // less, because the lines were wrapped to kCardTextWidth whatever the available width is.
    const ViewRect area{at.x, at.y, at.x + std::max(ui.available_width(), 40.0f + 16.0f + kCardTextWidth), at.y + height};
    Layout row = ui.child(area, Direction::LeftToRight, "card_body");
    row.set_spacing(16.0f);

    const ViewRect square = row.allocate_rect({40.0f, 40.0f});
    p.rect_filled(square, card_icon_fill(palette, content.icon), 12.0f);
    paint_card_symbol(p, content.icon, centre_of(square), card_symbol_color(palette, content.icon));

    const ViewRect column = row.allocate_rect({kCardTextWidth, text.height});
    // From here `y` repeats the sums of measure_card_text step by step. A spacing or line height
    // changed in one of the two places must change in the other, or the text runs out of the area
    // reserved for it.
    float y = column.top;
    for (const std::string& line : text.title) {
        p.text_in(FontFamily::SemiBold, {column.left, y}, line, kTitleSize, palette.strong_text);
        y += p.measure_in(FontFamily::SemiBold, line, kTitleSize).y;
    }
    if (!text.body.empty()) {
        y += kTextSpacing;
        for (const std::string& line : text.body) {
            p.text_in(FontFamily::Proportional, {column.left, y}, line, kBodySize, palette.muted_text);
            y += text.body_line;
        }
    }
    if (content.detail) {
        y += kTextSpacing;
        const ViewRect box{column.left, y, column.right, y + text.detail_box_height()};
        p.rect_filled(box, palette.quiet_fill, 8.0f);
        p.rect_stroke(box, palette.border, 8.0f, 1.0f);
        float line_y = box.top + 8.0f;
        for (const std::string& line : text.detail) {
            p.text_in(FontFamily::Monospace, {box.left + 10.0f, line_y}, line, kDetailSize, palette.muted_text);
            line_y += text.detail_line;
        }
    }
    // The row was drawn in a child layout, so the parent is moved past its area here; the gap and
    // the buttons that paint_dialog_card adds next depend on it.
    ui.advance_past(area);
}

Response card_button(Layout& ui, const DialogPalette& palette, std::string_view label, CardButtonKind kind) {
    Painter& p = ui.painter();
    // The space is allocated before anything is painted because the colours below depend on
    // whether the pointer is over the button.
    const Response r = ui.allocate({card_button_width(p, label), kCardButtonHeight}, Sense::Click);
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // An empty value means that part is not painted: a Quiet button has no background until it is
    // hovered, and only a Secondary button has a border.
    std::optional<Color32> fill, border;
    Color32 text = palette.strong_text;
    switch (kind) {
    case CardButtonKind::Primary:
        fill = r.hovered ? lighten(palette.accent, 0.88f, 30.6f) : palette.accent;
        text = opaque(0x1a0f08);  // (26, 15, 8)
        break;
    case CardButtonKind::Destructive:
        fill = r.hovered ? lighten(palette.danger, 0.9f, 25.5f) : palette.danger;
        text = kWhite;
        break;
    case CardButtonKind::Secondary:
        fill = r.hovered ? mix(palette.card_fill, 0.92f, palette.strong_text, 0.08f) : palette.card_fill;
        border = palette.border;
        break;
    case CardButtonKind::Quiet:
        if (r.hovered) fill = palette.quiet_fill;
        text = r.hovered ? palette.strong_text : palette.muted_text;
        break;
    }
    if (fill) p.rect_filled(r.rect, *fill, 8.0f);
    if (border) p.rect_stroke(r.rect, *border, 8.0f, 1.0f);
    const Point size = p.measure_in(FontFamily::SemiBold, label, kButtonTextSize);
    const Point c = centre_of(r.rect);
    p.text_in(FontFamily::SemiBold, {c.x - size.x / 2.0f, c.y - size.y / 2.0f}, label, kButtonTextSize, text);
    // The label doubles as the item's name, so of two buttons with the same label on one card only
    // the first can be found by dialog_item_rect.
    note_dialog_item(label, r.rect);
    return r;
}

// Quiet buttons go to the left, all others as a group to the right, each group in the order given.
// The result is the index into `buttons`, not the position on screen.
std::optional<std::size_t> dialog_card_buttons(Layout& ui, const DialogPalette& palette,
                                               std::span<const CardButton> buttons) {
    const Point at = ui.cursor();
    const ViewRect area{at.x, at.y, at.x + ui.available_width(), at.y + kCardButtonHeight};
    Layout row = ui.child(area, Direction::LeftToRight, "card_buttons");
    row.set_spacing(8.0f);
    std::optional<std::size_t> clicked;
    // The kind is tested before card_button is called, and that order matters: the call also draws
    // and allocates the button, so each one must be reached in just one of the two passes.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].kind == CardButtonKind::Quiet && card_button(row, palette, buttons[i].label, buttons[i].kind).clicked)
            clicked = i;
    float others = 0.0f;
    std::size_t count = 0;
    for (const CardButton& b : buttons) {
        if (b.kind == CardButtonKind::Quiet) continue;
        others += card_button_width(ui.painter(), b.label);
        ++count;
    }
    // The test for zero keeps `count - 1`, which is unsigned, from wrapping to a huge number when
    // all the buttons are Quiet.
    const float gaps = count > 0 ? 8.0f * static_cast<float>(count - 1) : 0.0f;
    // Fills what the Quiet buttons left over. With 300 available and two buttons of 90 and 70, the
    // space is 300 - 160 - 8 = 132. When there is too little room it becomes 0 instead of
    // negative, so the group is not pulled back over the Quiet buttons.
    row.add_space(round_to_32nd(std::max(0.0f, row.available_width() - others - gaps)));
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].kind != CardButtonKind::Quiet && card_button(row, palette, buttons[i].label, buttons[i].kind).clicked)
            clicked = i;
    ui.advance_past(area);
    return clicked;
}

std::optional<std::size_t> paint_dialog_card(Painter& painter, const ViewRect& screen, const DialogPalette& palette,
                                             const CardContent& content, std::span<const CardButton> buttons) {
    const ViewRect backdrop{screen.left, screen.top, screen.left + round_to_32nd(screen.width()),
                            screen.top + round_to_32nd(screen.height())};
    painter.rect_filled(backdrop, kBackdrop, 0.0f);

    const float width = kCardContentWidth + 2.0f * kCardMarginSide;
    // The parts from top to bottom, for a body at its minimum of 40: 22 + 40 + 20 + 32 + 18 = 132.
    // The 20 is the gap added between body and buttons below, and the two must stay equal.
    const float height =
        kCardMarginTop + dialog_card_body_height(painter, content) + 20.0f + kCardButtonHeight + kCardMarginBottom;
    const Point c = centre_of(screen);
    const ViewRect card{c.x - width / 2.0f, c.y - height / 2.0f, c.x + width / 2.0f, c.y + height / 2.0f};
    // Painted from back to front: the shadow, moved 12 down, then the card over it, then the
    // border.
    painter.rect_shadow(shifted(card, 0.0f, 12.0f), kCardRounding, kCardShadow, 30.0f);
    painter.rect_filled(card, palette.card_fill, kCardRounding);
    painter.rect_stroke(card, palette.border, kCardRounding, 1.0f);

    Layout ui(painter,
              ViewRect{card.left + kCardMarginSide, card.top + kCardMarginTop, card.right - kCardMarginSide,
                       card.bottom - kCardMarginBottom},
              ui_id("dialog_card"));
    dialog_card_body(ui, palette, content);
    ui.add_space(20.0f);
    const std::optional<std::size_t> clicked = dialog_card_buttons(ui, palette, buttons);
    // The backdrop senses last, so the card's buttons see their presses first; it takes every
    // other click so nothing under the card reacts.
    interact(backdrop, ui_id("dialog_backdrop"), Sense::ClickAndDrag);
    return clicked;
}

// Returns the index of the answer given in this frame, or nullopt while the card waits.
// `enter_index` and `escape_index` are returned as given, without a check against `buttons`, so
// the caller must pass valid ones.
std::optional<std::size_t> show_dialog_card(const DialogPalette& palette, const CardContent& content,
                                            std::span<const CardButton> buttons, std::size_t enter_index,
                                            std::size_t escape_index, DialogKeys keys) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The card's window covers the whole main viewport, since the backdrop is painted and senses
    // clicks inside it. Position and size apply to the next Begin, so they must be set before it.
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    // Without padding and border the window's content area reaches its edges. Both values are
    // popped together after End, so the count there must match the pushes here.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                   ImGuiWindowFlags_NoScrollWithMouse;
    std::optional<std::size_t> clicked;
    if (ImGui::Begin("##dialog_card", nullptr, flags)) {
        // Above the panels, menus and any window opened before the card.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImDrawListPainter painter(ImGui::GetWindowDrawList());
        const ViewRect screen{viewport->Pos.x, viewport->Pos.y, viewport->Pos.x + viewport->Size.x,
                              viewport->Pos.y + viewport->Size.y};
        clicked = paint_dialog_card(painter, screen, palette, content, buttons);
    }
    // The toolkit wants End after every Begin, also when Begin returned false, so it stands
    // outside the block.
    ImGui::End();
    ImGui::PopStyleVar(2);
    // A clicked button goes before the keys, and Enter before Escape when both arrive in the same
    // frame.
    if (clicked) return clicked;
    if (keys.enter) return enter_index;
    if (keys.escape) return escape_index;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Dialog windows, button rows, combo boxes, length-and-unit rows
// ---------------------------------------------------------------------------------------------

bool begin_dialog_window(std::string_view title, std::string_view id, float width, DialogAnchor anchor) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float cx = viewport->Pos.x + viewport->Size.x / 2.0f;
    // The position is set again in every frame, so the window stays in place while it resizes
    // itself to its content. Centred, it grows to both sides; otherwise its pivot is the middle of
    // its bottom edge, held 80 above the viewport's bottom, and it grows upwards.
    if (anchor == DialogAnchor::Centre)
        ImGui::SetNextWindowPos(ImVec2(cx, viewport->Pos.y + viewport->Size.y / 2.0f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
    else
        ImGui::SetNextWindowPos(ImVec2(cx, viewport->Pos.y + viewport->Size.y - 80.0f), ImGuiCond_Always,
                                ImVec2(0.5f, 1.0f));
    // Sets the width of the content, without the window's padding. A `width` of 0 leaves the width
    // to the content, and the 0 for the height does the same.
    if (width > 0.0f) ImGui::SetNextWindowContentSize(ImVec2(width, 0.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    // The toolkit takes a window's identity only from what follows "###", so the title can change
    // while the window stays the same. drawn_dialog_rects finds dialogs by "###dlg_", so `id` has
    // to begin with "dlg_".
    const std::string label = fmt::format("{}###{}", title, id);
    const bool open = ImGui::Begin(label.c_str(), nullptr, flags);
    // The toolkit keeps a window's first title; the one shown now is noted for tests.
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // The "title:" prefix is what repaint_while_window_settles looks for when it compares the
    // window's rectangle between frames.
    note_dialog_item(fmt::format("title:{}", title), ViewRect{pos.x, pos.y, pos.x + size.x, pos.y + size.y});
    return open;
}

// Must follow every begin_dialog_window, also one that returned false.
void end_dialog_window() { ImGui::End(); }

std::vector<ViewRect> drawn_dialog_rects() {
    // Dialog windows carry the id "###dlg_<name>"; a card is the window "##dialog_card".
    std::vector<ViewRect> rects;
    // The toolkit's list also holds windows that are no longer drawn, so inactive ones are
    // skipped, and so are those still hidden while they find their size.
    for (const ImGuiWindow* window : GImGui->Windows) {
        const std::string_view name = window->Name;
        if (!window->Active || window->Hidden ||
            (name.find("###dlg_") == std::string_view::npos && name != "##dialog_card"))
            continue;
        rects.push_back(ViewRect{window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                                 window->Pos.y + window->Size.y});
    }
    return rects;
}

// The label is copied because the toolkit needs a terminated string, which a string_view does not
// promise. The item is noted straight after the button, while it is still the last one.
bool dialog_button(std::string_view label) {
    const std::string text(label);
    const bool clicked = ImGui::Button(text.c_str());
    note_toolkit_item(label);
    return clicked;
}

// Needs an open table. It starts a row, writes the label lowered to line up with framed widgets,
// and leaves the cursor in the next column, where the caller puts the control.
void row_label(const char* label) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
}

// Belongs to the last item submitted, or to a whole group right after EndGroup. The flag lets a
// disabled control still show its tooltip.
void item_tooltip(std::string_view text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) show_tooltip(text, 24.0f);
}

// Centres the row by working out its width first: three buttons of 60 with two gaps of 10 make
// 200, so in 300 of room the row starts 50 in. A row wider than the window starts at the left
// edge.
std::optional<std::size_t> dialog_button_row(std::span<const std::string_view> labels) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float row = 0.0f;
    for (std::string_view label : labels)
        row += ImGui::CalcTextSize(label.data(), label.data() + label.size()).x + 2.0f * style.FramePadding.x;
    if (!labels.empty()) row += 10.0f * static_cast<float>(labels.size() - 1);
    const float lead = round_to_32nd(std::max(0.0f, (ImGui::GetContentRegionAvail().x - row) / 2.0f));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + lead);
    // SameLine takes its gap from this style value, so it must be the same 10 that was counted
    // above. The vertical spacing is kept.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, style.ItemSpacing.y));
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        if (dialog_button(labels[i])) clicked = i;
    }
    ImGui::PopStyleVar();
    return clicked;
}

// Returns an index only in the frame in which an entry is clicked, also when that entry was
// already selected. `shown` is the text on the closed box and need not be one of the entries.
std::optional<std::size_t> dialog_combo(std::string_view id, float width, std::string_view shown,
                                        std::span<const std::string_view> entries,
                                        std::optional<std::size_t> selected) {
    const std::string label = fmt::format("##{}", id);
    const std::string preview(shown);
    std::optional<std::size_t> chosen;
    ImGui::SetNextItemWidth(width);
    // EndCombo may only be called when BeginCombo returned true, so it stays inside this block.
    if (ImGui::BeginCombo(label.c_str(), preview.c_str())) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string entry(entries[i]);
            // The index is part of each entry's id, so two entries with the same text remain
            // separate items.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(entry.c_str(), selected == i)) chosen = i;
            // Entries are noted as "id/entry", and only while the list is open; the box itself is
            // noted under `id` in every frame.
            note_toolkit_item(fmt::format("{}/{}", id, entries[i]));
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    note_toolkit_item(id);
    return chosen;
}

std::optional<std::uint32_t> beats_per_bar_combo(std::string_view id, std::uint32_t current,
                                                 std::span<const std::uint32_t> choices) {
    std::vector<std::string> labels;
    std::optional<std::size_t> selected;
    for (std::uint32_t beats : choices) {
        // The size before the push is the index this entry is about to get. When `current` is not
        // among the choices nothing is marked, but the box still shows its label.
        if (beats == current) selected = labels.size();
        labels.push_back(beats_per_bar_label(beats));
    }
    // These views point into `labels`, which must not change until dialog_combo has returned.
    const std::vector<std::string_view> entries(labels.begin(), labels.end());
    const auto chosen = dialog_combo(id, 80.0f, beats_per_bar_label(current), entries, selected);
    if (!chosen) return std::nullopt;
    return choices[*chosen];
}

std::string note_drag_format(int note) {
    // The drag value prints the number itself; the name follows as fixed text.
    const std::string label = note_number_label(note);
    // Swaps the part before the first space for "%d" and keeps the rest, so a label "60 X" becomes
    // "%d X". The label must contain a space, as substr throws when find gives npos. The result is
    // used as a format, so the name must not hold a percent sign.
    return "%d" + label.substr(label.find(' '));
}

bool length_unit_row(std::string_view row_id, std::string_view label, double& amount, TimeUnit& unit,
                     std::string_view tooltip) {
    struct UnitDrag {
        double max, speed;
        const char* format;
    };
    // One row for each unit, in the order of TimeUnit and of kTimeUnitNames, since one index
    // serves all three. The speed is the change for each pixel dragged: at 0.05 it takes 20 pixels
    // to move by 1. The toolkit also rounds a dragged value to the format, so "%.0f" gives whole
    // numbers.
    static constexpr UnitDrag kDrags[] = {{16.0, 0.05, "%.0f"}, {64.0, 0.05, "%.0f"}, {60.0, 0.05, "%.2f"},
                                          {10'000'000.0, 10.0, "%.0f"}};
    // A unit value above 3 uses the last row, which keeps the index inside both tables.
    const auto index = std::min<std::size_t>(static_cast<std::size_t>(unit), 3);
    bool changed = false;
    // The group turns label, amount and unit into one item, so the tooltip after EndGroup answers
    // to the whole row.
    ImGui::BeginGroup();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::SameLine();
    const std::string drag_id = fmt::format("##{}_amount", row_id);
    const double lo = 0.0;
    ImGui::SetNextItemWidth(52.0f);
    // AlwaysClamp holds typed numbers to the limits as well, not only dragged ones.
    changed |= ImGui::DragScalar(drag_id.c_str(), ImGuiDataType_Double, &amount, static_cast<float>(kDrags[index].speed),
                                 &lo, &kDrags[index].max, kDrags[index].format, ImGuiSliderFlags_AlwaysClamp);
    note_toolkit_item(fmt::format("{}_amount", row_id));
    ImGui::SameLine();
    if (const auto chosen = dialog_combo(fmt::format("{}_unit", row_id), 80.0f, kTimeUnitNames[index],
                                         std::span<const std::string_view>(kTimeUnitNames), index)) {
        // Only the unit changes here; the number is not converted.
        unit = static_cast<TimeUnit>(*chosen);
        changed = true;
    }
    ImGui::EndGroup();
    item_tooltip(tooltip);
    // Runs in every frame and with the unit just chosen, so an amount that does not suit the new
    // unit is corrected at once. An amount that was already out of range when passed in is
    // corrected too and reported as a change, though the user touched nothing.
    const double clamped = roll_length_in_range(amount, unit);
    if (clamped != amount) {
        amount = clamped;
        changed = true;
    }
    return changed;
}

}  // namespace dz
