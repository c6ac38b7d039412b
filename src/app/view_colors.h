// The main view's palette and the colour arithmetic every drawing routine shares.
//
// Colours are four bytes R, G, B, A with the colour bytes premultiplied by alpha. Scaling by f
// multiplies all four bytes (so it is also a change of opacity); mixes are made byte by byte
// the same way. Tints are derived from the palette by these rules, never stored. The drawing
// layer converts to its toolkit's colour form at the painter, and only there.
//
// Plain values, any thread.
#pragma once
#include <cstdint>

#include "io/display_picture.h"

namespace dz {

struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color32&) const = default;
};

// An opaque colour from 0xRRGGBB.
constexpr Color32 opaque(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
            static_cast<std::uint8_t>(rgb), 255};
}
constexpr Color32 opaque(Rgb rgb) { return {rgb.r, rgb.g, rgb.b, 255}; }

// One byte times f, plus 0.5, clamped to 0..255 and truncated (NaN gives 0).
constexpr std::uint8_t scale_byte(float value) {
    const float v = value + 0.5f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

// All four bytes scaled by f: f = 0.35 draws the colour at 35 % opacity.
constexpr Color32 scale(Color32 c, float f) {
    return {scale_byte(static_cast<float>(c.r) * f), scale_byte(static_cast<float>(c.g) * f),
            scale_byte(static_cast<float>(c.b) * f), scale_byte(static_cast<float>(c.a) * f)};
}

// Byte by byte: a × wa + b × wb (+ 0.5, clamped, truncated).
constexpr Color32 mix(Color32 a, float wa, Color32 b, float wb) {
    return {scale_byte(static_cast<float>(a.r) * wa + static_cast<float>(b.r) * wb),
            scale_byte(static_cast<float>(a.g) * wa + static_cast<float>(b.g) * wb),
            scale_byte(static_cast<float>(a.b) * wa + static_cast<float>(b.b) * wb),
            scale_byte(static_cast<float>(a.a) * wa + static_cast<float>(b.a) * wb)};
}

// The eleven colours of the current theme. Every panel builds one per frame from
// AppState::dark_theme and passes it by reference to the routines it calls.
struct ViewColors {
    Color32 background;  // lanes, left label margin, selected marker's label text
    Color32 panel;       // ruler, takes column, scroller track, meter tracks, strip
    Color32 surface;     // button surfaces of the own widgets
    Color32 text;        // text, playhead, selected marker, input-gain line
    Color32 weak_text;   // lane labels, frequency labels, takes header, downbeat, hints
    Color32 grid;        // grid, borders, scroller thumb, lane separators
    Color32 accent;      // markers, selection edges, input meter, amplitude preview
    Color32 selection;   // selection tint, marker name pills
    Color32 waveform;    // waveform lanes
    Color32 faint;       // faint lines of the mini window
    Color32 warning;     // loops, input meter above 0 dB

    bool operator==(const ViewColors&) const = default;

    // The lanes' background is the display picture's background: one definition for both.
    static constexpr ViewColors light() {
        return {opaque(DisplayPictureColors::light().background),
                opaque(0xeceef2), opaque(0xffffff), opaque(0x1d2330), opaque(0x5d667a),
                opaque(0xcfd4de), opaque(0xd9622b), opaque(0xf3d3c2), opaque(0x9aa3b5),
                opaque(0xe3e6ec), opaque(0xc62828)};
    }
    static constexpr ViewColors dark() {
        return {opaque(DisplayPictureColors::dark().background),
                opaque(0x181c24), opaque(0x202530), opaque(0xe9ecf3), opaque(0x8a93a8),
                opaque(0x2e3441), opaque(0xff8a4c), opaque(0x382822), opaque(0x6d7899),
                opaque(0x222732), opaque(0xef4f5b)};
    }
    static constexpr ViewColors for_theme(bool dark_theme) { return dark_theme ? dark() : light(); }
};

static_assert(ViewColors::light().background == opaque(0xf6f7f9));
static_assert(ViewColors::dark().background == opaque(0x1b1f27));

}  // namespace dz
