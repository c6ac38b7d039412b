// The real program on a virtual display (run under xvfb-run) meets places the system refuses:
//   argument           started with the path of a project whose folder was removed;
//   recent             started on nothing, with a recent project that is moved away once the window
//                      shows, then opened from the File menu's row of that project;
//   export-long-title  started on a sample whose title has 250 bytes, its take kept (Ctrl+T), then
//                      Export takes from the File menu into a folder typed into the GTK panel;
//   export-closed      the same as nobody, with a title of a few letters, into a folder typed into
//                      the panel that nobody may search (another user's);
//   package-drop-folder  as nobody, Package project as… (Ctrl+Shift+S) into a drop folder (root's,
//                      mode 0333: others write and search it, not read it), under a project file name
//                      of 255 bytes typed into the panel: the save makes the project's folder, finds
//                      no room for its temporary names and fails, and the drop folder holds nothing
//                      afterwards.
// Where a command fails, the window shows and stays up, shows the message card ("Could not open
// <path>: No such file or directory", "Could not export take 1: Permission denied"; its picture
// equals the card drawn by this process's own copy of the card code with the program's fonts,
// visuals and window size, so the text is the one expected, letter for letter), answers Return by
// closing it, and ends with status 0 when asked to close. Where Export takes succeeds, its file lies
// in the folder under the title shortened between two letters to a name of at most 255 bytes that
// ends in " - Take 1.wav". How long the command took from the panel's close is printed.
// The program runs as nobody from the descriptor this check opened, so the build may lie under a
// folder nobody may enter (a home folder of mode 0700); where nobody cannot run it at all, or may not
// enter the check's own folder, the scenario says why and is skipped.
// Usage: places_window_check <dezoruv> <scenario>; status 0 when the scenario holds, 77 when it is
// skipped. With DZ_CHECK_SHOT_DEBUG set to a folder, the pictures compared are written there.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Milliseconds from `since` to now.
long ms_since(std::chrono::steady_clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Awaits the message card for `message` in the window (its picture equal, where only the card covers
// it, to the card drawn here), says how long after `since` it showed, and closes it with Return.
bool card_shown_and_closed(Display* display, Window window, int width, int height, const std::string& message,
                           std::chrono::steady_clock::time_point since) {
    const std::optional<DrawnCard> card = dz::test::card_as_drawn(width, height, message);
    if (!card) return false;
    long closest = -1;
    const std::optional<Picture> shown = dz_shot::wait_for_picture(display, window, [&](const Picture& shot) {
        const long differing = differing_from(shot, *card);
        if (closest < 0 || (differing >= 0 && differing < closest)) closest = differing;
        return differing == 0;
    });
    if (!shown) {
        if (const std::optional<Picture> last = dz_shot::capture(display, window)) debug_shot(*last, "shown");
        debug_shot(Picture{card->pixels.width, card->pixels.height, card->pixels.rgb}, "expected");
        std::fprintf(stderr, "FAIL: the window never showed the card \"%s\" (at best %ld pixels of it differed)\n",
                     message.c_str(), closest);
        return false;
    }
    std::printf("the window shows the card \"%s\", %ld ms after the command\n", message.c_str(), ms_since(since));
    key(window, "Return");
    const bool closed = dz_shot::wait_for_picture(display, window, [&](const Picture& shot) {
                            return differing_from(shot, *card) > 1000;
                        }).has_value();
    if (!closed) {
        std::fprintf(stderr, "FAIL: Return did not close the card\n");
        return false;
    }
    std::printf("Return closed the card\n");
    return true;
}

// The first line a command prints.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[256];
        if (std::fgets(line, sizeof line, pipe)) out = line;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The GTK panel titled `title` that the program `pid` shows; empty while it shows none.
std::string panel_of(pid_t pid, const std::string& title) {
    return output_of("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^" + title +
                     "$' 2>/dev/null");
}

// Types `path` into the program's GTK folder panel `title` as a user does (Ctrl+L, the path,
// Return, again where the panel went into the folder first) until the panel is gone; into a save
// panel (not `folder`), over the name it offers (Ctrl+A, the path, Return).
bool choose_in_panel(pid_t pid, const std::string& title, const fs::path& path, bool folder = true) {
    std::string panel;
    if (!dz_shot::wait_until([&] { return !(panel = panel_of(pid, title)).empty(); })) {
        std::fprintf(stderr, "FAIL: no panel \"%s\" appeared\n", title.c_str());
        return false;
    }
    run_command("xdotool windowfocus --sync " + panel + " 2>/dev/null || xdotool windowfocus " + panel);
    if (folder) {
        // Out of the recent files the panel opens on, where no folder can be chosen (Alt+Home: the
        // home folder), then the folder's path typed.
        run_command("xdotool key --clearmodifiers alt+Home");
        dz_shot::sleep_ms(500);
        run_command("xdotool key --clearmodifiers ctrl+l");
    } else {
        run_command("xdotool key --clearmodifiers ctrl+a");
    }
    run_command("xdotool type --delay 20 '" + path.string() + "'");
    for (int presses = 0; presses < 3 && !panel_of(pid, title).empty(); ++presses) {
        run_command("xdotool key --clearmodifiers Return");
        dz_shot::wait_until([&] { return panel_of(pid, title).empty(); }, std::chrono::milliseconds(3000));
    }
    if (!panel_of(pid, title).empty()) {
        std::fprintf(stderr, "FAIL: the panel \"%s\" did not take \"%s\"\n", title.c_str(), path.c_str());
        return false;
    }
    return true;
}

bool click_in_file_menu(Display* display, Window window, float row_middle);

// Keeps the window's sample as take 1 (Ctrl+T), then chooses Export takes from the File menu and
// the folder `into` in its panel.
bool export_takes_into(Display* display, Window window, pid_t pid, const fs::path& into) {
    const std::optional<float> row = dz::test::file_menu_row_middle(dz::Action::ExportTakes);
    if (!row) {
        std::fprintf(stderr, "FAIL: the File menu has no row for Export takes\n");
        return false;
    }
    key(window, "ctrl+t");
    if (!dz_shot::settled_picture(display, window)) return false;
    return click_in_file_menu(display, window, *row) && choose_in_panel(pid, "Export takes to folder", into);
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
        if (const std::optional<Picture> last = dz_shot::capture(display, window)) debug_shot(*last, "menu");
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

// The status of a scenario that cannot run here, and says why.
constexpr int kSkipped = 77;

// What a scenario does once the program's window shows: its pid, to find its panels by.
using Act = std::function<bool(Display*, Window, pid_t)>;

// Runs the scenario: the program started on `argument` (empty: on nothing) as `as_user` (0: as this
// process's user), `act` run once its window shows (none: nothing), then the card for `message`
// awaited (none: no card), Return, and the close.
int run(const char* program, const fs::path& argument, const fs::path& folder, const std::optional<std::string>& message,
        const Act& act, uid_t as_user = 0) {
    const fs::path log = folder / "stderr.txt";
    int start_error = 0;
    const pid_t pid = dz_shot::start_program(program, argument, folder, log, "dummy", as_user, &start_error);
    if (pid <= 0 && as_user != 0 && start_error == EACCES) {
        // The file itself is not the user's to run (a build made under a umask that closes it to
        // others): no way in but another build.
        std::printf("SKIP: user %u may not run %s (its mode closes it to others; build with umask 022)\n",
                    static_cast<unsigned>(as_user), program);
        return kSkipped;
    }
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
            std::fprintf(stderr, "FAIL: %s\n", dz_shot::no_window_text(pid));
            return false;
        }
        const std::optional<Picture> first = dz_shot::settled_picture(display, *window);
        if (!first || !still_running()) return false;
        if (act && (!act(display, *window, pid) || !still_running())) return false;
        const auto acted = std::chrono::steady_clock::now();
        if (message) {
            if (!card_shown_and_closed(display, *window, first->width, first->height, *message, acted)) return false;
            if (!still_running()) return false;
        }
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

// Makes the session's folder one that nobody runs the program in: its folders and the display's key
// nobody's, the folder itself searchable. 0 where nobody may, else kSkipped, saying why not.
int as_nobody(const fs::path& folder) {
    using dz::test::kNobody;
    const char* key_file = std::getenv("XAUTHORITY");
    const fs::path own_key = folder / "Xauthority";
    std::error_code ec;
    if (key_file) fs::copy_file(key_file, own_key, ec);
    ::setenv("XAUTHORITY", own_key.c_str(), 1);
    for (const char* own : {"home", "config", "run"}) {
        fs::create_directories(folder / own);
        (void)::chown((folder / own).c_str(), kNobody, kNobody);
    }
    (void)::chown(own_key.c_str(), kNobody, kNobody);
    (void)::chmod(folder.c_str(), 0755);
    if (::geteuid() != 0) {
        std::printf("SKIP: only root can run the program as another user\n");
        return kSkipped;
    }
    if (const std::optional<std::string> closed = dz::test::closed_to(kNobody, folder.string())) {
        std::printf("SKIP: nobody may not enter the check's folder: %s\n", closed->c_str());
        return kSkipped;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: places_window_check <dezoruv> "
                     "<argument|recent|export-long-title|export-closed|package-drop-folder>\n");
        return 2;
    }
    const std::string scenario = argv[2];
    const std::optional<fs::path> session = dz_shot::session_folder("dz-places-window");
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
                         [&](Display* display, Window window, pid_t) {
                             fs::rename(folder / "Album", folder / "Album moved");
                             return click_in_file_menu(display, window, *row);
                         });
        }
    } else if (scenario == "export-long-title") {
        // A title of 250 bytes, "ä" after "Kick ": " - Take 1.wav" passes 255 bytes.
        std::string title = "Kick ";
        while (title.size() < 250) title += "\xc3\xa4";
        const fs::path sample = folder / (title + ".wav");
        const fs::path into = folder / "Exports";
        fs::create_directories(into);
        if (dz_shot::write_stereo_wav(sample)) {
            result = run(argv[1], sample, folder, std::nullopt, [&](Display* display, Window window, pid_t pid) {
                if (!export_takes_into(display, window, pid, into)) return false;
                const auto chose = std::chrono::steady_clock::now();
                std::string name;
                const auto exported = [&] {
                    for (const auto& entry : fs::directory_iterator(into)) name = entry.path().filename().string();
                    return !name.empty();
                };
                if (!dz_shot::wait_until(exported)) {
                    std::fprintf(stderr, "FAIL: no take was exported\n");
                    return false;
                }
                std::printf("exported \"%s\" (%zu bytes), %ld ms after the command\n", name.c_str(), name.size(),
                            ms_since(chose));
                const std::string kept = " - Take 1.wav";
                const std::string cut = name.size() > kept.size() ? name.substr(0, name.size() - kept.size()) : "";
                const bool fits = name.size() <= 255 && name.ends_with(kept) && !cut.empty() &&
                                  title.starts_with(cut) && (title[cut.size()] & 0xC0) != 0x80;
                if (!fits) std::fprintf(stderr, "FAIL: not the title shortened between two letters\n");
                return fits;
            });
        }
    } else if (scenario == "export-closed") {
        // Into a folder that is root's alone.
        const fs::path sample = folder / "Kick.wav";
        const fs::path into = folder / "Closed";
        fs::create_directories(into);
        (void)::chmod(into.c_str(), 0700);
        result = as_nobody(folder);
        if (result == 0 && dz_shot::write_stereo_wav(sample)) {
            result = run(argv[1], sample, folder, "Could not export take 1: Permission denied",
                         [&](Display* display, Window window, pid_t pid) {
                             return export_takes_into(display, window, pid, into);
                         },
                         dz::test::kNobody);
        }
    } else if (scenario == "package-drop-folder") {
        // Into a drop folder, root's, that others may write and search but not read. The project's
        // file name of 255 bytes leaves no room for the save's temporary names: the save makes the
        // project's folder first, then fails.
        const fs::path sample = folder / "Kick.wav";
        const fs::path drop = folder / "Drop";
        const std::string stem(247, 'k');
        fs::create_directories(drop);
        (void)::chmod(drop.c_str(), 0333);
        result = as_nobody(folder);
        if (result == 0 && dz_shot::write_stereo_wav(sample)) {
            result = run(argv[1], sample, folder, "Could not save the project: File name too long",
                         [&](Display*, Window window, pid_t pid) {
                             key(window, "ctrl+shift+s");
                             return choose_in_panel(pid, "Package project", drop / (stem + ".dezoruv"), false);
                         },
                         dz::test::kNobody);
        }
        std::error_code ec;
        if (result == 0 && !fs::is_empty(drop, ec)) {
            std::fprintf(stderr, "FAIL: the failed save left \"%s\" in the drop folder\n",
                         fs::directory_iterator(drop)->path().filename().c_str());
            result = 1;
        } else if (result == 0) {
            std::printf("the drop folder holds nothing the failed save made\n");
        }
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    }
    fs::remove_all(folder);
    return result;
}
