// The real program's mini window on a virtual display (run under xvfb-run): started on a stereo
// WAV with a fresh home (dark theme) and the dummy audio driver, Shift+Ctrl+M turns the window
// into a 360 × 100 strip with a 330 × 92 minimum that asks to be kept above other windows; its
// background, strip, play marker and waveform are checked at known pixels; Shift+Ctrl+M again
// brings back the earlier size and position and the normal level.
// Usage: mini_screenshot <dezoruv> [out.ppm]; status 0 when every check holds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_check.h"

namespace {

using namespace dz_shot;

constexpr float kZoom = 0.791f;  // window pixels per UI point on the virtual display

int px(float points) { return static_cast<int>(points * kZoom); }

int fail(const char* what) {
    std::fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometry(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

// The level changes the window asked the window manager for (_NET_WM_STATE_ABOVE added or
// removed), read from the root window's substructure notifications.
std::vector<long> above_requests(Display* display) {
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    std::vector<long> actions;
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == state &&
            static_cast<Atom>(event.xclient.data.l[1]) == above)
            actions.push_back(event.xclient.data.l[0]);  // 1 add, 0 remove
    }
    return actions;
}

void key(Window window, const char* keys) {
    const std::string command = "xdotool windowfocus --sync " + std::to_string(window) +
                                " 2>/dev/null; xdotool key --clearmodifiers " + keys;
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "xdotool failed: %s\n", keys);
}

int distance(dz::Color32 a, dz::Color32 b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

bool wait_for_size(Display* display, Window window, int width, int height) {
    return wait_until([&] {
        const Geometry g = geometry(display, window);
        return g.width == width && g.height == height;
    });
}

// Waits until the window asked to be kept above other windows (`action` 1) or no longer (0),
// collecting the requests as they come.
bool wait_for_above_request(Display* display, long action) {
    std::vector<long> seen;
    return wait_until([&] {
        const std::vector<long> more = above_requests(display);
        seen.insert(seen.end(), more.begin(), more.end());
        return std::find(seen.begin(), seen.end(), action) != seen.end();
    });
}

int checks(Display* display, Window window, const char* out_path) {
    const Geometry before = geometry(display, window);
    std::printf("full window %dx%d at %d,%d\n", before.width, before.height, before.x, before.y);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    above_requests(display);

    key(window, "ctrl+shift+m");
    if (!wait_for_size(display, window, 360, 100)) return fail("the mini window is not 360x100");
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(display, window, &hints, &supplied) || !(hints.flags & PMinSize))
        return fail("no minimum size");
    std::printf("mini window minimum %dx%d\n", hints.min_width, hints.min_height);
    if (hints.min_width != 330 || hints.min_height != 92) return fail("the minimum size is not 330x92");
    if (!wait_for_above_request(display, 1)) return fail("not kept above other windows");

    // In UI points: the window is 360 / 0.791 wide; the strip spans 8 .. w − 8 by 46 .. h − 8.
    const float w = 360.0f / kZoom, h = 100.0f / kZoom;
    const dz::ViewColors colors = dz::ViewColors::dark();
    dz::Color32 background, strip, marker, wave;
    const auto read = [&](const Picture& shot) {
        if (shot.width != 360 || shot.height != 100) return false;
        background = shot.at(px(118), px(4));
        strip = shot.at(px(w / 2), px(h - 9.5f));
        marker = shot.at(px(8.5f), px(70));
        // The overview's columns are thin lines across the strip's middle: one of a few pixels
        // there is the waveform colour itself.
        wave = strip;
        for (int x = px(w / 2); x < px(w / 2) + 6; ++x)
            if (shot.at(x, px(46 + (h - 54) / 2)) == colors.waveform) wave = colors.waveform;
        return background == colors.background && strip == colors.panel && distance(marker, colors.accent) <= 40 &&
               wave == colors.waveform;
    };
    // The sample's status message, drawn in the strip, fades first.
    std::optional<Picture> shot = wait_for_picture(display, window, read);
    if (!shot) shot = capture(display, window);
    if (!shot) return fail("the window could not be read");
    read(*shot);
    if (out_path) write_ppm(*shot, out_path);
    std::printf("background (%d %d %d) strip (%d %d %d) marker (%d %d %d) waveform (%d %d %d)\n", background.r,
                background.g, background.b, strip.r, strip.g, strip.b, marker.r, marker.g, marker.b, wave.r, wave.g,
                wave.b);
    if (background != colors.background) return fail("the body is not filled with the background colour");
    if (strip != colors.panel) return fail("the strip is not filled with the panel colour");
    if (distance(marker, colors.accent) > 40) return fail("no play marker in the accent colour");
    if (wave != colors.waveform) return fail("no overview in the waveform colour");

    key(window, "ctrl+shift+m");
    if (!wait_for_size(display, window, before.width, before.height)) return fail("the earlier size did not come back");
    wait_until([&] {
        const Geometry g = geometry(display, window);
        return g.x == before.x && g.y == before.y;
    });
    const Geometry after = geometry(display, window);
    std::printf("back to %dx%d at %d,%d\n", after.width, after.height, after.x, after.y);
    if (after.x != before.x || after.y != before.y) return fail("the earlier position did not come back");
    if (!wait_for_above_request(display, 0)) return fail("the normal level did not come back");
    return 0;
}

int run(const char* program, const char* out_path) {
    return run_program_session(program, "/tmp/dz_mini_shot.XXXXXX",
                               [&](Display* display, Window window) { return checks(display, window, out_path); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mini_screenshot <dezoruv> [out.ppm]\n");
        return 2;
    }
    return run(argv[1], argc > 2 ? argv[2] : nullptr);
}
