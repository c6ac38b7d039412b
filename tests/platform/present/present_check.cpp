// What the real program's window shows after size changes while frames flow, on a virtual display
// (run under xvfb-run): the picture left on screen equals a whole redraw of the same frame.
//
// Each scenario starts the program on a minute-long tone with SDL's disk audio driver (silence
// in, nothing out), sets frames flowing (playing or recording), changes the window's size while
// they flow, then stops them and waits until any status message has gone and the picture
// settles. That picture holds whatever the partial redraws left; an Expose event (XClearArea)
// then makes the window draw its next frame whole, and once that has settled too the two
// pictures must match pixel for pixel.
// The pointer stays outside the window throughout: nothing but the keys sent drives the frames.
//
// Scenarios:
//   resize_playing   sizes 1400×700, 1167×439, 1600×861, 900×1019 one after another while
//                    playing, then hidden and shown again; the share of black pixels while
//                    still playing is printed too
//   mini_playing     Shift+Ctrl+M into the mini window while playing, compared; playing again,
//                    Shift+Ctrl+M back while playing, compared
//   mini_recording   the same while recording
//   edits            the ":" prompt, select all, paste, insert silence and the Tools menu in
//                    the window's first size, each compared as it shows
// Usage: present_check <dezoruv> <scenario>; status 0 when the pictures match.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/status.h"
#include "program_check.h"

namespace {

using namespace dz_shot;

int fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    return 1;
}

// A minute of a 16-bit stereo 440 Hz tone: playing it outlasts every scenario.
bool write_long_tone(const fs::path& path) {
    constexpr std::uint32_t rate = 44100, frames = rate * 60;
    std::ofstream out(path, std::ios::binary);
    put_stereo_wav_header(out, frames, rate);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440.0 * i / rate))));
        put_u16(out, v);
        put_u16(out, v);
    }
    return static_cast<bool>(out);
}

void send_keys(Window window, const char* keys) {
    const std::string command = "xdotool windowfocus --sync " + std::to_string(window) +
                                " 2>/dev/null; xdotool key --clearmodifiers " + keys;
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "xdotool failed: %s\n", keys);
}

bool window_size(Display* display, Window window, int& width, int& height) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

bool wait_for_size(Display* display, Window window, int width, int height) {
    for (int i = 0; i < 100; ++i) {
        int w = 0, h = 0;
        if (window_size(display, window, w, h) && w == width && h == height) return true;
        sleep_ms(100);
    }
    return false;
}

// The window's picture once three reads 250 ms apart agree (within 20 s), or nothing.
std::optional<Picture> settled(Display* display, Window window) {
    std::optional<Picture> last;
    int same = 0;
    for (int i = 0; i < 80 && same < 2; ++i) {
        sleep_ms(250);
        std::optional<Picture> now = capture(display, window);
        if (!now) continue;
        same = last && last->width == now->width && last->height == now->height && last->rgb == now->rgb ? same + 1
                                                                                                          : 0;
        last = std::move(now);
    }
    return same >= 2 ? last : std::nullopt;
}

double black_share(const Picture& picture) {
    std::size_t black = 0;
    for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3)
        black += picture.rgb[i] == 0 && picture.rgb[i + 1] == 0 && picture.rgb[i + 2] == 0;
    return picture.rgb.empty() ? 0.0 : static_cast<double>(black) * 3.0 / static_cast<double>(picture.rgb.size());
}

// Compares the settled picture with a whole redraw of the same frame, forced by an Expose
// event; prints the figures and returns 0 when they match.
int compare_with_whole_redraw(Display* display, Window window, const char* label) {
    // A status message set by the last step goes away after a while (the key that sets it may
    // be handled late on a busy machine, and the frame that hides it comes up to a second
    // later): the comparison waits for that, so that the whole redraw shows the same state.
    sleep_ms(static_cast<int>(dz::kStatusShownSeconds * 1000.0) + 3000);
    const std::optional<Picture> kept = settled(display, window);
    if (!kept) return fail(std::string(label) + ": the picture did not settle");
    XClearArea(display, window, 0, 0, 0, 0, True);
    XFlush(display);
    const std::optional<Picture> whole = settled(display, window);
    if (!whole) return fail(std::string(label) + ": the redrawn picture did not settle");
    if (whole->width != kept->width || whole->height != kept->height)
        return fail(std::string(label) + ": the window changed size while it settled");
    std::size_t differ = 0;
    int x0 = whole->width, y0 = whole->height, x1 = -1, y1 = -1;
    for (int y = 0; y < whole->height; ++y)
        for (int x = 0; x < whole->width; ++x)
            if (kept->at(x, y) != whole->at(x, y)) {
                ++differ;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    const double share = 100.0 * static_cast<double>(differ) / (static_cast<double>(whole->width) * whole->height);
    std::printf("%s: %dx%d, %zu pixels (%.2f %%) differ from a whole redraw", label, whole->width, whole->height,
                differ, share);
    if (differ) std::printf(", within x %d..%d, y %d..%d", x0, x1, y0, y1);
    std::printf("; %.2f %% black before, %.2f %% after\n", 100.0 * black_share(*kept), 100.0 * black_share(*whole));
    // DZ_PRESENT_CHECK_PICTURES names a folder that keeps both pictures of every comparison.
    if (const char* keep = std::getenv("DZ_PRESENT_CHECK_PICTURES")) {
        write_ppm(*kept, (fs::path(keep) / (std::string(label) + "_kept.ppm")).c_str());
        write_ppm(*whole, (fs::path(keep) / (std::string(label) + "_whole.ppm")).c_str());
    }
    if (differ) return fail(std::string(label) + ": the window does not show the whole frame's picture");
    return 0;
}

// Moves the window to the screen's corner, so that every size lies inside the screen (X reads
// no pixels outside it); whether it got there within 10 s.
bool move_to_corner(Display* display, Window window) {
    for (int i = 0; i < 100; ++i) {
        XMoveWindow(display, window, 0, 0);
        XSync(display, False);
        Window child = 0;
        int x = -1, y = -1;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        if (x == 0 && y == 0) return true;
        sleep_ms(100);
    }
    return false;
}

int resize_playing(Display* display, Window window) {
    if (!move_to_corner(display, window)) return fail("the window did not move to the screen's corner");
    send_keys(window, "space");
    sleep_ms(1000);
    const std::pair<int, int> sizes[] = {{1400, 700}, {1167, 439}, {1600, 861}, {900, 1019}};
    for (const auto& [width, height] : sizes) {
        if (!move_to_corner(display, window)) return fail("the window did not stay at the screen's corner");
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(display);
        if (!wait_for_size(display, window, width, height)) return fail("the window did not take its new size");
        sleep_ms(1500);
        if (const std::optional<Picture> playing = capture(display, window))
            std::printf("playing at %dx%d: %.2f %% black\n", width, height, 100.0 * black_share(*playing));
    }
    // Hidden and shown again (what minimising and restoring does to the window's contents).
    XUnmapWindow(display, window);
    XFlush(display);
    sleep_ms(500);
    XMapWindow(display, window);
    XFlush(display);
    for (int i = 0; i < 50; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) break;
        sleep_ms(100);
    }
    sleep_ms(1500);
    send_keys(window, "space");
    return compare_with_whole_redraw(display, window, "resize_playing");
}

