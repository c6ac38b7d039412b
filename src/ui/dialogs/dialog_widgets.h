// The widgets the dialogs share: the palette of cards, the modal card with its icon, texts and
// buttons, the fixed dialog window, the centred button row of dialog windows, the labelled
// combo box and the length-and-unit row of the preferences.
//
// Usage (inside AppState's dialog frame, src/ui/dialogs/dialog_frame.cpp):
//     const DialogPalette palette = DialogPalette::for_theme(app.dark_theme);
//     if (auto chosen = show_dialog_card(palette, card, buttons, 1, 0, keys)) ...
//     if (begin_dialog_window("Amp", "dlg_amp", 180.0f)) { ...; dialog_button_row(labels); }
//     end_dialog_window();
//
// Every named control a dialog draws is noted with its rectangle for the frame
// (`dialog_item_rect`), so tests and screenshots can find "OK" or "Title" without knowing the
// layout.
//
// Main thread, inside a toolkit frame.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialog_texts.h"
#include "app/view_colors.h"
#include "prefs/settings.h"
#include "ui/layout.h"

namespace dz {

// The colours of cards and of the Amp window, one set per theme.
struct DialogPalette {
    Color32 quiet_fill;   // detail box, quiet button under the pointer
    Color32 card_fill;    // card, secondary button
    Color32 strong_text;  // title, secondary button text, Amp values
    Color32 muted_text;   // body, detail, quiet button, Amp labels
    Color32 border;       // card, secondary button, detail box
    Color32 accent;       // warning icon, primary button, Amp faders
    Color32 danger;       // error icon, destructive button

    static constexpr DialogPalette for_theme(bool dark) {
        if (dark)
            return {opaque(0x181c24), opaque(0x202530), opaque(0xe9ecf3), opaque(0x8a93a8),
                    opaque(0x2e3441), opaque(0xff8a4c), opaque(0xef4f5b)};
        return {opaque(0xeceef2), opaque(0xffffff), opaque(0x1d2330), opaque(0x5d667a),
                opaque(0xcfd4de), opaque(0xd9622b), opaque(0xc62828)};
    }
};

// The keys of the frame that dialogs answer to (whatever modifiers were held).
struct DialogKeys {
    bool enter = false;
    bool escape = false;
};
// Enter and Escape as the toolkit saw them go down this frame.
DialogKeys dialog_keys_from_toolkit();

// --- Named items -----------------------------------------------------------------------------
void clear_dialog_items();
void note_dialog_item(std::string_view name, const ViewRect& rect);
// Notes the toolkit's last item under `name`.
void note_toolkit_item(std::string_view name);
// Where the control `name` was drawn in the current (or, between frames, the last) frame. A
// dialog window is noted as "title:" and the title it showed.
std::optional<ViewRect> dialog_item_rect(std::string_view name);
std::vector<std::string> dialog_item_names();

// --- Text ------------------------------------------------------------------------------------
// Greedy word wrap of `text` at `width`, breaking at spaces (existing line breaks kept). A word
// wider than the width starts a line and is cut so that no line is wider: just after a '/'
// where its piece has one (a path breaks between folders), else after the last whole UTF-8
// character that fits (a single character wider than the width still stands alone). Spaces at
// a break are dropped; a cut inside a word drops nothing.
std::vector<std::string> wrap_text(const Painter& painter, FontFamily family, std::string_view text, float size,
                                   float width);

// --- Cards -----------------------------------------------------------------------------------
inline constexpr float kCardContentWidth = 356.0f;
inline constexpr float kCardTextWidth = 300.0f;

struct CardContent {
    CardIcon icon = CardIcon::Info;
    std::string title;
    std::string body;
    std::optional<std::string> detail;
};

// The icon square's symbol colour and fill (the info symbol's colour is fixed in both themes).
Color32 card_symbol_color(const DialogPalette& palette, CardIcon icon);
Color32 card_icon_fill(const DialogPalette& palette, CardIcon icon);

// Draws a modal card for this frame: a backdrop over the whole screen that takes every click,
// and the card centred on it. Returns the clicked button's index, else `enter_index` when
// Enter went down, else `escape_index` on Escape, else nothing.
std::optional<std::size_t> show_dialog_card(const DialogPalette& palette, const CardContent& content,
                                            std::span<const CardButton> buttons, std::size_t enter_index,
                                            std::size_t escape_index, DialogKeys keys);
// The card painted into `painter` over a screen of `screen` (tests use a recording painter):
// backdrop, shadow, frame, body and buttons. Returns the clicked button's index.
std::optional<std::size_t> paint_dialog_card(Painter& painter, const ViewRect& screen, const DialogPalette& palette,
                                             const CardContent& content, std::span<const CardButton> buttons);
// The two halves of the card inside its content column.
void dialog_card_body(Layout& ui, const DialogPalette& palette, const CardContent& content);
std::optional<std::size_t> dialog_card_buttons(Layout& ui, const DialogPalette& palette,
                                               std::span<const CardButton> buttons);
Response card_button(Layout& ui, const DialogPalette& palette, std::string_view label, CardButtonKind kind);
// The height of the card body's row.
float dialog_card_body_height(const Painter& painter, const CardContent& content);

// --- Dialog windows --------------------------------------------------------------------------
enum class DialogAnchor : std::uint8_t {
    Centre,        // the window's centre on the screen's centre
    BottomCentre,  // its bottom centre 80 points above the screen's bottom centre
};
// A titled toolkit window that cannot be collapsed, resized, moved or closed by its title bar,
// `width` points of content wide (0: as wide as its content). `id` keeps the window the same
// while its title changes. Call end_dialog_window() whatever this returns.
bool begin_dialog_window(std::string_view title, std::string_view id, float width,
                         DialogAnchor anchor = DialogAnchor::Centre);
void end_dialog_window();
// The dialog windows and card backdrops (which cover the whole screen) drawn in this frame, in
// screen points: what lies under them is not the main view's.
std::vector<ViewRect> drawn_dialog_rects();

// A centred row of plain buttons across the available width; the clicked label's index.
std::optional<std::size_t> dialog_button_row(std::span<const std::string_view> labels);
// A plain toolkit button, noted under its label.
bool dialog_button(std::string_view label);
// The tooltip of the last item while it is hovered.
void item_tooltip(std::string_view text);
// Starts a row of a two-column grid (a toolkit table) with its label cell and moves to the
// value cell.
void row_label(const char* label);

// A combo box `width` wide showing `shown` and listing `entries` as selectable rows; returns
// the chosen row, if one was chosen this frame. `selected` marks the current row.
std::optional<std::size_t> dialog_combo(std::string_view id, float width, std::string_view shown,
                                        std::span<const std::string_view> entries,
                                        std::optional<std::size_t> selected);

// A combo box showing "{}/4" of `current` and listing `choices` in that form; the value chosen.
std::optional<std::uint32_t> beats_per_bar_combo(std::string_view id, std::uint32_t current,
                                                 std::span<const std::uint32_t> choices);

// The drag value's format that shows a note as "60 (C4)".
std::string note_drag_format(int note);

// A label, a drag value on `amount` and a unit combo box (Bars, Beats, Seconds, Samples), the
// tooltip on the whole row; the amount is clamped to the unit now chosen. Returns whether
// anything changed.
bool length_unit_row(std::string_view row_id, std::string_view label, double& amount, TimeUnit& unit,
                     std::string_view tooltip);

}  // namespace dz
