// Quick clicks in the real program on a virtual display (run under xvfb-run): a press and its
// release sent in one burst, as a touchpad's tap sends them, must be applied and shown with no
// further input. Started on a stereo WAV with a fresh home (dark theme) and the dummy audio
// driver:
//   1. the main menu's File › New chosen by a burst: the menu's panels leave the window;
//   2. Sample properties (F2) closed by a burst on its OK: the window shows the lanes again
//      where the dialog stood.
// Each is tried several times; every trial must show its outcome within a second while the
// pointer rests.
// Usage: quick_click_screenshot <dezoruv> [out.ppm]; status 0 when every trial holds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/screenshot/dialog_twin.h"
#include "ui/screenshot/program_check.h"

namespace {

using namespace dz_shot;

constexpr int kTrials = 4;
// How long a trial waits, without any input, for the window to show the click's outcome.
constexpr int kShowMs = 1000;

// Where the main menu's rows start: under the File button, 4 points below the top bar's row.
constexpr float kMenuLeft = 8.0f, kRowsTop = 1.0f + 28.0f + 4.0f + 2.0f, kRow = 31.0f;

int px(float points) { return static_cast<int>(points * dz::kUiZoom); }

bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

void move(Window window, int x, int y) {
    run_command("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                std::to_string(y));
}
void move_points(Window window, float x, float y) { move(window, px(x), px(y)); }
// A press and a release with nothing between them.
void burst_click() { run_command("xdotool mousedown 1 mouseup 1"); }

// How many pixels of a box around (x, y) differ between two pictures of the same size.
int differing(const Picture& a, const Picture& b, int x, int y, int half_width, int half_height) {
    int count = 0;
    for (int yy = std::max(y - half_height, 0); yy < std::min(y + half_height, a.height); ++yy)
        for (int xx = std::max(x - half_width, 0); xx < std::min(x + half_width, a.width); ++xx)
            count += a.at(xx, yy) != b.at(xx, yy);
    return count;
}

void debug_shot(const std::optional<Picture>& shot, const std::string& name) {
    if (const char* folder = std::getenv("DZ_QUICK_CLICK_DEBUG"))
        if (shot) write_ppm(*shot, (std::string(folder) + "/" + name + ".ppm").c_str());
}

// Trials of Sample properties closed by a burst on OK; returns how many showed the closing.
int dialog_trials(Display* display, Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    Twin twin(attributes.width, attributes.height);
    dz::dispatch(*twin.app, dz::Action::EditProperties);
    const auto ok = twin.centre_of("OK");
    if (!ok) {
        std::fprintf(stderr, "FAIL: the twin drew no Sample properties\n");
        return -1;
    }
    int shown = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        // The window as it is with the pointer where OK will be and no dialog open.
        move(window, ok->first, ok->second);
        sleep_ms(500);
        const std::optional<Picture> before = capture(display, window);
        run_command("xdotool key F2");
        sleep_ms(800);
        const std::optional<Picture> open = capture(display, window);
        debug_shot(open, "dialog-" + std::to_string(trial) + "-open");
        if (!before || !open || differing(*before, *open, ok->first, ok->second, 60, 20) < 100) {
            std::fprintf(stderr, "FAIL: Sample properties did not open (trial %d)\n", trial + 1);
            return -1;
        }
        burst_click();
        sleep_ms(kShowMs);
        const std::optional<Picture> after = capture(display, window);
        debug_shot(after, "dialog-" + std::to_string(trial) + "-after");
        const int left = after ? differing(*before, *after, ok->first, ok->second, 60, 20) : 9999;
        std::printf("dialog trial %d: %d pixels around OK still differ from the window without it\n", trial + 1, left);
        if (left < 20) ++shown;
        else run_command("xdotool key Escape");  // leave the next trial a closed dialog
    }
    return shown;
}

// Trials of File › New chosen by a burst; returns how many showed the menu closed.
int menu_trials(Display* display, Window window) {
    const dz::Color32 surface = dz::ViewColors::dark().surface;
    const float row_y = kRowsTop + kRow / 2;
    int shown = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        move_points(window, 28, 15);  // the File button
        sleep_ms(300);
        run_command("xdotool click 1");
        sleep_ms(600);
        move_points(window, kMenuLeft + 100, row_y);  // File: its submenu opens
        sleep_ms(400);
        move_points(window, kMenuLeft + 200, row_y + 1);
        sleep_ms(400);
        move_points(window, kMenuLeft + 330, row_y + 2);  // New, the submenu's first row
        sleep_ms(600);
        const std::optional<Picture> open = capture(display, window);
        debug_shot(open, "menu-" + std::to_string(trial) + "-open");
        // Two points of the panels away from the hovered rows: right of "Format" in the main
        // menu, right of the fifth row of File's submenu.
        const auto panels_shown = [&](const Picture& shot) {
            return shot.at(px(kMenuLeft + 140), px(kRowsTop + 1.5f * kRow)) == surface ||
                   shot.at(px(kMenuLeft + 420), px(kRowsTop + 5.5f * kRow)) == surface;
        };
        if (!open || open->at(px(kMenuLeft + 140), px(kRowsTop + 1.5f * kRow)) != surface ||
            open->at(px(kMenuLeft + 420), px(kRowsTop + 5.5f * kRow)) != surface) {
            std::fprintf(stderr, "FAIL: the main menu did not open (trial %d)\n", trial + 1);
            return -1;
        }
        burst_click();
        sleep_ms(kShowMs);
        const std::optional<Picture> after = capture(display, window);
        debug_shot(after, "menu-" + std::to_string(trial) + "-after");
        // Neither the main menu's panel nor the submenu's is left where they stood.
        const bool closed = after && !panels_shown(*after);
        std::printf("menu trial %d: %s\n", trial + 1, closed ? "closed" : "still shown");
        if (closed) ++shown;
        else run_command("xdotool key Escape");
    }
    return shown;
}

int checks(Display* display, Window window, const char* out_path) {
    // New first: on the unchanged sample it asks no confirmation, and on the empty one it
    // leaves neither.
    const int menus = menu_trials(display, window);
    if (menus < 0) return 1;
    const int dialogs = dialog_trials(display, window);
    if (dialogs < 0) return 1;
    if (out_path)
        if (auto shot = capture(display, window)) write_ppm(*shot, out_path);
    std::printf("shown with no further input: %d of %d dialog closings, %d of %d menu choices\n", dialogs, kTrials,
                menus, kTrials);
    return dialogs == kTrials && menus == kTrials ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quick_click_screenshot <dezoruv> [out.ppm]\n");
        return 2;
    }
    const char* out_path = argc > 2 ? argv[2] : nullptr;
    return run_program_session(argv[1], "/tmp/dz_quick_click.XXXXXX", 1500,
                               [&](Display* display, Window window) { return checks(display, window, out_path); });
}
