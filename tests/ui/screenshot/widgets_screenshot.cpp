// The widgets a user meets first, in the real program on a virtual display (run under
// xvfb-run), driven with xdotool and read back through X11:
//   dark theme, a project with two markers named "????" and "✓✓✓✓":
//   1. the marker pills: the check marks are drawn as themselves, so the second pill is wider
//      than the first (a missing glyph would draw as "?", as wide as the first);
//   2. the marker's context menu: its header shows the name in the same glyphs (wider too);
//   3. the time-signature list opens under its button at least as wide as the button, shows
//      the current entry in the selection colour, and Escape closes it;
//   4. the clock's right-click menu opens, and Escape closes it;
//   light theme, a stereo WAV:
//   5. no dark pixel row along the window's bottom edge;
//   6. ":" opens the command line, and its ":" prompt shows on the light bar.
// Usage: widgets_screenshot <dezoruv> [out-prefix]; status 0 when every check holds. With a
// prefix, the pictures are written as <prefix>-<step>.ppm.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/view_colors.h"
#include "doc/doc.h"
#include "one_take_project.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44100;
constexpr double kSeconds = 4.0;
constexpr double kLength = kRate * kSeconds;
constexpr double kPlainMarker = 1.6, kSymbolMarker = 2.8;  // seconds, clear of the bars' pop-ups

dz::Doc marked_doc() {
    dz::Doc doc;
    std::vector<float> s(static_cast<std::size_t>(kLength));
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
    doc.channels = {dz::Channel(std::move(s))};
    doc.sample_rate = kRate;
    doc.title = "Marked";
    dz::Marker plain, symbols;
    plain.pos = kPlainMarker * kRate;
    plain.name = "????";
    symbols.pos = kSymbolMarker * kRate;
    symbols.name = "\u2713\u2713\u2713\u2713";
    doc.markers = {plain, symbols};
    doc.take_revision();
    return doc;
}

}  // namespace

// After our own declarations: Xlib's macros (Status, None, Bool) would clash with them.
#include "program_check.h"

namespace {

using namespace dz_shot;

// One UI point in window pixels (the interface's zoom; one pixel per window point here).
constexpr float kZoom = 0.791f;
// The transport row's vertical centre, a point on the clock and the time-signature button's
// centre (after the strip, the clock and the tempo field).
constexpr float kTransportY = 6.0f + 28.0f + 6.0f + 6.0f + 17.0f;
constexpr float kClockX = 209.0f, kTimeSignatureX = 387.0f;
// The time-signature button: "10/4" at 15 points + 22, at least 40 points wide.
constexpr float kTimeSignatureWidth = 40.0f;

int px(float points) { return static_cast<int>(points * kZoom); }

int fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    return 1;
}

void xdotool(const std::string& arguments) { (void)std::system(("xdotool " + arguments).c_str()); }

void pointer(Window window, float x, float y, const char* then = "") {
    xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(px(x)) + " " + std::to_string(px(y)) +
            " " + then);
}

