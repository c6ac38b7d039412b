// The real program's dialogs on a virtual display (run under xvfb-run), with the dummy audio
// driver and, for each check, a fresh home and settings folder:
//   save: started on a stereo WAV, Format > Edit properties... from the main menu opens Sample
//      properties; a tempo typed into its Tempo field and OK, then Ctrl+S and the save panel,
//      titled "Save sample", answered with a new name: the sidecar beside the WAV holds the tempo;
//   preferences: Ctrl+, opens Preferences; a click on "Light" switches the theme; the settings
//      file holds it, and after one more start the window is light and the file still holds it;
//   menu-theme: the same with File > View > "Switch to light theme";
//   burst: Sample properties opened with F2, a click into Title, then Ctrl+A, Z and Enter sent in
//      one burst: the sample's title becomes "z" (the window's title shows it);
//   marker: a click in the lanes and M add a marker, a double click on its pill opens the marker
//      editor; a name typed into Name, and later an info into Info, each followed at once by
//      Escape: the sidecar of the saved sample holds both.
// Each step waits, up to a deadline, for the window to show what the next one needs.
// Where a dialog's controls sit is worked out by running the same dialog code in a toolkit
// context of this process with the program's fonts, visuals and window size (the toolkit's
// layout is deterministic); the Light button is found by its highlighted neighbour Dark.
// Usage: dialogs_program_check <dezoruv> [check]; status 0 when every check (or the one named)
// holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <imgui.h>

#include "app/dispatch.h"
#include "support/program_exit.h"
#include "ui/screenshot/dialog_twin.h"

