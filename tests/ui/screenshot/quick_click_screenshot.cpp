// Quick clicks in the real program on a virtual display (run under xvfb-run): a press and its
// release sent in one burst, as a touchpad's tap sends them, must be applied and shown with no
// further input. Started on a stereo WAV with a fresh home (dark theme) and the dummy audio
// driver:
//   1. the main menu's File › New chosen by a burst: the menu's panels leave the window;
//   2. Sample properties (F2) closed by a burst on its OK: the window shows the lanes again
//      where the dialog stood.
// Each is tried several times; every trial must show its outcome while the pointer rests and no
// other input comes (the window is read until it does, up to a deadline ample for a loaded
// machine).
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
        const std::optional<Picture> before = settled_picture(display, window);
        run_command("xdotool key F2");
        const auto dialog_shown = [&](const Picture& shot) {
            return before && differing(*before, shot, ok->first, ok->second, 60, 20) >= 100;
        };
        std::optional<Picture> open = wait_for_picture(display, window, dialog_shown);
        if (open) open = settled_picture(display, window);
        debug_shot(open, "dialog-" + std::to_string(trial) + "-open");
        if (!before || !open || !dialog_shown(*open)) {
            std::fprintf(stderr, "FAIL: Sample properties did not open (trial %d)\n", trial + 1);
            return -1;
        }
        burst_click();
        std::optional<Picture> after = wait_for_picture(display, window, [&](const Picture& shot) {
            return differing(*before, shot, ok->first, ok->second, 60, 20) < 20;
        });
        if (!after) after = capture(display, window);
        debug_shot(after, "dialog-" + std::to_string(trial) + "-after");
        const int left = after ? differing(*before, *after, ok->first, ok->second, 60, 20) : 9999;
        std::printf("dialog trial %d: %d pixels around OK still differ from the window without it\n", trial + 1, left);
        if (left < 20) {
            ++shown;
        } else {
            run_command("xdotool key Escape");  // leave the next trial a closed dialog
            wait_for_picture(display, window, [&](const Picture& shot) {
                return differing(*before, shot, ok->first, ok->second, 60, 20) < 20;
            });
        }
    }
    return shown;
}

// Trials of File › New chosen by a burst; returns how many showed the menu closed.
int menu_trials(Display* display, Window window) {
    const dz::Color32 surface = dz::ViewColors::dark().surface;
    const float row_y = kRowsTop + kRow / 2;
    // Two points of the panels away from the hovered rows: right of "Format" in the main menu,
    // right of the fifth row of File's submenu.
    const auto main_menu_shown = [&](const Picture& shot) {
        return shot.at(px(kMenuLeft + 140), px(kRowsTop + 1.5f * kRow)) == surface;
    };
    const auto submenu_shown = [&](const Picture& shot) {
        return shot.at(px(kMenuLeft + 420), px(kRowsTop + 5.5f * kRow)) == surface;
    };
    const auto panels_shown = [&](const Picture& shot) { return main_menu_shown(shot) || submenu_shown(shot); };
    int shown = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        move_points(window, 28, 15);  // the File button
        run_command("xdotool click 1");
        const bool menu_opened = wait_for_picture(display, window, main_menu_shown).has_value();
        move_points(window, kMenuLeft + 100, row_y);  // File: its submenu opens
        const bool submenu_opened = menu_opened && wait_for_picture(display, window, submenu_shown).has_value();
        move_points(window, kMenuLeft + 200, row_y + 1);
        move_points(window, kMenuLeft + 330, row_y + 2);  // New, the submenu's first row
        const std::optional<Picture> open = settled_picture(display, window);
        debug_shot(open, "menu-" + std::to_string(trial) + "-open");
        if (!submenu_opened || !open || !main_menu_shown(*open) || !submenu_shown(*open)) {
            std::fprintf(stderr, "FAIL: the main menu did not open (trial %d)\n", trial + 1);
            return -1;
        }
        burst_click();
        // Neither the main menu's panel nor the submenu's is left where they stood.
        std::optional<Picture> after =
            wait_for_picture(display, window, [&](const Picture& shot) { return !panels_shown(shot); });
        if (!after) after = capture(display, window);
        debug_shot(after, "menu-" + std::to_string(trial) + "-after");
        const bool closed = after && !panels_shown(*after);
        std::printf("menu trial %d: %s\n", trial + 1, closed ? "closed" : "still shown");
        if (closed) {
            ++shown;
        } else {
            run_command("xdotool key Escape");
            wait_for_picture(display, window, [&](const Picture& shot) { return !panels_shown(shot); });
        }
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
    return run_program_session(argv[1], "/tmp/dz_quick_click.XXXXXX",
                               [&](Display* display, Window window) { return checks(display, window, out_path); });
}
