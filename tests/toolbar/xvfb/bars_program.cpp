// The bars in the real program on a virtual display (run under xvfb-run), with SDL's `disk`
// audio driver writing the output into a file of this check's folder:
//   1. started on a stereo WAV, the whole window in the dark theme is checked at known pixels
//      (top bar, transport bar, lanes, status bar);
//   2. a tempo typed into the tempo field changes the grid over the lanes;
//   3. a click on the transport bar's Play button plays the sample (the tape effect is off in the
//      preferences): once the window closed, the output file holds the sample's frames, value
//      for value;
//   4. started again and switched to the light theme through File > View, the same pixels are
//      checked in the light colours.
// Each start ends with Ctrl+W (nothing is unsaved), and the program must then end with status 0:
// a signal, a crash at exit or a sanitizer's report fails the check, and so does a program that
// ended by itself before.
// Usage: bars_program <dezoruv> [out-prefix]; status 0 when every check holds. With a prefix,
// the pictures are written as <prefix>-dark.ppm, <prefix>-tempo.ppm and <prefix>-light.ppm.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/view_input.h"
#include "support/program_exit.h"
#include "ui/screenshot/x11_program.h"

namespace {

using namespace dz_shot;

// One UI point in window pixels (the interface's zoom; one pixel per window point here).
constexpr float kZoom = 0.791f;
constexpr int kSampleRate = 48000;
constexpr int kSampleFrames = kSampleRate;  // one second

// The panels around the central panel, in points: the top panel (6 + 28 + 6 + 6 + 34 + 6) and
// the status bar (6 + 22 + 4).
constexpr float kTopPanel = 86.0f, kBottomPanel = 32.0f;
// The transport row's vertical centre, the Play button's centre and a point inside the tempo
// field (after the strip, 8..150, and the clock, about 120 wide).
constexpr float kTransportY = 6.0f + 28.0f + 6.0f + 6.0f + 17.0f;
constexpr float kPlayX = 8.0f + 4.0f + 34.0f + 16.0f;
constexpr float kTempoX = 306.0f;

int px(float points) { return static_cast<int>(points * kZoom); }
int fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    return 1;
}

bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

void pointer(Window window, float x_points, float y_points, bool click) {
    run_command("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(px(x_points)) + " " +
                std::to_string(px(y_points)) + (click ? " click 1" : ""));
}

// The sample's frames: a fixed pseudo-random sequence of 16-bit values, so every frame can be
// found in the output and no two runs of it look alike.
std::vector<std::int16_t> sample_values() {
    std::vector<std::int16_t> values(static_cast<std::size_t>(kSampleFrames) * 2);
    std::uint32_t state = 12345u;
    for (auto& v : values) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) % 20000 - 10000);
    }
    return values;
}

bool write_sample(const fs::path& path, const std::vector<std::int16_t>& values) {
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(values.size() * 2);
    out.write("RIFF", 4);
    put_u32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 2);
    put_u32(out, kSampleRate);
    put_u32(out, kSampleRate * 4);
    put_u16(out, 4);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, data_bytes);
    for (std::int16_t v : values) put_u16(out, static_cast<std::uint16_t>(v));
    return static_cast<bool>(out);
}