namespace {

using namespace dz_shot;

constexpr float kZoom = 0.791f;  // one UI point in window pixels on the virtual display

// With DZ_DIALOG_SHOT_DEBUG set to a folder, a picture of the window at each named step.
void debug_shot(Display* display, Window window, const char* step) {
    if (const char* folder = std::getenv("DZ_DIALOG_SHOT_DEBUG"))
        if (auto shot = capture(display, window)) write_ppm(*shot, (std::string(folder) + "/" + step + ".ppm").c_str());
}

int fail(const char* what) {
    std::fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// Pointer actions in window pixels.
void move(Window window, int x, int y) {
    run_command("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                std::to_string(y));
}
void click_at(Window window, int x, int y, int clicks = 1) {
    move(window, x, y);
    run_command("xdotool click --repeat " + std::to_string(clicks) + " --delay 60 1");
}
void point_at(Window window, float x_points, float y_points, bool click) {
    const int x = static_cast<int>(x_points * kZoom), y = static_cast<int>(y_points * kZoom);
    if (click) click_at(window, x, y);
    else move(window, x, y);
}
void keys(const std::string& keys) { run_command("xdotool key --delay 60 " + keys); }
void type_text(const std::string& text) { run_command("xdotool type --delay 60 '" + text + "'"); }

// The viewable top-level windows of `pid` other than `main`.
std::optional<Window> other_window(Display* display, pid_t pid, Window main) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (pid_atom == None || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == main) continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) != Success || !data)
            continue;
        const bool ours = format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid;
        XFree(data);
        XWindowAttributes attributes;
        if (ours && XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// --- The program -----------------------------------------------------------------------------

// How a program a check stopped had ended by itself before, where one had (a crash, a sanitizer's
// report): the check fails with it.
std::string ended_by_itself;

struct Program {
    pid_t pid = -1;
    Display* display = nullptr;
    Window window = 0;

    // HOME and XDG_CONFIG_HOME in `folder`, made when missing.
    bool start(const char* program, const fs::path& folder, const std::optional<fs::path>& file) {
        fs::create_directories(folder / "home");
        fs::create_directories(folder / "config");
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            setenv("HOME", (folder / "home").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            if (file)
                execl(program, program, file->c_str(), static_cast<char*>(nullptr));
            else
                execl(program, program, static_cast<char*>(nullptr));
            _exit(127);
        }
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        const std::optional<Window> shown = wait_for_window(display, pid);
        if (!shown) return false;
        window = *shown;
        // A sample given on the command line loads in the first frames: its name shows in the
        // title; then the picture settles.
        if (file && !wait_for_title(display, window, file->stem().string())) return false;
        return settled_picture(display, window).has_value();
    }
    std::pair<int, int> size() const {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, window, &attributes);
        return {attributes.width, attributes.height};
    }
    void stop() {
        if (display) XCloseDisplay(display);
        display = nullptr;
        if (pid > 0) {
            if (const std::optional<std::string> ended = dz::test::stop_unless_ended(pid)) ended_by_itself = *ended;
        }
        pid = -1;
    }
    ~Program() { stop(); }
};

// Ctrl+S: the save panel, titled "Save sample", proposes the sample's name in its folder;
// `name` is typed over it. Returns the text of the sidecar written beside the saved sample, or
// nothing (with the failure printed).
std::optional<std::string> save_sample_as(Program& p, const fs::path& folder, const std::string& name) {
    move(p.window, 600, 300);
    keys("ctrl+s");
    std::optional<Window> panel;
    wait_until([&] { return (panel = other_window(p.display, p.pid, p.window)).has_value(); });
    if (!panel) {
        fail("no save panel appeared");
        return std::nullopt;
    }
    const auto panel_title = [&] {
        char* title = nullptr;
        const std::string name = XFetchName(p.display, *panel, &title) && title ? title : "";
        if (title) XFree(title);
        return name;
    };
    wait_until([&] { return !panel_title().empty(); });
    const std::string shown = panel_title();
    std::printf("save panel titled \"%s\"\n", shown.c_str());
    if (shown != "Save sample") {
        fail("the save panel does not carry its command's title");
        return std::nullopt;
    }
    run_command("xdotool windowfocus --sync " + std::to_string(*panel));
    keys("ctrl+a");
    type_text(name + ".wav");
    keys("Return");
    // The sidecar is written under a temporary name and renamed: once it exists, it is whole.
    const fs::path sidecar = folder / (name + ".plx");
    if (!wait_until([&] { return fs::exists(sidecar); })) {
        fail("no sidecar was written");
        return std::nullopt;
    }
    std::string text = read_file(sidecar);
    std::printf("sidecar:\n%s\n", text.c_str());
    return text;
}

// The main menu opened with the File button, then the submenu of its row at `row_y` points
// opened by hovering it. The menu opens under the button, its rows 31 points high; a submenu
// opens right of it (the main menu is 210 points wide from x = 8). False when either does not
// show.
constexpr float kMenuLeft = 8.0f, kRowsTop = 1.0f + 28.0f + 4.0f + 2.0f, kRow = 31.0f, kSeparator = 9.0f;
constexpr float kSubmenuX = kMenuLeft + 210.0f + 120.0f;
bool open_submenu(const Program& p, float row_y) {
    const dz::Color32 surface = dz::ViewColors::dark().surface;
    // Pixels of the menus' surface in a column of points through a panel (the glyphs of its
    // rows take a few).
    const auto surface_in_column = [&](const Picture& shot, float x, float y0, float y1) {
        int count = 0;
        for (int y = std::max(static_cast<int>(y0 * kZoom), 0); y < std::min(static_cast<int>(y1 * kZoom), shot.height); ++y)
            count += shot.at(static_cast<int>(x * kZoom), y) == surface;
        return count;
    };
    point_at(p.window, 28, 15, true);
    if (!wait_for_picture(p.display, p.window, [&](const Picture& shot) {
            return surface_in_column(shot, kMenuLeft + 170.0f, kRowsTop, kRowsTop + 2 * kRow) >= 30;
        }))
        return false;
    point_at(p.window, kMenuLeft + 100, row_y, false);
    return wait_for_picture(p.display, p.window, [&](const Picture& shot) {
               return surface_in_column(shot, kSubmenuX, row_y - 10.0f, row_y + 60.0f) >= 30;
           }).has_value();
}

using Spot = std::pair<int, int>;

// The window's picture once the box of 2 × `half_width` × 40 pixels around `at` differs from the
// same box of `from` in at least `pixels` pixels (a dialog, or a field's look, came or went
// there); nothing when that does not come.
std::optional<Picture> changed_at(const Program& p, const Picture& from, Spot at, int pixels = 100,
                                  int half_width = 60) {
    return wait_for_picture(p.display, p.window, [&](const Picture& shot) {
        return differing(from, shot, at.first, at.second, half_width, 20) >= pixels;
    });
}

// The window's settled picture with the pointer resting at `at`.
std::optional<Picture> rest_at(const Program& p, Spot at) {
    move(p.window, at.first, at.second);
    return settled_picture(p.display, p.window);
}

// A click on the text field at `at`, once the window has taken it: the field shows it has the
// keyboard (until then typed keys would reach the window's shortcuts). A selection or the text
// cursor shows it, but the cursor blinks and may rest in its dark half: then, with `probe`, a
// letter that is no shortcut ("x") is typed until the field shows it (not in a number field,
// which drops it); the caller replaces what the field holds.
bool click_into_field(const Program& p, Spot at, int clicks = 1, bool probe = true) {
    const std::optional<Picture> hovered = rest_at(p, at);
    if (!hovered) return false;
    run_command("xdotool click --repeat " + std::to_string(clicks) + " --delay 60 1");
    // The cursor may stand far left of the click, after a short text: the row's whole width.
    const auto field_changed = [&](std::chrono::milliseconds patience) {
        return wait_for_picture(
                   p.display, p.window,
                   [&](const Picture& shot) { return differing(*hovered, shot, at.first, at.second, 400, 20) >= 5; },
                   patience)
            .has_value();
    };
    if (!probe) return field_changed(kPatience);
    if (field_changed(std::chrono::seconds(3))) return true;
    return wait_until([&] {
        run_command("xdotool key x");
        return field_changed(std::chrono::seconds(3));
    });
}

// Starts the program on a stereo sample and runs `body` with it, the places of Sample
// properties' `field` and OK (worked out by the twin), and the window's settled picture with the
// pointer resting on OK before the dialog opens.
int with_sample_properties(const char* program, const fs::path& folder, const char* field,
                           const std::function<int(Program&, Spot field, Spot ok, const Picture& before)>& body) {
    const fs::path sample = folder / "Stereo.wav";
    if (!write_stereo_wav(sample)) return fail("no sample");
    Program p;
    if (!p.start(program, folder, sample)) return fail("no window appeared");
    const auto [width, height] = p.size();
    Twin twin(width, height);
    dz::dispatch(*twin.app, dz::Action::EditProperties);
    const auto at = twin.centre_of(field);
    const auto ok = twin.centre_of("OK");
    if (!at || !ok) return fail("the twin drew no Sample properties");
    const std::optional<Picture> before = rest_at(p, *ok);
    if (!before) return fail("the window did not settle");
    return body(p, *at, *ok, *before);
}

int sample_properties_and_save(const char* program, const fs::path& folder) {
    return with_sample_properties(program, folder, "Tempo (BPM)", [&](Program& p, Spot tempo, Spot ok, const Picture& before) {
        // Format is the main menu's second row; Edit properties... the first row of its submenu.
        const float format_y = kRowsTop + kRow * 1.5f;
        if (!open_submenu(p, format_y)) return fail("the Format submenu did not open");
        debug_shot(p.display, p.window, "1-submenu");
        point_at(p.window, kMenuLeft + 200, format_y + 1, false);
        point_at(p.window, kMenuLeft + 330, format_y + 2, false);
        if (!settled_picture(p.display, p.window)) return fail("the window did not settle over the submenu");
        point_at(p.window, kMenuLeft + 330, format_y + 2, true);
        const std::optional<Picture> open = changed_at(p, before, ok);
        if (!open) return fail("Sample properties did not open");
        debug_shot(p.display, p.window, "2-properties");

        // A double click types into the number field, all of its text selected.
        if (!click_into_field(p, tempo, 2, false)) return fail("the Tempo field did not take the keyboard");
        keys("ctrl+a");
        type_text("97.5");
        debug_shot(p.display, p.window, "3-tempo");
        move(p.window, ok.first, ok.second);
        run_command("xdotool click 1");
        if (!changed_at(p, *open, ok)) return fail("Sample properties did not close on OK");

        const std::optional<std::string> text = save_sample_as(p, folder, "Tempo");
        if (!text) return 1;
        if (text->find("\"bpm\": 97.5,") == std::string::npos) return fail("the sidecar does not hold the base tempo");
        if (text->find("\"tempo\": 97.5,") == std::string::npos) return fail("the sidecar does not hold the sample tempo");
        return 0;
    });
}

// Sample properties (F2), a click into Title, then Ctrl+A, Z and Enter sent in one burst, as a
// remote desktop or a macro tool sends them: the title is replaced by "z" and applied.
int burst_into_title(const char* program, const fs::path& folder) {
    return with_sample_properties(program, folder, "Title", [&](Program& p, Spot title, Spot ok, const Picture& before) {
        keys("F2");
        if (!changed_at(p, before, ok)) return fail("Sample properties did not open");
        if (!click_into_field(p, title)) return fail("the Title field did not take the keyboard");
        run_command("xdotool key --delay 0 ctrl+a z Return");
        const std::string expected = "Dezoruv \xE2\x80\x93 z";
        const bool applied = wait_until([&] { return window_title(p.display, p.window) == expected; });
        std::printf("title after the burst: %s\n", window_title(p.display, p.window).c_str());
        return applied ? 0 : fail("the burst did not replace the title");
    });
}

// The highlighted "Dark" choice: a wide block in the selection tint over the dialog's fill
// (thin strokes of the accent, such as check marks, never make a run that long).
std::optional<std::pair<int, int>> highlighted_choice(const Picture& shot) {
    int left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int y = 0; y < shot.height; ++y) {
        int run = 0;
        for (int x = 0; x < shot.width; ++x) {
            const dz::Color32 c = shot.at(x, y);
            // (217, 117, 65) at alpha 217 over the dark window fill.
            const bool tint = std::abs(c.r - 189) <= 8 && std::abs(c.g - 104) <= 8 && std::abs(c.b - 61) <= 8;
            run = tint ? run + 1 : 0;
            if (run >= 30) {
                left = std::min(left, x - run + 1);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) return std::nullopt;
    std::printf("Dark choice at %d,%d .. %d,%d\n", left, top, right, bottom);
    return std::pair<int, int>{(left + right) / 2, (top + bottom) / 2};
}

fs::path settings_file(const fs::path& folder) { return folder / "config" / "dezoruv" / "settings.json"; }

int starts_light(const char* program, const fs::path& folder);

int preferences_theme(const char* program, const fs::path& folder) {
    const fs::path settings = settings_file(folder);
    {
        Program p;
        if (!p.start(program, folder, std::nullopt)) return fail("no window appeared");
        const Spot centre{p.size().first / 2, p.size().second / 2};
        const std::optional<Picture> before = rest_at(p, centre);
        if (!before) return fail("the window did not settle");
        keys("ctrl+comma");
        if (!changed_at(p, *before, centre)) return fail("Preferences did not open");
        // The Appearance section lies below the fold of the scroll area on this small window.
        run_command("xdotool click --repeat 10 --delay 50 5");
        move(p.window, 5, 5);  // off every control, so nothing shows hovered
        std::optional<Picture> shot = wait_for_picture(
            p.display, p.window, [&](const Picture& s) { return highlighted_choice(s).has_value(); });
        if (shot) shot = settled_picture(p.display, p.window);
        if (!shot) return fail("the window could not be read");
        debug_shot(p.display, p.window, "5-preferences");
        const auto dark = highlighted_choice(*shot);
        if (!dark) return fail("Preferences show no highlighted theme choice");
        // "Light" sits left of "Dark": 60 points of width and the item spacing between.
        click_at(p.window, dark->first - static_cast<int>(66.0f * kZoom), dark->second);
        const auto light_kept = [&] { return read_file(settings).find("\"dark_theme\": false") != std::string::npos; };
        wait_until(light_kept);
        keys("Escape");
        if (!light_kept()) return fail("the settings file misses the theme");
    }
    return starts_light(program, folder);
}

// Started again on the settings of `folder`, the window is light and the settings file still
// holds the light theme.
int starts_light(const char* program, const fs::path& folder) {
    Program again;
    if (!again.start(program, folder, std::nullopt)) return fail("no window appeared the second time");
    // The lanes fill most of a row across the middle of the window (the hint text, grid lines
    // and meters take the rest).
    int light = 0;
    const std::optional<Picture> shot = wait_for_picture(again.display, again.window, [&](const Picture& s) {
        light = 0;
        const int y = s.height / 2 + 40;
        for (int x = 0; x < s.width; ++x) light += s.at(x, y) == dz::ViewColors::light().background;
        return light * 2 >= s.width;
    });
    std::printf("%d pixels of the lanes row in the light background\n", light);
    if (!shot) return fail("the window did not start light");
    if (read_file(settings_file(folder)).find("\"dark_theme\": false") == std::string::npos)
        return fail("the settings file lost the theme after the restart");
    return 0;
}

// File > View > "Switch to light theme", the View submenu's last row, and no input after the
// click: the settings file holds the theme, and the next start is light.
int menu_theme(const char* program, const fs::path& folder) {
    {
        Program p;
        if (!p.start(program, folder, std::nullopt)) return fail("no window appeared");
        // View is the main menu's eighth row, after two separators.
        const float view_y = kRowsTop + 5 * kRow + 2 * kSeparator + kRow / 2;
        if (!open_submenu(p, view_y)) return fail("the View submenu did not open");
        point_at(p.window, kSubmenuX, view_y + 1, false);
        const std::optional<Picture> menu = settled_picture(p.display, p.window);
        if (!menu) return fail("the window could not be read");
        debug_shot(p.display, p.window, "7-view-menu");
        // The submenu's bottom edge: the lowest pixel of the menus' surface in its column.
        const int column = static_cast<int>(kSubmenuX * kZoom);
        int bottom = -1;
        for (int y = menu->height - 1; y >= 0 && bottom < 0; --y)
            if (menu->at(column, y) == dz::ViewColors::dark().surface) bottom = y;
        if (bottom < 0) return fail("the View submenu did not open");
        const float last_row_y = static_cast<float>(bottom) / kZoom - 2.0f - kRow / 2;
        point_at(p.window, kSubmenuX, last_row_y, false);
        if (!settled_picture(p.display, p.window)) return fail("the window did not settle over the submenu");
        point_at(p.window, kSubmenuX, last_row_y, true);
        const bool kept = wait_until(
            [&] { return read_file(settings_file(folder)).find("\"dark_theme\": false") != std::string::npos; });
        debug_shot(p.display, p.window, "8-switched");
        std::printf("settings after the switch:\n%s\n", read_file(settings_file(folder)).c_str());
        if (!kept) return fail("the settings file misses the theme");
    }
    return starts_light(program, folder);
}

}  // namespace

// The marker editor on a marker added with M after a click in the middle of the lanes; a name
// typed into its Name field, and at the next opening an info into Info, each followed at once
// by Escape: the saved sidecar holds both.
int marker_editor_escape(const char* program, const fs::path& folder) {
    const fs::path sample = folder / "Marks.wav";
    if (!write_stereo_wav(sample)) return fail("no sample");
    Program p;
    if (!p.start(program, folder, sample)) return fail("no window appeared");
    const auto [width, height] = p.size();
    const int x = width / 2;
    // The click puts the play position under it, drawn as a line.
    const std::optional<Picture> unclicked = rest_at(p, {x, height / 2});
    if (!unclicked) return fail("the window did not settle");
    run_command("xdotool click 1");
    if (!changed_at(p, *unclicked, {x, height / 2}, 20)) return fail("the click in the lanes showed nothing");
    const std::optional<Picture> before = settled_picture(p.display, p.window);
    if (!before) return fail("the window could not be read");
    // The marker's name pill: the rows of the top third that changed just right of the marker.
    std::vector<int> rows;
    keys("m");
    const std::optional<Picture> after = wait_for_picture(p.display, p.window, [&](const Picture& shot) {
        rows.clear();
        for (int y = 0; y < std::min(height / 3, shot.height); ++y)
            if (before->at(x + 25, y) != shot.at(x + 25, y)) rows.push_back(y);
        return !rows.empty();
    });
    if (!after) return fail("M added no marker under the click");
    const int pill_y = rows[rows.size() / 2];
    std::printf("marker pill at %d,%d\n", x + 25, pill_y);
    Twin twin(width, height);
    dz::Marker marker;
    marker.pos = kFrames / 2;
    marker.name = "Marker 1";
    dz::make_doc_unique(twin.app->doc).markers = {marker};
    dz::dispatch(*twin.app, dz::Action::with_index(dz::Action::EditMarker, 0));
    // Typed into each field, then Escape at once while the field still has the focus.
    const std::pair<const char*, const char*> typed[] = {{"Name", "Snare 2"}, {"Info", "soft hit"}};
    for (const auto& [field, text] : typed) {
        const auto at = twin.centre_of(field);
        if (!at) return fail("the twin drew no marker editor");
        const std::optional<Picture> closed = rest_at(p, {x + 25, pill_y});
        if (!closed) return fail("the window did not settle");
        run_command("xdotool click --repeat 2 --delay 60 1");  // a double click on the pill opens the editor
        const std::optional<Picture> open = changed_at(p, *closed, *at);
        if (!open) return fail("the marker editor did not open");
        if (!click_into_field(p, *at)) return fail("the marker editor's field did not take the keyboard");
        keys("ctrl+a");
        type_text(text);
        keys("Escape");
        if (!changed_at(p, *open, *at)) return fail("Escape did not close the marker editor");
        debug_shot(p.display, p.window, (std::string("6-escaped-") + field).c_str());
    }
    const std::optional<std::string> sidecar = save_sample_as(p, folder, "Marked");
    if (!sidecar) return 1;
    if (sidecar->find("\"name\": \"Snare 2\"") == std::string::npos) return fail("the typed name was lost");
    if (sidecar->find("\"info\": \"soft hit\"") == std::string::npos) return fail("the typed info was lost");
    return 0;
}

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // the log keeps the order of what was said
    if (argc < 2) {
        std::fprintf(stderr, "usage: dialogs_program_check <dezoruv> [check]\n");
        return 2;
    }
    // The virtual display starts over whenever its last client leaves, and a program started
    // in that moment finds no display: this connection stays open from check to check.
    Display* keeper = XOpenDisplay(nullptr);
    if (!keeper) return fail("no display (run under xvfb-run)");
    char folder_template[] = "/tmp/dz_dialogs_check.XXXXXX";
    if (!mkdtemp(folder_template)) return 2;
    const fs::path folder = folder_template;
    // Each check in a folder of its own, so each starts with fresh settings.
    const std::pair<const char*, int (*)(const char*, const fs::path&)> checks[] = {
        {"save", sample_properties_and_save},
        {"burst", burst_into_title},
        {"preferences", preferences_theme},
        {"menu-theme", menu_theme},
        {"marker", marker_editor_escape},
    };
    int status = 0;
    for (const auto& [name, check] : checks)
        if (status == 0 && (argc < 3 || std::string(argv[2]) == name)) {
            fs::create_directories(folder / name);
            status = check(argv[1], folder / name);
            if (status == 0 && !ended_by_itself.empty()) status = fail(ended_by_itself.c_str());
        }
    XCloseDisplay(keeper);
    fs::remove_all(folder);
    if (status == 0) std::printf("all checks hold\n");
    return status;
}
