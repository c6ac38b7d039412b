#include "platform/ui_fonts.h"

#include <array>
#include <iterator>
#include <string_view>
#include <vector>

#include "embedded.h"

namespace dz {
namespace {

// The sizes, in UI points, baked per family: those the interface draws text at. A text drawn at
// a size in between uses the next larger one, scaled down.
constexpr std::size_t kMaxSizes = 12;
struct Sizes {
    std::array<float, kMaxSizes> points;
    std::size_t count;
};

// The interface's own texts: Latin with its supplements, and the punctuation, arrows and
// symbols the texts use.
constexpr ImWchar kRanges[] = {
    0x0020, 0x017F,  // Basic Latin, Latin-1 Supplement, Latin Extended-A
    0x03B8, 0x03B8,  // theta (phase)
    0x03C0, 0x03C0,  // pi
    0x2010, 0x2027,  // dashes, quotation marks, bullet, ellipsis
    0x2030, 0x203A,  // per mille, primes, angle quotes
    0x20AC, 0x20AC,  // euro sign
    0x2190, 0x2199,  // arrows
    0x21E7, 0x21E7,  // shift symbol
    0x2212, 0x2212,  // minus sign
    0x221A, 0x221E,  // root, infinity
    0x2248, 0x2248,  // almost equal
    0x2260, 0x2265,  // not equal, less or equal, greater or equal
    0x2308, 0x230B,  // ceiling and floor brackets
    0x2318, 0x2318,  // command symbol
    0x2325, 0x2325,  // option symbol
    0x25CF, 0x25CF,  // black circle
    0,
};

// User text (marker, take, device and file names) in other scripts and with symbols: taken
// from the family's own face where it has the glyph (Inter: Latin, Greek, Cyrillic), else from
// the fallback face merged in (DejaVu Sans: IPA, Armenian, Hebrew, Arabic, Georgian, symbols,
// dingbats). The toolkit bakes glyphs ahead, so these are baked only at the sizes that draw user
// text (`Family::user_text`); other sizes show the interface's own texts. A name must show
// the same glyphs wherever it is drawn, so every one of those sizes carries all of these ranges.
constexpr ImWchar kUserRanges[] = {
    0x0020, 0x024F,  // Latin up to Extended-B
    0x0250, 0x02FF,  // IPA, spacing modifiers
    0x0300, 0x036F,  // combining marks
    0x0370, 0x03FF,  // Greek
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x0530, 0x058F,  // Armenian
    0x0590, 0x05FF,  // Hebrew
    0x0600, 0x06FF,  // Arabic
    0x10A0, 0x10FF,  // Georgian
    0x1E00, 0x1EFF,  // Latin Extended Additional (Vietnamese)
    0x2000, 0x206F,  // general punctuation
    0x20A0, 0x20CF,  // currency signs
    0x2100, 0x214F,  // letterlike symbols
    0x2190, 0x21FF,  // arrows
    0x2200, 0x22FF,  // mathematical operators
    0x2300, 0x23FF,  // technical symbols
    0x25A0, 0x25FF,  // geometric shapes
    0x2600, 0x26FF,  // miscellaneous symbols
    0x2700, 0x27BF,  // dingbats (check marks, crosses, stars)
    0,
};

struct Family {
    FontFamily family;
    std::string_view asset;
    Sizes sizes;
    // The baked sizes that draw user text, each one of `sizes`.
    Sizes user_text;
};

// User text at: menu headers and the mini window's status (11), labels, names and text fields
// (12 to 14; the toolkit's default font is 12.5), menu rows (14); take names (semibold 13),
// bold menu rows (semibold 14), dialog titles (semibold 15.5, baked at 16.5); a message's
// detail (monospace 11.5).
constexpr Family kFamilies[] = {
    {FontFamily::Proportional, "inter_regular", {{10, 10.5f, 11, 11.5f, 12, 12.5f, 13, 13.5f, 14, 15.5f, 19}, 11},
     {{11, 12, 12.5f, 13, 13.5f, 14}, 6}},
    {FontFamily::SemiBold, "inter_semibold", {{10, 11, 12, 12.5f, 13, 13.5f, 14, 15, 16.5f, 19}, 10},
     {{13, 14, 16.5f}, 3}},
    {FontFamily::Italic, "inter_italic", {{11, 12, 12.5f, 13.5f, 15}, 5}, {{}, 0}},
    {FontFamily::Monospace, "dejavu_mono", {{11.5f, 12.5f, 14}, 3}, {{11.5f}, 1}},
};

constexpr std::string_view kFallbackAsset = "dejavu_sans";

// Baked fonts by family and size index, as their places in the atlas's list of fonts, and the
// length of that list once they were loaded (0 until load_ui_fonts succeeded). Places rather
// than the fonts: the atlas belongs to the toolkit's context, and a context made after the one
// that loaded them (each test makes its own) must never reach fonts that went with the old one.
std::array<std::array<int, kMaxSizes>, std::size(kFamilies)> g_fonts{};
int g_font_count = 0;

bool shows_user_text(const Family& family, float size) {
    for (std::size_t s = 0; s < family.user_text.count; ++s)
        if (family.user_text.points[s] == size) return true;
    return false;
}

}  // namespace

std::span<const ImWchar> ui_glyph_ranges() { return {kRanges, std::size(kRanges)}; }

std::span<const ImWchar> ui_user_text_ranges() { return {kUserRanges, std::size(kUserRanges)}; }

Status load_ui_fonts(float pixels_per_ui_point) {
    if (!(pixels_per_ui_point > 0.05f && pixels_per_ui_point < 20.0f)) pixels_per_ui_point = kUiZoom;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    // The texture is as high as the glyphs need, not the next power of two: the user text sizes
    // fill a good part of it, and OpenGL 3 takes any height.
    io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    g_fonts = {};
    g_font_count = 0;
    const auto fallback = assets::embedded(kFallbackAsset);
    for (std::size_t f = 0; f < std::size(kFamilies); ++f) {
        const auto bytes = assets::embedded(kFamilies[f].asset);
        if (bytes.empty()) return fail("the embedded font " + std::string(kFamilies[f].asset) + " is missing");
        const Sizes& sizes = kFamilies[f].sizes;
        for (std::size_t s = 0; s < sizes.count; ++s) {
            ImFontConfig config;
            // The bytes are the program's own, never freed.
            config.FontDataOwnedByAtlas = false;
            config.OversampleH = 2;
            config.OversampleV = 1;
            config.PixelSnapH = false;
            const bool user_text = shows_user_text(kFamilies[f], sizes.points[s]);
            const float pixels = sizes.points[s] * pixels_per_ui_point;
            ImFont* font = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()),
                                                          static_cast<int>(bytes.size()), pixels, &config,
                                                          user_text ? kUserRanges : kRanges);
            if (!font) return fail("the embedded font " + std::string(kFamilies[f].asset) + " cannot be read");
            g_fonts[f][s] = io.Fonts->Fonts.Size - 1;
            if (user_text && !fallback.empty()) {
                // Merged: only code points the family's own face lacks come from the fallback.
                ImFontConfig merge = config;
                merge.MergeMode = true;
                io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(fallback.data()),
                                               static_cast<int>(fallback.size()), pixels, &merge, kUserRanges);
            }
        }
    }
    if (!io.Fonts->Build()) return fail("the fonts cannot be laid out");
    g_font_count = io.Fonts->Fonts.Size;
    io.FontGlobalScale = 1.0f / pixels_per_ui_point;
    io.FontDefault = ui_font(FontFamily::Proportional, kDefaultFontSize);
    return Ok{};
}

ImFont* ui_font(FontFamily family, float size) {
    const auto f = static_cast<std::size_t>(family);
    const ImGuiIO& io = ImGui::GetIO();
    // A context whose atlas does not hold the fonts loaded has the default font only.
    if (f >= g_fonts.size() || g_font_count == 0 || io.Fonts->Fonts.Size != g_font_count) return io.FontDefault;
    const Sizes& sizes = kFamilies[f].sizes;
    std::size_t s = 0;
    while (s + 1 < sizes.count && sizes.points[s] < size) ++s;
    return io.Fonts->Fonts[g_fonts[f][s]];
}

}  // namespace dz
