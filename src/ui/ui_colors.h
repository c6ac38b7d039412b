// Colours the own widgets and menus derive from the theme's palette.
//
// Usage: const ViewColors colors = ViewColors::for_theme(app.dark_theme); then
//     painter.rect_filled(rect, hover_surface(colors), 8.0f);
// Every tint is computed with the palette's byte arithmetic (`scale`, `mix` of
// app/view_colors.h) on premultiplied bytes; the painter converts to the toolkit's form.
//
// Plain values, any thread.
#pragma once
#include <cstdint>

#include "app/view_colors.h"

namespace dz {

inline constexpr Color32 kWhite{255, 255, 255, 255};
inline constexpr Color32 kTransparent{0, 0, 0, 0};

// The premultiplied colour of straight bytes: each colour byte × alpha / 255, rounded.
constexpr Color32 premultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    const auto pre = [a](std::uint8_t c) {
        return static_cast<std::uint8_t>((static_cast<unsigned>(c) * a + 127u) / 255u);
    };
    return {pre(r), pre(g), pre(b), a};
}

// The own widgets' hover surface: surface × 0.93 + text × 0.07 per byte.
constexpr Color32 hover_surface(const ViewColors& colors) { return mix(colors.surface, 0.93f, colors.text, 0.07f); }

// The menus' hover fill: surface × 0.91 + text × 0.09 per byte.
constexpr Color32 menu_hover_fill(const ViewColors& colors) {
    return mix(colors.surface, 0.91f, colors.text, 0.09f);
}

}  // namespace dz
