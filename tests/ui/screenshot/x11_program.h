// Shared by the checks of the real program on a virtual display: a stereo WAV to load, the
// program's window found by its process id, its pixels and title read back through X11, and
// waiting for what a step needs (the window viewable, a menu shown, the picture settled) with
// a deadline, never for a fixed time: on a loaded machine a frame may take much longer.
#pragma once
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/view_colors.h"

// After our headers: Xlib defines macros (Status, None, Bool) that would clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dz_shot {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kFrames = 2 * kRate;

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// How long a check waits for the window to show what a step needs before it fails, and for the
// program's window to show at all (the program bakes its fonts and the software renderer
// compiles its shaders first): ample for a machine whose every core is busy.
constexpr std::chrono::milliseconds kPatience{30000};
constexpr std::chrono::milliseconds kWindowPatience{90000};

// Polls `condition` every `step_ms` until it holds (true) or `patience` has passed (false).
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds patience = kPatience, int step_ms = 50) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        sleep_ms(step_ms);
    }
}

// A connection to the virtual display, tried until `patience` has passed (null then): a busy
// machine's display may not take a first connection at once.
inline Display* open_display(std::chrono::milliseconds patience = std::chrono::milliseconds{10000}) {
    Display* display = nullptr;
    wait_until([&] { return (display = XOpenDisplay(nullptr)) != nullptr; }, patience, 100);
    return display;
}

inline void put_u16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    out.write(b, 2);
}
inline void put_u32(std::ofstream& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v & 0xffff));
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// The header of a 16-bit stereo PCM WAV of `frames` frames at `rate`; the samples follow it.
inline void put_stereo_wav_header(std::ofstream& out, std::uint32_t frames, std::uint32_t rate = kRate) {
    const std::uint32_t data_bytes = frames * 2 * 2;
    out.write("RIFF", 4);
    put_u32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 2);
    put_u32(out, rate);
    put_u32(out, rate * 4);
    put_u16(out, 4);
    put_u16(out, 16);
    out.write("data", 4);
    put_u32(out, data_bytes);
}

// Two seconds of 16-bit stereo at 44.1 kHz: a loud 1 kHz tone left, a quiet 2 kHz tone right
// (several periods a column, so each column is one solid bar).
inline bool write_stereo_wav(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    put_stereo_wav_header(out, kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(0.9 * 32767.0 * std::sin(2.0 * M_PI * 1000.0 * t)))));
        put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(0.3 * 32767.0 * std::sin(2.0 * M_PI * 2000.0 * t)))));
    }
    return static_cast<bool>(out);
}

inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// While it lives, an X error (BadWindow for a window that went away since it was listed, say)
// is ignored instead of ending this process under the default handler; the failed request
// gives nothing, as for a window that is not there.
class IgnoredXErrors {
public:
    explicit IgnoredXErrors(Display* display) : display_(display) {
        XSync(display_, False);
        previous_ = XSetErrorHandler(ignore_x_error);
    }
    ~IgnoredXErrors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

private:
    Display* display_;
    XErrorHandler previous_ = nullptr;
};

// The viewable top-level window of process `pid` with the largest area, if any. Another
// process's window may go away while the windows are looked at.
inline std::optional<Window> find_window(Display* display, pid_t pid) {
    const IgnoredXErrors ignored(display);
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

// Whether the child process `pid` has ended, without reaping it (its caller still reads how it
// ended); false for a process that is no child of this one.
inline bool child_ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// What a check says where wait_for_window found no window of `pid`: whether the program ended first.
inline const char* no_window_text(pid_t pid) {
    return child_ended(pid) ? "the program ended before its window showed" : "no window appeared";
}

// Polls for the viewable window of process `pid` (see find_window); none once `patience` has passed,
// or at once when `pid`, a child of this process, has ended.
inline std::optional<Window> wait_for_window(Display* display, pid_t pid,
                                             std::chrono::milliseconds patience = kWindowPatience) {
    std::optional<Window> window;
    wait_until([&] { return (window = find_window(display, pid)).has_value() || child_ended(pid); }, patience, 100);
    return window;
}

// The window's title (_NET_WM_NAME), empty when it has none or is gone.
inline std::string window_title(Display* display, Window window) {
    const IgnoredXErrors ignored(display);
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    return out;
}

// Waits until the window's title holds `part`.
inline bool wait_for_title(Display* display, Window window, const std::string& part,
                           std::chrono::milliseconds patience = kPatience) {
    return wait_until([&] { return window_title(display, window).find(part) != std::string::npos; }, patience, 100);
}

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    dz::Color32 at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2], 255};
    }
};

inline int shift_of(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// The window's pixels; nothing while it is not viewable, or when it changed its size or went
// away between the look at its size and the reading (X reports BadMatch or BadWindow then,
// which would end this process under the default error handler).
inline std::optional<Picture> capture(Display* display, Window window) {
    XWindowAttributes attributes{};
    XImage* image = nullptr;
    {
        const IgnoredXErrors ignored(display);
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    }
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

inline bool same_picture(const Picture& a, const Picture& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// How many pixels of a box around (x, y) differ between two pictures of the same size.
inline int differing(const Picture& a, const Picture& b, int x, int y, int half_width, int half_height) {
    int count = 0;
    for (int yy = std::max(y - half_height, 0); yy < std::min({y + half_height, a.height, b.height}); ++yy)
        for (int xx = std::max(x - half_width, 0); xx < std::min({x + half_width, a.width, b.width}); ++xx)
            count += a.at(xx, yy) != b.at(xx, yy);
    return count;
}

// Reads the window every `step_ms` until `accept` takes a picture, and returns that picture;
// nothing when none was accepted within `patience`.
inline std::optional<Picture> wait_for_picture(Display* display, Window window,
                                               const std::function<bool(const Picture&)>& accept,
                                               std::chrono::milliseconds patience = kPatience, int step_ms = 100) {
    std::optional<Picture> accepted;
    wait_until(
        [&] {
            std::optional<Picture> shot = capture(display, window);
            if (shot && accept(*shot)) accepted = std::move(shot);
            return accepted.has_value();
        },
        patience, step_ms);
    return accepted;
}

// The window's picture once it has settled: drawn (not all black, as before the first frame)
// and the same in two readings `step_ms` apart. Only for a window that waits for input; a step
// that changed something first waits for the change it made.
inline std::optional<Picture> settled_picture(Display* display, Window window,
                                              std::chrono::milliseconds patience = kPatience, int step_ms = 200) {
    std::optional<Picture> last;
    return wait_for_picture(
        display, window,
        [&](const Picture& shot) {
            const bool drawn = std::any_of(shot.rgb.begin(), shot.rgb.end(), [](std::uint8_t v) { return v != 0; });
            const bool same = last && same_picture(*last, shot);
            last = shot;
            return drawn && same;
        },
        patience, step_ms);
}

inline void write_ppm(const Picture& picture, const char* path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
}


}  // namespace dz_shot
