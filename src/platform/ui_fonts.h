// The interface's fonts: Inter Regular, Semi Bold and Italic and DejaVu Sans Mono, embedded in
// the program and baked into the toolkit's font atlas, with DejaVu Sans merged in as the
// fallback for user text in other scripts.
//
// Usage: painters pick fonts by family and size (Painter::text_in); toolkit widgets take
// ImGui::PushFont(ui_font(FontFamily::SemiBold, 14)) and draw at the font's size.
//
// Sizes are in UI points. Each family is baked at the sizes the interface uses, for the
// screen's pixels per UI point (the window's pixels per point times the 0.791 zoom), and the
// toolkit's global font scale undoes that factor: text is laid out in UI points and drawn
// pixel for pixel. `ui_font` gives the baked font nearest a size; drawing it at any size
// (ImDrawList::AddText with a size) scales it.
//
// Main thread, with the toolkit's context current.
#pragma once
#include <imgui.h>

#include <cstdint>
#include <span>

#include "base/result.h"
#include "platform/font_family.h"

namespace dz {

// The UI's zoom: one UI point is this many window points.
inline constexpr float kUiZoom = 0.791f;

// The size of the default font, in UI points.
inline constexpr float kDefaultFontSize = 12.5f;

// The character ranges baked (pairs of first and last code point, zero-terminated): Latin
// with its supplements, Greek, and the punctuation, arrows and symbols the texts use
// (– — ’ “ ” • … − × ≤ ≥ ● ⌘ ⌥ ⇧ …).
std::span<const ImWchar> ui_glyph_ranges();

// The wider ranges baked at the sizes that show user text (names of markers, takes, devices
// and files), with the fallback face merged for the scripts the family lacks.
std::span<const ImWchar> ui_user_text_ranges();

// Replaces the fonts of the current context's atlas and builds it; `pixels_per_ui_point` is
// the screen's pixels per window point times kUiZoom. Sets the default font and the global
// font scale. An error when an embedded font is missing or unreadable.
Status load_ui_fonts(float pixels_per_ui_point);

// The baked font of the family nearest `size` (the smallest baked size at or above it, else
// the largest); the default font when the fonts are not loaded.
ImFont* ui_font(FontFamily family, float size);

}  // namespace dz