// The output file written by the disk driver: 32-bit floats in two channels.
std::vector<float> read_output(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// The first place (in values) where `out` holds the frame `left`, `right`; out.size() if none.
std::size_t find_frame(const std::vector<float>& out, float left, float right) {
    for (std::size_t j = 0; j + 1 < out.size(); j += 2)
        if (out[j] == left && out[j + 1] == right) return j;
    return out.size();
}

// The sample's value `i` (frames interleaved) as the output holds it.
float sample_value(const std::vector<std::int16_t>& values, std::size_t i) { return static_cast<float>(values[i]) / 32768.0f; }

// The sample's frames the output must hold, value for value: from the middle of the sample on
// nearly to its end (the stop may fade the last block).
constexpr std::size_t kCheckedFrom = static_cast<std::size_t>(kSampleFrames) / 2;
constexpr std::size_t kCheckedCount = static_cast<std::size_t>(kSampleFrames) / 2 - 4800;

struct Program {
    pid_t pid = -1;
    Window window = 0;
};

std::optional<Program> start(const char* program, const fs::path& folder, const fs::path& sample, const char* audio) {
    Program p;
    p.pid = fork();
    if (p.pid < 0) return std::nullopt;
    if (p.pid == 0) {
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("SDL_AUDIODRIVER", audio, 1);
        setenv("SDL_DISKAUDIOFILE", (folder / "out.raw").c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", "/dev/zero", 1);
        const int fd = open((folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) dup2(fd, 2);
        execl(program, program, sample.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return p;
}

// Kills the program where a check failed; one that ended by itself before says how.
void stop(Program& p) {
    if (p.pid <= 0) return;
    if (const std::optional<std::string> ended = dz::test::stop_unless_ended(p.pid)) {
        std::fprintf(stderr, "%s\n", ended->c_str());
    }
    p.pid = -1;
}

// Closes the window with Ctrl+W and reads how the program ended: 0 when with status 0.
int close_and_check_exit(Program& p) {
    if (const std::optional<int> ended = dz::test::wait_for_end(p.pid, std::chrono::milliseconds(0))) {
        p.pid = -1;
        return fail("the program ended by itself with " + dz::test::ending_text(*ended));
    }
    run_command("xdotool key --clearmodifiers ctrl+w");
    const std::optional<int> ended = dz::test::wait_for_end(p.pid, kPatience);
    if (!ended) return fail("the window did not close on Ctrl+W");
    p.pid = -1;
    std::printf("the program ended with %s\n", dz::test::ending_text(*ended).c_str());
    if (!dz::test::ended_cleanly(*ended)) return fail("the program ended with " + dz::test::ending_text(*ended));
    return 0;
}

// Waits for the window and for the sample to be drawn: the title names it, and the picture
// settles.
bool wait_for_window(Display* display, Program& p, const fs::path& sample) {
    const std::optional<Window> window = dz_shot::wait_for_window(display, p.pid);
    if (!window) return false;
    p.window = *window;
    run_command("xdotool windowfocus " + std::to_string(p.window) + " 2>/dev/null");
    return wait_for_title(display, p.window, sample.stem().string()) && settled_picture(display, p.window);
}

// The window's picture once the pointer rests over the lanes (clear of every control) and
// `accept` takes what the window shows; else the last picture read, if any.
std::optional<Picture> shown_at_rest(Display* display, Window window, const std::function<bool(const Picture&)>& accept) {
    pointer(window, 700.0f, 300.0f, false);
    pointer(window, 701.0f, 300.0f, false);
    if (auto shot = wait_for_picture(display, window, accept)) return shot;
    return capture(display, window);
}

int distance(dz::Color32 a, dz::Color32 b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// The closest pixel to `c` in a box of points.
int closest(const Picture& p, float x0, float y0, float x1, float y1, dz::Color32 c) {
    int best = 999;
    for (int y = std::max(px(y0), 0); y < std::min(px(y1), p.height); ++y)
        for (int x = std::max(px(x0), 0); x < std::min(px(x1), p.width); ++x) best = std::min(best, distance(p.at(x, y), c));
    return best;
}

// The lanes' layout of the window, in points.
dz::CentralLayout lanes_of(const Picture& p) {
    const float width = static_cast<float>(p.width) / kZoom, height = static_cast<float>(p.height) / kZoom;
    return dz::central_layout(dz::ViewRect{0.0f, kTopPanel, width, height - kBottomPanel}, false, false,
                              dz::DisplayMode::Waveform);
}

// Known pixels of the whole window in a theme: panel fill, Record button, clock frame, the
// selected Waveform segment, the lanes' waveform, the status bar's rule and format label. With
// `report`, each spot and the failure are printed.
int check_window(const Picture& p, bool dark, bool report = true) {
    const auto fail = [&](const std::string& what) { return report ? ::fail(what) : 1; };
    const dz::ViewColors c = dz::ViewColors::for_theme(dark);
    const float width = static_cast<float>(p.width) / kZoom;
    const dz::Color32 panel = dark ? dz::opaque(0x1b1f27) : dz::opaque(0xf6f7f9);
    const dz::Color32 hover = dz::mix(c.surface, 0.93f, c.text, 0.07f);
    struct Spot {
        const char* what;
        float x, y;
        dz::Color32 want;
    };
    const Spot spots[] = {
        {"top panel fill", 600.0f, 3.0f, panel},
        {"Record button", width - 10.0f - 6.0f, 20.0f, c.warning},
        {"clock frame", 163.0f, kTransportY, c.panel},
        {"selected Waveform segment", width - 10.0f - 176.0f + 6.0f, kTransportY, hover},
        {"Spectrum segment", width - 10.0f - 6.0f, kTransportY, c.panel},
    };
    for (const Spot& s : spots) {
        const dz::Color32 got = p.at(px(s.x), px(s.y));
        if (report) std::printf("%s: (%d %d %d)\n", s.what, got.r, got.g, got.b);
        if (distance(got, s.want) > 1) return fail(std::string(s.what) + " has the wrong colour");
    }
    // The rules under the two rows of the top panel and over the status bar, in the grid colour.
    // A 1-point rule is 0.79 pixels high and shares its colour with the panel's fill across two
    // rows: some pixel of its box must come nearer the grid colour than the fill is.
    const int fill_to_grid = distance(panel, c.grid);
    const auto rule = [&](float top, float bottom) { return closest(p, 400, top, 420, bottom, c.grid) < fill_to_grid; };
    const float status_top = static_cast<float>(p.height) / kZoom - kBottomPanel;
    if (!rule(38.0f, 42.0f)) return fail("no rule under the top bar");
    if (!rule(kTopPanel - 2.0f, kTopPanel + 2.0f)) return fail("no rule under the transport bar");
    // Only below the panel's top edge: the scroller's border lies just above it.
    if (!rule(status_top + 0.2f, status_top + 2.0f)) return fail("no rule over the status bar");
    // The format label's glyphs come near the weak text colour (antialiased).
    if (closest(p, 14, status_top + 8, 120, status_top + 26, c.weak_text) > 40) return fail("no format label");
    // The loud left channel fills the middle of its band with the waveform colour.
    const dz::CentralLayout lanes = lanes_of(p);
    const float band = lanes.lanes.height() / 2.0f;
    if (p.at(px(lanes.lanes.left + 200), px(lanes.lanes.top + band / 2)) != c.waveform) return fail("no waveform");
    return 0;
}

// The columns of a pixel row of the lanes that are not the lanes' background: where the grid
// lines cross it.
std::vector<int> grid_columns(const Picture& p, bool dark) {
    const dz::CentralLayout lanes = lanes_of(p);
    const dz::Color32 background = dz::ViewColors::for_theme(dark).background;
    // The sample's values stay within ±10000 of 32768: nothing is drawn in the top fifth of a band.
    const int y = px(lanes.lanes.top + 4.0f);
    std::vector<int> columns;
    for (int x = px(lanes.lanes.left) + 2; x < px(lanes.lanes.right) - 2; ++x)
        if (p.at(x, y) != background) columns.push_back(x);
    return columns;
}

// Starts the program, waits for its window and runs `body` with the display and the window; then
// closes the window and checks how the program ended (close_and_check_exit), or, where a check
// failed, kills it. Returns the first failure's status.
int session(const char* program, const fs::path& folder, const fs::path& sample, const char* audio,
            const std::function<int(Display*, Program&)>& body) {
    std::optional<Program> p = start(program, folder, sample, audio);
    if (!p) return 2;
    Display* display = open_display();
    int status = !display                                 ? fail("no display (run under xvfb-run)")
                 : !wait_for_window(display, *p, sample) ? fail("the window did not show the sample")
                                                          : body(display, *p);
    if (status == 0) status = close_and_check_exit(*p);
    if (display) XCloseDisplay(display);
    stop(*p);
    return status;
}

int dark_run(const char* program, const fs::path& folder, const fs::path& sample,
             const std::vector<std::int16_t>& values, const std::string& prefix) {
    const int status = session(program, folder, sample, "disk", [&](Display* display, Program& p) {
        std::optional<Picture> shot =
            shown_at_rest(display, p.window, [](const Picture& s) { return check_window(s, true, false) == 0; });
        if (!shot) return fail("the window could not be read");
        if (!prefix.empty()) write_ppm(*shot, (prefix + "-dark.ppm").c_str());
        if (const int checked = check_window(*shot, true)) return checked;

        // A typed tempo: click the field and, once it has the keyboard (until then the digits
        // would reach the window's shortcuts), type and press Enter.
        const std::vector<int> before = grid_columns(*shot, true);
        pointer(p.window, kTempoX, kTransportY, false);
        const std::optional<Picture> hovered = settled_picture(display, p.window);
        if (!hovered) return fail("the window could not be read");
        run_command("xdotool click 1");
        if (!wait_for_picture(display, p.window, [&](const Picture& s) {
                return differing(*hovered, s, px(kTempoX), px(kTransportY), px(40.0f), px(12.0f)) > 0;
            }))
            return fail("the tempo field did not take the keyboard");
        run_command("xdotool type --delay 80 150");
        run_command("xdotool key Return");
        std::optional<Picture> typed = shown_at_rest(
            display, p.window, [&](const Picture& s) { return !before.empty() && grid_columns(s, true) != before; });
        if (!typed) return fail("the window could not be read");
        if (!prefix.empty()) write_ppm(*typed, (prefix + "-tempo.ppm").c_str());
        const std::vector<int> after = grid_columns(*typed, true);
        std::printf("grid columns: %zu at 120 BPM, %zu at 150 BPM\n", before.size(), after.size());
        if (before.empty() || before == after) return fail("the typed tempo did not change the grid");

        // Play and wait until the output holds the last of the sample's frames that are checked;
        // the session then closes the window, and the output file is complete once the program
        // has ended. The disk driver writes the output as it plays, silence before.
        pointer(p.window, kPlayX, kTransportY, true);
        const std::size_t last = kCheckedFrom + kCheckedCount - 1;
        const auto played = [&] {
            const std::vector<float> out = read_output(folder / "out.raw");
            return find_frame(out, sample_value(values, last * 2), sample_value(values, last * 2 + 1)) < out.size();
        };
        if (!wait_until(played, std::chrono::seconds(60), 500)) return fail("the output never held the played sample");
        return 0;
    });
    if (status != 0) return status;

    // The output file holds the sample's frames, value for value.
    const std::vector<float> out = read_output(folder / "out.raw");
    const auto value = [&](std::size_t i) { return sample_value(values, i); };
    const std::size_t from = kCheckedFrom, count = kCheckedCount;
    const std::size_t found = find_frame(out, value(from * 2), value(from * 2 + 1));
    std::printf("output: %zu frames; the sample's frame %zu at %zu\n", out.size() / 2, from, found / 2);
    if (found == out.size()) {
        const auto first = std::find_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
        if (first == out.end()) return fail("the output is silent");
        std::printf("first sound at frame %td: %g %g; the sample starts %g %g\n", (first - out.begin()) / 2, first[0],
                    first[1], value(0), value(1));
        return fail("the output does not hold the sample");
    }
    if (found + count * 2 > out.size()) return fail("the output ends before the sample");
    for (std::size_t k = 0; k < count; ++k)
        if (out[found + 2 * k] != value((from + k) * 2) || out[found + 2 * k + 1] != value((from + k) * 2 + 1))
            return fail("output frame " + std::to_string(found / 2 + k) + " differs from the sample's frame " +
                        std::to_string(from + k));
    return 0;
}

// File > View > "Switch to light theme": the View submenu fits the window in one column, so its
// last row, the theme switch, sits at the bottom of the submenu's panel.
int light_run(const char* program, const fs::path& folder, const fs::path& sample, const std::string& prefix) {
    return session(program, folder, sample, "dummy", [&](Display* display, Program& p) {
        // File opens the main menu 4 points under the button; its rows start 2 points into it:
        // File, Format, a separator, Edit, Tools, Regions, a separator, View.
        const float rows_top = 6.0f + 28.0f + 4.0f + 2.0f;
        const float view_y = rows_top + 5 * 31.0f + 2 * 9.0f + 15.0f;
        // The submenu opens right of the main menu (210 wide from x = 8): its bottom edge is the
        // lowest pixel of the menus' surface colour in a column through it.
        const dz::Color32 surface = dz::ViewColors::dark().surface;
        const float column_x = 8.0f + 210.0f + 120.0f;
        const auto submenu_bottom = [&](const Picture& menu) {
            for (int y = menu.height - 1; y >= 0; --y)
                if (menu.at(px(column_x), y) == surface) return y;
            return -1;
        };
        pointer(p.window, 28.0f, 20.0f, true);
        if (!wait_for_picture(display, p.window, [&](const Picture& s) { return s.at(px(100.0f), px(rows_top + 4.0f)) == surface; }))
            return fail("the main menu did not open");
        pointer(p.window, 100.0f, view_y, false);
        pointer(p.window, 101.0f, view_y, false);
        std::optional<Picture> menu =
            wait_for_picture(display, p.window, [&](const Picture& s) { return submenu_bottom(s) >= 0; });
        if (menu) menu = settled_picture(display, p.window);
        if (!menu || submenu_bottom(*menu) < 0) return fail("the View submenu did not open");
        const float item_y = static_cast<float>(submenu_bottom(*menu)) / kZoom - 2.0f - 15.0f;
        pointer(p.window, column_x, item_y, false);
        if (!settled_picture(display, p.window)) return fail("the window could not be read");
        pointer(p.window, column_x, item_y, true);
        const dz::Color32 light_panel = dz::opaque(0xf6f7f9);
        if (!wait_for_picture(display, p.window, [&](const Picture& s) { return s.at(px(600.0f), px(3.0f)) == light_panel; }))
            return fail("the window did not turn light");
        pointer(p.window, 700.0f, 20.0f, true);  // closes the menu if it stayed open
        std::optional<Picture> shot =
            shown_at_rest(display, p.window, [](const Picture& s) { return check_window(s, false, false) == 0; });
        if (!shot) return fail("the window could not be read");
        if (!prefix.empty()) write_ppm(*shot, (prefix + "-light.ppm").c_str());
        return check_window(*shot, false);
    });
}

int run(const char* program, const std::string& prefix) {
    char folder_template[] = "/tmp/dz_bars_program.XXXXXX";
    if (!mkdtemp(folder_template)) return 2;
    const fs::path folder = folder_template;
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "config" / "dezoruv");
    // Without the tape effect playback starts at full speed on the first frame, so every frame
    // played is a frame of the sample, not one between two.
    std::ofstream(folder / "config" / "dezoruv" / "settings.json") << "{\"tape_effect\": false}\n";
    const fs::path sample = folder / "Sample.wav";
    const std::vector<std::int16_t> values = sample_values();
    int status = write_sample(sample, values) ? 0 : 2;
    if (status == 0) status = dark_run(program, folder, sample, values, prefix);
    if (status == 0) status = light_run(program, folder, sample, prefix);
    if (status != 0) {
        std::ifstream log(folder / "stderr.txt");
        std::string line;
        while (std::getline(log, line)) std::fprintf(stderr, "program: %s\n", line.c_str());
    }
    fs::remove_all(folder);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // every line reaches the test log, even on a time-out
    if (argc < 2) {
        std::fprintf(stderr, "usage: bars_program <dezoruv> [out-prefix]\n");
        return 2;
    }
    return run(argv[1], argc > 2 ? argv[2] : "");
}
