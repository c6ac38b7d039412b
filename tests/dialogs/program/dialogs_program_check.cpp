// The real program's dialogs on a virtual display (run under xvfb-run), with a fresh home and
// the dummy audio driver:
//   1. started on a stereo WAV, Format > Edit properties... from the main menu opens Sample
//      properties; a tempo typed into its Tempo field and OK, then Ctrl+S and the save panel
//      answered with a new name: the sidecar written beside the WAV holds the tempo;
//   2. started again, Ctrl+, opens Preferences; a click on "Light" switches the theme; the
//      settings file holds it, and after one more start the window is light and the file
//      still holds it.
// Where a dialog's controls sit is worked out by running the same dialog code in a toolkit
// context of this process with the program's fonts, visuals and window size (the toolkit's
// layout is deterministic); the Light button is found by its highlighted neighbour Dark.
// Usage: dialogs_program_check <dezoruv>; status 0 when every check holds.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <imgui.h>

#include "app/dispatch.h"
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
    sleep_ms(150);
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

struct Program {
    pid_t pid = -1;
    Display* display = nullptr;
    Window window = 0;

    bool start(const char* program, const fs::path& folder, const std::optional<fs::path>& file) {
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
        for (int i = 0; i < 100; ++i) {
            if (auto w = find_window(display, pid)) {
                window = *w;
                sleep_ms(1500);  // a sample given on the command line loads in the first frames
                return true;
            }
            sleep_ms(300);
        }
        return false;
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
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~Program() { stop(); }
};

int sample_properties_and_save(const char* program, const fs::path& folder) {
    const fs::path sample = folder / "Stereo.wav";
    if (!write_stereo_wav(sample)) return fail("no sample");
    Program p;
    if (!p.start(program, folder, sample)) return fail("no window appeared");

    // Format is the main menu's second row; Edit properties... the first row of its submenu,
    // which opens right of the main menu.
    constexpr float kMenuLeft = 8.0f, kRowsTop = 1.0f + 28.0f + 4.0f + 2.0f, kRow = 31.0f;
    point_at(p.window, 28, 15, true);  // File button: the main menu
    sleep_ms(700);
    debug_shot(p.display, p.window, "1-menu");
    point_at(p.window, kMenuLeft + 100, kRowsTop + kRow * 1.5f, false);
    sleep_ms(500);
    point_at(p.window, kMenuLeft + 200, kRowsTop + kRow * 1.5f + 1, false);
    sleep_ms(500);
    point_at(p.window, kMenuLeft + 330, kRowsTop + kRow * 1.5f + 2, false);
    sleep_ms(500);
    debug_shot(p.display, p.window, "2-submenu");
    point_at(p.window, kMenuLeft + 330, kRowsTop + kRow * 1.5f + 2, true);
    sleep_ms(800);
    debug_shot(p.display, p.window, "3-properties");

    const auto [width, height] = p.size();
    Twin twin(width, height);
    dz::dispatch(*twin.app, dz::Action::EditProperties);
    const auto tempo = twin.centre_of("Tempo (BPM)");
    const auto ok = twin.centre_of("OK");
    if (!tempo || !ok) return fail("the twin drew no Sample properties");
    click_at(p.window, tempo->first, tempo->second, 2);  // a double click types into the field
    sleep_ms(300);
    keys("ctrl+a");
    type_text("97.5");
    sleep_ms(300);
    debug_shot(p.display, p.window, "4-tempo");
    click_at(p.window, ok->first, ok->second);
    sleep_ms(800);

    // Save: the panel proposes "Stereo.wav" in the sample's folder; the name is typed over.
    move(p.window, 600, 300);
    keys("ctrl+s");
    std::optional<Window> panel;
    for (int i = 0; i < 50 && !panel; ++i) {
        sleep_ms(200);
        panel = other_window(p.display, p.pid, p.window);
    }
    if (!panel) return fail("no save panel appeared");
    sleep_ms(1000);
    run_command("xdotool windowfocus --sync " + std::to_string(*panel));
    keys("ctrl+a");
    type_text("Tempo.wav");
    keys("Return");
    const fs::path sidecar = folder / "Tempo.plx";
    for (int i = 0; i < 50 && !fs::exists(sidecar); ++i) sleep_ms(200);
    if (!fs::exists(sidecar)) return fail("no sidecar was written");
    sleep_ms(300);
    const std::string text = read_file(sidecar);
    std::printf("sidecar:\n%s\n", text.c_str());
    if (text.find("\"bpm\": 97.5,") == std::string::npos) return fail("the sidecar does not hold the base tempo");
    if (text.find("\"tempo\": 97.5,") == std::string::npos) return fail("the sidecar does not hold the sample tempo");
    return 0;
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

int preferences_theme(const char* program, const fs::path& folder) {
    const fs::path settings = folder / "config" / "dezoruv" / "settings.json";
    {
        Program p;
        if (!p.start(program, folder, std::nullopt)) return fail("no window appeared");
        move(p.window, 600, 300);
        keys("ctrl+comma");
        sleep_ms(1000);
        // The Appearance section lies below the fold of the scroll area on this small window.
        move(p.window, p.size().first / 2, p.size().second / 2);
        run_command("xdotool click --repeat 10 --delay 50 5");
        sleep_ms(500);
        move(p.window, 5, 5);  // off every control, so nothing shows hovered
        sleep_ms(500);
        const std::optional<Picture> shot = capture(p.display, p.window);
        if (!shot) return fail("the window could not be read");
        debug_shot(p.display, p.window, "5-preferences");
        const auto dark = highlighted_choice(*shot);
        if (!dark) return fail("Preferences show no highlighted theme choice");
        // "Light" sits left of "Dark": 60 points of width and the item spacing between.
        click_at(p.window, dark->first - static_cast<int>(66.0f * kZoom), dark->second);
        sleep_ms(800);
        keys("Escape");
        sleep_ms(800);
        const std::string text = read_file(settings);
        if (text.find("\"dark_theme\": false") == std::string::npos) return fail("the settings file misses the theme");
    }
    Program again;
    if (!again.start(program, folder, std::nullopt)) return fail("no window appeared the second time");
    sleep_ms(500);
    const std::optional<Picture> shot = capture(again.display, again.window);
    if (!shot) return fail("the window could not be read the second time");
    // The lanes fill most of a row across the middle of the window (the hint text, grid lines
    // and meters take the rest).
    int light = 0;
    const int y = shot->height / 2 + 40;
    for (int x = 0; x < shot->width; ++x) light += shot->at(x, y) == dz::ViewColors::light().background;
    std::printf("%d of %d pixels of the lanes row in the light background\n", light, shot->width);
    if (light * 2 < shot->width) return fail("the window did not start light");
    if (read_file(settings).find("\"dark_theme\": false") == std::string::npos)
        return fail("the settings file lost the theme after the restart");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dialogs_program_check <dezoruv>\n");
        return 2;
    }
    char folder_template[] = "/tmp/dz_dialogs_check.XXXXXX";
    if (!mkdtemp(folder_template)) return 2;
    const fs::path folder = folder_template;
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "config");
    int status = sample_properties_and_save(argv[1], folder);
    if (status == 0) status = preferences_theme(argv[1], folder);
    fs::remove_all(folder);
    if (status == 0) std::printf("all checks hold\n");
    return status;
}