// Into the mini window and back while `start` (and the same key again to stop) keeps frames
// flowing.
int mini_round(Display* display, Window window, const char* start, const char* name) {
    int width = 0, height = 0;
    if (!window_size(display, window, width, height)) return fail("the window cannot be read");
    send_keys(window, start);
    sleep_ms(1000);
    send_keys(window, "ctrl+shift+m");
    if (!wait_for_size(display, window, 360, 100)) return fail("the mini window is not 360x100");
    sleep_ms(1500);
    send_keys(window, start);
    const int into = compare_with_whole_redraw(display, window, (std::string(name) + "_into_mini").c_str());
    send_keys(window, start);
    sleep_ms(1000);
    send_keys(window, "ctrl+shift+m");
    if (!wait_for_size(display, window, width, height)) return fail("the earlier size did not come back");
    sleep_ms(1500);
    send_keys(window, start);
    return into | compare_with_whole_redraw(display, window, (std::string(name) + "_out_of_mini").c_str());
}

// Edits and pop-ups that draw thin lines at fractional positions, each compared as it shows:
// the ":" prompt opened and closed again, a selection of everything, a paste, silence inserted, and
// the Tools menu opened with a click (the pointer then rests on its button).
int edits(Display* display, Window window) {
    struct Step {
        const char* name;
        const char* keys;
    };
    // The prompt is compared once closed: while open its caret blinks.
    const Step steps[] = {{"command_line", "colon"},
                          {"select_all", "ctrl+a"},
                          {"paste", "ctrl+c ctrl+v"},
                          {"insert_silence", "ctrl+a Insert"}};
    // Every step is compared, so a failure reports them all.
    int status = 0;
    for (const Step& step : steps) {
        send_keys(window, step.keys);
        if (std::strcmp(step.name, "command_line") == 0) {
            sleep_ms(500);
            send_keys(window, "Escape");
        }
        status |= compare_with_whole_redraw(display, window, step.name);
    }
    // The Tools button: the second of the top bar, right of File, in window pixels.
    const std::string click = "xdotool mousemove --window " + std::to_string(window) + " 58 16 click 1";
    if (std::system(click.c_str()) != 0) return fail("xdotool failed");
    return status | compare_with_whole_redraw(display, window, "tools_menu");
}

}  // namespace

int main(int argc, char** argv) {
    XSetErrorHandler(ignore_x_error);
    if (argc < 3) {
        std::fprintf(stderr, "usage: present_check <dezoruv> resize_playing|mini_playing|mini_recording|edits\n");
        return 2;
    }
    const std::string scenario = argv[2];
    if (scenario != "resize_playing" && scenario != "mini_playing" && scenario != "mini_recording" &&
        scenario != "edits")
        return fail("unknown scenario " + scenario);
    std::string name = "/tmp/dz_present_check.XXXXXX";
    if (!mkdtemp(name.data())) return 2;
    const fs::path folder = name;
    const fs::path sample = folder / "Tone.wav";
    if (!write_long_tone(sample)) return 2;
    // A runtime folder of its own: other running windows (found through their files there)
    // would come and go in the top bar between two pictures.
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    // Disk audio: a device to record from (silence) as well as one to play to.
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIOFILEIN", "/dev/zero", 1);
    // The pointer rests outside the window.
    (void)std::system("xdotool mousemove 1910 1190 2>/dev/null");
    const int status = run_program(
        argv[1], sample, folder, folder / "stderr.txt",
        [&](Display* display, Window window) {
            if (scenario == "resize_playing") return resize_playing(display, window);
            if (scenario == "edits") return edits(display, window);
            if (scenario == "mini_playing") return mini_round(display, window, "space", "mini_playing");
            return mini_round(display, window, "r", "mini_recording");
        },
        "disk");
    if (status != 0) {
        std::ifstream in(folder / "stderr.txt");
        std::string line;
        while (std::getline(in, line)) std::fprintf(stderr, "program: %s\n", line.c_str());
    }
    fs::remove_all(folder);
    return status;
}
