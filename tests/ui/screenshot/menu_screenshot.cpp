// The real program's menus on a virtual display (run under xvfb-run): started on a stereo WAV
// with a fresh home (dark theme) and the dummy audio driver, its minimum size must be
// 1167 × 345; a click on the top row's File button opens the main menu, whose panel fill, label
// text and separator row are checked at known pixels; hovering "File" opens its submenu and a
// click on "New" replaces the loaded sample (the window title changes).
// Usage: menu_screenshot <dezoruv> [out.ppm]; status 0 when every check holds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "program_check.h"

namespace {

using namespace dz_shot;

// One UI point in window pixels on the virtual display (the interface's zoom, one pixel per
// window point).
constexpr float kZoom = 0.791f;

// Where the main menu opens: under the File button (top bar: 6 points of space, a 28-point row,
// the button from x = 8), 4 points below it; its rows start 2 points into the panel.
constexpr float kMenuLeft = 8.0f, kMenuTop = 6.0f + 28.0f + 4.0f;
constexpr float kRow = 31.0f, kRowsTop = kMenuTop + 2.0f;

int px(float points) { return static_cast<int>(points * kZoom); }

bool xdotool(Window window, float x_points, float y_points, bool click) {
    const std::string command = "xdotool mousemove --window " + std::to_string(window) + " " +
                                std::to_string(px(x_points)) + " " + std::to_string(px(y_points)) +
                                (click ? " click 1" : "");
    return std::system(command.c_str()) == 0;
}

int distance(dz::Color32 a, dz::Color32 b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// The closest pixel to `c` in a box of the picture.
int closest(const Picture& p, int x0, int y0, int x1, int y1, dz::Color32 c) {
    int best = 999;
    for (int y = std::max(y0, 0); y < std::min(y1, p.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x) best = std::min(best, distance(p.at(x, y), c));
    return best;
}

int fail(const char* what) {
    std::fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

int checks(Display* display, Window window, const char* out_path) {
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(display, window, &hints, &supplied) || !(hints.flags & PMinSize)) return fail("no minimum size");
    std::printf("minimum size %dx%d\n", hints.min_width, hints.min_height);
    if (hints.min_width != 1167 || hints.min_height != 345) return fail("minimum size is not 1167x345");

    if (!wait_for_title(display, window, "Stereo")) return fail("the sample did not load");
    const std::string title = window_title(display, window);
    std::printf("title: %s\n", title.c_str());

    const dz::ViewColors colors = dz::ViewColors::dark();
    const int fill_x = px(kMenuLeft + 170), fill_y = px(kRowsTop + 4);
    xdotool(window, 28, 20, true);  // File
    std::optional<Picture> shot =
        wait_for_picture(display, window, [&](const Picture& p) { return p.at(fill_x, fill_y) == colors.surface; });
    if (!shot) shot = capture(display, window);
    if (!shot) return fail("the window could not be read");
    if (out_path) write_ppm(*shot, out_path);
    // The panel's fill right of the first row's label, the label "File" in the text colour, and
    // the separator after "Format" (row 2) in the grid colour.
    const dz::Color32 fill = shot->at(fill_x, fill_y);
    const int text = closest(*shot, px(kMenuLeft + 28), px(kRowsTop + 8), px(kMenuLeft + 60), px(kRowsTop + 24), colors.text);
    const float separator_y = kRowsTop + 2 * kRow + 4.5f;
    const int rule = closest(*shot, px(kMenuLeft + 40), px(separator_y) - 1, px(kMenuLeft + 150), px(separator_y) + 2,
                             colors.grid);
    const dz::Color32 beside_rule = shot->at(px(kMenuLeft + 100), px(separator_y - 4));
    std::printf("fill (%d %d %d), text distance %d, rule distance %d\n", fill.r, fill.g, fill.b, text, rule);
    if (fill != colors.surface) return fail("the menu panel is not filled with the surface colour");
    // Small glyphs are antialiased: their stems come near the text colour, far from the fill.
    if (text > 64) return fail("no label text in the text colour");
    if (rule > 6 || beside_rule != colors.surface) return fail("no separator row in the grid colour");

    // Hovering File opens its submenu right of the main menu (its fifth row stands clear of the
    // main menu); "New" is its first row.
    xdotool(window, kMenuLeft + 100, kRowsTop + kRow / 2, false);
    const auto submenu_shown = [&](const Picture& p) {
        return p.at(px(kMenuLeft + 420), px(kRowsTop + 5.5f * kRow)) == colors.surface;
    };
    if (!wait_for_picture(display, window, submenu_shown)) return fail("the File submenu did not open");
    xdotool(window, kMenuLeft + 200, kRowsTop + kRow / 2 + 1, false);
    xdotool(window, kMenuLeft + 330, kRowsTop + kRow / 2 + 2, false);
    if (!settled_picture(display, window)) return fail("the window did not settle with New hovered");
    if (const char* debug = std::getenv("DZ_MENU_SHOT_DEBUG"))
        if (auto hovered = capture(display, window)) write_ppm(*hovered, debug);
    xdotool(window, kMenuLeft + 330, kRowsTop + kRow / 2 + 2, true);
    const bool replaced = wait_until([&] { return window_title(display, window) != title; });
    std::printf("title after New: %s\n", window_title(display, window).c_str());
    return replaced ? 0 : fail("New did not replace the sample");
}

int run(const char* program, const char* out_path) {
    return run_program_session(program, "/tmp/dz_menu_shot.XXXXXX",
                               [&](Display* display, Window window) { return checks(display, window, out_path); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: menu_screenshot <dezoruv> [out.ppm]\n");
        return 2;
    }
    return run(argv[1], argc > 2 ? argv[2] : nullptr);
}
