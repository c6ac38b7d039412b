// The real program on a virtual display (run under xvfb-run) meets a project that is not there:
//   argument  started with the path of a project whose folder was removed;
//   recent    started on nothing, with a recent project that is moved away once the window shows,
//             then opened from the File menu's row of that project.
// Either way the window shows and stays up, shows the message card "Could not open <path>: No such
// file or directory" (its picture equals the card drawn by this process's own copy of the card code
// with the program's fonts, visuals and window size, so the text is the one expected, letter for
// letter), answers Return by closing it, and ends with status 0 when asked to close.
// Usage: missing_project_check <dezoruv> <argument|recent>; status 0 when the scenario holds. With
// DZ_CHECK_SHOT_DEBUG set to a folder, the pictures compared are written there.
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "card_twin.h"
#include "doc/doc.h"
#include "platform/ui_fonts.h"
#include "ui/screenshot/one_take_project.h"

namespace {

namespace fs = std::filesystem;

// A project of one take at `path`.
bool write_project(const fs::path& path) {
    dz::Doc doc;
    doc.title = "Song";
    doc.channels.emplace_back(std::vector<float>(4800, 0.25f));
    return dz_shot::write_one_take_project(path, doc, dz::DisplayMode::Waveform);
}

}  // namespace

// After our own declarations: Xlib's macros (Status, None, Bool) would clash with them.
#include "ui/screenshot/program_check.h"

namespace {

using dz::test::DrawnCard;
using dz_shot::Picture;

constexpr float kZoom = dz::kUiZoom;  // one UI point in window pixels on the virtual display

bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// Pointer and keys in window points.
void point_at(Window window, float x_points, float y_points, bool click) {
    run_command("xdotool mousemove --window " + std::to_string(window) + " " +
                std::to_string(static_cast<int>(x_points * kZoom)) + " " +
                std::to_string(static_cast<int>(y_points * kZoom)) + (click ? " click 1" : ""));
}
void key(Window window, const std::string& name) {
    run_command("xdotool windowfocus --sync " + std::to_string(window) + " key --delay 60 " + name);
}

// Pixels of the card's part of `shot` that differ from the card drawn here by more than a step of
// rounding in a channel.
long differing_from(const Picture& shot, const DrawnCard& card) {
    if (shot.width != card.pixels.width || shot.height != card.pixels.height) return -1;
    long count = 0;
    for (int y = card.top; y < card.bottom; ++y) {
        for (int x = card.left; x < card.right; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * shot.width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                if (std::abs(int(shot.rgb[i + c]) - int(card.pixels.rgb[i + c])) > 2) {
                    ++count;
                    break;
                }
            }
        }
    }
    return count;
}

void debug_shot(const Picture& shot, const char* name) {
    if (const char* folder = std::getenv("DZ_CHECK_SHOT_DEBUG")) {
        dz_shot::write_ppm(shot, (std::string(folder) + "/" + name + ".ppm").c_str());
    }
}

// Asks the window to close the way a window manager's close button does.
bool ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    return sent;
}

// Opens the File menu with the File button and, in its submenu, clicks the row `row_middle` points
// below the submenu's top. The main menu opens under the button, 8 points from the left, its rows
// from 35 points down; File is its first row, and its submenu opens beside it at the row's top.
bool click_in_file_menu(Display* display, Window window, float row_middle) {
    constexpr float kMenuLeft = 8.0f, kRowsTop = 35.0f, kSubmenuX = kMenuLeft + 210.0f + 60.0f;
    const std::optional<Picture> before = dz_shot::settled_picture(display, window);
    if (!before) return false;
    point_at(window, 28.0f, 15.0f, true);
    const auto changed_near = [&](const Picture& from, float x, float y) {
        return dz_shot::wait_for_picture(display, window, [&](const Picture& shot) {
                   return dz_shot::differing(from, shot, static_cast<int>(x * kZoom), static_cast<int>(y * kZoom), 40,
                                             20) >= 50;
               }).has_value();
    };
    if (!changed_near(*before, kMenuLeft + 100.0f, kRowsTop + 15.0f)) {
        std::fprintf(stderr, "FAIL: the File button opened no menu\n");
        return false;
    }
    const std::optional<Picture> menu = dz_shot::settled_picture(display, window);
    if (!menu) return false;
    point_at(window, kMenuLeft + 100.0f, kRowsTop + 15.0f, false);
    if (!changed_near(*menu, kSubmenuX, kRowsTop + 15.0f)) {
        std::fprintf(stderr, "FAIL: the File row opened no submenu\n");
        return false;
    }
    // Straight into the submenu along the File row, then down to the row: no other row of the main
    // menu is crossed.
    point_at(window, kSubmenuX, kRowsTop + 15.0f, false);
    if (!dz_shot::settled_picture(display, window)) return false;
    point_at(window, kSubmenuX, kRowsTop + row_middle, false);
    if (!dz_shot::settled_picture(display, window)) return false;
    point_at(window, kSubmenuX, kRowsTop + row_middle, true);
    // The pointer leaves the window: nothing under it is hovered while the card is compared.
    run_command("xdotool mousemove 1270 1010");
    return true;
}

