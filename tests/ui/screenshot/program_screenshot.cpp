// Screenshot check of the real program on a virtual display (run under xvfb-run): the program
// is started on a stereo WAV this check writes, with a fresh home and config folder (so the
// default dark theme) and the dummy audio driver; its window's pixels are read back through
// X11 and pixels at known places must hold the lanes' background and the waveform colour.
// Writes the last picture as a PPM when given a path.
// Usage: program_screenshot <dezoruv> [out.ppm]; status 0 when the pixels are right.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/view_colors.h"
#include "app/view_input.h"

// After our headers: Xlib defines macros (Status, None, Bool) that would clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kFrames = 2 * kRate;
// The program's plain top row and status row around the central panel.
constexpr float kTopRow = 30.0f, kBottomRow = 28.0f;

void put_u16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    out.write(b, 2);
}
void put_u32(std::ofstream& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v & 0xffff));
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// Two seconds of 16-bit stereo at 44.1 kHz: a loud 1 kHz tone left, a quiet 2 kHz tone right
// (several periods a column, so each column is one solid bar).
bool write_stereo_wav(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t data_bytes = kFrames * 2 * 2;
    out.write("RIFF", 4);
    put_u32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 2);
    put_u32(out, kRate);
    put_u32(out, kRate * 4);
    put_u16(out, 4);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, data_bytes);
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(0.9 * 32767.0 * std::sin(2.0 * M_PI * 1000.0 * t)))));
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(0.3 * 32767.0 * std::sin(2.0 * M_PI * 2000.0 * t)))));
    }
    return static_cast<bool>(out);
}

// The viewable top-level window of process `pid` with the largest area, if any.
std::optional<Window> find_window(Display* display, pid_t pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) return std::nullopt;
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> best;
    long best_area = 0;
    for (unsigned i = 0; i < count; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            const bool ours = format == 32 && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid;
            XFree(data);
            XWindowAttributes attributes;
            if (ours && XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
                const long area = static_cast<long>(attributes.width) * attributes.height;
                if (area > best_area) {
                    best_area = area;
                    best = children[i];
                }
            }
        }
    }
    if (children) XFree(children);
    return best;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    dz::Color32 at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2], 255};
    }
};

int shift_of(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

std::optional<Picture> capture(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Picture out;
    out.width = attributes.width;
    out.height = attributes.height;
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const std::size_t i = (static_cast<std::size_t>(y) * out.width + static_cast<std::size_t>(x)) * 3;
            out.rgb[i] = static_cast<std::uint8_t>((p & image->red_mask) >> rs);
            out.rgb[i + 1] = static_cast<std::uint8_t>((p & image->green_mask) >> gs);
            out.rgb[i + 2] = static_cast<std::uint8_t>((p & image->blue_mask) >> bs);
        }
    XDestroyImage(image);
    return out;
}

struct Check {
    double background = 0, waveform_left = 0, waveform_right = 0;
    dz::Color32 margin;
    bool ok = false;
};

// The share of pixels of colour `c` along row `y` of the lanes.
double share(const Picture& picture, const dz::ViewRect& lanes, int y, dz::Color32 c) {
    int hits = 0, total = 0;
    for (int x = static_cast<int>(lanes.left) + 40; x < static_cast<int>(lanes.right) - 30; x += 5, ++total)
        if (picture.at(x, y) == c) ++hits;
    return total ? static_cast<double>(hits) / total : 0.0;
}

Check check(const Picture& picture) {
    Check out;
    const dz::CentralLayout layout =
        dz::central_layout(dz::ViewRect{0.0f, kTopRow, static_cast<float>(picture.width),
                                        static_cast<float>(picture.height) - kBottomRow},
                           false, false, dz::DisplayMode::Waveform);
    if (!layout.usable) return out;
    const dz::ViewColors colors = dz::ViewColors::dark();
    const float band = layout.lanes.height() / 2.0f;
    const int left_centre = static_cast<int>(layout.lanes.top + band / 2.0f);
    const int right_centre = static_cast<int>(layout.lanes.top + band + band / 2.0f);
    // The right channel is quiet: near the top of its band there is only background.
    const int right_top = static_cast<int>(layout.lanes.top + band + 20.0f);
    out.background = share(picture, layout.lanes, right_top, colors.background);
    out.waveform_left = share(picture, layout.lanes, left_centre, colors.waveform);
    out.waveform_right = share(picture, layout.lanes, right_centre, colors.waveform);
    out.margin = picture.at(static_cast<int>(layout.margin.left) + 20, right_top);
    out.ok = out.background > 0.8 && out.waveform_left > 0.8 && out.waveform_right > 0.8 &&
             out.margin == colors.background;
    return out;
}

void write_ppm(const Picture& picture, const char* path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
}

int run(const char* program, const char* out_path) {
    char folder_template[] = "/tmp/dz_program_shot.XXXXXX";
    if (!mkdtemp(folder_template)) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path folder = folder_template;
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "config");
    const fs::path sample = folder / "Stereo.wav";
    if (!write_stereo_wav(sample)) {
        std::fprintf(stderr, "could not write %s\n", sample.c_str());
        fs::remove_all(folder);
        return 2;
    }
    const fs::path log = folder / "stderr.txt";

    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        fs::remove_all(folder);
        return 2;
    }
    if (pid == 0) {
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        execl(program, program, sample.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    int status = 1;
    bool ended = false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display (run under xvfb-run)\n");
    } else {
        std::optional<Window> window;
        std::optional<Picture> last;
        Check result;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < deadline) {
            int child_status = 0;
            if (waitpid(pid, &child_status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (!window) window = find_window(display, pid);
            if (window) {
                // A few frames: the first may come before the sample is drawn.
                if (auto picture = capture(display, *window)) {
                    result = check(*picture);
                    last = std::move(picture);
                    if (result.ok) break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (last && out_path) write_ppm(*last, out_path);
        if (ended) {
            std::fprintf(stderr, "the program ended before the check\n");
        } else if (!window) {
            std::fprintf(stderr, "no window appeared\n");
        } else if (!last) {
            std::fprintf(stderr, "the window could not be read\n");
        } else {
            std::printf("window %dx%d: background %.2f, waveform %.2f / %.2f, margin (%d %d %d)\n", last->width,
                        last->height, result.background, result.waveform_left, result.waveform_right,
                        result.margin.r, result.margin.g, result.margin.b);
            if (result.ok) status = 0;
        }
        XCloseDisplay(display);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (status != 0) {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) std::fprintf(stderr, "program: %s\n", line.c_str());
    }
    fs::remove_all(folder);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: program_screenshot <dezoruv> [out.ppm]\n");
        return 2;
    }
    return run(argv[1], argc > 2 ? argv[2] : nullptr);
}