int distance(dz::Color32 a, dz::Color32 b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Pixels of a box of points within `tolerance` of `c`.
int count_near(const Picture& p, float x0, float y0, float x1, float y1, dz::Color32 c, int tolerance = 2) {
    int n = 0;
    for (int y = std::max(px(y0), 0); y < std::min(px(y1), p.height); ++y)
        for (int x = std::max(px(x0), 0); x < std::min(px(x1), p.width); ++x) n += distance(p.at(x, y), c) <= tolerance;
    return n;
}

// Pixels of a box of points that differ from the same pixel of `other`.
int count_changed(const Picture& p, const Picture& other, float x0, float y0, float x1, float y1) {
    int n = 0;
    for (int y = std::max(px(y0), 0); y < std::min({px(y1), p.height, other.height}); ++y)
        for (int x = std::max(px(x0), 0); x < std::min({px(x1), p.width, other.width}); ++x)
            n += distance(p.at(x, y), other.at(x, y)) > 8;
    return n;
}

// The leftmost and rightmost column (pixels) of a box of points holding a pixel that `match`
// accepts; nothing when none does.
template <typename Match>
std::optional<std::pair<int, int>> extent(const Picture& p, float x0, float y0, float x1, float y1, Match match) {
    std::optional<std::pair<int, int>> out;
    for (int x = std::max(px(x0), 0); x < std::min(px(x1), p.width); ++x)
        for (int y = std::max(px(y0), 0); y < std::min(px(y1), p.height); ++y)
            if (match(p.at(x, y))) {
                if (!out) out = std::pair{x, x};
                out->second = x;
                break;
            }
    return out;
}

// The window's picture once the pointer rests at (x, y) points, `accept` takes what the window
// shows and the picture has settled; nothing when that does not come.
std::optional<Picture> settled(Display* display, Window window, float x, float y,
                               const std::function<bool(const Picture&)>& accept = [](const Picture&) { return true; }) {
    pointer(window, x, y);
    pointer(window, x + 1.0f, y);
    if (!wait_for_picture(display, window, accept)) return std::nullopt;
    std::optional<Picture> shot = settled_picture(display, window);
    return shot && accept(*shot) ? shot : std::nullopt;
}

void save(const std::string& prefix, const char* step, const Picture& p) {
    if (!prefix.empty()) write_ppm(p, (prefix + "-" + step + ".ppm").c_str());
}

// The lanes' left and right edges in points on a row through the waveform: the first and last
// pixel of the waveform's colour.
std::optional<std::pair<float, float>> lanes_span(const Picture& p, const dz::ViewColors& c, float y) {
    const auto e = extent(p, 0.0f, y, static_cast<float>(p.width) / kZoom, y + 2.0f,
                          [&](dz::Color32 v) { return distance(v, c.waveform) <= 2; });
    if (!e) return std::nullopt;
    return std::pair{static_cast<float>(e->first) / kZoom, static_cast<float>(e->second + 1) / kZoom};
}

int dark_session(const char* program, const fs::path& folder, const std::string& prefix) {
    const fs::path project = folder / "Marked" / "Marked.dezoruv";
    fs::create_directories(project.parent_path());
    if (!write_one_take_project(project, marked_doc(), dz::DisplayMode::Waveform)) return 2;
    const dz::ViewColors c = dz::ViewColors::dark();
    int failures = 0;
    return run_program(program, project, folder / "dark", folder / "dark-stderr.txt", [&](Display* display, Window w) {
        // A row through the middle of the lanes, where the sine's band lies.
        const auto middle = [](const Picture& p) { return (86.0f + static_cast<float>(p.height) / kZoom - 32.0f) / 2.0f; };
        const std::optional<Picture> start = settled(
            display, w, 700.0f, 20.0f, [&](const Picture& p) { return lanes_span(p, c, middle(p)).has_value(); });
        if (!start) return fail("no waveform in the window");
        save(prefix, "start", *start);
        const auto lanes = lanes_span(*start, c, middle(*start));
        const auto marker_x = [&](double seconds) {
            return lanes->first + static_cast<float>(seconds / kSeconds) * (lanes->second - lanes->first);
        };

        // 1. The pills, at the lanes' top: the part of each in the selection colour.
        const auto pill = [&](const Picture& p, double seconds) {
            const float x = marker_x(seconds);
            return extent(p, x, 88.0f, x + 160.0f, 160.0f,
                          [&](dz::Color32 v) { return distance(v, c.selection) <= 2; });
        };
        const auto plain_pill = pill(*start, kPlainMarker), symbol_pill = pill(*start, kSymbolMarker);
        if (!plain_pill || !symbol_pill) return fail("the marker pills were not found");
        const int plain_width = plain_pill->second - plain_pill->first, symbol_width = symbol_pill->second - symbol_pill->first;
        std::printf("pills: \"????\" %d px, check marks %d px\n", plain_width, symbol_width);
        if (symbol_width < plain_width + 4) failures += fail("the check marks are drawn as \"?\" in the pill");

        // 2. The context menu of each marker: its header, in capitals at the top of the menu,
        // in small weak text on the menus' surface.
        const auto header_width = [&](double seconds, const char* step) -> std::optional<int> {
            const float x = marker_x(seconds), y = 200.0f;
            // The menu opens at the pointer, moved up when it would pass the window's bottom:
            // its top is the first row of the menus' surface in a column through it.
            const auto menu_top = [&](const Picture& p) {
                for (int py = px(88.0f); py < p.height; ++py)
                    if (distance(p.at(px(x + 120.0f), py), c.surface) <= 2) return static_cast<float>(py) / kZoom;
                return -1.0f;
            };
            pointer(w, x, y, "click 3");
            std::optional<Picture> menu =
                settled(display, w, x - 100.0f, y, [&](const Picture& p) { return menu_top(p) >= 0.0f; });
            xdotool("key Escape");
            wait_for_picture(display, w, [&](const Picture& p) { return menu_top(p) < 0.0f; });
            if (!menu) return std::nullopt;
            save(prefix, step, *menu);
            const float top = menu_top(*menu);
            const auto ink = extent(*menu, x + 4.0f, top + 4.0f, x + 200.0f, top + 26.0f,
                                    [&](dz::Color32 v) { return distance(v, c.surface) > 24; });
            if (!ink) return std::nullopt;
            return ink->second - ink->first;
        };
        const auto plain_header = header_width(kPlainMarker, "plain-menu");
        const auto symbol_header = header_width(kSymbolMarker, "symbol-menu");
        if (!plain_header || !symbol_header) return fail("the marker menus' headers were not found");
        std::printf("menu headers: \"????\" %d px, check marks %d px\n", *plain_header, *symbol_header);
        if (*symbol_header < *plain_header + 4) failures += fail("the check marks are drawn as \"?\" in the menu header");

        // 3. The time-signature list.
        std::optional<Picture> closed = settled(display, w, 700.0f, 20.0f);
        if (!closed) return fail("the window could not be read");
        const float below = kTransportY + 17.0f;
        const dz::Color32 list_fill = dz::opaque(0x202530);
        // From the first to the last run of three pixels of the list's fill on a row through its
        // entries, clear of the rounded corners (a lone pixel of that colour may lie beside it).
        const int row = px(below + 38.0f);
        int first = -1, last = -1;
        const auto find_list = [&](const Picture& p) {
            const auto fill_run = [&](int x) {
                for (int k = 0; k < 3; ++k)
                    if (distance(p.at(x + k, row), list_fill) > 2) return false;
                return true;
            };
            first = last = -1;
            for (int x = px(kTimeSignatureX - 60.0f); x < px(kTimeSignatureX + 80.0f); ++x)
                if (fill_run(x)) {
                    if (first < 0) first = x;
                    last = x + 2;
                }
            return first >= 0;
        };
        pointer(w, kTimeSignatureX, kTransportY, "click 1");
        std::optional<Picture> list = settled(display, w, kTimeSignatureX + 200.0f, kTransportY + 60.0f, find_list);
        if (!list) return fail("the time-signature list did not open");
        save(prefix, "time-signature-list", *list);
        find_list(*list);
        const float list_width = static_cast<float>(last - first + 1) / kZoom;
        std::printf("time-signature list: %.1f points wide\n", list_width);
        if (list_width < kTimeSignatureWidth) failures += fail("the time-signature list is narrower than its button");
        if (count_near(*list, kTimeSignatureX - 30.0f, below, kTimeSignatureX + 60.0f, below + 200.0f, c.selection) < 20)
            failures += fail("the time-signature list does not mark the current entry");
        xdotool("key Escape");
        const auto list_gone = [&](const Picture& p) {
            return count_changed(p, *closed, kTimeSignatureX - 30.0f, below + 4.0f, kTimeSignatureX + 60.0f,
                                 below + 200.0f) == 0;
        };
        std::optional<Picture> escaped = settled(display, w, 700.0f, 20.0f, list_gone);
        if (escaped) save(prefix, "time-signature-escape", *escaped);
        if (!escaped) failures += fail("Escape did not close the time-signature list");

        // 4. The clock's menu.
        const auto clock_menu_changed = [&](const Picture& p) {
            return count_changed(p, *closed, kClockX, kTransportY + 20.0f, kClockX + 200.0f, kTransportY + 200.0f);
        };
        pointer(w, kClockX, kTransportY, "click 3");
        std::optional<Picture> clock_menu = settled(display, w, kClockX + 320.0f, kTransportY + 260.0f,
                                                    [&](const Picture& p) { return clock_menu_changed(p) >= 200; });
        if (!clock_menu) return fail("the clock's menu did not open");
        save(prefix, "clock-menu", *clock_menu);
        xdotool("key Escape");
        if (!settled(display, w, 700.0f, 20.0f, [&](const Picture& p) { return clock_menu_changed(p) == 0; }))
            failures += fail("Escape did not close the clock's menu");
        return failures > 0 ? 1 : 0;
    });
}

// Whether a status bar band of a picture holds a ":" drawn apart from other text: a narrow
// group of columns whose ink (pixels far from the bar's fill) forms two short runs, one above
// the other.
bool shows_colon(const Picture& p, dz::Color32 fill) {
    const int top = p.height - px(30.0f), bottom = p.height - px(4.0f);
    const auto ink = [&](int x, int y) { return distance(p.at(x, y), fill) > 60; };
    const auto column_has_ink = [&](int x) {
        for (int y = top; y < bottom; ++y)
            if (ink(x, y)) return true;
        return false;
    };
    for (int x = 1; x < p.width - 1; ++x) {
        if (!column_has_ink(x) || column_has_ink(x - 1)) continue;
        int end = x;
        while (end + 1 < p.width && column_has_ink(end + 1)) ++end;
        if (end - x + 1 <= 4) {
            std::vector<int> runs;
            int run = 0;
            for (int y = top; y <= bottom; ++y) {
                bool any = false;
                for (int cx = x; cx <= end && y < bottom; ++cx) any = any || ink(cx, y);
                if (any) {
                    ++run;
                } else if (run > 0) {
                    runs.push_back(run);
                    run = 0;
                }
            }
            if (runs.size() == 2 && runs[0] <= 4 && runs[1] <= 4) return true;
        }
        x = end;
    }
    return false;
}

int light_session(const char* program, const fs::path& folder, const std::string& prefix) {
    const fs::path sample = folder / "Stereo.wav";
    fs::create_directories(folder / "light" / "config" / "dezoruv");
    std::ofstream(folder / "light" / "config" / "dezoruv" / "settings.json") << "{\"dark_theme\": false}\n";
    if (!write_stereo_wav(sample)) return 2;
    const dz::Color32 fill = dz::opaque(0xf6f7f9);
    int failures = 0;
    return run_program(program, sample, folder / "light", folder / "light-stderr.txt", [&](Display* display, Window w) {
        const std::optional<Picture> start =
            settled(display, w, 700.0f, 300.0f, [&](const Picture& p) { return p.at(px(600.0f), px(3.0f)) == fill; });
        if (!start) return fail("the window did not show the light theme");
        save(prefix, "light", *start);

        // 5. The bottom edge.
        int dark = 0;
        for (int x = 0; x < start->width; ++x) dark += distance(start->at(x, start->height - 1), fill) > 2;
        std::printf("bottom row: %d of %d pixels unlike the panel\n", dark, start->width);
        if (dark > 0) failures += fail("a row of another colour runs along the window's bottom edge");

        // 6. The prompt.
        if (shows_colon(*start, fill)) failures += fail("a \":\" shows before the command line opened");
        xdotool("type :");
        std::optional<Picture> prompt =
            settled(display, w, 700.0f, 300.0f, [&](const Picture& p) { return shows_colon(p, fill); });
        if (prompt) save(prefix, "prompt", *prompt);
        if (!prompt) failures += fail("the command line's \":\" prompt does not show on the light bar");
        return failures > 0 ? 1 : 0;
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: widgets_screenshot <dezoruv> [out-prefix]\n");
        return 2;
    }
    char folder_template[] = "/tmp/dz_widgets_shot.XXXXXX";
    if (!mkdtemp(folder_template)) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path folder = folder_template;
    const std::string prefix = argc > 2 ? argv[2] : "";
    const int dark = dark_session(argv[1], folder, prefix);
    const int light = light_session(argv[1], folder, prefix);
    const int status = std::max(dark, light);
    if (status != 0)
        for (const char* log : {"dark-stderr.txt", "light-stderr.txt"}) {
            std::ifstream in(folder / log);
            std::string line;
            while (std::getline(in, line)) std::fprintf(stderr, "program: %s\n", line.c_str());
        }
    fs::remove_all(folder);
    return status;
}