// Runs the scenario: the program started on `argument` (empty: on nothing), `act` run once its
// window shows (none: nothing), then the card for `message` awaited, Return, and the close.
int run(const char* program, const fs::path& argument, const fs::path& folder, const std::string& message,
        const std::function<bool(Display*, Window)>& act) {
    const fs::path log = folder / "stderr.txt";
    const pid_t pid = dz_shot::start_program(program, argument, folder, log);
    if (pid <= 0) return 2;
    int status = 1;
    bool reaped = false;
    Display* display = dz_shot::open_display();
    const auto still_running = [&] {
        if (const std::optional<int> ended = dz::test::wait_for_end(pid, std::chrono::milliseconds(0))) {
            std::fprintf(stderr, "FAIL: the program ended by itself with %s\n", dz::test::ending_text(*ended).c_str());
            reaped = true;
            return false;
        }
        return true;
    };
    const auto check = [&]() -> bool {
        if (!display) {
            std::fprintf(stderr, "FAIL: no display (run under xvfb-run)\n");
            return false;
        }
        const std::optional<Window> window = dz_shot::wait_for_window(display, pid);
        if (!window) {
            std::fprintf(stderr, "FAIL: no window appeared\n");
            return false;
        }
        const std::optional<Picture> first = dz_shot::settled_picture(display, *window);
        if (!first || !still_running()) return false;
        if (act && (!act(display, *window) || !still_running())) return false;
        const std::optional<DrawnCard> card = dz::test::card_as_drawn(first->width, first->height, message);
        if (!card) return false;
        long closest = -1;
        const std::optional<Picture> shown = dz_shot::wait_for_picture(display, *window, [&](const Picture& shot) {
            const long differing = differing_from(shot, *card);
            if (closest < 0 || (differing >= 0 && differing < closest)) closest = differing;
            return differing == 0;
        });
        if (!shown) {
            if (const std::optional<Picture> last = dz_shot::capture(display, *window)) debug_shot(*last, "shown");
            debug_shot(Picture{card->pixels.width, card->pixels.height, card->pixels.rgb}, "expected");
            std::fprintf(stderr, "FAIL: the window never showed the card \"%s\" (at best %ld pixels of it differed)\n",
                         message.c_str(), closest);
            return false;
        }
        std::printf("the window shows the card \"%s\"\n", message.c_str());
        if (!still_running()) return false;
        key(*window, "Return");
        const bool closed = dz_shot::wait_for_picture(display, *window, [&](const Picture& shot) {
                                return differing_from(shot, *card) > 1000;
                            }).has_value();
        if (!closed || !still_running()) {
            if (!closed) std::fprintf(stderr, "FAIL: Return did not close the card\n");
            return false;
        }
        std::printf("Return closed the card\n");
        if (!ask_to_close(display, *window)) {
            std::fprintf(stderr, "FAIL: could not ask the window to close\n");
            return false;
        }
        const std::optional<int> ended = dz::test::wait_for_end(pid, dz_shot::kPatience);
        if (!ended) {
            std::fprintf(stderr, "FAIL: still running after the close request\n");
            return false;
        }
        reaped = true;
        if (!dz::test::ended_cleanly(*ended)) {
            std::fprintf(stderr, "FAIL: closed, the program ended with %s\n", dz::test::ending_text(*ended).c_str());
            return false;
        }
        std::printf("PASS: closed, the program ended with status 0\n");
        return true;
    };
    if (check()) status = 0;
    if (display) XCloseDisplay(display);
    if (!reaped) {
        if (!dz_shot::stopped_cleanly(pid)) status = 1;
    }
    if (status != 0) dz_shot::print_program_log(log);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: missing_project_check <dezoruv> <argument|recent>\n");
        return 2;
    }
    const std::string scenario = argv[2];
    const std::optional<fs::path> session = dz_shot::session_folder("dz-missing-project");
    if (!session) return 2;
    const fs::path& folder = *session;
    int result = 2;
    if (scenario == "argument") {
        // The project's folder removed before the program starts.
        const fs::path project = folder / "Gone" / "Gone.dezoruv";
        if (write_project(project) && fs::remove_all(folder / "Gone") > 0) {
            result = run(argv[1], project, folder, "Could not open " + project.string() + ": No such file or directory",
                         nullptr);
        }
    } else if (scenario == "recent") {
        // Listed as a recent project while it is there (a path that is gone when the program
        // starts is left out of the list), moved away once the window shows.
        const fs::path project = folder / "Album" / "Song" / "Song.dezoruv";
        const fs::path recent = folder / "config" / "dezoruv" / "recent.txt";
        const std::optional<float> row = dz::test::recent_row_middle(project.string());
        fs::create_directories(folder / "Album");
        fs::create_directories(recent.parent_path());
        std::ofstream(recent) << project.string();
        if (!row) std::fprintf(stderr, "FAIL: the File menu has no row for the recent project\n");
        if (row && write_project(project)) {
            result = run(argv[1], "", folder, "Could not open " + project.string() + ": No such file or directory",
                         [&](Display* display, Window window) {
                             fs::rename(folder / "Album", folder / "Album moved");
                             return click_in_file_menu(display, window, *row);
                         });
        }
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    }
    fs::remove_all(folder);
    return result;
}
